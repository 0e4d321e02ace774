// The velmario tool at its edges: files that are no counters, links at a
// counter's path, the clock past 2038, repeated local hours, control
// characters in messages and readers that go away.  Each test runs the
// built binary.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "temp_dir.h"
#include "tool_process.h"

using namespace std::chrono_literals;
using velmar_test::temp_dir;

namespace {

using velmar_test::first_line;
using velmar_test::has;
using velmar_test::outcome;
using velmar_test::read_file;
using velmar_test::write_file;

// Writes to a pipe whose reader went away fail with EPIPE in the test.
const bool pipe_signal_ignored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// Runs the tool with env added to the test's environment and input on its
// standard input; killed after limit.  With lines_read >= 0, standard
// output is read up to that many lines and then closed, as a reader that
// goes away (| head -N) closes it.
outcome run(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
            const std::string &input = "", int lines_read = -1, std::chrono::milliseconds limit = 20s) {
    velmar_test::launch how;
    how.env = env;
    return velmar_test::run_tool(args,
                                 {.input = input, .how = how, .limit = limit, .lines_read = lines_read});
}

}  // namespace

// A FIFO would make a read wait for ever, a device or a directory gave a
// stale cause: each is refused at once, by its kind, by every serial
// command, and nothing is opened for writing.
TEST(SerialEdges, WhatIsNoRegularFileIsRefusedAtOnce) {
    temp_dir dir;
    std::string fifo = dir.file("fifo"), folder = dir.file("folder");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    struct {
        std::string path;
        const char *kind;
    } files[] = {
        {fifo, "is a FIFO (named pipe), not a regular file"},
        {"/dev/null", "is a character device, not a regular file"},
        {folder, "is a directory, not a regular file"},
    };
    for (const auto &f : files) {
        const std::vector<std::vector<std::string>> commands = {
            {"serial", "next", f.path},
            {"serial", "next", f.path, "--count", "3", "--json"},
            {"serial", "show", f.path},
            {"serial", "set", f.path, "0100000000000000"},
            {"serial", "set", f.path, "01000000", "--force"},
            {"serial", "init", f.path, "--force"},
        };
        for (const auto &args : commands) {
            auto start = std::chrono::steady_clock::now();
            outcome o = run(args, {}, "", -1, 10s);
            std::string what = args[1] + " " + f.path;
            EXPECT_EQ(o.status, 1) << what << ": " << o.err;
            EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << what;
            EXPECT_EQ(first_line(o.err),
                      "velmario: " + f.path + " " + f.kind + ": a counter is a regular file")
                << what;
            EXPECT_EQ(o.out, "") << what;
        }
    }
}

// A link planted at a counter's path must not make init --force or set
// --force empty or cut the file it points to; a link is said to be one,
// and a counter that is a regular file is still started again and resized.
TEST(SerialEdges, ForceNeverWritesThroughASymbolicLink) {
    temp_dir dir;
    std::string victim = dir.file("victim"), link = dir.file("ids"), dangling = dir.file("dangling");
    const std::string precious(588895, 'x');
    write_file(victim, precious);
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(symlink(dir.file("made-through-link").c_str(), dangling.c_str()), 0);
    struct {
        std::vector<std::string> args;
        std::string says;
    } refused[] = {
        {{"serial", "init", link, "--force"},
         link + " is a symbolic link (to " + victim + "); the tool never makes a counter through one"},
        {{"serial", "init", link},
         link + " is a symbolic link (to " + victim + "); the tool never makes a counter through one"},
        {{"serial", "init", dangling, "--force", "--bytes", "4"}, dangling + " is a symbolic link"},
        {{"serial", "set", link, "0000000000000000", "--force"},
         link + " is a symbolic link (to " + victim + "); the tool never resizes a counter through one"},
    };
    for (const auto &c : refused) {
        outcome o = run(c.args);
        EXPECT_EQ(o.status, 1) << c.args[1] << " " << c.args[2];
        EXPECT_EQ(first_line(o.err).rfind("velmario: " + c.says, 0), 0u) << o.err;
    }
    EXPECT_EQ(read_file(victim), precious);
    EXPECT_FALSE(std::filesystem::exists(dir.file("made-through-link")));

    // A regular counter: --force starts it again and resizes it, as before.
    std::string ids = dir.file("real");
    ASSERT_EQ(run({"serial", "init", ids}).status, 0);
    ASSERT_EQ(run({"serial", "next", ids, "--count", "5"}).status, 0);
    EXPECT_EQ(run({"serial", "init", ids, "--force", "--bytes", "12"}).status, 0);
    EXPECT_EQ(read_file(ids), std::string(12, '\0'));
    outcome set = run({"serial", "set", ids, "02000000", "--force"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(read_file(ids), std::string("\x02\0\0\0", 4));
}

// time without a value reads the clock; past the last time value it fails
// rather than showing 1901.  The clock is the shim's (LD_PRELOAD).
TEST(TimeEdges, AClockPastTheLastTimeValueFails) {
    const std::string preload = std::string("LD_PRELOAD=") + VELMARIO_CLOCK_SHIM;
    // A tool built with AddressSanitizer wants its runtime loaded first; the
    // preloaded clock comes before it, which is harmless here.
    const char *asan = getenv("ASAN_OPTIONS");
    const std::string sanitizer = std::string("ASAN_OPTIONS=") +
                                  (asan != nullptr ? std::string(asan) + ":" : "") +
                                  "verify_asan_link_order=0";
    outcome last = run({"time", "--json"}, {preload, sanitizer, "VELMARIO_TEST_CLOCK=2147483647", "TZ=UTC"});
    ASSERT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(nlohmann::json::parse(last.out)["value"], 2147483647);  // the shim's clock is the one read
    EXPECT_EQ(nlohmann::json::parse(last.out)["utc"], "2038-01-19 Tue AM 03:14:07");

    for (const char *clock : {"2147483648", "4102444800"}) {
        outcome past =
            run({"time"}, {preload, sanitizer, std::string("VELMARIO_TEST_CLOCK=") + clock, "TZ=UTC"});
        EXPECT_EQ(past.status, 1) << clock << " " << past.out;
        EXPECT_EQ(past.out, "");
        if (sizeof(time_t) >= 8) {
            EXPECT_EQ(first_line(past.err).rfind(std::string("velmario: the clock reads ") + clock + " (", 0),
                      0u)
                << past.err;
        }
        EXPECT_TRUE(has(first_line(past.err), "2038-01-19 03:14:07 UTC")) << past.err;
    }
}

// A local time the clocks are put back over occurs twice: the zone's
// rules take one, as date -d does, and the tool says which and gives the
// other; a time that occurs once says so in JSON.
TEST(TimeEdges, ARepeatedLocalHourSaysWhichOccurrenceWasTaken) {
    struct {
        const char *zone, *digits;
        long long value;
        const char *occurrence;
        long long other;  // 0: none
    } cases[] = {
        {"TZ=Europe/Berlin", "20261025023000", 1792891800, "second", 1792888200},
        {"TZ=America/New_York", "20261101013000", 1793511000, "first", 1793514600},
        {"TZ=Australia/Lord_Howe", "20260405013000", 1775314800, "second", 1775313000},  // half an hour back
        {"TZ=Europe/Berlin", "20261025033000", 1792895400, "only", 0},
        {"TZ=Europe/Berlin", "20261025015959", 1792886399, "only", 0},
        {"TZ=UTC", "20261025023000", 1792895400, "only", 0},
    };
    for (const auto &c : cases) {
        outcome o = run({"time", c.digits, "--json"}, {c.zone});
        ASSERT_EQ(o.status, 0) << c.zone << " " << o.err;
        nlohmann::json forms = nlohmann::json::parse(o.out);
        EXPECT_EQ(forms["value"], c.value) << c.zone << " " << c.digits;
        EXPECT_EQ(forms["occurrence"], c.occurrence) << c.zone << " " << c.digits;
        if (c.other != 0) {
            EXPECT_EQ(forms["other_occurrence_value"], c.other) << c.zone;
        } else {
            EXPECT_TRUE(forms["other_occurrence_value"].is_null()) << c.zone;
        }

        outcome text = run({"time", c.digits}, {c.zone});
        ASSERT_EQ(text.status, 0);
        std::string last = text.out.substr(text.out.rfind('\n', text.out.size() - 2) + 1);
        if (c.other != 0) {
            EXPECT_EQ(last, std::string("repeated local time ") + c.digits +
                                " occurs twice (the clocks were put back over it): the " + c.occurrence +
                                " occurrence was taken, as date -d takes it; the " +
                                (std::string(c.occurrence) == "first" ? "second" : "first") +
                                " is time value " + std::to_string(c.other) + "\n");
        } else {
            EXPECT_FALSE(has(text.out, "repeated")) << text.out;
        }
    }
    // A value in seconds has no occurrence to tell.
    outcome seconds = run({"time", "1792891800", "--json"}, {"TZ=Europe/Berlin"});
    EXPECT_FALSE(nlohmann::json::parse(seconds.out).contains("occurrence"));
}

// A name the tool repeats in a message cannot drive the terminal: control
// characters, C1 ones included, are shown as escapes, on every path a
// message takes (the tool's failures, usage errors, the parser's own).
TEST(MessageEdges, ControlCharactersOfArgumentsAreEscaped) {
    temp_dir dir;
    struct {
        std::vector<std::string> args;
        std::string shown;
    } cases[] = {
        {{"serial", "show", dir.file("a\x1b[2Jb")}, "a\\x1b[2Jb"},
        {{"serial", "next", dir.file("tab\there\nline")}, "tab\\there\\nline"},
        {{"serial", "init", dir.file("no-dir/\x7f\r")}, "\\x7f\\r"},
        {{"hex", "encode",
          dir.file("c1-\xc2\x9b"
                   "31m")},
         "c1-\\u009b31m"},
        {{"frob\x1b]0;title\x07"}, "'frob\\x1b]0;title\\x07' is no command"},
        {{"serial", "init", "x", "--bytes", "\x1b[8m"}, "\"\\x1b[8m\" is no counter length"},
        {{"errors", "\x1b[31m"}, "\\x1b[31m is no error code"},
    };
    for (const auto &c : cases) {
        outcome o = run(c.args);
        EXPECT_NE(o.status, 0);
        EXPECT_TRUE(has(o.err, c.shown)) << o.err;
        bool raw_control = std::any_of(o.err.begin(), o.err.end(), [](char ch) {
            unsigned char byte = static_cast<unsigned char>(ch);
            return byte != '\n' && (byte < 0x20 || byte == 0x7f);
        });
        EXPECT_FALSE(raw_control) << o.err;
        EXPECT_FALSE(has(o.err, "\xc2\x9b")) << o.err;
    }
    // Text that is no control character passes as it is.
    outcome korean = run({"serial", "show", dir.file("카운터")});
    EXPECT_TRUE(has(korean.err, dir.file("카운터") + ": No such file")) << korean.err;
}

// A reader that takes one line and goes away (| head -1): the draw says
// how many numbers were written, which is not how many were read, and no
// command ends by SIGPIPE without a word.
TEST(OutputEdges, AReaderThatGoesAwayIsToldAsAFailedWrite) {
    temp_dir dir;
    std::string ids = dir.file("ids");
    ASSERT_EQ(run({"serial", "init", ids}).status, 0);
    outcome drawn = run({"serial", "next", ids, "--count", "100000"}, {}, "", 1);
    EXPECT_EQ(drawn.status, 1);
    EXPECT_EQ(drawn.out, "0000000000000000 0\n");
    EXPECT_TRUE(has(first_line(drawn.err),
                    "to standard output: Broken pipe; it was drawn from " + ids + " and is lost; "))
        << drawn.err;
    EXPECT_TRUE(has(first_line(drawn.err),
                    " written before it (the reader went away and may not have read them all)"))
        << drawn.err;
    EXPECT_FALSE(has(drawn.err, "delivered"));

    // More output than a pipe holds, from files.
    write_file(dir.file("bytes"), std::string(1 << 20, 'v'));
    write_file(dir.file("digits"), std::string(1 << 21, 'a'));
    struct {
        std::vector<std::string> args;
        std::string what;
    } cases[] = {
        {{"hex", "encode", dir.file("bytes")},
         "velmario: cannot write the hexadecimal text of " + dir.file("bytes") +
             " to standard output: Broken pipe"},
        {{"hex", "decode", dir.file("digits")},
         "velmario: cannot write the bytes decoded from " + dir.file("digits") +
             " to standard output: Broken pipe"},
    };
    for (const auto &c : cases) {
        outcome o = run(c.args, {}, "", 0);
        EXPECT_EQ(o.status, 1) << c.args[1];
        EXPECT_EQ(first_line(o.err), c.what);
    }
}

// The smaller edges of the command line.
TEST(ToolEdges, EmptyCodeSignedTimeAndOptionsThatDoNothing) {
    outcome empty = run({"errors", ""});
    EXPECT_EQ(empty.status, 2);
    EXPECT_EQ(first_line(empty.err),
              "velmario: CODE is empty: give a code's number or its name, or leave CODE out for every code");
    EXPECT_EQ(empty.out, "");

    // The page says which numbers take a sign: a time value before 1970.
    for (std::vector<std::string> args : {std::vector<std::string>{"time", "-5", "--json"},
                                          std::vector<std::string>{"time", "--json", "--", "-5"}}) {
        outcome before = run(args, {"TZ=UTC"});
        ASSERT_EQ(before.status, 0) << before.err;
        EXPECT_EQ(nlohmann::json::parse(before.out)["utc"], "1969-12-31 Wed PM 11:59:55");
    }

    outcome upper = run({"hex", "decode", "--upper"}, {}, "4142");
    EXPECT_EQ(upper.status, 2);
    EXPECT_TRUE(has(upper.err, "--upper")) << upper.err;

    // --bytes says the lengths it takes.
    for (const char *command : {"init", "next", "show"}) {
        outcome help = run({"serial", command, "--help"});
        EXPECT_TRUE(has(help.out, "4, 8, 12 ... 36")) << command << help.out;
    }
}

// The demo's server listens on loopback only, and its counter's numbers
// come in decimal too.
TEST(DemoEdges, ListensOnLoopbackAndShowsNumbersInDecimal) {
    outcome o = run({"demo"}, {}, "", -1, 60s);
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_TRUE(has(o.out, "): listening on 127.0.0.1 port ")) << o.out;
    EXPECT_TRUE(has(o.out, " holds 0000000000000000 0 (8 bytes)")) << o.out;
    EXPECT_TRUE(has(o.out, "the counter file now holds 00000000e8030000 1000\n")) << o.out;
    int with_decimal = 0;
    for (size_t at = 0; (at = o.out.find(" numbers, first ", at)) != std::string::npos; ++at) {
        std::string line = o.out.substr(at, o.out.find('\n', at) - at);
        with_decimal +=
            std::regex_search(line, std::regex("first [0-9a-f]{16} [0-9]+, last [0-9a-f]{16} [0-9]+$"));
    }
    EXPECT_EQ(with_decimal, 4) << o.out;
}
