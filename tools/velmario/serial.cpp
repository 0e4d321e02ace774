// velmario serial: counter files of the library's serial number store.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "tool.h"

namespace velmario {
namespace {

// A serial number is whole 32-bit words; the store takes up to nine.
constexpr int default_bytes = 8;
constexpr int max_bytes = 36;
// From this many draws on, a terminal gets a running count instead of
// every number.
constexpr long long progress_from = 1000;

const CLI::Validator number_length(
    [](std::string &value) -> std::string {
        int bytes = 0;
        try {
            bytes = std::stoi(value);
        } catch (...) {
            return "the length in bytes must be a number";
        }
        if (bytes < 4 || bytes > max_bytes || bytes % 4 != 0)
            return "the length must be a multiple of 4 from 4 to " + std::to_string(max_bytes) + " bytes";
        return {};
    },
    "BYTES");

struct serial_options {
    std::string path;
    int bytes = default_bytes;
    bool bytes_given = false;
    long long count = 1;
    bool force = false;
    std::string hex;
};

int run_init(const serial_options &o) {
    std::string why;
    if (!make_counter(o.path, o.bytes, o.force, &why)) return fail(why);
    std::vector<unsigned char> zero(static_cast<size_t>(o.bytes), 0);
    std::printf("%s: %d-byte counter at %s\n", o.path.c_str(), o.bytes, to_hex(zero).value_or("0").c_str());
    return exit_ok;
}

// Shows "drawn N of K" in place on a terminal, at most ten times a second.
class draw_progress {
public:
    explicit draw_progress(long long total) : total_(total) {}
    void update(long long done) {
        auto now = std::chrono::steady_clock::now();
        if (done != total_ && now - shown_ < std::chrono::milliseconds(100)) return;
        shown_ = now;
        std::printf("\r  drawn %lld of %lld", done, total_);
        std::fflush(stdout);
    }
    void finish() {
        std::printf("\r\033[K");
        std::fflush(stdout);
    }

private:
    long long total_;
    std::chrono::steady_clock::time_point shown_{};
};

int run_next(const serial_options &o) {
    bool terminal = stdout_is_terminal() && o.count >= progress_from;
    std::optional<draw_progress> progress;
    if (terminal) progress.emplace(o.count);
    auto start = std::chrono::steady_clock::now();
    std::string first, last;
    for (long long done = 0; done < o.count; ++done) {
        velmar::bin number;
        int code = PRM_GetNewBinNum(o.path.c_str(), static_cast<unsigned int>(o.bytes), number.out());
        if (code != 0) {
            if (progress) progress->finish();
            return fail("cannot draw a number from " + o.path + " after " + std::to_string(done) +
                        " draws: " + describe(code));
        }
        std::optional<std::string> hex = to_hex(number.bytes());
        if (!hex) return fail("cannot show the number drawn");
        if (!terminal) {
            std::printf("%s\n", hex->c_str());
            continue;
        }
        if (done == 0) {
            std::printf("first %s\n", hex->c_str());
            first = *hex;
        }
        last = *hex;
        progress->update(done + 1);
    }
    if (terminal) {
        progress->finish();
        std::printf("last  %s\n%lld numbers drawn in %.0f ms\n", last.c_str(), o.count, elapsed_ms(start));
    }
    return exit_ok;
}

int run_show(const serial_options &o) {
    velmar::bin content;
    int code = PRM_File_ReadBin(content.out(), o.path.c_str());
    if (code != 0) return fail("cannot read " + o.path + ": " + describe(code));
    std::vector<unsigned char> shown(content.bytes().begin(), content.bytes().end());
    // What a draw of that length would hand out: bytes past the end count as 0.
    if (o.bytes_given) shown.resize(static_cast<size_t>(o.bytes), 0);
    std::optional<std::string> hex = to_hex(shown);
    if (!hex) return fail("cannot show the number");
    std::printf("%s\n", hex->c_str());
    return exit_ok;
}

int run_set(const serial_options &o) {
    velmar::bin bytes;
    std::string why;
    if (!from_hex(o.hex, bytes, &why)) return fail(why);
    if (bytes.size() == 0 || bytes.size() % 4 != 0)
        return fail("a serial number is whole 32-bit words: give 8, 16, ... hexadecimal digits, not " +
                    std::to_string(o.hex.size()));
    std::vector<unsigned int> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), bytes.size());  // the file's bytes are the words as they lie

    // A file shorter than the number is first grown with zeros, so that the
    // lock taken over the file covers the whole number written.
    std::error_code error;
    auto size = std::filesystem::file_size(o.path, error);
    if (!error && size < bytes.size()) {
        int fd = PRM_File_Open(o.path.c_str(), PRM_O_RDWR);
        if (fd < 0) return fail("cannot open " + o.path);
        int code = PRM_File_Truncate(fd, static_cast<int>(bytes.size()));
        PRM_File_Close(fd);
        if (code != 0) return fail("cannot grow " + o.path + " to " + std::to_string(bytes.size()) + " bytes");
    }
    int code = PRM_SetBinNumber(o.path.c_str(), words.data(), static_cast<int>(words.size()));
    if (code != 0) return fail("cannot set the number in " + o.path + ": " + describe(code));
    std::printf("%s: set to %s\n", o.path.c_str(), to_hex(bytes.bytes()).value_or("?").c_str());
    return exit_ok;
}

}  // namespace

bool make_counter(const std::string &path, int bytes, bool force, std::string *why) {
    std::error_code error;
    if (!force && std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
        *why = path + " exists; give --force to start it again at 0";
        return false;
    }
    int fd = PRM_File_Create(path.c_str());
    if (fd < 0) {
        *why = "cannot create " + path;
        return false;
    }
    std::vector<unsigned char> zero(static_cast<size_t>(bytes), 0);
    int code = PRM_File_Write(fd, zero.data(), bytes);
    PRM_File_Close(fd);
    if (code != 0) {
        *why = "cannot write " + path + ": " + describe(code);
        return false;
    }
    return true;
}

void add_serial_commands(CLI::App &app, int &result) {
    auto o = std::make_shared<serial_options>();
    CLI::App *serial = app.add_subcommand("serial", "Serial counter files: numbers shown as the hex of the file's bytes");
    serial->require_subcommand(1);

    auto add_path = [&](CLI::App *cmd) { cmd->add_option("FILE", o->path, "the counter file")->required(); };

    CLI::App *init = serial->add_subcommand("init", "Make a counter file holding 0");
    add_path(init);
    init->add_option("--bytes", o->bytes, "length of the number in bytes (default 8)")->check(number_length);
    init->add_flag("--force", o->force, "replace an existing file");
    init->callback([o, &result] { result = run_init(*o); });

    CLI::App *next = serial->add_subcommand(
        "next", "Draw numbers (each the one in the file, which then holds its successor); "
                "a terminal shows the first, a running count and the last of 1000 or more");
    add_path(next);
    next->add_option("--bytes", o->bytes, "length of the number in bytes (default 8)");
    next->add_option("--count", o->count, "how many numbers to draw (default 1)")
        ->check(CLI::Range(1LL, 1000000000LL));
    next->callback([o, &result] { result = run_next(*o); });

    CLI::App *show = serial->add_subcommand("show", "Show the number in the file without changing it");
    add_path(show);
    show->add_option("--bytes", o->bytes, "show this many bytes (default: the whole file)")
        ->check(CLI::Range(0, 1 << 20))
        ->each([o](const std::string &) { o->bytes_given = true; });
    show->callback([o, &result] { result = run_show(*o); });

    CLI::App *set = serial->add_subcommand("set", "Store a number: HEX is the file's bytes, two digits each");
    add_path(set);
    set->add_option("HEX", o->hex, "the new number, e.g. 0000000001000000")->required();
    set->callback([o, &result] { result = run_set(*o); });
}

}  // namespace velmario
