// The serial number file and the word arithmetic under it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "fds.h"
#include "platform.h"
#include "files.h"
#include "temp_dir.h"
#include "trace.h"

using namespace velmar_test;

namespace {

struct serial_test : ::testing::Test {
    trace_scope trace;
    temp_dir dir;
    std::string path = dir.file("serial");
};

// Bytes from hexadecimal text with spaces: "05 00 00 00".
std::string hex(const std::string &text) {
    std::string out;
    std::istringstream in(text);
    std::string pair;
    while (in >> pair) out.push_back(static_cast<char>(std::stoi(pair, nullptr, 16)));
    return out;
}

PRM_BIN view(const std::string &bytes) {
    return PRM_BIN{static_cast<int>(bytes.size()),
                   reinterpret_cast<unsigned char *>(const_cast<char *>(bytes.data()))};
}

}  // namespace

// ---- Arithmetic ------------------------------------------------------------

TEST(BinNumber, IncrementAndDecrementCarryAcrossWords) {
    struct row {
        const char *in;
        const char *plus_one;
        const char *minus_one;
    };
    const row rows[] = {
        {"05 00 00 00", "06 00 00 00", "04 00 00 00"},
        {"00 00 00 00 FF FF FF FF", "01 00 00 00 00 00 00 00", "00 00 00 00 FE FF FF FF"},
        {"01 00 00 00 00 00 00 00", "01 00 00 00 01 00 00 00", "00 00 00 00 FF FF FF FF"},
        {"FF FF FF FF FF FF FF FF", "00 00 00 00 00 00 00 00", "FF FF FF FF FE FF FF FF"},
        {"00 00 00 00 00 00 00 00", "00 00 00 00 01 00 00 00", "FF FF FF FF FF FF FF FF"},
        {"FF 00 00 00", "00 01 00 00", "FE 00 00 00"},  // bytes within a word: low first
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.in);
        std::string in = hex(r.in);
        PRM_BIN number = view(in), out{};
        ASSERT_EQ(PRM_IncBinNumber(&number, &out), 0);
        EXPECT_EQ(bin_bytes(out), hex(r.plus_one));
        PRM_BIN_Reset(&out);
        ASSERT_EQ(PRM_DecBinNumber(&number, &out), 0);
        EXPECT_EQ(bin_bytes(out), hex(r.minus_one));
        PRM_BIN_Reset(&out);
        EXPECT_EQ(bin_bytes(number), hex(r.in));
    }
}

TEST(BinNumber, FortyBytesIsTheLongestNumber) {
    std::string all_ones(40, '\xff');
    PRM_BIN number = view(all_ones), out{};
    ASSERT_EQ(PRM_IncBinNumber(&number, &out), 0);
    EXPECT_EQ(bin_bytes(out), std::string(40, '\0'));
    PRM_BIN_Reset(&out);
}

// Lengths that are no whole number of words, no word at all, or more words
// than the arithmetic holds are refused and out is left alone.
TEST(BinNumber, RefusesLengthsTheArithmeticCannotHold) {
    std::string bytes(48, '\x01');
    for (int length : {6, 0, 44, 48, -4}) {
        SCOPED_TRACE(length);
        PRM_BIN number{length, reinterpret_cast<unsigned char *>(bytes.data())};
        PRM_BIN out{7, nullptr};
        EXPECT_EQ(PRM_IncBinNumber(&number, &out), PRM_ERR_BIN_NUMBER_LENGTH);
        EXPECT_EQ(PRM_DecBinNumber(&number, &out), PRM_ERR_BIN_NUMBER_LENGTH);
        EXPECT_EQ(out.length, 7);
        EXPECT_EQ(out.data, nullptr);
    }
}

TEST(BinNumber, CarryAndBorrowStepsStopAtWordZero) {
    unsigned int words[3] = {7, 0xffffffffu, 0xffffffffu};
    EXPECT_EQ(PRM_IncUp(words, 2), 0);
    EXPECT_EQ(words[0], 8u);
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(words[2], 0u);
    EXPECT_EQ(PRM_DecUp(words, 2), 0);
    EXPECT_EQ(words[0], 7u);
    EXPECT_EQ(words[2], 0xffffffffu);
    unsigned int zero[2] = {0, 0};
    EXPECT_EQ(PRM_DecUp(zero, 1), 0);
    EXPECT_EQ(zero[0], 0xffffffffu);
    EXPECT_EQ(PRM_IncUp(zero, -1), 0);  // no word: nothing changes
    EXPECT_EQ(zero[0], 0xffffffffu);
}

// ---- The counter file ------------------------------------------------------

TEST_F(serial_test, DrawHandsOutTheStoredNumberAndStoresItsSuccessor) {
    struct row {
        const char *file;
        unsigned int length;
        const char *handed_out;
        const char *file_after;
    };
    const row rows[] = {
        {"05 00 00 00", 4, "05 00 00 00", "06 00 00 00"},
        {"00 00 00 00 FF FF FF FF", 8, "00 00 00 00 FF FF FF FF", "01 00 00 00 00 00 00 00"},
        {"FF FF FF FF FF FF FF FF", 8, "FF FF FF FF FF FF FF FF", "00 00 00 00 00 00 00 00"},
        {"00 00 00 00 09 00 00 00 AA BB", 8, "00 00 00 00 09 00 00 00",
         "00 00 00 00 0A 00 00 00 AA BB"},  // bytes after the number stay
    };
    auto before = open_fds();
    for (const row &r : rows) {
        SCOPED_TRACE(r.file);
        put_file(path, hex(r.file));
        PRM_BIN out{};
        ASSERT_EQ(PRM_GetNewBinNum(path.c_str(), r.length, &out), 0);
        EXPECT_EQ(bin_bytes(out), hex(r.handed_out));
        EXPECT_EQ(file_bytes(path), hex(r.file_after));
        PRM_BIN_Reset(&out);
    }
    EXPECT_TRUE(fetch_records().empty());
    EXPECT_EQ(open_fds(), before);
}

TEST_F(serial_test, ThirtySixBytesIsTheLongestDrawAndFortyIsRefusedUnopened) {
    put_file(path, std::string(36, '\0'));
    PRM_BIN out{};
    ASSERT_EQ(PRM_GetNewBinNum(path.c_str(), 36, &out), 0);
    EXPECT_EQ(file_bytes(path), std::string(32, '\0') + hex("01 00 00 00"));
    PRM_BIN_Reset(&out);
    std::string missing = dir.file("missing");
    for (unsigned int length : {40u, 0xffffffffu}) {
        EXPECT_EQ(PRM_GetNewBinNum(missing.c_str(), length, &out), PRM_ERR_SERIAL_BUFFER_EXCEEDED);
        EXPECT_EQ(out.data, nullptr);
    }
    EXPECT_TRUE(fetch_records().empty());  // no open was attempted
}

// Six bytes are read and handed out, the successor cannot be formed, the
// file stays and its lock is cleared without a record.
TEST_F(serial_test, DrawOfAPartWordLengthHandsOutTheBytesAndStoresNothing) {
    const std::string stored = hex("01 02 03 04 05 06 07 08");
    put_file(path, stored);
    PRM_BIN out{};
    EXPECT_EQ(PRM_GetNewBinNum(path.c_str(), 6, &out), PRM_ERR_BIN_NUMBER_INCREASE);
    EXPECT_EQ(bin_bytes(out), stored.substr(0, 6));
    PRM_BIN_Reset(&out);
    EXPECT_EQ(PRM_GetNewBinNum(path.c_str(), 0, &out), PRM_ERR_BIN_NUMBER_INCREASE);
    EXPECT_EQ(out.length, 0);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(file_bytes(path), stored);
    EXPECT_TRUE(fetch_records().empty());
}

TEST_F(serial_test, DrawFromAMissingFileLeavesTheOpenRecordsOnly) {
    PRM_BIN out{};
    EXPECT_EQ(PRM_GetNewBinNum(path.c_str(), 4, &out), PRM_ERR_SERIAL_OPEN);
    EXPECT_EQ(PRM_SetBinNumber(path.c_str(), nullptr, 0), PRM_ERR_SET_FILE_OPEN);
    auto briefs = fetch_briefs();
    ASSERT_EQ(briefs.size(), 4u);
    for (int i : {0, 2}) {
        EXPECT_EQ(briefs[i].func, "open");
        EXPECT_EQ(briefs[i + 1], (brief{"PRM_File_Open", -1, "error"}));
    }
    EXPECT_EQ(out.data, nullptr);
}

// The missing bytes count as zero and the successor is stored; the clear
// then names the grown file, fails, and says so.  An empty file (a counter
// made by truncation) restarts the count at zero.
TEST_F(serial_test, AShortFileIsExtendedButTheClearFails) {
    struct row {
        const char *file;
        const char *handed_out;
        const char *file_after;
    };
    const row rows[] = {
        {"07 00", "07 00 00 00 00 00 00 00", "07 00 00 00 01 00 00 00"},
        {"", "00 00 00 00 00 00 00 00", "00 00 00 00 01 00 00 00"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.file);
        put_file(path, hex(r.file));
        PRM_BIN out{};
        EXPECT_EQ(PRM_GetNewBinNum(path.c_str(), 8, &out), PRM_ERR_FILE_LOCK_CLEAR);
        EXPECT_EQ(bin_bytes(out), hex(r.handed_out));
        EXPECT_EQ(file_bytes(path), hex(r.file_after));
        PRM_BIN_Reset(&out);
        auto briefs = fetch_briefs();
        ASSERT_EQ(briefs.size(), 2u);
        EXPECT_EQ(briefs[0].func, "_locking");
        EXPECT_EQ(briefs[1], (brief{"PRM_File_ClearLock", -1, "error"}));
    }

    const unsigned int words[] = {1, 2, 3};
    EXPECT_EQ(PRM_SetBinNumber(path.c_str(), words, 3), PRM_ERR_SET_FILE_LOCK_CLEAR);
    EXPECT_EQ(file_bytes(path), hex("01 00 00 00 02 00 00 00 03 00 00 00"));
    PRM_Trace_ClearError();

    // The lock went with the descriptor: the next draw proceeds normally.
    PRM_BIN out{};
    ASSERT_EQ(PRM_GetNewBinNum(path.c_str(), 12, &out), 0);
    PRM_BIN_Reset(&out);
    EXPECT_EQ(file_bytes(path), hex("01 00 00 00 02 00 00 00 04 00 00 00"));
}

TEST_F(serial_test, SetStoresTheLeadingWordsOnly) {
    put_file(path, hex("AA AA AA AA BB BB BB BB CC"));
    const unsigned int words[] = {0x01020304u};
    EXPECT_EQ(PRM_SetBinNumber(path.c_str(), words, 1), 0);
    EXPECT_EQ(file_bytes(path), hex("04 03 02 01 BB BB BB BB CC"));
    EXPECT_EQ(PRM_SetBinNumber(path.c_str(), words, 0), 0);
    EXPECT_EQ(PRM_SetBinNumber(path.c_str(), words, -2), 0);
    EXPECT_EQ(file_bytes(path), hex("04 03 02 01 BB BB BB BB CC"));
    EXPECT_TRUE(fetch_records().empty());
}

// A process that draws args[1] numbers from the counter file args[0] and
// tells them on one line.
const child_body drawer_body("serial-drawer", [](const child_args &args) {
    std::string drawn;
    for (long i = 0; i < std::stol(args.at(1)); ++i) {
        PRM_BIN number{};
        if (PRM_GetNewBinNum(args.at(0).c_str(), 8, &number) != 0) return 1;
        unsigned int words[2];
        std::memcpy(words, number.data, sizeof words);
        drawn += std::to_string((static_cast<unsigned long long>(words[0]) << 32) | words[1]);
        drawn += ' ';
        PRM_BIN_Reset(&number);
    }
    tell_parent(drawn);
    return 0;
});

// Eight processes drawing at once from one file: every number once, and
// the file exactly as many higher as numbers were drawn.
TEST_F(serial_test, EightProcessesDrawDistinctNumbers) {
    constexpr int processes = 8;
    constexpr int draws = 1000;
    const unsigned int start[] = {0, 0xffffff00u};  // the low word wraps during the run
    put_file(path, std::string(8, '\0'));
    ASSERT_EQ(PRM_SetBinNumber(path.c_str(), start, 2), 0);
    std::vector<std::unique_ptr<child>> children;
    for (int p = 0; p < processes; ++p)
        children.push_back(std::make_unique<child>(drawer_body, child_args{path, std::to_string(draws)}));
    std::set<unsigned long long> numbers;
    for (auto &c : children) {
        std::istringstream drawn(c->read_line(std::chrono::seconds(60)));
        unsigned long long n;
        while (drawn >> n) numbers.insert(n);
        EXPECT_EQ(c->wait(), 0);
    }
    const unsigned long long first = 0xffffff00ull;
    EXPECT_EQ(numbers.size(), static_cast<size_t>(processes * draws));
    EXPECT_EQ(*numbers.begin(), first);
    EXPECT_EQ(*numbers.rbegin(), first + processes * draws - 1);
    unsigned long long expected_next = first + processes * draws;
    unsigned int words[2] = {static_cast<unsigned int>(expected_next >> 32),
                             static_cast<unsigned int>(expected_next)};
    EXPECT_EQ(file_bytes(path), std::string(reinterpret_cast<char *>(words), sizeof words));
}

namespace {

const std::string five("\x05\0\0\0", 4);
const std::string six("\x06\0\0\0", 4);
const std::string seven("\x07\0\0\0", 4);

// A process that locks the counter args[0] through a descriptor of its own,
// says "locked", holds the lock args[1] milliseconds, clears it and says
// "cleared", then stays until it is ended.
const child_body counter_holder_body("counter-holder", [](const child_args &args) {
    int fd = PRM_OpenFile(args.at(0).c_str());
    if (fd < 0 || PRM_File_SetWriteLock(fd) != 0) return 1;
    tell_parent("locked");
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(args.at(1))));
    tell_parent(PRM_File_ClearLock(fd) == 0 ? "cleared" : "clear failed");
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 0;
});

// A process whose thread draws from args[0] without end while its main
// thread forks a child that lives three seconds; it says "forked" once the
// child is made, and waits to be ended.
const child_body fork_while_drawing_body("fork-while-drawing", [](const child_args &args) {
    const std::string counter = args.at(0);
    std::thread([counter] {
        for (;;) {
            PRM_BIN drawn{};
            PRM_GetNewBinNum(counter.c_str(), 4, &drawn);
            PRM_BIN_Reset(&drawn);
            PRM_Trace_ClearError();
        }
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto lives_on = child::forked([] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        return 0;
    });
    tell_parent(lives_on->started() ? "forked" : "no fork");
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 0;
});

}  // namespace

// A counter replaced by rename while a drawer waits for the old file's lock:
// the waiter lets the old file go and draws from the new one, after the
// drawer that found the new file first.
TEST_F(serial_test, ADrawWaitingOnACounterReplacedByRenameDrawsFromTheNewFile) {
    VELMAR_REQUIRE(replace_open_file);
    put_file(path, five);
    child holder(counter_holder_body, {path, "600"});
    ASSERT_EQ(holder.read_line(), "locked");
    PRM_BIN waited{};
    std::atomic<int> waited_result{-1};
    std::thread waiter([&] { waited_result = PRM_GetNewBinNum(path.c_str(), 4, &waited); });
    // The waiter has opened the old file by now and waits for its lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::string copy = dir.file("copy");
    put_file(copy, five);
    std::filesystem::rename(copy, path);
    PRM_BIN first{};
    EXPECT_EQ(PRM_GetNewBinNum(path.c_str(), 4, &first), 0) << fetch_text();
    waiter.join();
    EXPECT_EQ(holder.read_line(), "cleared");
    EXPECT_EQ(waited_result, 0);
    EXPECT_EQ(bin_bytes(first), five);
    EXPECT_EQ(bin_bytes(waited), six);
    EXPECT_EQ(file_bytes(path), seven);
    PRM_BIN_Reset(&first);
    PRM_BIN_Reset(&waited);
}

// Drawers wait for the counter's lock while the counter is renamed over:
// where the system lets a rename replace a file that others have open, the
// drawers let the old file go and draw from the new one; where it does not
// (Windows: the runtime opens without delete sharing, and MoveFileEx fails),
// they draw from the one file.  Either way every number comes once, and
// the file the path names holds the successor of the last.
TEST_F(serial_test, DrawersWaitingWhileTheCounterIsRenamedOverDrawEachNumberOnce) {
    put_file(path, five);
    child holder(counter_holder_body, {path, "500"});
    ASSERT_EQ(holder.read_line(), "locked");
    PRM_BIN drawn[3] = {};
    std::vector<std::thread> drawers;
    for (PRM_BIN &out : drawn)
        drawers.emplace_back([&] { EXPECT_EQ(PRM_GetNewBinNum(path.c_str(), 4, &out), 0) << fetch_text(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const std::string copy = dir.file("copy");
    put_file(copy, five);  // nobody draws while the holder holds the lock
    std::error_code renamed;
    std::filesystem::rename(copy, path, renamed);
    EXPECT_EQ(!renamed, missing(capability::replace_open_file) == nullptr) << renamed.message();
    for (auto &d : drawers) d.join();
    std::set<std::string> numbers;
    for (PRM_BIN &out : drawn) {
        numbers.insert(bin_bytes(out));
        PRM_BIN_Reset(&out);
    }
    EXPECT_EQ(numbers, (std::set<std::string>{five, six, seven}));
    EXPECT_EQ(file_bytes(path), std::string("\x08\0\0\0", 4));
    EXPECT_EQ(holder.read_line(), "cleared");
}

// The same through PRM_SetBinNumber: a store that waited on the old file
// lands in the new one.
TEST_F(serial_test, ASetWaitingOnACounterReplacedByRenameStoresIntoTheNewFile) {
    VELMAR_REQUIRE(replace_open_file);
    put_file(path, five);
    child holder(counter_holder_body, {path, "400"});
    ASSERT_EQ(holder.read_line(), "locked");
    std::atomic<int> set_result{-1};
    std::thread setter([&] {
        const unsigned int words[] = {9};
        set_result = PRM_SetBinNumber(path.c_str(), words, 1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::string copy = dir.file("copy");
    put_file(copy, five);
    std::filesystem::rename(copy, path);
    setter.join();
    EXPECT_EQ(set_result, 0);
    EXPECT_EQ(file_bytes(path), std::string("\x09\0\0\0", 4));
}

// A drawer killed while a child it forked lives: the child closed the
// counter's descriptor of the draw another thread had under way, so the
// next drawer is not held up by it.
TEST_F(serial_test, ADrawerKilledWhileItsForkedChildLivesLeavesTheCounterFree) {
    VELMAR_REQUIRE(fork);
    put_file(path, five);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        child drawer(fork_while_drawing_body, {path});
        ASSERT_EQ(drawer.read_line(), "forked");
        drawer.kill();
        EXPECT_EQ(drawer.wait(), child::killed);
        PRM_BIN drawn{};
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(PRM_GetNewBinNum(path.c_str(), 4, &drawn), 0) << fetch_text();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        PRM_BIN_Reset(&drawn);
    }
}
