// Processes and threads drawing serial numbers from one counter file while
// some of the processes are killed at random moments.  Each thread reports
// every number to the parent as soon as it has it, one fixed-size record per
// number in one write, so the parent knows exactly what was handed out.
//
// A killed process takes with it at most the numbers its threads had drawn
// but not yet reported: one per thread, since a thread reports each number
// before it draws the next.  So the counter may run ahead of the reported
// numbers by at most kills x threads, and no number may ever come twice.
//
// Full size (8 processes x 4 threads, 100000 numbers) with
// VELMAR_STRESS_FULL=1, as CI runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "counter_replace.h"
#include "fds.h"
#include "files.h"
#include "platform.h"
#include "temp_dir.h"
#include "velmar_io.h"

using namespace velmar_test;

namespace {

long stress_size(long full, long normal) { return std::getenv("VELMAR_STRESS_FULL") ? full : normal; }

// One number drawn (status 0), or a draw that failed with status.
struct drawn_record {
    uint64_t number;
    int32_t thread;
    int32_t status;
};
static_assert(sizeof(drawn_record) <= tell_atomic_max, "one write of a record is atomic");

constexpr unsigned int counter_length = 8;

uint64_t counter_value(const unsigned char *bytes) {
    uint32_t words[2];
    std::memcpy(words, bytes, sizeof words);
    return (static_cast<uint64_t>(words[0]) << 32) | words[1];
}

// A drawing process: args[1] threads draw from the counter file args[0]
// until one draws a number at or past args[2], or a draw fails.  Ends with
// 0, or 1 after a failure.
int draw_until(const child_args &args) {
    const std::string &path = args.at(0);
    const int threads = std::stoi(args.at(1));
    const uint64_t limit = std::stoull(args.at(2));
    std::vector<std::thread> workers;
    std::vector<int> failed(static_cast<size_t>(threads), 0);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Bounded: the counter passes limit long before this many draws.
            for (uint64_t draws = 0; draws <= limit; ++draws) {
                PRM_BIN number{};
                drawn_record r{0, t, PRM_GetNewBinNum(path.c_str(), counter_length, &number)};
                if (r.status == 0) r.number = counter_value(number.data);
                PRM_BIN_Reset(&number);
                if (!tell_parent_bytes(&r, sizeof r) || r.status != 0) {
                    failed[static_cast<size_t>(t)] = 1;
                    return;
                }
                if (r.number >= limit) return;
            }
        });
    }
    for (auto &w : workers) w.join();
    return std::count(failed.begin(), failed.end(), 1) == 0 ? 0 : 1;
}

const child_body drawing_body("stress-drawer", draw_until);

struct drawer {
    std::unique_ptr<child> process;
    bool open = true;  // until its output ended
    std::string pending;
    bool victim = false;
    int status = 0;
};

// Gives each whole record at the front of pending (what a drawer wrote so
// far) to use, and takes it away; a part of a record stays for later.
template <typename Use>
void take_records(std::string &pending, Use use) {
    const size_t whole = pending.size() / sizeof(drawn_record) * sizeof(drawn_record);
    for (size_t at = 0; at < whole; at += sizeof(drawn_record)) {
        drawn_record r;
        std::memcpy(&r, pending.data() + at, sizeof r);
        use(r);
    }
    pending.erase(0, whole);
}

}  // namespace

TEST(StressSerial, KilledProcessesNeverCauseADuplicateOrLoseMoreThanTheirThreadsHeld) {
    const int processes = 8;
    const int threads = static_cast<int>(stress_size(4, 2));
    const long total = stress_size(100000, 2000);
    const int kills = 3;
    const auto time_limit = std::chrono::seconds(stress_size(150, 60));

    std::random_device device;
    const unsigned seed = device();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    temp_dir dir;
    const std::string path = dir.file("serial");
    // The low word wraps half-way through the run.
    const uint64_t start = 0x100000000ull - static_cast<uint64_t>(total / 2);
    const unsigned int start_words[2] = {static_cast<unsigned int>(start >> 32),
                                         static_cast<unsigned int>(start)};
    put_file(path, std::string(reinterpret_cast<const char *>(start_words), sizeof start_words));
    const uint64_t limit = start + static_cast<uint64_t>(total);

    // Who dies, and after how many numbers reported in all.
    std::vector<drawer> drawers(static_cast<size_t>(processes));
    std::vector<int> order(static_cast<size_t>(processes));
    for (int p = 0; p < processes; ++p) order[static_cast<size_t>(p)] = p;
    std::shuffle(order.begin(), order.end(), random);
    std::uniform_int_distribution<long> moment(total / 10, total * 9 / 10);
    std::vector<std::pair<long, int>> kill_plan;  // (reported so far, process)
    for (int k = 0; k < kills; ++k) kill_plan.emplace_back(moment(random), order[static_cast<size_t>(k)]);
    std::sort(kill_plan.begin(), kill_plan.end());

    for (drawer &d : drawers) {
        d.process = std::make_unique<child>(drawing_body,
                                            child_args{path, std::to_string(threads), std::to_string(limit)});
        ASSERT_TRUE(d.process->started());
    }

    std::vector<drawn_record> reported;
    std::map<std::pair<size_t, int32_t>, uint64_t> last_of_thread;
    long out_of_order = 0;
    std::vector<int32_t> failures;
    size_t next_kill = 0;
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    const auto began = std::chrono::steady_clock::now();
    for (;;) {
        const bool any_open =
            std::any_of(drawers.begin(), drawers.end(), [](const drawer &d) { return d.open; });
        if (!any_open || std::chrono::steady_clock::now() > deadline) break;
        bool got_any = false;
        for (size_t w = 0; w < drawers.size(); ++w) {
            drawer &d = drawers[w];
            if (!d.open) continue;
            const size_t before = d.pending.size();
            if (!d.process->read_some(d.pending, std::chrono::milliseconds(0))) {
                d.open = false;
                continue;
            }
            if (d.pending.size() == before) continue;
            got_any = true;
            take_records(d.pending, [&](const drawn_record &r) {
                if (r.status != 0) {
                    failures.push_back(r.status);
                    return;
                }
                // A thread's numbers only grow: a draw never sees an older counter.
                auto key = std::make_pair(w, r.thread);
                auto last = last_of_thread.find(key);
                if (last != last_of_thread.end() && r.number <= last->second) ++out_of_order;
                last_of_thread[key] = r.number;
                reported.push_back(r);
            });
        }
        if (!got_any) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while (next_kill < kill_plan.size() &&
               static_cast<long>(reported.size()) >= kill_plan[next_kill].first) {
            drawer &victim = drawers[static_cast<size_t>(kill_plan[next_kill].second)];
            victim.victim = true;
            victim.process->kill();
            ++next_kill;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    for (drawer &d : drawers) {
        if (d.open) d.process->kill();  // only after the time limit
        d.status = d.process->wait();
    }

    EXPECT_EQ(next_kill, kill_plan.size()) << "the run ended before every kill";
    EXPECT_TRUE(failures.empty()) << failures.size() << " draws failed, the first with " << failures[0];
    // The reports lag behind the draws, so a victim may have reached the
    // target and ended on its own before its kill came; it then ends with 0.
    int landed = 0;
    for (const drawer &d : drawers) {
        if (d.victim && d.status == child::killed) {
            ++landed;
            continue;
        }
        EXPECT_EQ(d.status, 0) << "process " << d.process->id() << (d.victim ? " (killed too late)" : "");
    }

    std::set<uint64_t> distinct;
    for (const drawn_record &r : reported) distinct.insert(r.number);
    const std::string bytes = file_bytes(path);
    ASSERT_EQ(bytes.size(), counter_length);
    const uint64_t counter = counter_value(reinterpret_cast<const unsigned char *>(bytes.data()));
    const uint64_t lost = counter - start - reported.size();

    ASSERT_FALSE(distinct.empty());
    EXPECT_EQ(distinct.size(), reported.size()) << reported.size() - distinct.size() << " duplicates";
    EXPECT_EQ(out_of_order, 0);
    EXPECT_GE(*distinct.begin(), start);
    EXPECT_LT(*distinct.rbegin(), counter);
    EXPECT_GT(counter, limit) << "the survivors stopped short of the target";
    EXPECT_LE(lost, static_cast<uint64_t>(kills * threads));
    std::printf(
        "serial stress: %d processes x %d threads, %zu numbers reported, %llu lost with %d of %d kills "
        "landed, %.1f s\n",
        processes, threads, reported.size(), static_cast<unsigned long long>(lost), landed, kills, seconds);
}

namespace {

// A process that replaces the counter args[0] args[1] times, 2 ms apart (a
// drawer that finds the counter replaced again and again for 10 seconds
// gives up), by the procedure of support/counter_replace.h: by rename
// (args[2] "rename"), or by turning the symbolic link args[0] between the
// files args[3] and args[4] ("link").  Ends with 0 when every replacement
// succeeded.
const child_body replacing_body("stress-replacer", [](const child_args &args) {
    const std::string &path = args.at(0);
    const long count = std::stol(args.at(1));
    const bool by_link = args.at(2) == "link";
    for (long i = 0; i < count; ++i) {
        const bool replaced = by_link ? turn_counter_link(path, args.at(3), args.at(4), counter_length)
                                      : replace_counter(path, counter_length);
        if (!replaced) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
});

}  // namespace

// Processes draw while another replaces the counter again and again, as the
// serial page says a counter is replaced: every number once, and the
// counter that the path names at the end exactly past the last one.
TEST(StressSerial, ReplacementsMadeAsDocumentedNeverCauseADuplicate) {
    VELMAR_REQUIRE(replace_open_file);
    for (const char *mode : {"rename", "link"}) {
        SCOPED_TRACE(mode);
        const bool by_link = std::string(mode) == "link";
        if (by_link && missing(capability::symbolic_links)) continue;
        temp_dir dir;
        const std::string path = dir.file("serial"), a = dir.file("a"), b = dir.file("b");
        const std::string zero(counter_length, '\0');
        if (by_link) {
            put_file(a, zero);
            put_file(b, zero);
            std::filesystem::create_symlink(a, path);
        } else {
            put_file(path, zero);
        }
        const long total = stress_size(100000, 20000);
        std::vector<drawer> drawers(4);
        for (drawer &d : drawers)
            d.process = std::make_unique<child>(drawing_body, child_args{path, "2", std::to_string(total)});
        child replacer(replacing_body, {path, std::to_string(stress_size(1000, 150)), mode, a, b});

        std::set<uint64_t> numbers;
        long reported = 0, failed = 0;
        int first_failure = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(stress_size(120, 60));
        while (std::any_of(drawers.begin(), drawers.end(), [](const drawer &d) { return d.open; }) &&
               std::chrono::steady_clock::now() < deadline) {
            for (drawer &d : drawers) {
                if (!d.open) continue;
                if (!d.process->read_some(d.pending, std::chrono::milliseconds(1))) d.open = false;
                take_records(d.pending, [&](const drawn_record &r) {
                    if (r.status != 0) {
                        if (failed++ == 0) first_failure = r.status;
                        return;
                    }
                    numbers.insert(r.number);
                    ++reported;
                });
            }
        }
        for (drawer &d : drawers) EXPECT_EQ(d.process->wait(), 0);
        EXPECT_EQ(replacer.wait(std::chrono::seconds(60)), 0);
        EXPECT_EQ(failed, 0) << "the first with " << first_failure;
        EXPECT_EQ(static_cast<long>(numbers.size()), reported)
            << reported - static_cast<long>(numbers.size()) << " numbers handed out twice";
        const std::string bytes = file_bytes(path);
        ASSERT_EQ(bytes.size(), counter_length);
        EXPECT_EQ(counter_value(reinterpret_cast<const unsigned char *>(bytes.data())),
                  static_cast<uint64_t>(reported));
    }
}

namespace {

// What a child forked while other threads draw finds: 0 when it holds no
// descriptor of the counter path and draws from it within a second.
int forked_child_check(const std::string &path) {
    if (descriptor_of(path) >= 0) return 1;
    const auto start = std::chrono::steady_clock::now();
    PRM_BIN number{};
    const int drawn = PRM_GetNewBinNum(path.c_str(), counter_length, &number);
    PRM_BIN_Reset(&number);
    if (drawn != 0) return 2;
    return std::chrono::steady_clock::now() - start < std::chrono::seconds(1) ? 0 : 3;
}

}  // namespace

// Threads fork while other threads draw: no child ever finds a descriptor
// of the counter (one that another thread's draw had open, and with it,
// perhaps, the lock), every child draws at once, and every draw succeeds.
TEST(StressSerial, ForksWhileThreadsDrawLeaveNoChildACounterDescriptor) {
    VELMAR_REQUIRE(fork);
    VELMAR_REQUIRE(allocate_after_fork);
    temp_dir dir;
    const std::string path = dir.file("serial");
    put_file(path, std::string(counter_length, '\0'));
    std::atomic<bool> stop{false};
    std::atomic<long> draws{0}, failed_draws{0};
    std::vector<std::thread> drawing;
    for (int t = 0; t < 6; ++t)
        drawing.emplace_back([&] {
            while (!stop) {
                PRM_BIN number{};
                if (PRM_GetNewBinNum(path.c_str(), counter_length, &number) == 0) ++draws;
                else ++failed_draws;
                PRM_BIN_Reset(&number);
            }
        });
    const long forks_each = stress_size(1000, 200);
    std::atomic<long> children{0}, with_descriptor{0}, failed{0}, slow{0}, other{0};
    std::vector<std::thread> forking;
    for (int t = 0; t < 3; ++t)
        forking.emplace_back([&] {
            for (long i = 0; i < forks_each; ++i) {
                auto forked = child::forked([&] { return forked_child_check(path); });
                if (!forked->started()) {
                    ++other;
                    continue;
                }
                ++children;
                switch (forked->wait(std::chrono::seconds(20))) {
                case 0: break;
                case 1: ++with_descriptor; break;
                case 2: ++failed; break;
                case 3: ++slow; break;
                default: ++other;
                }
            }
        });
    for (auto &t : forking) t.join();
    stop = true;
    for (auto &t : drawing) t.join();
    EXPECT_EQ(children, 3 * forks_each);
    EXPECT_EQ(with_descriptor, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(slow, 0);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(failed_draws, 0);
    EXPECT_GT(draws, 0);
}
