// velmario serial: counter files of the library's serial number store.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "tool.h"

namespace velmario {
namespace {

// A serial number is whole 32-bit words; the store takes up to nine.
constexpr int default_bytes = 8;
constexpr int max_bytes = 36;
// From this many draws on, a terminal gets a running count instead of
// every number.
constexpr long long progress_from = 1000;

// A counter's length: whole 32-bit words, read as every number is.
const CLI::Validator number_length(
    [](std::string &value) -> std::string {
        long long bytes = 0;
        std::string why;
        if (!parse_decimal(value, 4, max_bytes, &bytes, &why) || bytes % 4 != 0)
            return "\"" + value.substr(0, 40) + "\" is no counter length; give a multiple of 4 from 4 to " +
                   std::to_string(max_bytes) + " (bytes)";
        value = std::to_string(bytes);
        return {};
    },
    "BYTES");

// The HEX of serial set: hexadecimal digits, two a byte, 1 to 9 whole words.
const CLI::Validator counter_hex(
    [](std::string &value) -> std::string {
        for (size_t i = 0; i < value.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(value[i]);
            if (!is_hex_digit(c))
                return "\"" + value.substr(0, 40) + (value.size() > 40 ? "..." : "") +
                       "\" is no hexadecimal text: " + shown_byte(c) + " at offset " + std::to_string(i) +
                       " is no hexadecimal digit";
        }
        if (value.size() % 8 != 0 || value.empty() || value.size() > static_cast<size_t>(max_bytes) * 2)
            return "a serial number is 1 to 9 whole 32-bit words: give 8, 16, ... 72 hexadecimal digits, "
                   "not " +
                   std::to_string(value.size());
        return {};
    },
    "HEX");

struct serial_options {
    std::string path;
    int bytes = default_bytes;
    bool bytes_given = false;
    long long count = 1;
    bool force = false;
    bool json = false;
    std::string hex;
};

bool is_counter_length(std::uintmax_t bytes) { return bytes >= 4 && bytes <= max_bytes && bytes % 4 == 0; }

// What a file of another kind than a regular file is, for the message that
// refuses it: "a directory", "a FIFO (named pipe)".
std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "no regular file";
}

std::string not_regular(const std::string &path, mode_t mode) {
    return path + " is " + kind_of(mode) + ", not a regular file: a counter is a regular file";
}

// The refusal of a symbolic link where the tool would create or resize the
// file: writing through it would empty or cut whatever file it points to.
std::string link_refused(const std::string &path, const char *action) {
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(path, error);
    return path + " is a symbolic link" + (error ? std::string() : " (to " + target.string() + ")") +
           "; the tool never " + action +
           " through one: give the path of the file itself, or remove the link";
}

// The length of the counter in path, which is the size of the file (a
// symbolic link is followed: drawing through one is drawing from its
// file).  nullopt with exit_ok in *refused when the file cannot be looked
// at (the library's own call then says why); a file of another kind than a
// regular file (a FIFO, on which a read would wait for ever, a device, a
// directory) is refused at once with its kind.
std::optional<std::uintmax_t> file_length(const std::string &path, int *refused) {
    *refused = exit_ok;
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return std::nullopt;
    if (!S_ISREG(status.st_mode)) {
        *refused = fail(not_regular(path, status.st_mode));
        return std::nullopt;
    }
    return static_cast<std::uintmax_t>(status.st_size);
}

// A file of a size no counter has, refused in one line.
int no_counter(const std::string &path, std::uintmax_t size) {
    if (size == 0) return fail(path + " is empty: it holds no counter");
    return fail(path + " holds " + counted(static_cast<long long>(size), "byte") +
                ", which is no counter: a counter is 4 to " + std::to_string(max_bytes) +
                " bytes, a multiple of 4 (velmario serial init makes one)");
}

// The length a draw or a look works with: the counter's own, for both the
// same rule.  A --bytes that differs would read or bump only part of the
// number, or grow the file, and is refused.  Answers exit_ok with the length
// in *bytes, or the failure; exit_ok too when the file cannot be looked at,
// for the library's own call to say why.
int counter_length(const serial_options &o, int *bytes) {
    int refused = exit_ok;
    std::optional<std::uintmax_t> size = file_length(o.path, &refused);
    *bytes = o.bytes;
    if (!size) return refused;
    if (!is_counter_length(*size)) return no_counter(o.path, *size);
    if (o.bytes_given && static_cast<std::uintmax_t>(o.bytes) != *size)
        return fail(o.path + " holds a counter of " + std::to_string(*size) + " bytes, not " +
                    std::to_string(o.bytes) + ": leave out --bytes, or give --bytes " +
                    std::to_string(*size));
    *bytes = static_cast<int>(*size);
    return exit_ok;
}

int run_init(const serial_options &o) {
    std::string why;
    if (!make_counter(o.path, o.bytes, o.force, &why)) return fail(why);
    std::vector<unsigned char> zero(static_cast<size_t>(o.bytes), 0);
    out_line(o.path + ": " + std::to_string(o.bytes) + "-byte counter at " + to_hex(zero).value_or("0") +
             " (0)");
    return finish_output(exit_ok, "the counter made");
}

// Shows "drawn N of K" in place on the terminal of standard error, at most
// ten times a second.  Standard output is flushed first, so that on a
// terminal both share its lines stay in order.
class draw_progress {
public:
    explicit draw_progress(long long total) : total_(total) {}
    void update(long long done) {
        auto now = std::chrono::steady_clock::now();
        if (done != total_ && now - shown_ < std::chrono::milliseconds(100)) return;
        shown_ = now;
        out_flush();
        std::fprintf(stderr, "\r  drawn %lld of %lld", done, total_);
        std::fflush(stderr);
    }
    // Clears the line; nothing when nothing was shown.
    void finish() {
        if (shown_ == std::chrono::steady_clock::time_point{}) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = {};
    }

private:
    long long total_;
    std::chrono::steady_clock::time_point shown_{};
};

// When standard error is a terminal, a draw that waits more than a second
// for the counter's lock says so there, whatever standard output is: another
// process holds the lock, and the library waits up to about ten seconds
// before it gives up.  Over a running count it first clears that line.
class lock_wait_notice {
public:
    lock_wait_notice(std::string path, bool over_progress)
        : path_(std::move(path)), over_progress_(over_progress) {
        if (stderr_is_terminal()) watcher_ = std::thread([this] { watch(); });
    }
    ~lock_wait_notice() {
        if (!watcher_.joinable()) return;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        watcher_.join();
    }
    lock_wait_notice(const lock_wait_notice &) = delete;
    lock_wait_notice &operator=(const lock_wait_notice &) = delete;

    void draw_starts() {
        if (watcher_.joinable()) started_.store(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    void draw_ends() {
        if (watcher_.joinable()) started_.store(0);
    }

private:
    void watch() {
        using clock = std::chrono::steady_clock;
        std::unique_lock<std::mutex> hold(mutex_);
        clock::rep told = 0;  // the draw already told about
        while (!stopping_) {
            wake_.wait_for(hold, std::chrono::milliseconds(100));
            clock::rep started = started_.load();
            if (started == 0 || started == told) continue;
            if (clock::now() - clock::time_point(clock::duration(started)) < std::chrono::seconds(1))
                continue;
            std::fprintf(stderr,
                         "%svelmario: waiting for the lock on %s: another process holds it "
                         "(giving up after about 10 seconds)\n",
                         over_progress_ ? "\r\033[K" : "", escaped(path_).c_str());
            std::fflush(stderr);
            told = started;
        }
    }

    std::string path_;
    bool over_progress_;
    std::atomic<std::chrono::steady_clock::rep> started_{0};  // 0: no draw under way
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread watcher_;
};

int run_next(const serial_options &o) {
    // A reader that goes away (| head -1) must not end the tool unheard: the
    // failed write then says which number was lost and how many arrived.
    std::signal(SIGPIPE, SIG_IGN);
    int bytes = 0;
    if (int refused = counter_length(o, &bytes); refused != exit_ok) return refused;
    // A long draw to a terminal shows the first and the last number instead
    // of every one; standard error, when it is a terminal, shows a running
    // count, unless it shares the terminal with every number (--json).
    bool terminal = !o.json && stdout_is_terminal() && o.count >= progress_from;
    std::optional<draw_progress> progress;
    if (o.count >= progress_from && stderr_is_terminal() && (terminal || !stdout_is_terminal()))
        progress.emplace(o.count);
    lock_wait_notice notice(o.path, progress.has_value());
    auto start = std::chrono::steady_clock::now();
    std::string last;
    for (long long done = 0; done < o.count; ++done) {
        velmar::bin number;
        notice.draw_starts();
        int code = PRM_GetNewBinNum(o.path.c_str(), static_cast<unsigned int>(bytes), number.out());
        notice.draw_ends();
        if (code != 0) {
            std::vector<velmar::trace_record> records = velmar::fetch_trace();
            if (progress) progress->finish();
            return fail("cannot draw a number from " + o.path + " after " + counted(done, "draw") + ": " +
                            with_cause(system_cause(records)) + describe(code),
                        records);
        }
        std::optional<std::string> hex = to_hex(number.bytes());
        if (!hex) {
            if (progress) progress->finish();
            return fail("cannot show the number drawn");
        }
        if (!terminal) {
            // Each number goes out as it is drawn, so that a failed write can
            // say exactly which numbers were delivered.
            std::string decimal = counter_decimal(number.bytes());
            bool written =
                o.json
                    ? out_json({{"file", o.path}, {"bytes", bytes}, {"number", *hex}, {"decimal", decimal}})
                    : out_line(*hex + " " + decimal);
            if (!written || !out_flush()) {
                if (progress) progress->finish();
                // What was written went into a pipe or a file; whether a
                // reader took it cannot be told (| head -1 takes one line
                // of what the pipe holds).
                int error = output_error_number();
                return fail(format(
                    "cannot write number %lld of %lld (%s) to standard output: %s; it was drawn "
                    "from %s and is lost; %s written before it%s",
                    done + 1, o.count, hex->c_str(), output_error().c_str(), o.path.c_str(),
                    (counted(done, "number") + (done == 1 ? " was" : " were")).c_str(),
                    error == EPIPE && done > 0 ? " (the reader went away and may not have read them all)"
                                               : ""));
            }
        } else {
            std::string shown = *hex + " " + counter_decimal(number.bytes());
            if (done == 0) out_line("first " + shown);
            last = shown;
        }
        if (progress) progress->update(done + 1);
    }
    if (progress) progress->finish();
    if (terminal) {
        out_line("last  " + last);
        out_line(format("%lld numbers drawn in %.0f ms", o.count, elapsed_ms(start)));
    }
    return finish_output(exit_ok, "the numbers drawn from " + o.path);
}

int run_show(const serial_options &o) {
    int bytes = 0;
    if (int refused = counter_length(o, &bytes); refused != exit_ok) return refused;
    velmar::bin content;
    int code = PRM_File_ReadBin(content.out(), o.path.c_str());
    if (code != 0) {
        std::vector<velmar::trace_record> records = velmar::fetch_trace();
        return fail("cannot read " + o.path + ": " + with_cause(system_cause(records)) + describe(code),
                    records);
    }
    // The file changed length since it was looked at: the same rule again.
    if (!is_counter_length(content.size())) return no_counter(o.path, content.size());
    std::optional<std::string> hex = to_hex(content.bytes());
    if (!hex) return fail("cannot show the number");
    std::string decimal = counter_decimal(content.bytes());
    if (o.json)
        out_json({{"file", o.path}, {"bytes", content.size()}, {"number", *hex}, {"decimal", decimal}});
    else out_line(*hex + " " + decimal);
    return finish_output(exit_ok, "the number in " + o.path);
}

int run_set(const serial_options &o) {
    // The digits were checked on the command line: what fails here is memory.
    velmar::bin bytes;
    std::string why;
    if (!from_hex(o.hex, bytes, &why)) return fail(why);
    std::vector<unsigned int> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), bytes.size());  // the file's bytes are the words as they lie

    int refused = exit_ok;
    std::optional<std::uintmax_t> size = file_length(o.path, &refused);
    if (refused != exit_ok) return refused;
    struct stat link {};
    if (o.force && lstat(o.path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
        return fail(link_refused(o.path, "resizes a counter"));
    if (size && !is_counter_length(*size) && !o.force)
        return fail(o.path + " holds " + counted(static_cast<long long>(*size), "byte") +
                    ", which is no counter: give --force to make it a counter of " +
                    std::to_string(bytes.size()) + " bytes");
    if (size && *size != bytes.size() && !o.force)
        return fail(o.path + " holds a counter of " + std::to_string(*size) + " bytes and " + o.hex + " is " +
                    std::to_string(bytes.size()) + " bytes: give --force to make the counter " +
                    std::to_string(bytes.size()) + " bytes long");
    // A file shorter than the number is first grown with zeros, so that the
    // lock taken over the file covers the whole number written; a longer one
    // is cut to the number's length after it is written.
    // The file is opened again without following a link: one put in the
    // counter's place meanwhile is refused, not written through.
    auto resize = [&o](size_t length) {
        int fd = -1;
        do {
            fd = open(o.path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno == ELOOP) return fail(link_refused(o.path, "resizes a counter"));
        if (fd < 0) return fail("cannot open " + o.path + ": " + std::strerror(errno));
        struct stat status {};
        if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            close(fd);
            return fail(not_regular(o.path, status.st_mode));
        }
        int code = 0;
        do {
            code = ftruncate(fd, static_cast<off_t>(length));
        } while (code != 0 && errno == EINTR);
        int error = errno;
        close(fd);
        if (code != 0)
            return fail("cannot make " + o.path + " " + counted(static_cast<long long>(length), "byte") +
                        " long: " + std::strerror(error));
        return exit_ok;
    };
    if (size && *size < bytes.size())
        if (int failed = resize(bytes.size()); failed != exit_ok) return failed;
    int code = PRM_SetBinNumber(o.path.c_str(), words.data(), static_cast<int>(words.size()));
    if (code != 0) {
        std::vector<velmar::trace_record> records = velmar::fetch_trace();
        return fail(
            "cannot set the number in " + o.path + ": " + with_cause(system_cause(records)) + describe(code),
            records);
    }
    if (size && *size > bytes.size())
        if (int failed = resize(bytes.size()); failed != exit_ok) return failed;
    out_line(o.path + ": set to " + to_hex(bytes.bytes()).value_or("?") + " (" +
             counter_decimal(bytes.bytes()) + ")");
    return finish_output(exit_ok, "the number set");
}

}  // namespace

bool make_counter(const std::string &path, int bytes, bool force, std::string *why) {
    struct stat there {};
    if (lstat(path.c_str(), &there) == 0) {
        if (S_ISLNK(there.st_mode)) {
            *why = link_refused(path, "makes a counter");
            return false;
        }
        if (!force) {
            *why = path + " exists; give --force to start it again at 0";
            return false;
        }
        if (!S_ISREG(there.st_mode)) {
            *why = not_regular(path, there.st_mode);
            return false;
        }
    }
    // Without force the file is created only if nothing of that name is
    // there at this moment: a counter another process made since is never
    // emptied.  Neither way follows a symbolic link put there meanwhile, and
    // O_NONBLOCK keeps a FIFO from holding the open up; the mode is the
    // library's for the files it creates.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (force ? 0 : O_EXCL);
    int fd = -1;
    do {
        fd = open(path.c_str(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int error = errno;
        if (error == EEXIST)
            *why = path +
                   " appeared while the counter was being made (another process created it); it was left "
                   "as it is";
        else if (error == ELOOP) *why = link_refused(path, "makes a counter");
        else if ((error == EISDIR || error == ENXIO) && lstat(path.c_str(), &there) == 0)
            *why = not_regular(path, there.st_mode);
        else *why = "cannot create " + path + ": " + std::strerror(error);
        return false;
    }
    struct stat made {};
    int failed = 0;
    if (fstat(fd, &made) != 0 || !S_ISREG(made.st_mode)) {
        *why = not_regular(path, made.st_mode);
        failed = 1;
    } else if (force && ftruncate(fd, 0) != 0) {
        *why = "cannot empty " + path + ": " + std::strerror(errno);
        failed = 1;
    }
    if (failed != 0) {
        close(fd);
        return false;
    }
    std::vector<unsigned char> zero(static_cast<size_t>(bytes), 0);
    int code = PRM_File_Write(fd, zero.data(), bytes);
    std::vector<velmar::trace_record> records;
    if (code != 0) records = velmar::fetch_trace();
    close(fd);
    if (code != 0) {
        *why = "cannot write " + path + ": " + with_cause(system_cause(records)) + describe(code);
        return false;
    }
    return true;
}

void add_serial_commands(CLI::App &app, int &result) {
    auto o = std::make_shared<serial_options>();
    CLI::App *serial =
        app.add_subcommand("serial", "Serial counter files: numbers shown as the hex of the file's bytes");
    serial->require_subcommand(1);

    auto add_path = [&](CLI::App *cmd) { cmd->add_option("FILE", o->path, "the counter file")->required(); };

    CLI::App *init = serial->add_subcommand("init", "Make a counter file holding 0");
    add_path(init);
    init->add_option("--bytes", o->bytes,
                     "length of the number in bytes: 4, 8, 12 ... 36 (a multiple of 4; default 8)")
        ->transform(number_length);
    init->add_flag("--force", o->force,
                   "start an existing counter file again at 0 (never through a symbolic link)");
    init->callback([o, &result] { result = run_init(*o); });

    CLI::App *next = serial->add_subcommand(
        "next",
        "Draw numbers: each is the number in the file, which then holds the next one.  Of 1000 draws or "
        "more, a terminal on standard output shows only the first and the last number, and a terminal on "
        "standard error a running count");
    add_path(next);
    next->add_option("--bytes", o->bytes,
                     "the counter's length in bytes (4, 8, 12 ... 36), checked against the file's size")
        ->transform(number_length)
        ->each([o](const std::string &) { o->bytes_given = true; });
    next->add_option("--count", o->count, "how many numbers to draw (default 1)")
        ->transform(whole_number(1, 1000000000));
    next->add_flag("--json", o->json, "one JSON object a number");
    next->callback([o, &result] { result = run_next(*o); });

    CLI::App *show = serial->add_subcommand("show", "Show the number in the file without changing it");
    add_path(show);
    show->add_option("--bytes", o->bytes,
                     "the counter's length in bytes (4, 8, 12 ... 36), checked against the file's size")
        ->transform(number_length)
        ->each([o](const std::string &) { o->bytes_given = true; });
    show->add_flag("--json", o->json, "one JSON object");
    show->callback([o, &result] { result = run_show(*o); });

    CLI::App *set = serial->add_subcommand("set", "Store a number: HEX is the file's bytes, two digits each");
    add_path(set);
    set->add_option("HEX", o->hex, "the new number, e.g. 0000000001000000")->required()->check(counter_hex);
    set->add_flag(
        "--force", o->force,
        "store a number of another length: the counter takes its length (never through a symbolic link)");
    set->callback([o, &result] { result = run_set(*o); });
}

}  // namespace velmario
