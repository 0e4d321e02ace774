// The error trace: record text, slots, the 32-record cap, lifecycle.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "files.h"
#include "platform.h"
#include "temp_dir.h"
#include "trace.h"

using namespace velmar_test;

namespace {

std::string ids() { return std::to_string(process_id()) + ":" + std::to_string(thread_id()) + ":"; }

unsigned slot_of(long tid) { return (static_cast<unsigned>(process_id()) + static_cast<unsigned>(tid)) % 8; }

}  // namespace

TEST(TraceRecord, JoinsSevenPiecesWithColons) {
    trace_scope trace;
    PRM_Trace_PutError("PRM_BIN_Copy", 8003, "malloc failed", "primitive\\io\\src\\suite_io_bin", 12);
    EXPECT_EQ(fetch_text(), ids() + "PRM_BIN_Copy:8003:malloc failed:suite_io_bin:12\n");
}

TEST(TraceRecord, ForkedChildRecordsItsOwnIds) {
    VELMAR_REQUIRE(fork);
    trace_scope trace;
    PRM_Trace_PutError("parent", 1, "r", "s", 1);  // the parent's ids are known now
    EXPECT_EQ(fetch_text(), ids() + "parent:1:r:s:1\n");
    auto forked = child::forked([] {
        PRM_Trace_PutError("child", 2, "r", "s", 2);
        tell_parent(fetch_text() == ids() + "child:2:r:s:2\n" ? "same" : "stale");
        return 0;
    });
    EXPECT_EQ(forked->read_line(), "same");
    EXPECT_EQ(forked->wait(), 0);
}

TEST(TraceRecord, SourcePathGivesItsFileName) {
    trace_scope trace;
    struct {
        const char *path;
        const char *file;
    } cases[] = {
        {"suite_io_file", "suite_io_file"},
        {"a\\b\\", ""},
        {"primitive/io/src/suite_io_socket", "suite_io_socket"},
        {"mixed\\dirs/name", "name"},
        {"", ""},
    };
    for (const auto &c : cases) {
        PRM_Trace_PutError("f", 1, "r", c.path, 2);
        auto records = fetch_records();
        ASSERT_EQ(records.size(), 1u) << c.path;
        EXPECT_EQ(records[0].file, c.file) << c.path;
    }
}

TEST(TraceRecord, NullPiecesAreEmpty) {
    trace_scope trace;
    PRM_Trace_PutError(nullptr, -1, nullptr, nullptr, 0);
    EXPECT_EQ(fetch_text(), ids() + ":-1:::0\n");
}

TEST(TraceRecord, ExtremeNumbersAndLongTextsAreWhole) {
    trace_scope trace;
    std::string longname(5000, 'x');
    PRM_Trace_PutError(longname.c_str(), -2147483647 - 1, "\xBF\xA1\xB7\xAF", "s", 2147483647);
    EXPECT_EQ(fetch_text(), ids() + longname + ":-2147483648:\xBF\xA1\xB7\xAF:s:2147483647\n");
}

TEST(TraceSlot, KeepsTheFirst32Records) {
    trace_scope trace;
    for (int i = 0; i < 33; ++i) PRM_Trace_PutError("f", i, "r", "s", i);
    auto records = fetch_records();
    ASSERT_EQ(records.size(), 32u);
    EXPECT_EQ(records.front().code, 0);
    EXPECT_EQ(records.back().code, 31);
}

TEST(TraceSlot, FetchEmptiesTheSlot) {
    trace_scope trace;
    PRM_Trace_PutError("a", 1, "r", "s", 1);
    PRM_Trace_PutError("b", 2, "r", "s", 2);
    EXPECT_EQ(fetch_records().size(), 2u);
    char *untouched = reinterpret_cast<char *>(0x1);
    PRM_Trace_GetError(&untouched);
    EXPECT_EQ(untouched, reinterpret_cast<char *>(0x1));
}

TEST(TraceSlot, ClearDiscardsRecords) {
    trace_scope trace;
    PRM_Trace_PutError("a", 1, "r", "s", 1);
    PRM_Trace_ClearError();
    EXPECT_EQ(fetch_text(), "");
    PRM_Trace_ClearError();  // nothing to free
}

TEST(TraceLifecycle, InertBeforeInitialiseAndAfterFinalise) {
    PRM_Trace_Finalize();  // without initialise: nothing happens
    PRM_Trace_PutError("a", 1, "r", "s", 1);
    char *out = nullptr;
    PRM_Trace_GetError(&out);
    EXPECT_EQ(out, nullptr);
    PRM_Trace_ClearError();

    PRM_Trace_Initialize();
    PRM_Trace_PutError("kept", 1, "r", "s", 1);
    PRM_Trace_Initialize();  // a second start keeps the records
    EXPECT_EQ(fetch_records().size(), 1u);
    PRM_Trace_PutError("dropped", 1, "r", "s", 1);
    PRM_Trace_Finalize();
    PRM_Trace_Finalize();
    PRM_Trace_GetError(&out);
    EXPECT_EQ(out, nullptr);

    PRM_Trace_Initialize();  // starts again with empty slots
    EXPECT_EQ(fetch_text(), "");
    PRM_Trace_Finalize();
}

TEST(TraceLifecycle, RecordingKeepsErrno) {
    trace_scope trace;
    errno = EPIPE;
    PRM_Trace_PutError("a", 1, "r", "s", 1);
    EXPECT_EQ(errno, EPIPE);
    fetch_text();
    EXPECT_EQ(errno, EPIPE);
    PRM_Trace_ClearError();
    EXPECT_EQ(errno, EPIPE);
}

// Threads whose pid + tid agree modulo 8 share a slot: each sees the other's
// records, in arrival order, and a fetch by one empties it for both.
TEST(TraceSlot, ThreadsOfOneSlotShareIt) {
    trace_scope trace;
    const unsigned mine = slot_of(thread_id());
    std::string peer_text;
    bool found = false;
    for (int attempt = 0; attempt < 64 && !found; ++attempt) {
        std::thread t([&] {
            if (slot_of(thread_id()) != mine) return;
            found = true;
            PRM_Trace_PutError("peer", 2, "r", "s", 2);
        });
        t.join();
    }
    ASSERT_TRUE(found) << "no thread landed in this thread's slot";
    PRM_Trace_PutError("own", 3, "r", "s", 3);
    auto records = fetch_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].function, "peer");
    EXPECT_EQ(records[1].function, "own");
    EXPECT_NE(records[0].tid, records[1].tid);
}

TEST(TraceSlot, ConcurrentThreadsLoseNothingAndGetWellFormedRecords) {
    trace_scope trace;
    constexpr int threads = 8, rounds = 2000;
    std::atomic<int> malformed{0}, fetched{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                PRM_Trace_PutError("worker", t, "reason", "suite_io_test", i);
                for (const record &r : fetch_records()) {
                    fetched++;
                    if (r.function != "worker" || r.reason != "reason" || r.file != "suite_io_test")
                        malformed++;
                }
            }
        });
    for (auto &w : workers) w.join();
    EXPECT_EQ(malformed.load(), 0);
    // Every put is followed by a fetch of the same slot, so no slot ever holds
    // more than eight records and none is lost.
    EXPECT_EQ(fetched.load(), threads * rounds);
}

// The trace lock and the lock table are held across fork: a child of a
// parent whose threads write records and take locks all the while makes
// its own failing call and ends.  A child that does not end within five
// seconds hung.
TEST(TraceFork, ChildrenOfAThreadedParentNeverHangOnTheTrace) {
    VELMAR_REQUIRE(fork);
    trace_scope trace;
    temp_dir dir;
    const std::string locked = dir.file("locked");
    put_file(locked, "abc");
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < 2; ++i)
        busy.emplace_back([&] {
            while (!stop) {
                PRM_Trace_PutError("writer", 1, "busy", "test_trace", 1);
                PRM_Trace_ClearError();
            }
        });
    busy.emplace_back([&] {
        while (!stop) {
            int fd = PRM_OpenFile(locked.c_str());
            PRM_File_SetWriteLock(fd);
            PRM_File_ClearLock(fd);
            PRM_File_Close(fd);
        }
    });
    int hung = 0, failed = 0;
    for (int i = 0; i < 200 && hung < 3; ++i) {
        auto forked = child::forked([] {
            PRM_Trace_ClearError();
            if (PRM_File_Open("no..such.invalid/missing", PRM_O_RDONLY) != -1) return 1;
            return fetch_records().size() == 2 ? 0 : 2;
        });
        if (!forked->started()) {
            ++failed;
            continue;
        }
        const int status = forked->wait(std::chrono::seconds(5));
        if (status == -1) ++hung;
        else if (status != 0) ++failed;
    }
    stop = true;
    for (auto &t : busy) t.join();
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(failed, 0);
}
