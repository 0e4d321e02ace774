// velmario_bench: every benchmark in one run, then one table that sets the
// library's figure of each case beside each peer's, with the ratio and the
// target where there is one.  `--report=PATH` also writes the table there.
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "velmar_io.h"

namespace velmar_bench {
void register_hex();
void register_records();
void register_serial();
void register_trace_and_locks();
}  // namespace velmar_bench

namespace {

using velmar_bench::library_name;

struct figure {
    double seconds_per_op = 0;
    double bytes_per_second = 0;
    std::string error;
};

// A floor on the library's speed relative to a peer: peer time over library
// time must reach min_speed.  An entry whose case ends in '*' covers every
// case with that prefix; the first entry that matches wins.
struct target {
    const char *case_name;
    const char *peer;
    double min_speed;
    const char *wording;
};

constexpr target speed_targets[] = {
    {"hex_encode/16B", "calloc_memcpy", 1 / 1.8, "within 1.8x"},
    {"hex_encode/*", "calloc_memcpy", 1 / 1.5, "within 1.5x"},
    {"hex_decode/16B", "calloc_memcpy", 1 / 1.8, "within 1.8x"},
    {"hex_decode/*", "calloc_memcpy", 1 / 2.5, "within 2.5x"},
    // The earlier decoding runs inside the benchmark, without the call into
    // the shared library, so it is a reference for the vector sizes only.
    {"hex_decode/256B", "before", 0.95, ">= 0.95x"},
    {"hex_decode/4KiB", "before", 0.95, ">= 0.95x"},
    {"hex_decode/64KiB", "before", 0.95, ">= 0.95x"},
    {"hex_decode/1MiB", "before", 0.95, ">= 0.95x"},
    {"record_rtt/100000B", "one_send", 0.8, ">= 0.8x"},
    {"record_rtt/*", "pieces", 0.9, "within 10%"},
    {"record_rtt/*", "before", 0.95, ">= 0.95x"},
    {"record_stream/*", "before", 0.95, ">= 0.95x"},
    {"record_rtt/*", "zeromq", 1.0, "ahead"},
    {"serial/1proc", "ofd_reference", 0.7, ">= 0.7x"},
    {"serial/8proc", "sqlite", 2.0, ">= 2x"},
    {"serial/8proc", "velmario 1proc", 0.75, ">= 0.75x"},
    {"lock_cycle_1000held", "velmario 1 held", 0.9, "within 10%"},
};

// A ceiling on the library's time per operation, for cases without peers.
struct time_limit {
    const char *case_name;
    double max_seconds;
    const char *wording;
};

constexpr time_limit time_limits[] = {
    {"trace/1thread", 1e-6, "< 1 us"},
};

// Rows comparing a case's library figure with another case's.
struct cross_row {
    const char *case_name;
    const char *other_case;
    const char *label;
};

constexpr cross_row cross_rows[] = {
    {"serial/8proc", "serial/1proc", "velmario 1proc"},
    {"lock_cycle_1000held", "lock_cycle", "velmario 1 held"},
};

bool case_matches(const char *pattern, const std::string &name) {
    size_t length = std::strlen(pattern);
    if (length > 0 && pattern[length - 1] == '*')
        return name.compare(0, length - 1, pattern, length - 1) == 0;
    return name == pattern;
}

const target *find_target(const std::string &case_name, const std::string &peer) {
    for (const target &t : speed_targets)
        if (peer == t.peer && case_matches(t.case_name, case_name)) return &t;
    return nullptr;
}

std::string format_time(double seconds) {
    char text[32];
    if (seconds < 1e-6) std::snprintf(text, sizeof text, "%.1f ns", seconds * 1e9);
    else if (seconds < 1e-3) std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
    else std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    return text;
}

std::string format_figure(const figure &f) {
    if (!f.error.empty()) return "failed: " + f.error;
    std::string text = format_time(f.seconds_per_op);
    char extra[48];
    if (f.bytes_per_second > 0) std::snprintf(extra, sizeof extra, " (%.2f GB/s)", f.bytes_per_second / 1e9);
    else std::snprintf(extra, sizeof extra, " (%.0fk/s)", 1e-3 / f.seconds_per_op);
    return text + extra;
}

class table_reporter : public benchmark::ConsoleReporter {
public:
    explicit table_reporter(std::string report_path) : report_path_(std::move(report_path)) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) take(run);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::string table = make_table();
        GetOutputStream() << "\n" << table;
        if (!report_path_.empty()) {
            std::ofstream out(report_path_);
            out << table;
            if (!out) std::cerr << "velmario_bench: cannot write " << report_path_ << "\n";
        }
    }

private:
    void take(const Run &run) {
        // With repetitions the median stands for the case; single runs
        // stand for themselves.
        if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") return;
        if (run.run_type == Run::RT_Iteration && run.repetitions > 1 && !run.error_occurred) return;
        const std::string &name = run.run_name.function_name;
        size_t cut = name.rfind('/');
        if (cut == std::string::npos) return;
        std::string case_name = name.substr(0, cut), impl = name.substr(cut + 1);
        // Cases keep the order of registration, whatever order they ran in.
        auto known = case_rank_.find(case_name);
        if (known == case_rank_.end() || run.family_index < known->second)
            case_rank_[case_name] = run.family_index;
        figure &f = figures_[case_name][impl];
        if (run.error_occurred) {
            f.error = run.error_message;
            return;
        }
        f.error.clear();
        auto items = run.counters.find("items_per_second");
        if (items != run.counters.end() && items->second.value > 0)
            f.seconds_per_op = 1.0 / items->second.value;
        else if (run.iterations > 0)
            f.seconds_per_op = run.real_accumulated_time / static_cast<double>(run.iterations);
        auto bytes = run.counters.find("bytes_per_second");
        if (bytes != run.counters.end()) f.bytes_per_second = bytes->second.value;
    }

    void row(std::ostringstream &out, const std::string &case_name, const figure &lib,
             const std::string &peer, const figure *other) {
        out << "| " << case_name << " | " << format_figure(lib) << " | " << peer << " | ";
        const target *t = find_target(case_name, peer);
        if (other == nullptr) {
            out << " | | | |\n";
            return;
        }
        out << format_figure(*other) << " | ";
        bool measured = lib.error.empty() && other->error.empty() && lib.seconds_per_op > 0;
        double speed = measured ? other->seconds_per_op / lib.seconds_per_op : 0;
        if (measured) {
            char text[32];
            std::snprintf(text, sizeof text, "%.2f", speed);
            out << text;
        }
        out << " | ";
        if (t != nullptr) {
            out << t->wording << " | "
                << (!measured               ? "not measured"
                    : speed >= t->min_speed ? "met"
                                            : "MISSED");
        } else {
            out << " | ";
        }
        out << " |\n";
    }

    std::string make_table() {
        std::ostringstream out;
        out << "# VelmarIO beside its peers\n\n"
            << "Figures are time per operation (operations or bytes per second in brackets);\n"
            << "speed is the peer's time over the library's: above 1 the library is faster.\n\n"
            << "| case | velmario | peer | peer figure | speed | target | |\n"
            << "|---|---|---|---|---|---|---|\n";
        std::vector<std::pair<int64_t, std::string>> order;
        for (auto &[case_name, rank] : case_rank_) order.emplace_back(rank, case_name);
        std::sort(order.begin(), order.end());
        for (const auto &[rank, case_name] : order) {
            auto &impls = figures_[case_name];
            auto lib = impls.find(library_name);
            if (lib == impls.end()) continue;
            bool any_peer = false;
            for (auto &[impl, f] : impls) {
                if (impl == library_name) continue;
                row(out, case_name, lib->second, impl, &f);
                any_peer = true;
            }
            for (const cross_row &c : cross_rows) {
                if (case_name != c.case_name) continue;
                auto other = figures_.find(c.other_case);
                if (other == figures_.end()) continue;
                auto other_lib = other->second.find(library_name);
                if (other_lib == other->second.end()) continue;
                row(out, case_name, lib->second, c.label, &other_lib->second);
                any_peer = true;
            }
            for (const time_limit &l : time_limits) {
                if (case_name != l.case_name) continue;
                const figure &f = lib->second;
                out << "| " << case_name << " | " << format_figure(f) << " | | | | " << l.wording << " | "
                    << (!f.error.empty()                   ? "not measured"
                        : f.seconds_per_op < l.max_seconds ? "met"
                                                           : "MISSED")
                    << " |\n";
                any_peer = true;
            }
            if (!any_peer) row(out, case_name, lib->second, "", nullptr);
        }
        if (std::strlen(VELMAR_BENCH_MISSING) > 0)
            out << "\nPeers left out, Debian packages missing: " << VELMAR_BENCH_MISSING << "\n";
        return out.str();
    }

    std::string report_path_;
    std::map<std::string, int64_t> case_rank_;
    std::map<std::string, std::map<std::string, figure>> figures_;
};

}  // namespace

int main(int argc, char **argv) {
    std::string report_path;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--report=", 9) == 0) report_path = argv[i] + 9;
        else argv[kept++] = argv[i];
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    // The raw references write to sockets whose peer may be gone.
    signal(SIGPIPE, SIG_IGN);
    PRM_Trace_Initialize();
    PRM_Socket_Initialize();

    velmar_bench::register_hex();
    velmar_bench::register_records();
    velmar_bench::register_serial();
    velmar_bench::register_trace_and_locks();

    table_reporter reporter(report_path);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    PRM_Socket_Finalize();
    PRM_Trace_Finalize();
    return 0;
}
