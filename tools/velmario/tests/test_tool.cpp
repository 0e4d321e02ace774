// The velmario tool end to end: each test runs the built binary.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback.h"
#include "temp_dir.h"
#include "tool_process.h"
#include "velmar_io.h"

using namespace std::chrono_literals;
using velmar_test::fd_holder;
using velmar_test::raw_connect;
using velmar_test::raw_listener;
using velmar_test::raw_recv;
using velmar_test::raw_send;
using velmar_test::temp_dir;

namespace {

using velmar_test::first_line;
using velmar_test::has;
using velmar_test::launch;
using velmar_test::outcome;
using velmar_test::read_file;
using velmar_test::write_file;

// A tool that ends before it read all its input must not end the test with
// it: writes to its closed pipe fail with EPIPE instead.
const bool pipe_signal_ignored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// The tool running as a child process with pipes on its three streams.
using tool = velmar_test::tool_process;

// The shared way to run the tool once to its end. Input becomes the tool's standard input, and how
// redirects the other streams or adds environment entries. Tests that must act while the tool
// still runs build a tool object instead and call finish themselves.
outcome run(const std::vector<std::string> &args, const std::string &input = "", const launch &how = {}) {
    return velmar_test::run_tool(args, {.input = input, .how = how});
}

// The members of launch go by position: environment entries, a file for standard output, a
// descriptor for standard error and, where a fourth is given, a descriptor for standard output. A
// -1 stands where a test hands over no descriptor of its own.
outcome run_env(const std::vector<std::string> &args, const std::vector<std::string> &env) {
    return run(args, "", launch{env, "", -1});
}

// Counts line ends, not lines: a last line without its line end is not counted, so "a\nb" gives 1.
// The tests rely on this to see that output ends in a complete line.
int count_lines(const std::string &text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

// The bytes of a counter file as hexadecimal text.
std::string counter(const std::string &path) {
    // Lower case, as the tool prints numbers, so the expected texts in the tests can be compared
    // without folding case.
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // The byte must be unsigned: as a signed char a value from 0x80 up would be negative, and the
    // shift would index before the table. The byte 0xd1 gives digits[13] and digits[1], so "d1".
    for (unsigned char c : read_file(path)) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// One record as it travels: 4-byte big-endian length (type byte included),
// type, payload.
std::string record_bytes(unsigned char type, const std::string &payload) {
    // The length counts the type byte too: the payload "hello" gives 6, which travels as 00 00 00
    // 06, then the type, then the five letters, 10 bytes in all. Tests that read an echo back ask
    // for this total, payload plus 5.
    uint32_t length = static_cast<uint32_t>(payload.size() + 1);
    // Built from a list of characters, so that the zero bytes of the length stay in the string; a
    // C string would end at the first of them, which for a short record is its first byte.
    std::string bytes{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                      static_cast<char>(length >> 8), static_cast<char>(length), static_cast<char>(type)};
    return bytes + payload;
}

// The port a listening tool names on its first line "listening on ADDRESS port N".
std::string listening_port(const std::string &line, const std::string &address) {
    // Gives the rest of the line after the address and "port", or an empty string when the line
    // begins otherwise. Callers assert that it is not empty before they pass it to std::stoi,
    // which throws on an empty string.
    std::string lead = "listening on " + address + " port ";
    return line.rfind(lead, 0) == 0 ? line.substr(lead.size()) : "";
}

}  // namespace

// Runs the tool's own demonstration and looks for what it must report: an exchange of two records,
// the trace of a closed socket, and numbers drawn without a repeat. The status is asserted first,
// with both streams shown, since the pieces of output mean little after a failed run.
TEST(Demo, ExchangesRecordsAndDrawsDistinctNumbers) {
    outcome o = run({"demo"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_TRUE(has(o.out, "request of type 1")) << o.out;
    EXPECT_TRUE(has(o.out, "reply of type 2")) << o.out;
    // Two trace records with the same code and reason are wanted, one under each function's name.
    // The colons at both ends of the piece keep the match to whole fields.
    EXPECT_TRUE(has(o.out, ":PRM_Socket_RecvAll:8040:socket closed:suite_io_socket:")) << o.out;
    EXPECT_TRUE(has(o.out, ":PRM_Socket_RecvRecord:8040:socket closed:suite_io_socket:"));
    EXPECT_TRUE(has(o.out, "1000 distinct: every value from 0 to 999 exactly once")) << o.out;
    EXPECT_TRUE(has(o.out, "demo passed:"));
    EXPECT_TRUE(has(o.out, "all distinct; total"));
    EXPECT_EQ(o.err, "");
}

// Takes one counter file through the serial commands in order, each step starting from the number
// the step before left behind. A line added or removed in the middle therefore shifts the expected
// numbers after it.
TEST(Serial, InitNextShowSetRoundTrip) {
    temp_dir dir;
    std::string file = dir.file("counter");
    ASSERT_EQ(run({"serial", "init", file}).status, 0);
    // A second init on a file that exists must fail and point to --force; the next line shows that
    // with --force the same call succeeds, which leaves a counter at 0 for the draws below.
    outcome again = run({"serial", "init", file});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(has(first_line(again.err), "--force")) << again.err;
    EXPECT_EQ(run({"serial", "init", file, "--force"}).status, 0);

    outcome drawn = run({"serial", "next", file, "--count", "3"});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    // A draw prints the number held before it is raised: a new counter gives 0, 1 and 2 and is
    // left at 3, which the two looks after this find unchanged.
    EXPECT_EQ(drawn.out, "0000000000000000 0\n0000000001000000 1\n0000000002000000 2\n");
    EXPECT_EQ(run({"serial", "show", file}).out, "0000000003000000 3\n");
    EXPECT_EQ(run({"serial", "show", file, "--bytes", "8"}).out, "0000000003000000 3\n");

    // The text is the file's bytes in order: 32-bit words, each with its low byte first, the last
    // word counting lowest. So 00000000FFFFFFFF is 4294967295, and the draw that takes it leaves
    // 0100000000000000, which is 2 to the power 32.
    ASSERT_EQ(run({"serial", "set", file, "00000000FFFFFFFF"}).status, 0);
    EXPECT_EQ(run({"serial", "next", file}).out, "00000000ffffffff 4294967295\n");
    EXPECT_EQ(run({"serial", "show", file}).out,
              "0100000000000000 4294967296\n");  // the carry went into word 0

    // Piped output lists every number, with no progress.
    outcome many = run({"serial", "next", file, "--count", "1200"});
    ASSERT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(count_lines(many.out), 1200);
    EXPECT_FALSE(has(many.out, "\r"));
    // The 1200 numbers run from 4294967296 to 4294968495, so the counter is left at 4294968496: a
    // 1 in word 0 and 1200 in word 1.
    EXPECT_EQ(first_line(many.out), "0100000000000000 4294967296");
    EXPECT_EQ(run({"serial", "show", file}).out, "01000000b0040000 4294968496\n");  // 1200 = 0x4b0

    // One JSON object a line.
    outcome json = run({"serial", "next", file, "--json", "--count", "2"});
    ASSERT_EQ(json.status, 0) << json.err;
    // Both lines are put together from shared pieces, as they differ in two places only: the last
    // decimal digit, 6 or 7, and the low digit of the first byte of word 1, b0 or b1.
    std::string object = "{\"bytes\":8,\"decimal\":\"429496849";
    std::string named = "\",\"file\":\"" + file + "\",\"number\":\"01000000b";
    EXPECT_EQ(json.out, object + "6" + named + "0040000\"}\n" + object + "7" + named + "1040000\"}\n");
    nlohmann::json shown = nlohmann::json::parse(run({"serial", "show", file, "--json"}).out);
    // Two more draws from 4294968496 leave 4294968498, which is 2 to the power 32 plus 0x4b2; the
    // low byte b2 comes first in the word.
    EXPECT_EQ(shown["number"], "01000000b2040000");
    EXPECT_EQ(shown["bytes"], 8);
    EXPECT_EQ(shown["decimal"], "4294968498");
}

// The counter's length is the file's size: a draw or a look without
// --bytes uses it, and a length that differs is refused with nothing changed.
TEST(Serial, LengthIsTheFilesAndOtherLengthsAreRefused) {
    // Four files stand for the lengths of interest: a counter of 16 bytes, one of the default 8, 6
    // bytes that are no whole number of words, and 44 bytes, which are whole words but past the
    // limit of 36.
    temp_dir dir;
    std::string wide = dir.file("wide"), narrow = dir.file("narrow"), odd = dir.file("odd"),
                over = dir.file("over");
    ASSERT_EQ(run({"serial", "init", wide, "--bytes", "16"}).status, 0);
    ASSERT_EQ(run({"serial", "init", narrow}).status, 0);
    write_file(odd, std::string(6, '\0'));
    write_file(over, std::string(44, '\0'));  // 11 words: more than a counter holds

    // A 16-byte counter counts in its last word, not in a middle one.
    outcome drawn = run({"serial", "next", wide});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    // The 32 zeros are the 16 bytes of the number drawn. The look into the file after it finds 12
    // zero bytes and then 01000000, so the count went up in the fourth word.
    EXPECT_EQ(drawn.out, std::string(32, '0') + " 0\n");
    EXPECT_EQ(counter(wide), std::string(24, '0') + "01000000");
    EXPECT_EQ(run({"serial", "show", wide}).out, std::string(24, '0') + "01000000 1\n");

    // Three kinds of refusal: a --bytes that differs from the file, a set whose number has another
    // length, and files whose size no counter can have. The last row shows that the file's own
    // size is judged before it is compared with --bytes.
    struct {
        std::vector<std::string> args;
        const char *says;
    } refused[] = {
        {{"serial", "next", wide, "--bytes", "8"}, "holds a counter of 16 bytes, not 8"},
        {{"serial", "next", narrow, "--bytes", "16"}, "holds a counter of 8 bytes, not 16"},
        {{"serial", "show", narrow, "--bytes", "12"}, "holds a counter of 8 bytes, not 12"},
        {{"serial", "set", narrow, "01000000"}, "--force"},
        {{"serial", "set", wide, "0000000001000000"}, "--force"},
        {{"serial", "next", odd}, "holds 6 bytes, which is no counter"},
        {{"serial", "show", odd}, "holds 6 bytes, which is no counter"},
        {{"serial", "next", over}, "holds 44 bytes, which is no counter"},
        {{"serial", "show", over}, "holds 44 bytes, which is no counter"},
        {{"serial", "show", over, "--bytes", "8"}, "holds 44 bytes, which is no counter"},
    };
    // Both counters are read before and after each row, so a refusal that changed either file,
    // even the one the row does not name, shows up at that row and not later.
    for (const auto &c : refused) {
        std::string before_wide = counter(wide), before_narrow = counter(narrow);
        outcome o = run(c.args);
        EXPECT_EQ(o.status, 1) << c.args[1] << " " << c.args[2];
        EXPECT_EQ(o.out, "");
        // Exactly one line: these refusals come with no trace records beneath them, unlike the
        // failed opens in the next test.
        EXPECT_EQ(count_lines(o.err), 1) << o.err;
        EXPECT_TRUE(has(first_line(o.err), "velmario: ") && has(o.err, c.says)) << o.err;
        EXPECT_EQ(counter(wide), before_wide);
        EXPECT_EQ(counter(narrow), before_narrow);
    }

    // --force gives the counter the number's length, longer or shorter.
    ASSERT_EQ(run({"serial", "set", narrow, "000000000000000007000000", "--force"}).status, 0);
    // The counter was 8 bytes and now holds 12: two zero words and a last word of 7. The draw
    // after it must go by the new length without being told.
    EXPECT_EQ(counter(narrow), "000000000000000007000000");
    EXPECT_EQ(run({"serial", "next", narrow}).out, "000000000000000007000000 7\n");
    ASSERT_EQ(run({"serial", "set", wide, "09000000", "--force"}).status, 0);
    EXPECT_EQ(counter(wide), "09000000");
    EXPECT_EQ(run({"serial", "next", wide}).out, "09000000 9\n");
    // After the forced set the 16-byte counter is one word of 4 bytes; the draw printed 9 and left
    // 10, which is 0a in the low byte.
    EXPECT_EQ(counter(wide), "0a000000");
}

// Checks the split between status 2, for arguments the tool rejects by themselves, and status 1,
// for work on a file that failed. The message must stand on the first line, with the library's
// trace below it where the library was asked.
TEST(Serial, RefusesBadInputWithOneLineAndTheTrace) {
    temp_dir dir;
    std::string missing = dir.file("missing");
    std::string file = dir.file("counter");
    ASSERT_EQ(run({"serial", "init", file}).status, 0);
    write_file(dir.file("empty"), "");
    // Offsets in the messages count from 0, so the g of 12g4 stands at 2. The number 010000 is 3
    // bytes and fills no word, and a --bytes of 40 is refused though it is a multiple of 4,
    // because the longest counter has 36 bytes.
    struct {
        std::vector<std::string> args;
        int status;
        const char *first_line_has;
        const char *trace_has;
    } cases[] = {
        {{"serial", "next", missing}, 1, "No such file or directory; library code 8170", ":PRM_File_Open:"},
        {{"serial", "show", missing},
         1,
         "No such file or directory; library code 8032",
         ":PRM_File_ReadBin:8032:"},
        // A reason the library words unclearly is explained after it.
        {{"serial", "set", missing, "0100000000000000"},
         1,
         "No such file or directory; library code 8240 (Cann't Open To Be Set File: the counter file could "
         "not "
         "be opened)",
         ":PRM_File_Open:"},
        {{"serial", "set", file, "12g4"}, 2, "'g' at offset 2 is no hexadecimal digit", ""},
        {{"serial", "set", file, "010000"}, 2, "whole 32-bit words", ""},
        {{"serial", "init", dir.file("none") + "/counter"}, 1, "No such file or directory", ""},
        {{"serial", "show", dir.file("empty")}, 1, "holds no counter", ""},
        {{"serial", "next", file, "--bytes", "40"}, 2, "multiple of 4", ""},
        {{"serial", "init", dir.file("odd"), "--bytes", "6"}, 2, "multiple of 4", ""},
        {{"serial", "next"}, 2, "FILE", ""},
    };
    for (const auto &c : cases) {
        outcome o = run(c.args);
        std::string line = first_line(o.err);
        EXPECT_EQ(o.status, c.status) << c.args[1] << " " << o.err;
        EXPECT_TRUE(has(line, c.first_line_has)) << o.err;
        EXPECT_TRUE(has(o.err, c.trace_has)) << o.err;
        // Calling rfind with position 0 can only match at the very start, so it gives 0 for a line
        // that begins with the prefix and npos otherwise. The tests use this form throughout for
        // "starts with".
        EXPECT_EQ(line.rfind("velmario: ", 0), 0u) << o.err;
    }
    EXPECT_EQ(run({"serial", "show", file}).out, "0000000000000000 0\n");  // nothing above changed it
}

// A pseudo-terminal for the tool's standard error (or output): what the
// tool writes to it is read from master.
struct terminal {
    // The tool writes to side and the test reads from master. Once the tool is started a test must
    // reset its own side: while the test holds it, the end of the tool is not seen at master and
    // read_until runs to its limit.
    fd_holder master, side;
    terminal() {
        int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        master.reset(fd);
        // The order matters: the other side can be opened only after grantpt and unlockpt. If a
        // step fails, side stays unset and ok() says so. O_NOCTTY keeps the terminal from becoming
        // the controlling terminal of the test itself.
        if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) return;
        side.reset(open(ptsname(fd), O_RDWR | O_NOCTTY | O_CLOEXEC));
    }
    bool ok() const { return master.get() >= 0 && side.get() >= 0; }
    // Reads into said until done(said), the end of every writer, or limit.
    template <class Done>
    void read_until(std::string &said, Done done, std::chrono::milliseconds limit = 20s) {
        // The wait is cut into polls of 100 ms, so that done and the deadline are looked at again
        // even when nothing arrives. A poll that ends without data or is interrupted simply goes
        // round once more.
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done(said) && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{master.get(), POLLIN, 0};
            if (poll(&ready, 1, 100) != 1) continue;
            char buffer[4096];
            ssize_t n = read(master.get(), buffer, sizeof buffer);
            if (n <= 0) return;  // EIO once no process holds the other side
            said.append(buffer, static_cast<size_t>(n));
        }
    }
};

// A draw that waits for another process's lock says so after a second,
// and a long draw shows its running count, whenever standard error is a
// terminal, whatever standard output is; on a pipe the tool stays quiet.
// Both draws go on once the lock is free.
TEST(Serial, WaitAndProgressAreToldOnATerminal) {
    temp_dir dir;
    std::string file = dir.file("counter"), numbers = dir.file("numbers");
    ASSERT_EQ(run({"serial", "init", file}).status, 0);
    // The test process takes the lock itself, through the library, before either tool starts, so
    // both draws are bound to meet a lock held by another process.
    int holder = PRM_File_Open(file.c_str(), PRM_O_RDWR);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(PRM_File_SetWriteLockNB(holder), 0);

    terminal tty;
    ASSERT_TRUE(tty.ok());
    // Standard output goes to the file numbers and standard error to the terminal, which separates
    // the messages from the numbers. The second tool has pipes on its streams and waits for the
    // same lock.
    tool on_terminal({"serial", "next", file, "--count", "2000"}, launch{{}, numbers, tty.side.get()});
    tool on_pipe({"serial", "next", file});
    // Drops the test's copy of the terminal's side, so that the tool holds the last one and the
    // later read ends when the tool does.
    tty.side.reset();
    std::string said;
    tty.read_until(
        said, [](const std::string &text) { return has(text, "\n"); }, 8s);
    EXPECT_TRUE(has(said, "velmario: waiting for the lock on " + file + ": another process holds it"))
        << said;

    // Letting go of the lock sets both draws free, in whichever order they get it. The condition
    // given to the next read is never true, so it collects the terminal's output until the first
    // tool ends.
    EXPECT_EQ(PRM_File_ClearLock(holder), 0);
    PRM_File_Close(holder);
    tty.read_until(said, [](const std::string &) { return false; });
    outcome first = on_terminal.finish(20s), second = on_pipe.finish(20s);
    EXPECT_EQ(first.status, 0);
    EXPECT_TRUE(has(said, "drawn 2000 of 2000")) << said;
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "");
    std::string drawn = read_file(numbers);
    EXPECT_EQ(count_lines(drawn), 2000);
    EXPECT_FALSE(has(drawn, "drawn"));
    // The numbers of both tools are thrown together: 2000 from the file and 1 from the pipe. A set
    // of 2001 different lines means that no number was given out twice, whichever tool drew first.
    std::istringstream lines(drawn + second.out);
    std::set<std::string> distinct;
    for (std::string line; std::getline(lines, line);) distinct.insert(line);
    EXPECT_EQ(distinct.size(), 2001u);
    EXPECT_EQ(counter(file), "00000000d1070000");  // 2001 = 0x7d1

    // Both streams on the terminal: the first and last number and the count.
    terminal both;
    ASSERT_TRUE(both.ok());
    // The third member is standard error and the fourth standard output, here the same terminal.
    // With so many numbers the tool then shows the first, the last and a summary in place of the
    // whole list.
    launch on_both{{}, "", both.side.get(), both.side.get()};
    tool shown({"serial", "next", file, "--count", "1000"}, on_both);
    both.side.reset();
    std::string screen;
    both.read_until(screen, [](const std::string &) { return false; });
    EXPECT_EQ(shown.finish(20s).status, 0);
    // The terminal turns each line end the tool writes into \r\n, hence the \r in the expected
    // text. The draw starts at 2001, where the two tools left the counter, and 1000 numbers from
    // there end at 3000.
    EXPECT_TRUE(has(screen, "first 00000000d1070000 2001\r\n")) << screen;
    EXPECT_TRUE(has(screen, "drawn 1000 of 1000")) << screen;
    EXPECT_TRUE(has(screen, "last  00000000b80b0000 3000\r\n")) << screen;  // 3000 = 0xbb8
    EXPECT_TRUE(has(screen, "1000 numbers drawn in ")) << screen;
}

// Output that does not arrive is a failure that names what was lost; a
// number drawn and not written is named, and drawing stops there.
TEST(Output, FailedWritesToStandardOutputAreReported) {
    temp_dir dir;
    std::string file = dir.file("counter");
    ASSERT_EQ(run({"serial", "init", file}).status, 0);
    write_file(dir.file("bytes"), "abc");
    write_file(dir.file("digits"), "616263\n");
    // The device /dev/full can be opened like a file, but a write to it fails with "No space left
    // on device", which gives a full disk without filling one.
    launch full{{}, "/dev/full", -1};

    // Three numbers are asked for, but the first cannot be written, so the tool must stop there.
    // The message gives its place in the run and its value, since the file has already moved past
    // it.
    outcome drawn = run({"serial", "next", file, "--count", "3"}, "", full);
    EXPECT_EQ(drawn.status, 1);
    EXPECT_EQ(first_line(drawn.err),
              "velmario: cannot write number 1 of 3 (0000000000000000) to standard output: No space left on "
              "device; "
              "it was drawn from " +
                  file + " and is lost; 0 numbers were written before it");
    EXPECT_EQ(counter(file), "0000000001000000");  // one number drawn, no more

    // A reader that went away: the tool says so instead of dying unheard.
    int gone[2];
    // With the reading end closed before the tool starts, its first write already meets a broken
    // pipe. The test keeps the writing end until the tool has ended and then closes it.
    ASSERT_EQ(pipe(gone), 0);
    close(gone[0]);
    launch closed{{}, "", -1, gone[1]};
    outcome cut = run({"serial", "next", file, "--count", "2"}, "", closed);
    close(gone[1]);
    EXPECT_EQ(cut.status, 1);
    // The draw before this one used up 0 and left the counter at 1, so the number lost here is
    // 0000000001000000.
    EXPECT_EQ(first_line(cut.err),
              "velmario: cannot write number 1 of 2 (0000000001000000) to standard output: Broken pipe; "
              "it was drawn from " +
                  file + " and is lost; 0 numbers were written before it");

    // One row for each kind of output, with the start of the message that names what was lost. The
    // single draw without --count is called number 1 of 1. Help and version texts are included, as
    // a script may depend on them too.
    struct {
        std::vector<std::string> args;
        const char *what;
    } cases[] = {
        {{"serial", "next", file, "--json"}, "cannot write number 1 of 1"},
        {{"serial", "show", file}, "cannot write the number in"},
        {{"serial", "init", dir.file("new")}, "cannot write the counter made"},
        {{"hex", "encode", dir.file("bytes")}, "cannot write the hexadecimal text of"},
        {{"hex", "decode", dir.file("digits")}, "cannot write the bytes decoded from"},
        {{"errors"}, "cannot write the error codes"},
        {{"errors", "8040", "--json"}, "cannot write the error codes"},
        {{"time", "0"}, "cannot write the time forms"},
        {{"version"}, "cannot write the version"},
        {{"explain", "1:2:open:2:x:f.cpp:3"}, "cannot write the explanations"},
        {{"--version"}, "cannot write the version text"},
        {{"serial", "--help"}, "cannot write the help text"},
    };
    for (const auto &c : cases) {
        outcome o = run(c.args, "", full);
        EXPECT_EQ(o.status, 1) << c.args[0] << " " << o.err;
        EXPECT_EQ(first_line(o.err).rfind(std::string("velmario: ") + c.what, 0), 0u) << o.err;
        EXPECT_TRUE(has(first_line(o.err), "No space left on device")) << o.err;
    }
}

// Three clients in turn, each sending its payload in another way: as text, as hexadecimal digits
// and from standard input. The listener must echo each one and then end by itself, because --count
// is 3.
TEST(Record, ListenAndSendBetweenTwoToolProcesses) {
    tool listener({"record", "listen", "--host", "127.0.0.1", "--port", "0", "--echo", "--count", "3"});
    // Port 0 lets the system choose a free port, so tests can run side by side. Reading the first
    // line gives the number and also shows that the listener is ready before the first client
    // starts.
    std::string port = listening_port(listener.read_line(), "127.0.0.1");
    ASSERT_FALSE(port.empty());

    outcome text = run({"record", "send", "127.0.0.1", port, "--text", "hello"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(has(text.out, "reply type 1, 5 bytes, text: hello")) << text.out;
    // The bytes 00 and ff are no printable text, so the reply is expected as hexadecimal digits,
    // while "hello" above comes back as text.
    outcome hex = run({"record", "send", "127.0.0.1", port, "--type", "9", "--hex", "00ff"});
    EXPECT_EQ(hex.status, 0) << hex.err;
    EXPECT_TRUE(has(hex.out, "reply type 9, 2 bytes, hex: 00ff")) << hex.out;
    outcome piped = run({"record", "send", "127.0.0.1", port, "--file", "-"}, std::string("\x01\x02", 2));
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(has(piped.out, "reply type 1, 2 bytes, hex: 0102")) << piped.out;

    outcome served = listener.finish(30s);
    EXPECT_EQ(served.status, 0) << served.err;
    EXPECT_TRUE(has(served.out, "connection 1 from 127.0.0.1 port ")) << served.out;
    EXPECT_TRUE(has(served.out, "connection 1: record type 1, 5 bytes, text: hello")) << served.out;
    EXPECT_TRUE(has(served.out, "connection 1: closed by the client")) << served.out;
    EXPECT_TRUE(has(served.out, "connection 2: record type 9, 2 bytes, hex: 00ff")) << served.out;
    EXPECT_TRUE(has(served.out, "connection 3: record type 1, 2 bytes, hex: 0102")) << served.out;
    EXPECT_EQ(served.err, "");

    // Without --host the listener takes all IPv4 addresses of the machine, which it names as
    // 0.0.0.0.
    tool everywhere({"record", "listen", "--port", "0", "--count", "1"});
    EXPECT_FALSE(listening_port(everywhere.read_line(), "0.0.0.0").empty());
}

// Several connections are served at once, up to --connections; a further
// client waits until one ends, and a silent one is dropped after --timeout.
TEST(Record, ServesConnectionsAtOnceUpToTheBound) {
    tool listener({"record", "listen", "--host", "127.0.0.1", "--port", "0", "--echo", "--connections", "2",
                   "--timeout", "2"});
    std::string port = listening_port(listener.read_line(), "127.0.0.1");
    ASSERT_FALSE(port.empty());
    fd_holder silent(raw_connect(std::stoi(port)));
    // Waiting for this line makes sure the silent client was accepted first and is connection 1.
    // The port the listener prints is the client's own, so it is compared with the local port of
    // the test's socket.
    ASSERT_EQ(listener.read_line(),
              "connection 1 from 127.0.0.1 port " + std::to_string(velmar_test::local_port(silent.get())));
    fd_holder talking(raw_connect(std::stoi(port)));
    ASSERT_TRUE(raw_send(talking.get(), record_bytes(1, "b")));
    EXPECT_EQ(raw_recv(talking.get(), 6), record_bytes(1, "b"));  // while the first stays open

    fd_holder waiting(raw_connect(std::stoi(port)));
    // The send succeeds although no slot is free: the system completes the connection and keeps
    // the bytes in the listen queue. That nothing comes back within 500 ms shows the client is not
    // yet served.
    ASSERT_TRUE(raw_send(waiting.get(), record_bytes(2, "c")));
    EXPECT_EQ(raw_recv(waiting.get(), 6, 500ms), "");  // two are open already
    // Closing the second client frees its slot, and the record that has been waiting is then read
    // and echoed. The silent client still holds the first slot at this point.
    talking.reset();
    EXPECT_EQ(raw_recv(waiting.get(), 6), record_bytes(2, "c"));

    // The silent connection has been idle since before the other clients came, so with a time-out
    // of 2 seconds less than that is left when this clock starts; 5 seconds allows for a slow
    // machine.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(raw_recv(silent.get(), 1, 10s), "");  // the server ends it
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    waiting.reset();

    // Without --count the listener would run on; the signal ends it, and finish then gives the
    // lines collected so far.
    listener.send_signal(SIGTERM);
    outcome served = listener.finish(10s);
    EXPECT_TRUE(has(served.out, "connection 2: record type 1, 1 byte, text: b\n")) << served.out;
    EXPECT_TRUE(has(served.out, "connection 2: closed by the client\n")) << served.out;
    EXPECT_TRUE(has(served.out, "connection 3: record type 2, 1 byte, text: c\n")) << served.out;
    EXPECT_TRUE(has(served.out, "connection 1: nothing received for 2 seconds; dropped\n")) << served.out;
    EXPECT_EQ(served.err, "");
}

// A client that sends and never reads its echoes fills the buffers until
// the echo stalls; once neither side moved for --timeout seconds the
// connection is dropped and its slot serves the next client, though the
// first still holds its end open.
TEST(Record, AnEchoThatIsNotTakenEndsAfterTheTimeout) {
    // The lines of the big records go to a file, which takes them at once.
    temp_dir dir;
    std::string log = dir.file("served");
    tool listener({"record", "listen", "--host", "127.0.0.1", "--port", "0", "--echo", "--connections", "1",
                   "--timeout", "2"},
                  launch{{}, log, -1});
    std::string port;
    // Standard output is a file here, so the first line cannot be awaited on a pipe and the file
    // is read again every 20 ms. Looking for the line end first keeps a half-written line from
    // being taken for the port.
    for (auto until = std::chrono::steady_clock::now() + 20s;
         port.empty() && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
        std::string written = read_file(log);
        if (has(written, "\n")) port = listening_port(first_line(written), "127.0.0.1");
    }
    ASSERT_FALSE(port.empty());
    fd_holder greedy(raw_connect(std::stoi(port)));
    ASSERT_GE(greedy.get(), 0);
    // A small receive buffer on the client leaves less room for echoes it never reads, so the
    // server's echo stalls after fewer records.
    velmar_test::set_receive_buffer(greedy.get(), 4096);
    // The client's sends stall too once the server stops reading, and go on
    // until the server ends the connection.  A client that gave up inside a
    // record when the server merely paused (a loaded machine can hold its
    // thread for a second) would leave the server waiting for the record's
    // rest: a slow record's drop, not this one.  The send time-out is only a
    // backstop.
    ASSERT_TRUE(velmar_test::set_send_timeout(greedy.get(), 20s));
    // Each record is 100005 bytes on the wire, so the 71 in the loop come to about 7.1 MB, sent
    // without reading one echo. The loop ends early once a send fails because the server ended the
    // connection.
    const std::string big = record_bytes(1, std::string(100000, 'x'));
    auto deadline = std::chrono::steady_clock::now() + 20s;
    for (int i = 0; i < 71 && std::chrono::steady_clock::now() < deadline; ++i)
        if (!raw_send(greedy.get(), big)) break;

    // The listener has one slot and greedy is still open on the client's side, so this client can
    // be served only after the server itself dropped the first. The 9 bytes awaited are 5 of
    // header and the 4 of "next".
    fd_holder next(raw_connect(std::stoi(port)));
    ASSERT_TRUE(raw_send(next.get(), record_bytes(2, "next")));
    EXPECT_EQ(raw_recv(next.get(), 9, 20s), record_bytes(2, "next"));
    next.reset();

    listener.send_signal(SIGTERM);
    outcome served = listener.finish(10s);
    std::string lines = read_file(log), shown;  // what a failure shows: each line's start
    std::istringstream each(lines);
    for (std::string line; std::getline(each, line);) shown += line.substr(0, 80) + "\n";
    EXPECT_TRUE(has(lines, "connection 1: the echo was not taken for 2 seconds; dropped\n")) << shown;
    EXPECT_TRUE(has(lines, "connection 2: record type 2, 4 bytes, text: next\n")) << shown;
    EXPECT_EQ(served.err, "");
}

// What a listener says of a length field it refuses, and of a name that
// does not resolve; a sender says the same of a name.
TEST(Record, RefusedLengthsAndUnknownNamesAreNamed) {
    tool listener({"record", "listen", "--host", "127.0.0.1", "--port", "0", "--count", "1"});
    std::string port = listening_port(listener.read_line(), "127.0.0.1");
    ASSERT_FALSE(port.empty());
    // The size is given because the bytes hold zeros, at which a plain C string would stop.
    // 0x186a2 is 100002: the type byte and 100001 bytes of payload, one more than a record may
    // carry.
    const std::string headers[] = {std::string("\x00\x01\x86\xa2\x01", 5),   // 100001 payload bytes
                                   std::string("\x00\x00\x00\x00\x01", 5)};  // not even the type byte
    for (const std::string &header : headers) {
        fd_holder client(raw_connect(std::stoi(port)));
        ASSERT_TRUE(raw_send(client.get(), header));
        // An empty answer means the connection ended without a byte sent back. Waiting for it also
        // puts the clients in a fixed order, so that the first header belongs to connection 1 and
        // the second to connection 2.
        EXPECT_EQ(raw_recv(client.get(), 1, 10s), "");  // dropped
    }
    fd_holder last(raw_connect(std::stoi(port)));
    // Refused records do not use up the --count of 1, so this good record is the one that ends the
    // listener, with status 0 in spite of the two refusals.
    ASSERT_TRUE(raw_send(last.get(), record_bytes(1, "x")));  // the server goes on and ends after it
    outcome served = listener.finish(20s);
    EXPECT_EQ(served.status, 0) << served.err;
    std::istringstream lines(served.err);
    // The field's value is said; the tool refuses it before the library
    // is asked, so no trace record follows.
    const char *says[] = {
        "length field of 100002 announces 100001 payload bytes, more than the 100000 a record may carry",
        "length field of 0 announces not even the type byte"};
    int refused = 0;
    for (std::string line; std::getline(lines, line);) {
        // The assertion comes before the index is used: says has two entries, and a third line on
        // standard error would otherwise read past them. It also fails the test if a trace record
        // follows a message.
        ASSERT_LT(refused, 2) << served.err;
        EXPECT_EQ(line, "velmario: connection " + std::to_string(refused + 1) + ": a record's " +
                            says[refused] + "; dropping the connection");
        ++refused;
    }
    EXPECT_EQ(refused, 2) << served.err;
    EXPECT_TRUE(has(served.out, "connection 3: record type 1, 1 byte, text: x\n")) << served.out;

    // The name has an empty label between its two dots, and .invalid is reserved never to resolve,
    // so the lookup fails on any machine. Port 7000 is therefore never tried.
    outcome send = run({"record", "send", "no..such.invalid", "7000", "--text", "x"});
    EXPECT_EQ(send.status, 1);
    EXPECT_EQ(first_line(send.err),
              "velmario: the host name no..such.invalid was not found; nothing was sent")
        << send.err;
    outcome listen = run({"record", "listen", "--host", "no..such.invalid", "--port", "0"});
    EXPECT_EQ(listen.status, 1);
    EXPECT_EQ(first_line(listen.err),
              "velmario: cannot listen on no..such.invalid: the host name was not found")
        << listen.err;
}

// A peer that takes one record and then answers as told.
class scripted_peer {
public:
    // silence and oversized leave the connection open until the client ends it; close_at_once and
    // cut_payload end it in the orderly way; the two reset answers end it with a reset.
    enum answer { silence, close_at_once, cut_payload, oversized, reset_at_once, reset_in_reply };
    explicit scripted_peer(answer how) {
        // The thread uses listener_, which is built before the constructor's body runs, so the
        // peer can take the connection as soon as port() is known. The answer is copied into the
        // thread, as the parameter is gone when the constructor returns.
        thread_ = std::thread([this, how] {
            fd_holder conn(listener_.accept_one(10s));
            if (conn.get() < 0) return;
            std::string header = raw_recv(conn.get(), 5);
            if (header.size() < 5) return;
            // Only the two low bytes of the length are read, which is enough for the short records
            // these tests send. For "abc" they give 4, so 3 bytes of payload remain after the type
            // byte.
            size_t length =
                (static_cast<unsigned char>(header[2]) << 8) | static_cast<unsigned char>(header[3]);
            // The payload must be taken even though it is not looked at: on Linux, closing a
            // socket with unread bytes sends a reset, and close_at_once would then look to the
            // client like reset_at_once.
            raw_recv(conn.get(), length - 1);
            // The whole record would be 15 bytes; the first 9 are its header and "0123". The
            // client thus knows how much is to come when the connection ends.
            if (how == cut_payload) raw_send(conn.get(), record_bytes(1, "0123456789").substr(0, 9));
            if (how == oversized)
                raw_send(conn.get(), std::string("\x00\x01\x86\xa2\x01", 5));  // 100001 bytes
            if (how == reset_in_reply) {
                raw_send(conn.get(), record_bytes(1, "0123456789").substr(0, 9));
                std::this_thread::sleep_for(200ms);  // the part arrives before the reset
            }
            if (how == reset_at_once || how == reset_in_reply) {
                // Only marks the socket; the reset goes out when conn is destroyed on return and
                // closes it.
                velmar_test::set_reset_on_close(conn.get());
                return;
            }
            if (how != close_at_once && how != cut_payload)
                raw_recv(conn.get(), 1, 10s);  // until the client ends
        });
    }
    // The thread must be joined before the members go: it still uses listener_, and destroying a
    // std::thread that can be joined ends the program. The accept's limit of 10 seconds bounds
    // this wait when no client comes.
    ~scripted_peer() { thread_.join(); }
    std::string port() const { return std::to_string(listener_.port()); }

private:
    raw_listener listener_;
    std::thread thread_;
};

TEST(Record, SendSaysWhatBecameOfTheReply) {
    // The P in each message stands for the port, which is known only once the peer listens, and is
    // put in before the comparison. The 15 bytes in the last row are the whole record that the
    // peer cut after 9.
    struct {
        scripted_peer::answer how;
        std::vector<std::string> more;
        int status;
        const char *says;
    } cases[] = {
        {scripted_peer::silence, {"--timeout", "1"}, 1, "no reply from 127.0.0.1 port P within 1 second\n"},
        {scripted_peer::silence, {"--no-reply"}, 0, ""},
        {scripted_peer::close_at_once, {}, 1, "127.0.0.1 port P closed the connection without a reply"},
        {scripted_peer::cut_payload,
         {},
         1,
         "the reply from 127.0.0.1 port P was cut off: the server closed the connection in the middle of it"},
        {scripted_peer::oversized,
         {},
         1,
         "the reply from 127.0.0.1 port P was refused: its length field of 100002 announces 100001 payload "
         "bytes, "
         "more than the 100000 a record may carry"},
        {scripted_peer::reset_at_once,
         {},
         1,
         "127.0.0.1 port P reset the connection without a reply (Connection reset by peer)\n"},
        {scripted_peer::reset_in_reply,
         {},
         1,
         "the reply from 127.0.0.1 port P was cut off: the server reset the connection in the middle of it "
         "(9 of 15 bytes; Connection reset by peer)\n"},
    };
    for (const auto &c : cases) {
        // Each row gets its own peer, since a peer answers a single connection and then its thread
        // ends.
        scripted_peer peer(c.how);
        std::vector<std::string> args{"record", "send", "127.0.0.1", peer.port(), "--text", "abc"};
        args.insert(args.end(), c.more.begin(), c.more.end());
        outcome o = run(args);
        EXPECT_EQ(o.status, c.status) << o.err;
        // The line about the sent record is expected in each row, also where the reply fails: the
        // record did go out, and the status and standard error speak of the reply alone.
        EXPECT_EQ(first_line(o.out), "sent record type 1, 3 bytes to 127.0.0.1 port " + peer.port());
        // The message starts the first line; one that ends in a line end is the whole line.
        std::string says = std::regex_replace(c.says, std::regex(" P"), " " + peer.port());
        EXPECT_EQ(o.err.rfind(*c.says ? "velmario: " + says : "", 0), 0u) << o.err;
    }
}

// A payload no receiver would take is refused before anything connects.
TEST(Record, SendRefusesAPayloadOverTheLimitBeforeConnecting) {
    // This listener accepts nothing during the runs. It is there so that a connection made by
    // mistake would succeed and be found in its queue at the end.
    raw_listener listener;
    std::string port = std::to_string(listener.port());
    // One byte over the limit of 100000, given once through standard input and once as an
    // argument.
    std::string over(100001, 'x');
    for (const auto &[args, input] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--file", "-"}, over}, {{"--text", over}, ""}}) {
        std::vector<std::string> command{"record", "send", "127.0.0.1", port};
        command.insert(command.end(), args.begin(), args.end());
        outcome o = run(command, input);
        EXPECT_EQ(o.status, args[0] == "--file" ? 1 : 2);  // a file's content, or a value of the command line
        EXPECT_TRUE(has(first_line(o.err), "holds more than 100000 bytes")) << o.err;
        EXPECT_EQ(o.out, "");
    }
    // A client that had connected would stand in the listen queue even after it closed, so a look
    // without any wait is enough to show that none came.
    EXPECT_LT(listener.accept_one(0ms), 0);  // nobody came
}

// A refused connection is a failure of the work, status 1 with the library's trace. Giving no
// payload, or two of them, is a wrong command line and ends with status 2.
TEST(Record, RefusedConnectionGivesOneLineAndTheTrace) {
    velmar_test::refused_port refused;
    std::string port = std::to_string(refused.port());
    outcome o = run({"record", "send", "127.0.0.1", port, "--text", "x", "--timeout", "2"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(first_line(o.err),
              "velmario: cannot connect to 127.0.0.1 port " + port + ": Connection refused (ECONNREFUSED)")
        << o.err;
    EXPECT_TRUE(has(o.err, ":PRM_Socket_ClientEx:-1:error:suite_io_socket:")) << o.err;

    EXPECT_EQ(run({"record", "send", "127.0.0.1", port}).status, 2);  // no payload given
    EXPECT_EQ(run({"record", "send", "127.0.0.1", port, "--text", "a", "--hex", "00"}).status, 2);
    outcome elsewhere = run({"record", "listen", "--host", "no..such.invalid", "--port", "0"});
    EXPECT_EQ(elsewhere.status, 1);
    EXPECT_EQ(first_line(elsewhere.err).rfind("velmario: cannot listen on no..such.invalid: ", 0), 0u);
}

// Takes eight bytes that include a zero byte and bytes above 0x7f through both directions, so that
// neither end of the byte range is lost on the way. The same bytes serve for the case, the column
// and the file name variants.
TEST(Hex, EncodesAndDecodesBackBetweenTheStandardStreams) {
    const std::string bytes(
        "\x00\xab"
        "hello\xff",
        8);
    outcome lower = run({"hex", "encode"}, bytes);
    ASSERT_EQ(lower.status, 0) << lower.err;
    EXPECT_EQ(lower.out, "00ab68656c6c6fff\n");
    outcome upper = run({"hex", "encode", "--upper"}, bytes);
    EXPECT_EQ(upper.out, "00AB68656C6C6FFF\n");
    // --cols counts bytes, not digits: 8 bytes at 3 a line give lines of 6, 6 and 4 digits. A lone
    // - as the file name means standard input.
    EXPECT_EQ(run({"hex", "encode", "--cols", "3"}, bytes).out, "00ab68\n656c6c\n6fff\n");
    EXPECT_EQ(run({"hex", "encode", "--cols", "4", "-"}, bytes).out, "00ab6865\n6c6c6fff\n");
    EXPECT_EQ(run({"hex", "decode"}, upper.out).out, bytes);
    // White space is allowed between the digits and across lines, and upper and lower case may be
    // mixed even within one byte.
    EXPECT_EQ(run({"hex", "decode"}, "00ab 6865\n6c6c6fFF\n").out, bytes);
    EXPECT_EQ(run({"hex", "encode"}, "").out, "");  // nothing in, nothing out
    EXPECT_EQ(run({"hex", "decode"}, " \n").out, "");

    // The bytes before a stray character are written, and the message says
    // where it stands and that nothing after it was.
    outcome bad = run({"hex", "decode"}, "12 g4\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(
        first_line(bad.err),
        "velmario: standard input is no hexadecimal text: 'g' at offset 3 is no hexadecimal digit nor white "
        "space; the 1 byte before it was written, nothing after it");
    // The offset in the message counts the blank too, so the g of "12 g4" stands at 3. The byte
    // decoded before it, 0x12, has been written all the same, so output after status 1 may be a
    // part only.
    EXPECT_EQ(bad.out, "\x12");
    outcome odd = run({"hex", "decode"}, "abc");
    EXPECT_EQ(odd.status, 1);
    EXPECT_TRUE(has(odd.err, "ends in the middle of a byte")) << odd.err;
    outcome missing = run({"hex", "encode", "/nonexistent/file"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(first_line(missing.err), "velmario: cannot open /nonexistent/file: No such file or directory");
}

// Decoding is strict, and the help, the manual page and the README say so:
// white space between the digits, either case, and nothing else.
TEST(Hex, DecodingIsStrictAndSaysSo) {
    // Several texts are split in two literals because a hexadecimal escape takes all the digits
    // that follow it: "\x00" joined to "42" would be read as one escape. The sizes 6, 5 and 3 keep
    // the zero bytes inside the strings.
    struct {
        std::string text;
        const char *says;
    } refused[] = {
        {"0x41\n", "'x' at offset 1 is no hexadecimal digit"},
        {"41,42", "',' at offset 2 is no hexadecimal digit"},
        {"414", "ends in the middle of a byte"},
        {"41 4", "ends in the middle of a byte"},
        // A NUL is a stray byte like any other, whatever the parity around it.
        {std::string("41\x00"
                     "424",
                     6),
         "byte 0x00 at offset 2 is no hexadecimal digit"},
        {std::string("41\x00"
                     "42",
                     5),
         "byte 0x00 at offset 2 is no hexadecimal digit"},
        {std::string("4\x00"
                     "1",
                     3),
         "byte 0x00 at offset 1 is no hexadecimal digit"},
        {"41\x7f", "byte 0x7f at offset 2"},
        {"41\xc3\xa9", "byte 0xc3 at offset 2"},
    };
    for (const auto &c : refused) {
        outcome o = run({"hex", "decode"}, c.text);
        EXPECT_EQ(o.status, 1) << c.text;
        EXPECT_TRUE(has(first_line(o.err), c.says)) << o.err;
    }
    // A blank or a tab may stand even between the two digits of one byte: 4 1 is 0x41, an A, and
    // 4a is a J.
    EXPECT_EQ(run({"hex", "decode"}, "4 1\t4a\n").out, "AJ");

    for (const char *help_of : {"hex", "decode"}) {
        std::vector<std::string> args{"hex"};
        if (std::string(help_of) == "decode") args.push_back("decode");
        args.push_back("--help");
        std::string help = run(args).out;
        EXPECT_TRUE(has(help, "strict")) << help;
        EXPECT_FALSE(has(help, "xxd -r -p")) << help;
    }
    std::string decode_help = run({"hex", "decode", "--help"}).out;
    for (const char *named : {"0x", "odd", "basenc"}) EXPECT_TRUE(has(decode_help, named)) << named;
    std::string manual = read_file(VELMARIO_MANUAL);
    // The inner search finds the entry for hex decode, and the outer one the end of its synopsis
    // after that. If either is missing the result is npos, which the next line checks before it is
    // used as an offset.
    size_t entry = manual.find("\\fIFILE\\fR \"]\"\n", manual.find(".BR \"hex decode\""));
    ASSERT_NE(entry, std::string::npos);
    // The entry reaches to the next .TP, so that a word found in the entry of another command does
    // not count.
    std::string decode_entry = manual.substr(entry, manual.find(".TP", entry) - entry);
    for (const char *named : {"strict", "basenc", "0x", "odd"})
        EXPECT_TRUE(has(decode_entry, named)) << decode_entry;
    std::string readme = read_file(VELMARIO_README);
    size_t line = readme.find("velmario hex decode");
    ASSERT_NE(line, std::string::npos);
    EXPECT_TRUE(has(readme.substr(line, readme.find('\n', line) - line), "strict"))
        << readme.substr(line, 120);
}

// Files larger than one piece of the tool's reading, encoded as xxd -p does
// (and joined into one line by default), and decoded back.
TEST(Hex, OutputIsThatOfXxd) {
    temp_dir dir;
    // 200003 divides neither by 30 nor by 7, so the last lines hold 23 and 6 bytes and the short
    // last line is compared as well. The fixed seed gives the same bytes in each run, so a failure
    // can be repeated.
    std::string data(200003, '\0');
    std::mt19937 random(13);
    for (char &c : data) c = static_cast<char>(random());
    std::string file = dir.file("data");
    write_file(file, data);
    if (std::system("command -v xxd >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xxd is not installed (Debian package xxd)";
    // Each call overwrites the same output file and gives back its content, so a result is read
    // before the next call replaces it.
    auto xxd = [&](const std::string &options) {
        std::string into = dir.file("xxd");
        EXPECT_EQ(std::system(("xxd " + options + " " + file + " > " + into).c_str()), 0);
        return read_file(into);
    };
    // Plain xxd -p breaks its text after 30 bytes. The line ends are taken out to compare with the
    // tool's single line, and --cols 30 must then give the broken text exactly.
    std::string joined = xxd("-p");
    joined.erase(std::remove(joined.begin(), joined.end(), '\n'), joined.end());
    EXPECT_EQ(run({"hex", "encode", file}).out, joined + "\n");
    EXPECT_EQ(run({"hex", "encode", "--cols", "30", file}).out, xxd("-p"));
    EXPECT_EQ(run({"hex", "encode", "--cols", "7", "--upper"}, data).out, xxd("-p -c 7 -u"));
    EXPECT_EQ(run({"hex", "decode"}, xxd("-p")).out, data);
    EXPECT_EQ(run({"hex", "decode", "-"}, xxd("-p -c 7 -u")).out, data);
}

// 50 MB go through in pieces: the tool needs no more memory for them than
// for 1 MB.
TEST(Hex, FiftyMegabytesStreamInConstantMemory) {
    // A sanitizer's quarantine keeps freed blocks on purpose; not here.
    const char *asan = std::getenv("ASAN_OPTIONS");
    // The setting is added after the options already in ASAN_OPTIONS, so those still hold.
    // Standard output goes to /dev/null, which takes everything at once, so the tool is never held
    // up by a reader.
    launch quiet{
        {std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "quarantine_size_mb=0"},
        "/dev/null",
        -1};
    // The tool's peak once (nearly) all its input went through, while it
    // still waits for the end of it.
    auto peak = [&quiet](const std::string &command, const std::string &input) {
        // The order is what makes the figure useful: the data is fed with the input left open, the
        // peak is read while the process still lives, and only then is the input ended and the
        // exit status checked.
        tool t({"hex", command}, quiet);
        t.feed(input);
        long kb = t.peak_memory_kb();
        t.input("");
        EXPECT_EQ(t.finish().status, 0) << command;
        return kb;
    };
    // The two runs differ by 49 MiB of input, so a tool that kept it all would exceed 16 MiB by
    // far, while the ordinary differences between two runs stay below it.
    const long allowance_kb = 16 * 1024;
    for (const char *command : {"encode", "decode"}) {
        auto input = [command](size_t size) {
            std::string bytes(size, '\0');
            // For encoding the bytes vary along the input; for decoding they must be hexadecimal
            // digits. Since 7 is odd, (i * 7) & 15 goes through all 16 digits, and both sizes are
            // even, so no byte is left half done.
            for (size_t i = 0; i < size; ++i)
                bytes[i] = *command == 'e' ? static_cast<char>(i * 131 + (i >> 12))
                                           : "0123456789abcdef"[(i * 7) & 15];
            return bytes;
        };
        long one_megabyte = peak(command, input(1u << 20));
        ASSERT_GT(one_megabyte, 0);
        EXPECT_LT(peak(command, input(50u << 20)), one_megabyte + allowance_kb) << command;
    }
}

// Seoul is 9 hours ahead of UTC, or 32400 seconds, without daylight saving in 2002. The time was
// chosen across midnight: 20:03:09 on 5 March in UTC is 05:03:09 on 6 March there, so a mix-up of
// the two shows in the day as well.
TEST(Time, ShowsEveryFormInSeoul) {
    const std::vector<std::string> seoul{"TZ=Asia/Seoul", "LC_ALL=C.UTF-8"};
    outcome en = run_env({"time", "1015358589"}, seoul);
    ASSERT_EQ(en.status, 0) << en.err;
    for (const char *line :
         {"time value          1015358589\n", "day first, local    Wed, 06 Mar 2002 05:03:09\n",
          "year first, UTC     2002 Mar 05 Tue, 20:03:09\n",
          "UTC                 2002-03-05 Tue PM 08:03:09\n",
          "local               2002-03-06 Wed AM 05:03:09\n", "14 digits, local    20020306050309\n",
          "+32400 seconds from UTC"})
        EXPECT_TRUE(has(en.out, line)) << line << "\n" << en.out;

    outcome ko = run_env({"time", "1015358589", "--lang", "ko"}, seoul);
    ASSERT_EQ(ko.status, 0) << ko.err;
    EXPECT_TRUE(has(ko.out, "day first, local    \xec\x88\x98, 06 3\xec\x9b\x94 2002 05:03:09\n"))
        << ko.out;  // 수, 06 3월 in UTF-8
    EXPECT_TRUE(has(ko.out, "year first, UTC     2002 3\xec\x9b\x94 05 \xed\x99\x94, 20:03:09\n"))
        << ko.out;  // 3월 ... 화
    EXPECT_TRUE(has(ko.out, "UTC                 2002-03-05 Tue PM 08:03:09\n"));

    // JSON is UTF-8 whatever the terminal's character set.
    outcome json = run_env({"time", "1015358589", "--lang", "ko", "--json"}, {"TZ=Asia/Seoul", "LC_ALL=C"});
    ASSERT_EQ(json.status, 0) << json.err;
    // The run has the plain C locale, yet the Korean names must arrive as UTF-8 and the object on
    // a single line, so a program can read it without knowing the terminal.
    EXPECT_EQ(count_lines(json.out), 1);
    nlohmann::json forms = nlohmann::json::parse(json.out);
    EXPECT_EQ(forms["value"], 1015358589);
    EXPECT_EQ(forms["day_first_local"], "\xec\x88\x98, 06 3\xec\x9b\x94 2002 05:03:09");
    EXPECT_EQ(forms["digits_local"], "20020306050309");
    EXPECT_EQ(forms["utc_offset_seconds"], 32400);

    // The way back: 14 digits are taken as local time in Seoul and give the value used above.
    EXPECT_TRUE(has(run_env({"time", "20020306050309"}, seoul).out, "time value          1015358589\n"));
    // 2147483648 is one more than a signed 32-bit number holds, and the last text has 13 digits,
    // one short of the full form.
    for (const char *bad : {"abc", "2147483648", "2002030605030"})
        EXPECT_EQ(run({"time", bad}).status, 2) << bad;
    EXPECT_EQ(run({"time", "--lang", "fr"}).status, 2);
}

// Pins down the texts that scripts may depend on: version numbers, the table of error codes with
// its column widths, and the JSON forms of both.
TEST(Tool, VersionsAndErrorCodes) {
    EXPECT_EQ(run({"version"}).out, "2.0.0.0\n");
    EXPECT_EQ(run({"--version"}).out,
              std::string("velmario ") + VELMARIO_VERSION + "\nlibVelmarIO_v20 2.0.0.0\n");
    nlohmann::json versions = nlohmann::json::parse(run({"version", "--json"}).out);
    EXPECT_EQ(versions["library"], "2.0.0.0");
    EXPECT_EQ(versions["tool"], VELMARIO_VERSION);

    outcome en = run({"errors"});
    ASSERT_EQ(en.status, 0);
    EXPECT_EQ(count_lines(en.out), 25);
    EXPECT_TRUE(has(en.out, " 8040  PRM_ERR_SOCKET_CLOSED           socket closed\n")) << en.out;
    EXPECT_TRUE(has(en.out, "   -1  PRM_ERR_GENERIC                 error\n")) << en.out;
    EXPECT_TRUE(has(en.out, " 8160  PRM_ERR_SERIAL_BUFFER_EXCEEDED  Max Serial Buffer Size Exceeded\n"))
        << en.out;
    outcome ko = run_env({"errors", "--lang", "ko"}, {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(ko.status, 0);
    EXPECT_EQ(count_lines(ko.out), 25);

    // A code may be given by number or by name, and the case of the name does not matter; all
    // three give the same line.
    for (const char *code : {"8040", "PRM_ERR_SOCKET_CLOSED", "prm_err_socket_closed"})
        EXPECT_EQ(run({"errors", code}).out, " 8040  PRM_ERR_SOCKET_CLOSED           socket closed\n")
            << code;
    // The -- ends the options, so that -1 is read as a code and not as an option.
    EXPECT_EQ(run({"errors", "--", "-1"}).out, "   -1  PRM_ERR_GENERIC                 error\n");
    outcome json = run({"errors", "--json"});
    EXPECT_EQ(count_lines(json.out), 25);
    nlohmann::json first = nlohmann::json::parse(first_line(json.out));
    // The whole object is compared, so an extra or missing key fails here too. The list begins
    // with -1.
    EXPECT_EQ(first, nlohmann::json({{"code", -1}, {"name", "PRM_ERR_GENERIC"}, {"reason", "error"}}));
    nlohmann::json korean = nlohmann::json::parse(run({"errors", "8040", "--json", "--lang", "ko"}).out);
    EXPECT_EQ(
        korean["reason"],  // 소켓이 닫혔습니다.
        "\xec\x86\x8c\xec\xbc\x93\xec\x9d\xb4 \xeb\x8b\xab\xed\x98\x94\xec\x8a\xb5\xeb\x8b\x88\xeb\x8b\xa4.");
    EXPECT_EQ(run({"errors", "08040"}).out, " 8040  PRM_ERR_SOCKET_CLOSED           socket closed\n");
    // 0x1f68 is 8040 in hexadecimal and +8040 has the same value, yet both are refused: only plain
    // decimal digits or a name are taken. The message repeats the argument as it was typed.
    for (const char *unknown : {"1", "8004", "PRM_ERR_NOTHING", "0x1f68", "+8040"}) {
        outcome o = run({"errors", unknown});
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(first_line(o.err), std::string("velmario: ") + unknown +
                                         " is no error code of the library; velmario errors lists them");
    }
}

// A wrong command gives status 2 and a message that lists the commands of the level where the
// wrong word stood, so the nested case names only those of serial. A command added to the tool
// changes these texts.
TEST(Tool, UsageErrorsAndHelp) {
    outcome none = run({});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(first_line(none.err), "velmario: A subcommand is required");
    outcome unknown = run({"frobnicate"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(
        first_line(unknown.err),
        "velmario: 'frobnicate' is no command of velmario; the commands are demo, serial, record, hex, time, "
        "errors, version, explain");
    outcome nested = run({"serial", "frob", "x"});
    EXPECT_EQ(nested.status, 2);
    EXPECT_EQ(first_line(nested.err),
              "velmario: 'frob' is no command of velmario serial; the commands are init, next, show, set");
    outcome missing = run({"serial", "next"});
    EXPECT_EQ(first_line(missing.err).rfind("velmario: ", 0), 0u) << missing.err;

    // The empty entry is the tool itself, and the groups serial, record and hex are asked as well
    // as their commands. The loop copies each entry because it adds --help to it.
    for (std::vector<std::string> command : std::vector<std::vector<std::string>>{{},
                                                                                  {"demo"},
                                                                                  {"serial"},
                                                                                  {"serial", "init"},
                                                                                  {"serial", "next"},
                                                                                  {"serial", "show"},
                                                                                  {"serial", "set"},
                                                                                  {"record"},
                                                                                  {"record", "listen"},
                                                                                  {"record", "send"},
                                                                                  {"hex"},
                                                                                  {"hex", "encode"},
                                                                                  {"hex", "decode"},
                                                                                  {"time"},
                                                                                  {"errors"},
                                                                                  {"version"},
                                                                                  {"explain"}}) {
        command.push_back("--help");
        outcome help = run(command);
        EXPECT_EQ(help.status, 0) << command.front();
        EXPECT_TRUE(has(help.out, "Usage")) << help.out;
    }
}

// What the bash completion offers, as bash would ask for it.
std::vector<std::string> complete(const std::vector<std::string> &words) {
    // The script loads the completion, fills in the variables bash would set and prints the offers
    // one to a line. Word 0 is the tool, so words.size() is the index of the last word: for
    // {"serial", ""} it is 2. The words go between single quotes and so must not contain one.
    std::string script = "source '" VELMARIO_COMPLETION "'; COMP_WORDS=('" VELMARIO_BINARY "'";
    for (const std::string &word : words) script += " '" + word + "'";
    script +=
        "); COMP_CWORD=" + std::to_string(words.size()) + "; _velmario; printf '%s\\n' \"${COMPREPLY[@]}\"";
    int out[2];
    if (pipe(out) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        // After dup2 the child closes both original ends, so its standard output alone keeps the
        // pipe open. If bash cannot be started, _exit leaves without running the exit handlers
        // inherited from the test.
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl("/bin/bash", "bash", "--norc", "-c", script.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // The parent must close its writing end before it reads, otherwise the read loop would never
    // see the end of the pipe. The wait for bash comes after the loop, as bash could not end while
    // a full pipe held it up.
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    waitpid(pid, nullptr, 0);
    std::vector<std::string> offered;
    std::istringstream lines(text);
    // With no offers, printf still prints one empty line; leaving out empty lines turns that into
    // an empty result.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) offered.push_back(line);
    std::sort(offered.begin(), offered.end());
    return offered;
}

// The bash completion offers, and the manual page names, every option that
// the tool's help names.
TEST(Documentation, CompletionAndManualPageKnowEveryOption) {
    std::string manual = read_file(VELMARIO_MANUAL);
    ASSERT_FALSE(manual.empty());
    EXPECT_EQ(complete({""}), (std::vector<std::string>{"demo", "errors", "explain", "hex", "record",
                                                        "serial", "time", "version"}));
    EXPECT_EQ(complete({"serial", ""}), (std::vector<std::string>{"init", "next", "set", "show"}));
    EXPECT_EQ(complete({"time", "--lang", ""}), (std::vector<std::string>{"en", "ko"}));
    // The last word is a beginning only, and the completion must fill it in to the one name that
    // fits.
    EXPECT_EQ(complete({"errors", "PRM_ERR_SOCKET"}), (std::vector<std::string>{"PRM_ERR_SOCKET_CLOSED"}));
    // Every option the tool's help names, and no other.
    for (const std::vector<std::string> &command : std::vector<std::vector<std::string>>{{},
                                                                                         {"demo"},
                                                                                         {"serial", "init"},
                                                                                         {"serial", "next"},
                                                                                         {"serial", "show"},
                                                                                         {"serial", "set"},
                                                                                         {"record", "listen"},
                                                                                         {"record", "send"},
                                                                                         {"hex", "encode"},
                                                                                         {"hex", "decode"},
                                                                                         {"time"},
                                                                                         {"errors"},
                                                                                         {"version"},
                                                                                         {"explain"}}) {
        std::vector<std::string> help_args = command;
        help_args.push_back("--help");
        std::string help = run(help_args).out;
        std::set<std::string> named;
        // Takes the long name of an option from a help line that begins with blanks, with or
        // without a short form in front: "  -h,--help" gives --help. Lines of running text that
        // mention an option further in do not match.
        std::regex option(R"(^\s+(?:-\w,\s*)?(--[a-z-]+))");
        std::istringstream lines(help);
        for (std::string line; std::getline(lines, line);) {
            std::smatch found;
            if (std::regex_search(line, found, option)) named.insert(found[1]);
        }
        std::vector<std::string> words = command;
        // A last word of -- asks the completion for options only. The offers are compared with the
        // help as sets, so an option missing from either side fails.
        words.push_back("--");
        std::vector<std::string> offered = complete(words);
        EXPECT_EQ(std::set<std::string>(offered.begin(), offered.end()), named)
            << (command.empty() ? "velmario" : command.back()) << "\n"
            << help;
        // The manual page writes a hyphen in an option as \-, so --no-reply is looked for as
        // \-\-no\-reply. --help itself is exempt.
        for (const std::string &name : named)
            EXPECT_TRUE(name == "--help" || has(manual, std::regex_replace(name, std::regex("-"), "\\-")))
                << name << " is not in the manual page";
    }
    // The check of the manual page's markup runs only where mandoc is installed; without it the
    // test passes on the comparisons above.
    if (std::system("command -v mandoc >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system("mandoc -T lint -W warning '" VELMARIO_MANUAL "'"), 0);
    }
}

namespace {

// Reads fd into text until done(text) or limit; the descriptor stays open.
template <class Done>
void read_until(int fd, std::string &text, Done done, std::chrono::milliseconds limit = 20s) {
    // The same waiting in steps of 100 ms as for the terminal, but on a plain descriptor. A read
    // of 0 means that the last writer has gone, so a condition that is never true reads to the end
    // of the tool's output.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done(text) && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 100) != 1) continue;
        char buffer[65536];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        text.append(buffer, static_cast<size_t>(n));
    }
}

// A listener whose standard output is a pipe the test holds: its first
// line gives the port, and the rest is read only when the test wants.
struct piped_listener {
    // The test holds the only reading end, so it decides when the output moves, stays blocked or
    // breaks. If the pipe cannot be made, process stays null and port empty, which is why the
    // tests assert the port before they use process.
    fd_holder reader;
    std::unique_ptr<tool> process;
    std::string port, said;
    explicit piped_listener(std::vector<std::string> args) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return;  // no other process holds the reading end
        reader.reset(ends[0]);
        std::vector<std::string> command{"record", "listen", "--host", "127.0.0.1", "--port", "0"};
        command.insert(command.end(), args.begin(), args.end());
        process = std::make_unique<tool>(command, launch{{}, "", -1, ends[1]});
        // The tool must be the only holder of the writing end, or reader would not see the end of
        // the output when the tool ends.
        close(ends[1]);
        read_until(reader.get(), said, [](const std::string &text) { return has(text, "\n"); });
        port = listening_port(first_line(said), "127.0.0.1");
        // Drops the first line, so said holds only what comes after the address. If no line end
        // arrived, npos + 1 is 0 and nothing is erased, which leaves the text for the failure
        // message.
        said.erase(0, said.find('\n') + 1);
    }
};

}  // namespace

// Standard output that nobody reads stops no service: records are taken
// and echoed, an idle client is dropped on time, and once the output moves
// a line counts what could not be printed.
TEST(Listener, AStandardOutputNobodyReadsStallsNothing) {
    // Every byte of the payloads printed: 40 lines of 100000 bytes fill the queue.
    piped_listener listener({"--echo", "--timeout", "2", "--print-bytes", "all"});
    ASSERT_FALSE(listener.port.empty()) << listener.said;
    int port = std::stoi(listener.port);
    const std::string big = record_bytes(1, std::string(100000, 'x'));
    {
        fd_holder client(raw_connect(port));
        // Each echo is awaited before the next record goes, so all 40 are known to have been taken
        // and answered while nobody reads the 4 MB of text they produce.
        for (int i = 0; i < 40; ++i) {
            ASSERT_TRUE(raw_send(client.get(), big)) << i;
            ASSERT_EQ(raw_recv(client.get(), big.size(), 10s).size(), big.size()) << "echo " << i;
        }
    }
    // With the output still blocked, the idle client must be dropped after 2 seconds as usual; 4
    // seconds leaves room for delay but not for a wait on the output. The next client then shows
    // that new connections are served too.
    fd_holder idle(raw_connect(port));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(raw_recv(idle.get(), 1, 10s), "");  // dropped by the server
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    fd_holder late(raw_connect(port));
    ASSERT_TRUE(raw_send(late.get(), record_bytes(3, "late")));
    EXPECT_EQ(raw_recv(late.get(), 9, 10s), record_bytes(3, "late"));
    late.reset();

    // The second group holds the number of records not printed. The part about other lines is
    // optional, as it depends on what was lost along with them.
    std::regex counted(
        R"((^|\n)(\d+) records? (and \d+ other lines? )?not printed: standard output was blocked for \d+\.\d seconds\n)");
    std::string &said = listener.said;
    // The first read of the output since the address line. It goes on until both the count and the
    // end of connection 3 have come, since the queued lines arrive before or between them.
    read_until(listener.reader.get(), said, [&](const std::string &text) {
        return std::regex_search(text, counted) && has(text, "connection 3: closed by the client\n");
    });
    std::smatch found;
    ASSERT_TRUE(std::regex_search(said, found, counted)) << said.substr(0, 300);
    EXPECT_GT(std::stoi(found[2]), 0);
    EXPECT_TRUE(has(said, "connection 2: nothing received for 2 seconds; dropped\n"));
    EXPECT_TRUE(has(said, "connection 3: record type 3, 4 bytes, text: late\n"));
    listener.process->send_signal(SIGTERM);
    outcome ended = listener.process->finish(10s);
    // Ending on SIGTERM is reported as 128 plus the signal's number, 143 here, as a shell would
    // show it.
    EXPECT_EQ(ended.status, 128 + SIGTERM);
    EXPECT_EQ(ended.err, "");
}

// Sixteen clients that drip one byte of a record every 1.5 s hold no slot
// beyond the time-out: a client that sends its record whole is served
// within 3 s of connecting, every time.
TEST(Listener, SlowDripClientsCannotHoldTheSlots) {
    piped_listener listener({"--echo", "--timeout", "2"});
    ASSERT_FALSE(listener.port.empty()) << listener.said;
    int port = std::stoi(listener.port);
    // Shared by all the threads and the test: stop ends them, and dropped counts the connections
    // they gave up, whether the server ended the connection or stop was set.
    std::atomic<bool> stop{false};
    std::atomic<int> dropped{0};
    std::vector<std::thread> drips;
    for (int i = 0; i < 16; ++i)
        drips.emplace_back([&] {
            // The header announces a payload of 100000 bytes, which at one byte every 1.5 seconds
            // would take more than a day. A time-out that started anew with each byte would never
            // end such a connection.
            const std::string header = record_bytes(1, std::string(100000, 'd')).substr(0, 5);
            auto until = std::chrono::steady_clock::now() + 30s;
            while (!stop && std::chrono::steady_clock::now() < until) {
                fd_holder conn(raw_connect(port));
                for (size_t sent = 0; !stop; ++sent) {
                    // The first five sends carry the header one byte at a time, the later ones a d
                    // of the payload. A send that fails also counts as the end of the connection.
                    if (!raw_send(conn.get(), std::string(1, sent < header.size() ? header[sent] : 'd')))
                        break;
                    bool ended = false;
                    // Fifteen polls of 100 ms make the pause of 1.5 seconds, below the time-out of
                    // 2. The server sends nothing for an unfinished record, so a socket that
                    // becomes readable can only mean that it was closed.
                    for (int wait = 0; wait < 15 && !stop && !ended; ++wait) {
                        pollfd ready{conn.get(), POLLIN, 0};
                        ended = poll(&ready, 1, 100) == 1;  // the server closed it
                    }
                    if (ended) break;
                }
                ++dropped;
            }
        });
    std::this_thread::sleep_for(1s);  // every slot taken by a drip
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The clock starts before the connection is made, so the time spent waiting for a slot is
        // included. The dripping clients reconnect as soon as they are dropped and compete for
        // each slot set free.
        auto start = std::chrono::steady_clock::now();
        fd_holder client(raw_connect(port));
        ASSERT_TRUE(raw_send(client.get(), record_bytes(7, "whole")));
        EXPECT_EQ(raw_recv(client.get(), 10, 10s), record_bytes(7, "whole")) << attempt;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << attempt;
    }
    stop = true;
    for (std::thread &drip : drips) drip.join();
    EXPECT_GE(dropped.load(), 16);
    listener.process->send_signal(SIGTERM);
    // Reads what is left, up to the tool's end or 10 seconds, so that the messages about dropped
    // records are in said before they are searched.
    read_until(
        listener.reader.get(), listener.said, [](const std::string &) { return false; }, 10s);
    outcome ended = listener.process->finish(10s);
    EXPECT_TRUE(std::regex_search(listener.said,
                                  std::regex(": a record did not arrive whole within 2 seconds "
                                             "\\([0-9]+ of (the 5 bytes of its header|[0-9]+ bytes) came\\); "
                                             "dropped\n")))
        << listener.said.substr(0, 400);
    EXPECT_EQ(ended.err, "");
}

// The echo's time-out measures progress: a client that takes 32 KiB every
// 2.9 s at --timeout 3 keeps its connection while the echo waits on it far
// longer than the time-out, and gets every byte back.
TEST(Listener, AnEchoTakenSlowlyButSteadilyIsNotDropped) {
    piped_listener listener({"--echo", "--timeout", "3", "--print-bytes", "0"});
    ASSERT_FALSE(listener.port.empty()) << listener.said;
    // A receive buffer smaller than one read, set before the connection is
    // made so that no larger window was ever offered: each read then opens
    // the window and shows the server that the client takes bytes (on
    // loopback, with its 64 KiB segments, freeing 32 KiB of a larger buffer
    // opens nothing, and the server could not tell the client reads).
    fd_holder client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(client.get(), 0);
    velmar_test::set_receive_buffer(client.get(), 16384);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(std::stoi(listener.port)));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client.get(), reinterpret_cast<sockaddr *>(&server), sizeof server), 0);
    // The same thread both sends and reads, so a send that waited for room would stop the reads it
    // depends on. Without blocking, send_some fills what there is and returns.
    ASSERT_EQ(fcntl(client.get(), F_SETFL, fcntl(client.get(), F_GETFL) | O_NONBLOCK), 0);
    // More than the server's buffers hold, so that its echo waits on the
    // client's reading.
    const std::string big = record_bytes(1, std::string(100000, 'e'));
    std::string data;
    // 60 records of 100005 bytes make 6000300 bytes. Each byte sent must come back once, so sent
    // and taken both have to reach this size.
    for (int i = 0; i < 60; ++i) data += big;
    size_t sent = 0, taken = 0;
    auto send_some = [&] {
        while (sent < data.size()) {
            ssize_t n = send(client.get(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    };
    // Reads up to most bytes and returns how many came, fewer if 5 seconds pass with nothing or
    // the connection ends. Capping each recv at what is still wanted keeps the amount taken in a
    // round exact.
    auto take = [&](size_t most) {
        char buffer[65536];
        size_t got = 0;
        while (got < most) {
            pollfd ready{client.get(), POLLIN, 0};
            if (poll(&ready, 1, 5000) != 1) break;
            ssize_t n = recv(client.get(), buffer, std::min(sizeof buffer, most - got), 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        taken += got;
        return got;
    };
    // Half a second of sending fills the buffers on both ways, so the server's echo is already
    // waiting when the timed reads begin.
    for (auto until = std::chrono::steady_clock::now() + 500ms; std::chrono::steady_clock::now() < until;) {
        send_some();
        std::this_thread::sleep_for(50ms);
    }
    // Reads on a fixed schedule, so that the time a read takes does not
    // add up to more than 2.9 s between two.
    auto next = std::chrono::steady_clock::now();
    // The reads start at 0, 2.9, 5.8 and 8.7 seconds. No gap reaches the time-out of 3, but the
    // whole stretch is nearly three times as long, so a limit on the echo as a whole would have
    // dropped the client.
    for (int round = 0; round < 4; ++round) {
        std::this_thread::sleep_until(next);
        next += 2900ms;
        EXPECT_EQ(take(32768), 32768u) << "round " << round;
    }
    // Then it takes everything at once.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    // Sending and taking alternate, because the server reads on only as its echo gets through:
    // each part taken makes room for the next part to be sent.
    while (taken < data.size() && std::chrono::steady_clock::now() < deadline) {
        send_some();
        if (take(data.size() - taken) == 0) break;
    }
    EXPECT_EQ(sent, data.size());
    EXPECT_EQ(taken, data.size());
    client.reset();
    // Waits for the line about the orderly end first, so that the search for "dropped" after it
    // covers the whole connection.
    read_until(listener.reader.get(), listener.said,
               [](const std::string &text) { return has(text, "connection 1: closed by the client\n"); });
    EXPECT_FALSE(has(listener.said, "dropped"))
        << listener.said.substr(listener.said.size() > 400 ? listener.said.size() - 400 : 0);
    EXPECT_TRUE(has(listener.said, "connection 1: record type 1, 100000 bytes (not shown)\n"))
        << listener.said.substr(0, 400);
    listener.process->send_signal(SIGTERM);
    EXPECT_EQ(listener.process->finish(10s).err, "");
}

// A reader that goes away ends the listener with one line and exit 1, as
// a failed write of any other command does.
TEST(Listener, AClosedStandardOutputEndsItWithOneLine) {
    piped_listener listener({});
    ASSERT_FALSE(listener.port.empty()) << listener.said;
    // The reading end was opened close-on-exec, so the tool has no copy of it; after this reset no
    // reader is left and the tool's next write fails with a broken pipe.
    listener.reader.reset();  // as | head -1 does after the first line
    fd_holder client(raw_connect(std::stoi(listener.port)));
    ASSERT_TRUE(raw_send(client.get(), record_bytes(1, "lost")));
    outcome ended = listener.process->finish(20s);
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.err,
              "velmario: cannot write the records received to standard output: Broken pipe; the listener "
              "stopped\n");

    // Here the very first line cannot be written, so the listener must give up before it serves
    // anyone, with a message of its own.
    launch full{{}, "/dev/full", -1};
    outcome nowhere = run({"record", "listen", "--host", "127.0.0.1", "--port", "0"}, "", full);
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_EQ(first_line(nowhere.err),
              "velmario: cannot write the address listened on to standard output: No space left on device");
}

// --json gives one object a line for each event; --print-bytes caps what
// is shown of a payload, in text and in JSON.
TEST(Listener, JsonEventsAndThePayloadCap) {
    tool listener({"record", "listen", "--host", "127.0.0.1", "--port", "0", "--json", "--timeout", "1",
                   "--print-bytes", "4"});
    nlohmann::json first = nlohmann::json::parse(listener.read_line(), nullptr, false);
    ASSERT_EQ(first.value("event", ""), "listening") << first;
    EXPECT_EQ(first["address"], "127.0.0.1");
    int port = first["port"];
    {
        fd_holder client(raw_connect(port));
        // Two records go out in a single send, so the listener has to part them by their length
        // fields and give one event for each.
        ASSERT_TRUE(raw_send(client.get(), record_bytes(1, "hello world") + record_bytes(2, "\x01\x02")));
        std::vector<nlohmann::json> events;
        for (int i = 0; i < 3; ++i)
            events.push_back(nlohmann::json::parse(listener.read_line(), nullptr, false));
        EXPECT_EQ(events[0], nlohmann::json({{"event", "connection"},
                                             {"connection", 1},
                                             {"address", "127.0.0.1"},
                                             {"port", velmar_test::local_port(client.get())}}));
        // Of the 11 bytes of "hello world" the cap of 4 leaves "hell" and 7 not shown, while bytes
        // still gives the full length. The second record fits under the cap, so it has no
        // not_shown key, and as it is no text it comes as hex.
        EXPECT_EQ(events[1], nlohmann::json({{"event", "record"},
                                             {"connection", 1},
                                             {"type", 1},
                                             {"bytes", 11},
                                             {"text", "hell"},
                                             {"not_shown", 7}}));
        EXPECT_EQ(events[2],
                  nlohmann::json(
                      {{"event", "record"}, {"connection", 1}, {"type", 2}, {"bytes", 2}, {"hex", "0102"}}));
    }
    // Passing false to parse turns malformed text into a discarded value instead of an exception,
    // so a broken line shows up as an ordinary failed comparison.
    EXPECT_EQ(nlohmann::json::parse(listener.read_line(), nullptr, false),
              nlohmann::json({{"event", "closed"}, {"connection", 1}}));
    // The clients come one after another, and the lines of each are read before the next connects,
    // so the connection numbers 1, 2 and 3 and the order of the events are fixed.
    fd_holder idle(raw_connect(port));
    EXPECT_EQ(nlohmann::json::parse(listener.read_line(), nullptr, false)["event"], "connection");
    EXPECT_EQ(nlohmann::json::parse(listener.read_line(), nullptr, false),
              nlohmann::json({{"event", "drop"}, {"connection", 2}, {"reason", "idle"}, {"timeout", 1}}));
    fd_holder refused(raw_connect(port));
    ASSERT_TRUE(raw_send(refused.get(), std::string("\x00\x00\x00\x00\x01", 5)));
    EXPECT_EQ(nlohmann::json::parse(listener.read_line(), nullptr, false)["event"], "connection");
    nlohmann::json error = nlohmann::json::parse(listener.read_line(), nullptr, false);
    EXPECT_EQ(error.value("event", ""), "error") << error;
    EXPECT_EQ(error["connection"], 3);
    EXPECT_EQ(error.value("message", ""),
              "a record's length field of 0 announces not even the type byte; dropping the connection");
    EXPECT_TRUE(error["trace"].is_array());
    listener.send_signal(SIGTERM);
    outcome ended = listener.finish(10s);
    // In JSON mode the error is told twice: as an event on standard output and as the usual line
    // on standard error.
    EXPECT_TRUE(has(ended.err, "velmario: connection 3: a record's length field")) << ended.err;

    tool text(
        {"record", "listen", "--host", "127.0.0.1", "--port", "0", "--count", "1", "--print-bytes", "4"});
    std::string text_port = listening_port(text.read_line(), "127.0.0.1");
    ASSERT_FALSE(text_port.empty());
    fd_holder client(raw_connect(std::stoi(text_port)));
    ASSERT_TRUE(raw_send(client.get(), record_bytes(1, "hello world")));
    outcome served = text.finish(20s);
    EXPECT_EQ(served.status, 0) << served.err;
    EXPECT_TRUE(
        has(served.out, "connection 1: record type 1, 11 bytes, text: hell ... (7 more bytes not shown)\n"))
        << served.out;
}

// Every number of the command line is read by one reader: decimal digits
// only, leading zeros meaning nothing, in the option's range.
TEST(Numbers, EveryNumberIsDecimalDigitsInItsRange) {
    // One row for each option or argument that takes a number. before is the command up to the
    // number and after what must follow it, so each refusal can only come from the number itself.
    struct number {
        std::vector<std::string> before;  // the command up to the number
        std::string name;                 // as the message names it
        long long low, high;
        std::vector<std::string> after;
        const char *also = "";  // what the range is given with
    };
    // Minimal complete commands whose words are reused in the rows. The names hide the socket
    // functions listen and send within this test.
    const std::vector<std::string> listen{"record", "listen", "--port", "0"};
    const std::vector<std::string> send{"record", "send", "127.0.0.1", "1", "--text", "x"};
    const number numbers[] = {
        {{"hex", "encode", "--cols"}, "--cols", 0, 16777216, {}},
        {{"serial", "next", "f", "--count"}, "--count", 1, 1000000000, {}},
        {{"record", "listen", "--port"}, "--port", 0, 65535, {}},
        {{listen[0], listen[1], listen[2], listen[3], "--count"}, "--count", 1, 1000000000, {}},
        {{listen[0], listen[1], listen[2], listen[3], "--timeout"}, "--timeout", 1, 86400, {}},
        {{listen[0], listen[1], listen[2], listen[3], "--connections"}, "--connections", 1, 1024, {}},
        {{listen[0], listen[1], listen[2], listen[3], "--print-bytes"},
         "--print-bytes",
         0,
         100000,
         {},
         ", or all"},
        {{send[0], send[1], send[2], send[3], send[4], send[5], "--print-bytes"},
         "--print-bytes",
         0,
         100000,
         {},
         ", or all"},
        {{"record", "send", "127.0.0.1"}, "PORT", 1, 65535, {"--text", "x"}},
        {{send[0], send[1], send[2], send[3], send[4], send[5], "--type"}, "--type", 0, 255, {}},
        {{send[0], send[1], send[2], send[3], send[4], send[5], "--timeout"}, "--timeout", 1, 3600, {}},
    };
    for (const number &n : numbers) {
        std::string range = std::to_string(n.low) + " to " + std::to_string(n.high);
        // The values cover signs, blanks, other notations and both kinds of overflow: one past the
        // row's limit, and 23 digits, which no 64-bit number holds and which must still be called
        // out of range, not malformed.
        std::vector<std::pair<std::string, std::string>> refused = {
            {"0x10", "is no whole number"},
            {" 8", "is no whole number"},
            {"8 ", "is no whole number"},
            {"+8", "is no whole number"},
            {"1.5", "is no whole number"},
            {"", "is no whole number"},
            {"1e3", "is no whole number"},
            {std::to_string(n.high + 1), "is out of range"},
            {"99999999999999999999999", "is out of range"}};
        if (n.name != "PORT") refused.push_back({"-0", "is no whole number"});  // else an option to CLI11
        // Three zeros are a well-formed 0, so they are refused only where the range begins above
        // 0, and then for the range and not for the form.
        if (n.low > 0) refused.push_back({std::string(3, '0'), "is out of range"});
        for (const auto &[value, says] : refused) {
            std::vector<std::string> args = n.before;
            args.push_back(value);
            args.insert(args.end(), n.after.begin(), n.after.end());
            outcome o = run(args);
            EXPECT_EQ(o.status, 2) << n.name << " '" << value << "' " << o.err;
            // The fourth character tells the two reasons apart, the o of "is out of range" from
            // the n of "is no whole number". For --cols this gives "16777217" is out of range;
            // give 0 to 16777216, and for 0x10 the longer wording with the hint about digits.
            std::string expected = "velmario: " + n.name + ": \"" + value + "\" " + says +
                                   (says[3] == 'o' ? "; give " : " (decimal digits only); give one from ") +
                                   range + n.also;
            EXPECT_EQ(first_line(o.err), expected) << n.name << " '" << value << "'";
        }
    }
    // Leading zeros are decimal, never octal.
    std::string ten_bytes;
    for (int i = 0; i < 10; ++i) ten_bytes += "61";
    // Read as octal, 010 would be 8 and the 20 bytes would fall into lines of 8, 8 and 4; as
    // decimal they make two lines of ten. The 08 after it is no octal number at all and must mean
    // 8.
    EXPECT_EQ(run({"hex", "encode", "--cols", "010"}, std::string(20, 'a')).out,
              ten_bytes + "\n" + ten_bytes + "\n");
    EXPECT_EQ(run({"hex", "encode", "--cols", "08"}, "abcdefghij").out, "6162636465666768\n696a\n");
    temp_dir dir;
    ASSERT_EQ(run({"serial", "init", dir.file("c"), "--bytes", "036"}).status, 0);
    EXPECT_EQ(read_file(dir.file("c")).size(), 36u);
    EXPECT_EQ(run({"serial", "next", dir.file("c"), "--count", "02"}).status, 0);
    // 36 bytes are 72 digits: eight zero words and a last word holding 2, after the two draws. The
    // same length is accepted written as 036 and as 0036.
    EXPECT_EQ(run({"serial", "show", dir.file("c"), "--bytes", "0036"}).out,
              std::string(64, '0') + "02000000 2\n");
    // All five share one message, whether the text is malformed, as 0x8, or a number that is no
    // counter length, as 5 and 40.
    for (const char *bad : {"5", "40", "0x8", "08 ", "-8"}) {
        outcome o = run({"serial", "init", dir.file("d"), "--bytes", bad});
        EXPECT_EQ(o.status, 2) << bad;
        EXPECT_EQ(first_line(o.err),
                  std::string("velmario: --bytes: \"") + bad +
                      "\" is no counter length; give a multiple of 4 from 4 to 36 (bytes)");
    }
    // This listener never accepts, which does no harm: the system completes the connection, and
    // with --no-reply the sender waits for no answer. The type 010 must arrive as 10 and not as
    // the octal 8.
    raw_listener peer;
    outcome sent = run({"record", "send", "127.0.0.1", "0" + std::to_string(peer.port()), "--type", "010",
                        "--text", "x", "--no-reply", "--timeout", "05"});
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(first_line(sent.out),
              "sent record type 10, 1 byte to 127.0.0.1 port " + std::to_string(peer.port()));
    // A time may be negative, and the argument -01 is then a value and no option.
    EXPECT_EQ(run({"time", "-01"}).status, 0);
    EXPECT_TRUE(has(run({"time", "0001015358589"}, "", launch{{"TZ=UTC"}, "", -1}).out,
                    "time value          1015358589\n"));
}

// Exit status: 2 for a command line the tool cannot take, 1 for work that
// failed, 0 otherwise.
TEST(Tool, ExitStatusTellsUsageFromFailure) {
    temp_dir dir;
    std::string file = dir.file("counter");
    ASSERT_EQ(run({"serial", "init", file}).status, 0);
    velmar_test::refused_port refused;
    std::string closed = std::to_string(refused.port());
    // The rows stand in groups by status. Compare zz as the argument of serial set, which is a
    // usage error, with zz as the input of hex decode, which is work that failed; likewise a send
    // to the refused port without a payload and with one.
    struct {
        std::vector<std::string> args;
        std::string input;
        int status;
    } cases[] = {
        {{"version"}, "", 0},
        {{"serial", "show", file}, "", 0},
        {{"hex", "decode"}, "4142", 0},
        {{"time", "20260715120000"}, "", 0},
        {{}, "", 2},
        {{"frobnicate"}, "", 2},
        {{"serial", "--nope"}, "", 2},
        {{"serial", "next"}, "", 2},
        {{"hex", "encode", "--cols", "x"}, "", 2},
        {{"serial", "set", file, "00"}, "", 2},
        {{"serial", "set", file, "zz"}, "", 2},
        {{"serial", "init", dir.file("new"), "--bytes", "5"}, "", 2},
        {{"time", "99991231235959"}, "", 2},
        {{"time", "2147483648"}, "", 2},
        {{"time", "20261340000000"}, "", 2},
        {{"time", "--lang", "fr"}, "", 2},
        {{"errors", "8004"}, "", 2},
        {{"record", "send", "127.0.0.1", closed}, "", 2},
        {{"record", "send", "127.0.0.1", closed, "--hex", "0g"}, "", 2},
        {{"record", "listen", "--port", "08x"}, "", 2},
        {{"serial", "next", dir.file("missing")}, "", 1},
        {{"serial", "init", file}, "", 1},
        {{"serial", "next", file, "--bytes", "16"}, "", 1},
        {{"hex", "decode"}, "zz", 1},
        {{"hex", "encode", dir.file("missing")}, "", 1},
        {{"record", "send", "127.0.0.1", closed, "--text", "x"}, "", 1},
        {{"record", "send", "no..such.invalid", "7000", "--text", "x"}, "", 1},
        {{"record", "listen", "--host", "no..such.invalid", "--port", "0"}, "", 1},
    };
    for (const auto &c : cases) {
        outcome o = run(c.args, c.input);
        // The whole command is put together for the failure message, since many rows share their
        // first words.
        std::string shown;
        for (const std::string &arg : c.args) shown += " " + arg;
        EXPECT_EQ(o.status, c.status) << shown << "\n" << o.err;
        if (c.status != 0) {
            EXPECT_EQ(o.err.rfind("velmario: ", 0), 0u) << shown << "\n" << o.err;
        }
    }
    std::string manual = read_file(VELMARIO_MANUAL);
    size_t section = manual.find(".SH EXIT STATUS");
    ASSERT_NE(section, std::string::npos);
    // The section ends at the next .SH; the search for it starts 4 characters on, so that it does
    // not find the section's own heading.
    std::string exit_status = manual.substr(section, manual.find(".SH", section + 4) - section);
    for (const char *named : {"0", "1", "2", "out of range", "usage"})
        EXPECT_TRUE(has(exit_status, named)) << named;
}

// The 14 digits are local time with daylight saving, as date(1) reads
// them; a field out of range is refused.  The library's PRM_Str2Time keeps
// reading standard time.
TEST(Time, FourteenDigitsAreLocalTimeAsDateReadsThem) {
    const std::vector<std::string> berlin{"TZ=Europe/Berlin"};
    struct {
        const char *digits;
        const char *value;
    } read[] = {
        {"20260715120000", "1784109600"},  // summer: UTC+2
        {"20260115120000", "1768474800"},  // winter: UTC+1
        {"20240229000000", "1709161200"},  // a leap day
        {"20261025023000", "1792891800"},  // the hour that comes twice: as date reads it
    };
    for (const auto &c : read) {
        outcome o = run_env({"time", c.digits, "--json"}, berlin);
        ASSERT_EQ(o.status, 0) << c.digits << " " << o.err;
        EXPECT_EQ(nlohmann::json::parse(o.out)["value"], std::stoll(c.value)) << c.digits;
        // The value printed back as local digits must be the digits given, which shows that the
        // two directions agree, also for the hour that comes twice.
        EXPECT_EQ(nlohmann::json::parse(o.out)["digits_local"], c.digits) << c.digits;
    }
    // Each row breaks one field, or names a time that does not exist: 2026 has no 29 February, and
    // on 29 March the clocks in Berlin go from 02:00 to 03:00, which skips 02:30. The years 9999
    // and 1900 lie outside a signed 32-bit count of seconds.
    struct {
        const char *digits;
        const char *says;
    } refused[] = {
        {"20261340000000", "month 13"},       {"20260030000000", "month 00"},
        {"20260230000000", "day 30"},         {"20260229000000", "day 29"},
        {"20260100000000", "day 00"},         {"20260431000000", "day 31"},
        {"20260101240000", "hour 24"},        {"20260101006000", "minute 60"},
        {"20260101000060", "second 60"},      {"20260329023000", "does not exist in this zone"},
        {"99991231235959", "cannot be held"}, {"19000101000000", "cannot be held"},
    };
    for (const auto &c : refused) {
        outcome o = run_env({"time", c.digits}, berlin);
        EXPECT_EQ(o.status, 2) << c.digits;
        EXPECT_TRUE(has(first_line(o.err), c.says)) << o.err;
        EXPECT_EQ(o.out, "");
    }
    // The library is called in the test's own process here, so the zone has to be changed in that
    // process. The old value is copied first, because setenv may make the pointer from getenv
    // invalid.
    const char *zone = getenv("TZ");
    std::string saved = zone != nullptr ? zone : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // Standard time puts noon at UTC+1, which is 11:00 UTC, 3600 seconds more than the 1784109600
    // the tool gives for the same digits.
    EXPECT_EQ(PRM_Str2Time("20260715120000"), 1784113200);  // standard time, an hour past date's
    // Puts the zone back as it was, including the case that TZ was not set at all, so that later
    // tests in this process see no change; tzset makes the C library read it again.
    if (zone != nullptr) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

// serial init makes the file only if no file of that name exists when it
// creates it: of inits that race, one makes the counter and the others
// leave it alone.
TEST(Serial, InitNeverEmptiesACounterMadeMeanwhile) {
    temp_dir dir;
    for (int round = 0; round < 5; ++round) {
        std::string file = dir.file("race" + std::to_string(round));
        // All eight are started before the first is waited for, so that they really run at the
        // same time. Each round uses a new name, as the race exists only while the file is
        // missing.
        std::vector<std::unique_ptr<tool>> inits;
        for (int i = 0; i < 8; ++i)
            inits.push_back(std::make_unique<tool>(std::vector<std::string>{"serial", "init", file}));
        int made = 0;
        for (auto &init : inits) {
            outcome o = init->finish(20s);
            if (o.status == 0) {
                ++made;
                continue;
            }
            // A loser may find the file already there when it looks, or lose between the look and
            // the creation; both messages are right, and which one comes depends on timing.
            EXPECT_EQ(o.status, 1) << o.err;
            EXPECT_TRUE(has(first_line(o.err), file + " exists; give --force") ||
                        has(first_line(o.err), file + " appeared while the counter was being made"))
                << o.err;
        }
        // Exactly one: two would mean that a later init replaced a counter from which numbers
        // might have been drawn, and none that the inits blocked each other.
        EXPECT_EQ(made, 1);
    }
}
