// Whole-file locks, between processes and between descriptors of one process.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "fds.h"
#include "files.h"
#include "platform.h"
#include "temp_dir.h"
#include "trace.h"

using namespace velmar_test;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

struct lock_test : ::testing::Test {
    trace_scope trace;
    temp_dir dir;
    std::string path = dir.file("shared");

    int open_shared() {
        int fd = PRM_OpenFile(path.c_str());
        EXPECT_GE(fd, 0);
        return fd;
    }
};

constexpr int read_only = PRM_O_RDONLY | PRM_O_BINARY;
constexpr int read_write = PRM_O_RDWR | PRM_O_BINARY;
constexpr int write_only = PRM_O_WRONLY | PRM_O_BINARY;

const char *access_name(int flags) {
    switch (flags) {
    case read_only: return "read-only";
    case read_write: return "read-write";
    default: return "write-only";
    }
}

// A process that opens the path args[0] with the flags args[2], locks it,
// says "locked", holds the lock for args[1] milliseconds, clears it, says
// "cleared" and then stays (the parent's child object ends it).
const child_body lock_holder_body("lock-holder", [](const child_args &args) {
    int fd = PRM_File_Open(args.at(0).c_str(), std::stoi(args.at(2)));
    if (fd < 0 || PRM_File_SetWriteLock(fd) != 0) return 1;
    tell_parent("locked");
    std::this_thread::sleep_for(milliseconds(std::stol(args.at(1))));
    tell_parent(PRM_File_ClearLock(fd) == 0 ? "cleared" : "clear failed");
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 0;
});

child lock_holder(const std::string &path, milliseconds hold, int flags = read_write) {
    return child(lock_holder_body, {path, std::to_string(hold.count()), std::to_string(flags)});
}

long position(int fd) { return file_position(fd); }

// Checks that the trace holds exactly the records of a refused lock call.
void expect_lock_refused(const char *func, int err) {
    auto records = fetch_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].function, "_locking");
    EXPECT_EQ(records[0].code, err);
    EXPECT_EQ(records[0].file, "suite_io_file");
    EXPECT_EQ(records[1].function, func);
    EXPECT_EQ(records[1].code, -1);
    EXPECT_EQ(records[1].reason, "error");
}

}  // namespace

TEST_F(lock_test, AnotherProcessIsRefusedAtOnceAndWaitsOnlyUntilTheClear) {
    put_file(path, "0123456789");
    child holder = lock_holder(path, milliseconds(300));
    ASSERT_EQ(holder.read_line(), "locked");
    int fd = open_shared();

    auto start = steady_clock::now();
    EXPECT_EQ(PRM_File_SetReadLockNB(fd), -1);
    EXPECT_LT(steady_clock::now() - start, milliseconds(200));
    expect_lock_refused("PRM_File_SetReadLockNB", lock_error(lock_failure::refused));

    // The holder clears about 300 ms from now; a wait in whole seconds
    // would return no sooner than one second.
    start = steady_clock::now();
    EXPECT_EQ(PRM_File_SetReadLock(fd), 0);
    EXPECT_LT(steady_clock::now() - start, milliseconds(900));
    EXPECT_EQ(holder.read_line(), "cleared");
    EXPECT_EQ(PRM_File_ClearLock(fd), 0);
    PRM_File_Close(fd);
    EXPECT_TRUE(fetch_records().empty());
}

// The lock is exclusive whatever the access mode of either descriptor: a
// read-only holder keeps a read-write locker out, and the reverse.
TEST_F(lock_test, ReadOnlyAndReadWriteDescriptorsExcludeEachOtherAcrossProcesses) {
    struct row {
        int holder, waiter;
    };
    for (const row &r : {row{read_only, read_write}, row{read_write, read_only}, row{read_only, read_only}}) {
        SCOPED_TRACE(std::string(access_name(r.holder)) + " holder, " + access_name(r.waiter) + " waiter");
        put_file(path, "0123456789");
        child holder = lock_holder(path, milliseconds(300), r.holder);
        ASSERT_EQ(holder.read_line(), "locked");
        int fd = PRM_File_Open(path.c_str(), r.waiter);
        ASSERT_GE(fd, 0);

        EXPECT_EQ(PRM_File_SetReadLockNB(fd), -1);
        expect_lock_refused("PRM_File_SetReadLockNB", lock_error(lock_failure::refused));
        auto start = steady_clock::now();
        EXPECT_EQ(PRM_File_SetReadLock(fd), 0) << fetch_text();
        EXPECT_LT(steady_clock::now() - start, milliseconds(900));
        EXPECT_EQ(holder.read_line(), "cleared");
        EXPECT_EQ(PRM_File_ClearLock(fd), 0);
        PRM_File_Close(fd);
        EXPECT_TRUE(fetch_records().empty());
    }
}

// The one test that waits out the blocking lock: about ten seconds.
TEST_F(lock_test, BlockingLockGivesUpAfterAboutTenSecondsAndTheCounterStays) {
    put_file(path, std::string("\x05\0\0\0", 4));
    child holder = lock_holder(path, std::chrono::seconds(25));
    ASSERT_EQ(holder.read_line(), "locked");

    PRM_BIN out{};
    auto start = steady_clock::now();
    EXPECT_EQ(PRM_GetNewBinNum(path.c_str(), 4, &out), PRM_ERR_SERIAL_READ_LOCK);
    auto waited = steady_clock::now() - start;
    EXPECT_GT(waited, milliseconds(9500));
    EXPECT_LT(waited, milliseconds(14000));
    expect_lock_refused("PRM_File_SetWriteLock", lock_error(lock_failure::gave_up));
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(file_bytes(path), std::string("\x05\0\0\0", 4));
}

// The lock belongs to the open file: a second descriptor of the same process is
// another locker.  An empty file's zero-length lock excludes all the same.
TEST_F(lock_test, TwoDescriptorsOfOneProcessExcludeEachOther) {
    for (const char *contents : {"abc", ""}) {
        SCOPED_TRACE(contents);
        put_file(path, contents);
        int first = open_shared();
        int second = open_shared();
        ASSERT_EQ(PRM_File_SetWriteLock(first), 0);
        EXPECT_EQ(PRM_File_SetWriteLockNB(second), -1);
        expect_lock_refused("PRM_File_SetWriteLockNB", lock_error(lock_failure::refused));
        EXPECT_EQ(PRM_File_ClearLock(first), 0);
        EXPECT_EQ(PRM_File_SetWriteLockNB(second), 0);
        EXPECT_EQ(PRM_File_SetReadLockNB(first), -1);
        EXPECT_EQ(PRM_File_ClearLock(second), 0);
        PRM_File_Close(first);
        PRM_File_Close(second);
        PRM_Trace_ClearError();
    }
}

// Between descriptors of one process, whatever their access modes, on a
// file with contents and on an empty one.
TEST_F(lock_test, DescriptorsOfEveryAccessModeExcludeEachOtherInOneProcess) {
    struct row {
        int first, second;
    };
    const row pairs[] = {{read_only, read_write},
                         {read_write, read_only},
                         {read_only, read_only},
                         {write_only, read_only},
                         {read_only, write_only}};
    for (const char *contents : {"abc", ""}) {
        for (const row &r : pairs) {
            SCOPED_TRACE(std::string(access_name(r.first)) + " then " + access_name(r.second) + ", \"" +
                         contents + "\"");
            put_file(path, contents);
            int first = PRM_File_Open(path.c_str(), r.first);
            int second = PRM_File_Open(path.c_str(), r.second);
            ASSERT_GE(first, 0);
            ASSERT_GE(second, 0);
            ASSERT_EQ(PRM_File_SetReadLockNB(first), 0) << fetch_text();
            EXPECT_EQ(PRM_File_SetWriteLockNB(second), -1);
            expect_lock_refused("PRM_File_SetWriteLockNB", lock_error(lock_failure::refused));
            EXPECT_EQ(PRM_File_ClearLock(first), 0);
            EXPECT_EQ(PRM_File_SetReadLock(second), 0) << fetch_text();
            EXPECT_EQ(PRM_File_SetReadLockNB(first), -1);
            EXPECT_EQ(PRM_File_ClearLock(second), 0);
            PRM_File_Close(first);
            PRM_File_Close(second);
            PRM_Trace_ClearError();
        }
    }
}

// The clear names the range of the file as it is now; after the file grew
// it is not the range locked, and the lock stays until the descriptor closes.
TEST_F(lock_test, ClearAfterTheFileGrewFailsAndTheLockStays) {
    put_file(path, "abc");
    int fd = open_shared();
    int other = open_shared();
    ASSERT_EQ(PRM_File_SetWriteLock(fd), 0);
    ASSERT_EQ(PRM_File_Write(fd, reinterpret_cast<const unsigned char *>("abcd"), 4), 0);
    EXPECT_EQ(PRM_ClearFileLock(fd), -1);
    expect_lock_refused("PRM_File_ClearLock", lock_error(lock_failure::nothing_locked));
    EXPECT_EQ(PRM_File_SetWriteLockNB(other), -1);
    PRM_Trace_ClearError();
    PRM_File_Close(fd);
    EXPECT_EQ(PRM_File_SetWriteLockNB(other), 0);
    EXPECT_EQ(PRM_File_ClearLock(other), 0);
    PRM_File_Close(other);
}

TEST_F(lock_test, ClearWithoutALockAndABadDescriptorFail) {
    put_file(path, "abc");
    int fd = open_shared();
    EXPECT_EQ(PRM_File_ClearLock(fd), -1);
    expect_lock_refused("PRM_File_ClearLock", lock_error(lock_failure::nothing_locked));
    PRM_File_Close(fd);

    EXPECT_EQ(PRM_SetFileWriteLock(-1), -1);
    auto records = fetch_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].function, "_fstat");
    EXPECT_EQ(records[0].code, EBADF);
    EXPECT_EQ(records[1].function, "PRM_File_SetWriteLock");
}

// Every lock function, under its new and its older name, leaves the file
// position at 0, whether the lock was granted or refused.
TEST_F(lock_test, EveryCallLeavesThePositionAtZero) {
    put_file(path, "0123456789");
    struct row {
        int (*call)(int);
        const char *records_as;
    };
    const row granting[] = {
        {PRM_File_SetReadLock, "PRM_File_SetReadLock"},
        {PRM_File_SetReadLockNB, "PRM_File_SetReadLockNB"},
        {PRM_File_SetWriteLock, "PRM_File_SetWriteLock"},
        {PRM_File_SetWriteLockNB, "PRM_File_SetWriteLockNB"},
        {PRM_SetFileReadLock, "PRM_File_SetReadLock"},
        {PRM_SetFileReadLockNoBlock, "PRM_File_SetReadLockNB"},
        {PRM_SetFileWriteLock, "PRM_File_SetWriteLock"},
        {PRM_SetFileWriteLockNoBlock, "PRM_File_SetWriteLockNB"},
    };
    int fd = open_shared();
    int other = open_shared();
    for (const row &r : granting) {
        SCOPED_TRACE(r.records_as);
        seek_to(fd, 7);
        ASSERT_EQ(r.call(fd), 0);
        EXPECT_EQ(position(fd), 0);
        seek_to(fd, 7);
        ASSERT_EQ(PRM_ClearFileLock(fd), 0);
        EXPECT_EQ(position(fd), 0);
        seek_to(fd, 7);
        EXPECT_EQ(PRM_File_ClearLock(fd), -1);  // nothing left to clear
        EXPECT_EQ(position(fd), 0);
        PRM_Trace_ClearError();
    }
    ASSERT_EQ(PRM_File_SetWriteLock(other), 0);
    for (int (*refused)(int) : {PRM_File_SetReadLockNB, PRM_SetFileWriteLockNoBlock}) {
        seek_to(fd, 7);
        EXPECT_EQ(refused(fd), -1);
        EXPECT_EQ(position(fd), 0);
    }
    auto records = fetch_records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[3].function, "PRM_File_SetWriteLockNB");  // the older name records the newer
    PRM_File_Close(fd);
    PRM_File_Close(other);
}

// A descriptor closed without a clear takes its lock with it; a later
// descriptor that gets the same number must not inherit a lock to clear.
TEST_F(lock_test, AReusedDescriptorNumberHoldsNoLock) {
    put_file(path, "abc");
    std::string other_path = dir.file("other");
    put_file(other_path, "xyz");

    int fd = open_shared();
    ASSERT_EQ(PRM_File_SetWriteLock(fd), 0);
    close_fd(fd);  // the caller's own close, unknown to the library
    int reused = PRM_OpenFile(other_path.c_str());
    ASSERT_EQ(reused, fd);
    EXPECT_EQ(PRM_File_ClearLock(reused), -1);
    ASSERT_EQ(PRM_File_SetWriteLock(reused), 0);
    EXPECT_EQ(PRM_File_ClearLock(reused), 0);
    PRM_File_Close(reused);

    fd = open_shared();
    ASSERT_EQ(PRM_File_SetWriteLock(fd), 0);
    PRM_File_Close(fd);
    reused = open_shared();
    ASSERT_EQ(reused, fd);
    EXPECT_EQ(PRM_File_ClearLock(reused), -1);
    PRM_File_Close(reused);
}

// Locks that several descriptors hold at once are each remembered, whichever
// of them is cleared or closed first, and each clears exactly once.
TEST_F(lock_test, LocksHeldTogetherClearInAnyOrder) {
    int fds[4];
    for (int i = 0; i < 4; ++i) {
        std::string file = dir.file("held" + std::to_string(i));
        put_file(file, "abc");
        fds[i] = PRM_OpenFile(file.c_str());
        ASSERT_GE(fds[i], 0);
        ASSERT_EQ(PRM_File_SetWriteLock(fds[i]), 0);
    }
    EXPECT_EQ(PRM_File_ClearLock(fds[3]), 0);  // the one taken last
    PRM_File_Close(fds[1]);                    // one in the middle, never cleared
    EXPECT_EQ(PRM_File_ClearLock(fds[2]), 0);
    EXPECT_EQ(PRM_File_SetWriteLock(fds[3]), 0);
    EXPECT_EQ(PRM_File_ClearLock(fds[0]), 0);
    EXPECT_EQ(PRM_File_ClearLock(fds[3]), 0);
    EXPECT_TRUE(fetch_records().empty());
    for (int fd : {fds[0], fds[2], fds[3]}) {
        EXPECT_EQ(PRM_File_ClearLock(fd), -1);
        PRM_File_Close(fd);
    }
    PRM_Trace_ClearError();
}

// No limit on the locks one process holds: a thousand files locked at once,
// each excluding another descriptor, each cleared exactly once.
TEST_F(lock_test, AThousandLocksHeldAtOnceAllClear) {
    constexpr int count = 1000;
    std::string reason;
    if (!allow_descriptors(count + 64, reason)) GTEST_SKIP() << reason;
    std::vector<std::string> paths;
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        paths.push_back(dir.file("many" + std::to_string(i)));
        put_file(paths.back(), std::string(static_cast<size_t>(i % 7), 'x'));
        fds.push_back(PRM_File_Open(paths.back().c_str(), i % 2 ? read_only : read_write));
        ASSERT_GE(fds.back(), 0);
    }
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(PRM_File_SetWriteLockNB(fds[i]), 0) << i << ": " << fetch_text();
    for (int i : {0, 255, 256, 257, 500, count - 1}) {
        int other = PRM_File_Open(paths[static_cast<size_t>(i)].c_str(), read_only);
        EXPECT_EQ(PRM_File_SetReadLockNB(other), -1) << i;
        PRM_File_Close(other);
    }
    PRM_Trace_ClearError();
    for (int i = count - 1; i >= 0; i -= 2) EXPECT_EQ(PRM_File_ClearLock(fds[i]), 0) << i;
    for (int i = 0; i < count; i += 2) EXPECT_EQ(PRM_File_ClearLock(fds[i]), 0) << i;
    EXPECT_TRUE(fetch_records().empty());
    for (int fd : {fds[0], fds[count / 2], fds[count - 1]}) EXPECT_EQ(PRM_File_ClearLock(fd), -1);
    PRM_Trace_ClearError();
    for (int fd : fds) PRM_File_Close(fd);
}

// Threads that lock and clear their own files on ever higher descriptor
// numbers, so that the table grows under the others' lookups.
TEST_F(lock_test, ThreadsLockAndClearWhileTheTableGrows) {
    constexpr int thread_count = 4;
    constexpr int rounds = 200;
    constexpr int lowest = 256;
    std::string reason;
    if (!allow_descriptors(lowest + 2 * thread_count * rounds + 64, reason)) GTEST_SKIP() << reason;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([this, t, &failures] {
            std::string own = dir.file("thread" + std::to_string(t));
            put_file(own, "abc");
            int base = PRM_File_Open(own.c_str(), t % 2 ? read_only : read_write);
            for (int r = 0; r < rounds && base >= 0; ++r) {
                int fd = duplicate_at_or_above(base, lowest + 2 * (r * thread_count + t));
                if (fd < 0 || PRM_File_SetWriteLockNB(fd) != 0 || PRM_File_ClearLock(fd) != 0) ++failures;
                if (fd >= 0) PRM_File_Close(fd);
            }
            if (base < 0) ++failures;
            else PRM_File_Close(base);
            PRM_Trace_ClearError();
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

// A copy of the holder's descriptor shares its open file (its description
// on Linux): it is another locker all the same.  Its lock is refused, its
// clear fails and leaves the holder's lock, and the holder's close ends the
// lock although the copy stays open.
TEST_F(lock_test, ACopyOfTheHoldersDescriptorIsAnotherLocker) {
    struct row {
        const char *how;
        int (*copy)(int fd);
    };
    const row copies[] = {
        {"dup", [](int fd) { return duplicate_at_or_above(fd, 0); }},
        {"dup2", [](int fd) { return duplicate_onto(fd, 200); }},
        {"F_DUPFD past the first entries", [](int fd) { return duplicate_at_or_above(fd, 300); }},
    };
    for (const char *contents : {"abc", ""}) {
        for (const row &r : copies) {
            SCOPED_TRACE(std::string(r.how) + ", \"" + contents + "\"");
            put_file(path, contents);
            int holder = open_shared();
            int copy = r.copy(holder);
            int third = open_shared();
            ASSERT_GE(copy, 0);
            ASSERT_EQ(PRM_File_SetWriteLockNB(holder), 0);

            EXPECT_EQ(PRM_File_SetWriteLockNB(copy), -1);
            expect_lock_refused("PRM_File_SetWriteLockNB", lock_error(lock_failure::refused));
            EXPECT_EQ(PRM_File_ClearLock(copy), -1);
            expect_lock_refused("PRM_File_ClearLock", lock_error(lock_failure::nothing_locked));
            EXPECT_EQ(PRM_File_SetReadLockNB(third), -1);  // the holder's lock stayed
            PRM_Trace_ClearError();
            EXPECT_EQ(PRM_File_SetWriteLockNB(holder), 0);  // and the holder may take it again

            PRM_File_Close(holder);
            EXPECT_EQ(PRM_File_SetWriteLockNB(third), 0) << fetch_text();
            EXPECT_EQ(PRM_File_SetWriteLockNB(copy), -1);
            PRM_Trace_ClearError();
            EXPECT_EQ(PRM_File_ClearLock(third), 0);
            EXPECT_EQ(PRM_File_SetWriteLockNB(copy), 0) << fetch_text();
            EXPECT_EQ(PRM_File_ClearLock(copy), 0);
            PRM_File_Close(copy);
            PRM_File_Close(third);
            EXPECT_TRUE(fetch_records().empty());
        }
    }
}

// The copy's blocking lock waits for the holder, as for any other holder,
// and gets the lock once the holder clears it.
TEST_F(lock_test, ACopysBlockingLockWaitsForTheHoldersClear) {
    put_file(path, "0123456789");
    int holder = open_shared();
    int copy = duplicate_at_or_above(holder, 0);
    ASSERT_GE(copy, 0);
    ASSERT_EQ(PRM_File_SetWriteLock(holder), 0);
    std::atomic<int> cleared{1};
    std::thread clearing([&] {
        std::this_thread::sleep_for(milliseconds(300));
        cleared = PRM_File_ClearLock(holder);
    });
    auto start = steady_clock::now();
    EXPECT_EQ(PRM_File_SetWriteLock(copy), 0) << fetch_text();
    EXPECT_GT(steady_clock::now() - start, milliseconds(250));
    clearing.join();
    EXPECT_EQ(cleared.load(), 0);
    EXPECT_EQ(PRM_File_ClearLock(holder), -1);  // the copy holds it now, not the holder
    PRM_Trace_ClearError();
    EXPECT_EQ(PRM_File_ClearLock(copy), 0);
    PRM_File_Close(copy);
    PRM_File_Close(holder);
}

// A child made by fork shares its parent's open files: its clear or close
// of an inherited descriptor leaves the parent's lock alone, and it locks
// against its parent through a descriptor it opened itself.
TEST_F(lock_test, AForkedChildLeavesItsParentsLockAndLocksThroughItsOwnOpen) {
    VELMAR_REQUIRE(fork);
    put_file(path, "0123456789");
    int held = open_shared();
    ASSERT_EQ(PRM_File_SetWriteLock(held), 0);
    auto forked = child::forked([&] {
        int own = PRM_OpenFile(path.c_str());
        int failures = 0;
        if (PRM_File_SetWriteLockNB(own) != -1) failures |= 1;
        if (PRM_File_ClearLock(held) != -1) failures |= 2;
        PRM_File_Close(held);
        if (PRM_File_SetWriteLockNB(own) != -1) failures |= 4;
        PRM_File_Close(own);
        return failures;
    });
    ASSERT_TRUE(forked->started());
    EXPECT_EQ(forked->wait(), 0);
    int other = open_shared();
    EXPECT_EQ(PRM_File_SetWriteLockNB(other), -1);
    PRM_Trace_ClearError();
    EXPECT_EQ(PRM_File_ClearLock(held), 0);
    EXPECT_EQ(PRM_File_SetWriteLockNB(other), 0);
    EXPECT_EQ(PRM_File_ClearLock(other), 0);
    PRM_File_Close(other);
    PRM_File_Close(held);
}

// A holder closed with the caller's own close took its lock with it; the
// table's entry for the closed number keeps no other descriptor out.  A
// number opened again on the same file gets the holder's handle value too
// on Windows, where the system is asked whether that handle holds the
// lock: it does not, so another descriptor and a draw are granted at once,
// and its clear finds nothing locked.  flock cannot tell a reopened number
// from the holder: on Linux it counts as holding until its clear (0).
TEST_F(lock_test, AHolderClosedWithThePlainCloseKeepsNoOtherDescriptorOut) {
    put_file(path, std::string("\x05\0\0\0", 4));
    int fd = open_shared();
    int later = open_shared();
    ASSERT_EQ(PRM_File_SetWriteLock(fd), 0);
    close_fd(fd);
    EXPECT_EQ(PRM_File_SetWriteLockNB(later), 0) << fetch_text();
    EXPECT_EQ(PRM_File_ClearLock(later), 0);

    fd = open_shared();
    const unsigned long long holders_handle = handle_value(fd);
    ASSERT_EQ(PRM_File_SetWriteLock(fd), 0);
    close_fd(fd);
    int reused = open_shared();
    ASSERT_EQ(reused, fd);
    ASSERT_EQ(handle_value(reused), holders_handle);
    if (missing(capability::byte_range_locks) == nullptr) {
        EXPECT_EQ(PRM_File_SetWriteLockNB(later), 0) << fetch_text();
        EXPECT_EQ(PRM_File_ClearLock(later), 0);
        PRM_BIN drawn{};
        EXPECT_EQ(PRM_GetNewBinNum(path.c_str(), 4, &drawn), 0) << fetch_text();
        EXPECT_EQ(bin_bytes(drawn), std::string("\x05\0\0\0", 4));
        PRM_BIN_Reset(&drawn);
        EXPECT_EQ(PRM_File_ClearLock(reused), -1);
        expect_lock_refused("PRM_File_ClearLock", lock_error(lock_failure::nothing_locked));
    } else {
        EXPECT_EQ(PRM_File_SetWriteLockNB(later), -1);
        PRM_Trace_ClearError();
        EXPECT_EQ(PRM_File_ClearLock(reused), 0);
    }
    // Either way the number holds nothing now, and locks like any other.
    EXPECT_EQ(PRM_File_SetWriteLockNB(later), 0) << fetch_text();
    EXPECT_EQ(PRM_File_SetWriteLockNB(reused), -1);
    PRM_Trace_ClearError();
    EXPECT_EQ(PRM_File_ClearLock(later), 0);
    EXPECT_EQ(PRM_File_SetWriteLockNB(reused), 0) << fetch_text();
    EXPECT_EQ(PRM_File_ClearLock(reused), 0);
    PRM_File_Close(reused);
    PRM_File_Close(later);
}

namespace {

constexpr unsigned long long far_byte = 1ULL << 62;

}  // namespace

// The lock's bytes as another handle sees them: the file's bytes from 0 and
// the far byte and the holder's mark after it, nothing past the end beside
// them.
TEST_F(lock_test, TheLockCoversTheFilesBytesAndTwoFarBytesOnly) {
    VELMAR_REQUIRE(byte_range_locks);
    struct probe {
        unsigned long long offset;
        bool free_while_held;
    };
    struct row {
        const char *contents;
        std::vector<probe> probes;
    };
    const row rows[] = {
        {"01234567",
         {{0, false},
          {7, false},
          {8, true},
          {1ULL << 40, true},
          {far_byte - 1, true},
          {far_byte, false},
          {far_byte + 1, false},
          {far_byte + 2, true}}},
        {"", {{0, true}, {1, true}, {far_byte, false}, {far_byte + 1, false}, {far_byte + 2, true}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string("\"") + r.contents + "\"");
        put_file(path, r.contents);
        int fd = open_shared();
        ASSERT_EQ(PRM_File_SetWriteLockNB(fd), 0);
        for (const probe &p : r.probes)
            EXPECT_EQ(other_handle_locks_byte(path, p.offset), p.free_while_held) << "byte " << p.offset;
        ASSERT_EQ(PRM_File_ClearLock(fd), 0);
        for (const probe &p : r.probes)
            EXPECT_TRUE(other_handle_locks_byte(path, p.offset)) << "byte " << p.offset;
        PRM_File_Close(fd);
    }
}

// A holder that grew the file and locks again keeps the bytes it took
// first; the clear over the new size, or the close after a clear that
// failed, releases every byte taken.
TEST_F(lock_test, AClearOrCloseReleasesEveryByteTakenAfterTheFileGrew) {
    VELMAR_REQUIRE(byte_range_locks);
    const auto grow = [](int fd) {
        seek_to(fd, 8);
        return PRM_File_Write(fd, reinterpret_cast<const unsigned char *>("89ab"), 4);
    };
    for (bool lock_again : {true, false}) {
        SCOPED_TRACE(lock_again ? "locked again, then cleared" : "clear refused, then closed");
        put_file(path, "01234567");
        int fd = open_shared();
        ASSERT_EQ(PRM_File_SetWriteLockNB(fd), 0);
        ASSERT_EQ(grow(fd), 0);
        if (lock_again) {
            EXPECT_EQ(PRM_File_SetWriteLockNB(fd), 0);
            EXPECT_TRUE(other_handle_locks_byte(path, 9));  // the first range stays the range held
            EXPECT_FALSE(other_handle_locks_byte(path, 7));
            EXPECT_EQ(PRM_File_ClearLock(fd), 0) << fetch_text();
        } else {
            EXPECT_EQ(PRM_File_ClearLock(fd), -1);
            expect_lock_refused("PRM_File_ClearLock", lock_error(lock_failure::nothing_locked));
            EXPECT_FALSE(other_handle_locks_byte(path, far_byte));
        }
        PRM_File_Close(fd);
        for (unsigned long long offset : {0ULL, 7ULL, far_byte})
            EXPECT_TRUE(other_handle_locks_byte(path, offset)) << "byte " << offset;
    }
}

// A number closed with the caller's own close and opened again on the same
// file is a new open: while another process holds the lock, it is refused
// like any other descriptor, by the lock and by a draw that gets the same
// number.
TEST_F(lock_test, ANumberReopenedAfterTheCallersOwnCloseIsRefusedWhileAnotherProcessHolds) {
    put_file(path, std::string("\x05\0\0\0", 4));
    // Not inherited by the holder: its lock must go with the close.
    auto open_own = [&] { return PRM_File_Open(path.c_str(), read_write | PRM_O_NOINHERIT); };
    {
        int fd = open_own();
        ASSERT_EQ(PRM_File_SetWriteLock(fd), 0);
        child holder = lock_holder(path, milliseconds(400));  // waits for fd's lock
        close_fd(fd);                                         // the caller's own close: the lock goes with it
        ASSERT_EQ(holder.read_line(), "locked");
        int reopened = open_own();
        ASSERT_EQ(reopened, fd);
        EXPECT_EQ(PRM_File_SetWriteLockNB(reopened), -1);
        expect_lock_refused("PRM_File_SetWriteLockNB", lock_error(lock_failure::refused));
        auto start = steady_clock::now();
        EXPECT_EQ(PRM_File_SetWriteLock(reopened), 0) << fetch_text();
        EXPECT_GT(steady_clock::now() - start, milliseconds(150));  // not granted before the clear
        EXPECT_EQ(holder.read_line(), "cleared");
        EXPECT_EQ(PRM_File_ClearLock(reopened), 0);
        close_fd(reopened);
    }

    // The draw's own descriptor gets the number that held the lock.
    int fd = open_own();
    ASSERT_EQ(PRM_File_SetWriteLock(fd), 0);
    child holder = lock_holder(path, milliseconds(400));
    close_fd(fd);
    ASSERT_EQ(holder.read_line(), "locked");
    PRM_BIN drawn{};
    auto start = steady_clock::now();
    ASSERT_EQ(PRM_GetNewBinNum(path.c_str(), 4, &drawn), 0) << fetch_text();
    EXPECT_GT(steady_clock::now() - start, milliseconds(150));
    EXPECT_EQ(holder.read_line(), "cleared");
    EXPECT_EQ(bin_bytes(drawn), std::string("\x05\0\0\0", 4));
    EXPECT_EQ(file_bytes(path), std::string("\x06\0\0\0", 4));
    PRM_BIN_Reset(&drawn);
}

namespace {

// The descriptor a signal handler duplicates and closes again, over and
// over: a descriptor that holds no lock.
std::atomic<int> closed_in_handler{-1};
std::atomic<long> handler_closes{0};

// One lock of fd, a refused lock of other (the same file) and a clear.
bool lock_round(int fd, int other) {
    return PRM_File_SetWriteLockNB(fd) == 0 && PRM_File_SetWriteLockNB(other) == -1 &&
           PRM_File_ClearLock(fd) == 0;
}

// Runs work, which tells "rounds closes" and ends with 0, in a forked
// child, so that a hang is seen as a child that does not end in time.
void expect_storm_weathered(const std::function<int()> &work, long fewest_closes) {
    auto worker = child::forked(work);
    ASSERT_TRUE(worker->started());
    std::string counts = worker->read_line(std::chrono::seconds(15));
    EXPECT_EQ(worker->wait(std::chrono::seconds(5)), 0) << "the lock loop hung or failed: " << counts;
    long rounds = 0, closes = 0;
    std::istringstream(counts) >> rounds >> closes;
    EXPECT_GT(rounds, 100);
    EXPECT_GT(closes, fewest_closes);
}

void close_a_copy() {
    const int base = closed_in_handler.load();
    if (base < 0) return;
    const int copy = duplicate_at_or_above(base, 0);
    PRM_File_Close(copy);
    ++handler_closes;
}

}  // namespace

// A close of a descriptor that holds no lock takes no lock of the library:
// a signal handler may make it while the thread it interrupted is inside a
// lock or a clear.
TEST_F(lock_test, ASignalHandlerClosesDescriptorsThatHoldNothingDuringLocksAndClears) {
    VELMAR_REQUIRE(signals);
    VELMAR_REQUIRE(fork);
    put_file(path, "0123456789");
    std::string spare = dir.file("spare");
    put_file(spare, "spare");
    expect_storm_weathered(
        [&] {
            int fd = PRM_OpenFile(path.c_str());
            int other = PRM_OpenFile(path.c_str());
            closed_in_handler = PRM_OpenFile(spare.c_str());
            if (fd < 0 || other < 0 || closed_in_handler < 0) return 1;
            long rounds = 0;
            {
                signal_storm storm(close_a_copy, 50);
                const auto end = steady_clock::now() + std::chrono::seconds(3);
                while (steady_clock::now() < end) {
                    if (!lock_round(fd, other)) return 2;
                    PRM_Trace_ClearError();
                    ++rounds;
                }
            }
            tell_parent(std::to_string(rounds) + " " + std::to_string(handler_closes.load()));
            return 0;
        },
        100);
}

namespace {

// A number that last belonged to a holder closed with the caller's own
// close, now a descriptor that holds nothing: the handler closes it, once.
std::atomic<int> reused_number{-1};
std::atomic<long> reused_closes{0};

void close_the_reused_number() {
    const int fd = reused_number.exchange(-1);
    if (fd < 0) return;
    PRM_File_Close(fd);
    ++reused_closes;
}

}  // namespace

// The same for a number whose entry still says "held": its holder was
// closed with close(), and the number opened again, on another file or on
// the holder's own.  The handler's close decides that it holds nothing
// without the table's mutex, which the thread it interrupted may hold.
TEST_F(lock_test, ASignalHandlerClosesTheReusedNumberOfAClosedHolderDuringLocksAndClears) {
    VELMAR_REQUIRE(signals);
    VELMAR_REQUIRE(fork);
    put_file(path, "0123456789");
    const std::string spare = dir.file("spare"), third = dir.file("third");
    put_file(spare, "spare");
    put_file(third, "third");
    expect_storm_weathered(
        [&] {
            int fd = PRM_OpenFile(path.c_str());
            int other = PRM_OpenFile(path.c_str());
            if (fd < 0 || other < 0) return 1;
            long rounds = 0;
            {
                signal_storm storm(close_the_reused_number, 50);
                const auto end = steady_clock::now() + std::chrono::seconds(3);
                while (steady_clock::now() < end) {
                    const int holder = PRM_OpenFile(spare.c_str());
                    if (holder < 0 || PRM_File_SetWriteLockNB(holder) != 0) return 2;
                    close_fd(holder);
                    const int reused = PRM_OpenFile((rounds % 2 == 0 ? spare : third).c_str());
                    if (reused != holder) return 3;
                    reused_number = reused;
                    for (int i = 0; i < 20; ++i)
                        if (!lock_round(fd, other)) return 4;
                    PRM_File_Close(reused_number.exchange(-1));
                    PRM_Trace_ClearError();
                    ++rounds;
                }
            }
            tell_parent(std::to_string(rounds) + " " + std::to_string(reused_closes.load()));
            return 0;
        },
        10);
}

namespace {
std::atomic<int> closed_before_fork{-1};
void close_before_fork() {
    const int fd = closed_before_fork.exchange(-1);
    if (fd >= 0) PRM_File_Close(fd);
}

// A fresh process (the library not used yet) whose own prepare handler,
// registered before its first lock, closes a locked descriptor; it forks,
// and says whether the fork returned and the lock ended with the close.
const child_body fork_closer_body("fork-closer", [](const child_args &args) {
    on_fork_prepare(close_before_fork);
    int fd = PRM_OpenFile(args.at(0).c_str());
    if (fd < 0 || PRM_File_SetWriteLock(fd) != 0) return 1;
    closed_before_fork = fd;
    auto grandchild = child::forked([] { return 0; });
    if (!grandchild->started() || grandchild->wait(std::chrono::seconds(5)) != 0) return 2;
    int other = PRM_OpenFile(args.at(0).c_str());
    tell_parent(closed_before_fork == -1 && PRM_File_SetWriteLockNB(other) == 0 ? "forked" : "lock stayed");
    return 0;
});

}  // namespace

// An application's prepare handler runs before the library's, however
// early it was registered: it may still close a descriptor that holds a
// lock.
TEST_F(lock_test, AnApplicationsForkHandlerMayCloseALockedDescriptor) {
    VELMAR_REQUIRE(fork);
    put_file(path, "0123456789");
    child worker(fork_closer_body, {path});
    ASSERT_TRUE(worker.started());
    EXPECT_EQ(worker.read_line(std::chrono::seconds(10)), "forked");
    EXPECT_EQ(worker.wait(std::chrono::seconds(5)), 0);
}
