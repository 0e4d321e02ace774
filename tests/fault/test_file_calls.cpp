// Files, locks and the counter file when system calls fail or fall short.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "fault.h"
#include "fds.h"
#include "files.h"
#include "platform.h"
#include "temp_dir.h"
#include "trace.h"

using namespace velmar_test;

namespace {

struct file_call_test : ::testing::Test {
    trace_scope trace;
    fault_scope faults;
    temp_dir dir;
    std::string path = dir.file("serial");
    std::set<int> fds_before = open_fds();

    void TearDown() override { EXPECT_EQ(open_fds(), fds_before); }
};

const std::string five = std::string("\x05\0\0\0", 4);

// A process that holds the lock of the file args[0] for args[1] ms.
const child_body lock_holder("fault-lock-holder", [](const child_args &args) {
    int fd = PRM_OpenFile(args.at(0).c_str());
    if (fd < 0 || PRM_File_SetWriteLockNB(fd) != 0) return 1;
    tell_parent("locked");
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(args.at(1))));
    const int cleared = PRM_File_ClearLock(fd);
    PRM_File_Close(fd);
    return cleared == 0 ? 0 : 1;
});
const std::string six = std::string("\x06\0\0\0", 4);

}  // namespace

// Each step of a draw made to fail in turn: the code, the records left (the
// file family's, whose open and lock the draw makes), and what the file
// holds afterwards.  The set is lock request 1, the clear request 2.  The
// draw's descriptor is fresh, so its lock and clear make no seek; a
// positioned write makes none either, or, where the system has none, a seek
// to find the position and one to the offset: a failure of either fails
// the write.
TEST_F(file_call_test, DrawReportsTheStepThatFailed) {
    const bool write_seeks = missing(capability::positioned_write) != nullptr;
    const int after_seek = write_seeks ? PRM_ERR_BIN_NUMBER_WRITE : 0;
    struct row {
        call which;
        long at;
        int result;
        std::vector<std::string> records;
        std::string file_after;
    };
    const row rows[] = {
        {call::open, 1, PRM_ERR_SERIAL_OPEN, {"open", "PRM_File_Open"}, five},
        {call::fstat, 1, PRM_ERR_SERIAL_READ_LOCK, {"_fstat", "PRM_File_SetWriteLock"}, five},
        {call::lock, 1, PRM_ERR_SERIAL_READ_LOCK, {"_locking", "PRM_File_SetWriteLock"}, five},
        {call::read, 1, PRM_ERR_SERIAL_READ, {}, five},
        {call::lseek, 1, after_seek, {}, write_seeks ? five : six},
        {call::lseek, 2, after_seek, {}, write_seeks ? five : six},
        {call::write, 1, PRM_ERR_BIN_NUMBER_WRITE, {}, five},
        {call::lock, 2, PRM_ERR_FILE_LOCK_CLEAR, {"_locking", "PRM_File_ClearLock"}, six},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << call_names[static_cast<int>(r.which)] << " #" << r.at);
        put_file(path, five);
        prm_fault_reset();
        prm_fault_call_fail_at(r.which, r.at, EIO, 0);
        PRM_BIN out{};
        EXPECT_EQ(PRM_GetNewBinNum(path.c_str(), 4, &out), r.result);
        PRM_BIN_Reset(&out);
        std::vector<std::string> funcs;
        for (const record &rec : fetch_records()) {
            funcs.push_back(rec.function);
            EXPECT_EQ(rec.file, "suite_io_file");  // the file and lock functions' records
            if (rec.function[0] != 'P') {
                EXPECT_EQ(rec.code, EIO);
            }
        }
        EXPECT_EQ(funcs, r.records);
        EXPECT_EQ(file_bytes(path), r.file_after);
    }
}

// The records: a failed lock or clear leaves the file family's two, a
// failed write (or a seek of it) none.
TEST_F(file_call_test, SetReportsAFailedLockAClearAndAWrite) {
    const unsigned int words[] = {6};
    const bool write_seeks = missing(capability::positioned_write) != nullptr;
    struct row {
        call which;
        long at;
        int result;
        std::string file_after;
        size_t records;
    };
    const row rows[] = {
        {call::lock, 1, PRM_ERR_SET_FILE_LOCK, five, 2},
        {call::lock, 2, PRM_ERR_SET_FILE_LOCK_CLEAR, six, 2},
        {call::write, 1, PRM_ERR_BIN_NUMBER_SET, five, 0},
        {call::lseek, 1, write_seeks ? PRM_ERR_BIN_NUMBER_SET : 0, write_seeks ? five : six, 0},
        {call::lseek, 2, write_seeks ? PRM_ERR_BIN_NUMBER_SET : 0, write_seeks ? five : six, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << call_names[static_cast<int>(r.which)] << " #" << r.at);
        put_file(path, five);
        prm_fault_reset();
        prm_fault_call_fail_at(r.which, r.at, EIO, 0);
        EXPECT_EQ(PRM_SetBinNumber(path.c_str(), words, 1), r.result);
        EXPECT_EQ(file_bytes(path), r.file_after);
        EXPECT_EQ(fetch_records().size(), r.records);
    }
}

// A write that stores fewer bytes than the number is a failure, not success.
// A write the system stores only in part (here: two bytes, then no room
// left) leaves the counter short, and that is a failure.
TEST_F(file_call_test, ShortWritesOfTheCounterAreFailures) {
    put_file(path, five);
    prm_fault_io_limit(2);
    prm_fault_call_fail_at(call::write, 2, ENOSPC, 0);
    PRM_BIN out{};
    EXPECT_EQ(PRM_GetNewBinNum(path.c_str(), 4, &out), PRM_ERR_BIN_NUMBER_WRITE);
    PRM_BIN_Reset(&out);
    const unsigned int words[] = {9};
    prm_fault_call_fail_at(call::write, 2, ENOSPC, 0);
    EXPECT_EQ(PRM_SetBinNumber(path.c_str(), words, 1), PRM_ERR_BIN_NUMBER_SET);
    EXPECT_TRUE(fetch_records().empty());
}

// The system may move fewer bytes per call than asked; a regular file is
// still read and written whole, and only a call that fails part way is a
// failure.
TEST_F(file_call_test, ReadsAndWritesOfFilesCompleteInPiecesOrFailPartWay) {
    put_file(path, "abcdef");
    prm_fault_io_limit(2);
    PRM_BIN bin{};
    EXPECT_EQ(PRM_File_ReadBin(&bin, path.c_str()), 0);
    EXPECT_EQ(bin_bytes(bin), "abcdef");
    PRM_BIN_Reset(&bin);

    PRM_BIN fresh{3, reinterpret_cast<unsigned char *>(const_cast<char *>("xyz"))};
    EXPECT_EQ(PRM_File_WriteBin(path.c_str(), &fresh), 0);
    EXPECT_TRUE(fetch_records().empty());

    prm_fault_call_fail_at(call::read, 2, EIO, 0);
    EXPECT_EQ(PRM_File_ReadBin(&bin, path.c_str()), PRM_ERR_GENERIC);
    EXPECT_EQ(bin.length, 3);  // the buffer stays, partly read, for the caller to release
    EXPECT_EQ(bin_bytes(bin), std::string("xy\0", 3));
    PRM_BIN_Reset(&bin);
    std::vector<std::string> funcs;
    for (const record &rec : fetch_records()) funcs.push_back(rec.function);
    EXPECT_EQ(funcs, (std::vector<std::string>{"read", "PRM_File_Read", "PRM_File_ReadBin"}));

    prm_fault_call_fail_at(call::write, 2, ENOSPC, 0);
    EXPECT_EQ(PRM_File_WriteBin(path.c_str(), &fresh), PRM_ERR_GENERIC);
    funcs.clear();
    for (const record &rec : fetch_records()) funcs.push_back(rec.function);
    EXPECT_EQ(funcs, (std::vector<std::string>{"write", "PRM_File_Write", "PRM_File_WriteBin"}));
}

// The blocking lock sleeps between its tries while another process holds
// the file: after a few quick ones it asks the system about once a
// millisecond at most, never in a tight loop.
TEST_F(file_call_test, AWaitingLockSleepsBetweenItsTries) {
    put_file(path, five);
    child holder(lock_holder, {path, "500"});
    ASSERT_EQ(holder.read_line(), "locked");
    int fd = PRM_OpenFile(path.c_str());
    ASSERT_GE(fd, 0);
    prm_fault_reset();
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(PRM_File_SetWriteLock(fd), 0);
    const long waited_ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
            .count());
    const long tries = prm_fault_call_count(call::lock);
    EXPECT_GE(waited_ms, 100) << "the lock was granted before the holder let go";
    EXPECT_LE(tries, 20 + 2 * waited_ms) << tries << " tries in " << waited_ms << " ms";
    EXPECT_EQ(PRM_File_ClearLock(fd), 0);
    PRM_File_Close(fd);
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_TRUE(fetch_records().empty());
}

TEST_F(file_call_test, AnInterruptedLockRequestIsMadeAgain) {
    put_file(path, five);
    int fd = PRM_OpenFile(path.c_str());
    ASSERT_GE(fd, 0);
    prm_fault_call_fail_at(call::lock, 1, EINTR, 0);
    EXPECT_EQ(PRM_File_SetWriteLockNB(fd), 0);
    EXPECT_EQ(prm_fault_call_count(call::lock), 2);
    EXPECT_EQ(PRM_File_ClearLock(fd), 0);
    PRM_File_Close(fd);
    EXPECT_TRUE(fetch_records().empty());
}

// The check of a lock's recorded holder runs outside the lock table's
// mutex: while one such check hangs (as on a file system that stopped
// answering), locks, clears and closes of other files go on.
TEST_F(file_call_test, ALockOfAnotherFileGoesOnWhileAHolderCheckHangs) {
    std::string stuck_path = dir.file("stuck");
    std::string free_path = dir.file("free");
    put_file(stuck_path, "abc");
    put_file(free_path, "xyz");
    int holder = PRM_OpenFile(stuck_path.c_str());
    int asker = PRM_OpenFile(stuck_path.c_str());
    int other = PRM_OpenFile(free_path.c_str());
    ASSERT_EQ(PRM_File_SetWriteLock(holder), 0);

    prm_fault_hold_holder_checks(1);
    std::atomic<int> asked{0};
    std::thread waiting([&] { asked = PRM_File_SetWriteLockNB(asker) == -1 ? 1 : 2; });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (prm_fault_holder_checks_held() == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(prm_fault_holder_checks_held(), 1);

    std::atomic<bool> done{false};
    std::thread meanwhile([&] {
        done = PRM_File_SetWriteLockNB(other) == 0 && PRM_File_ClearLock(other) == 0 &&
               PRM_File_SetWriteLock(other) == 0;
        PRM_File_Close(other);
    });
    while (!done && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(done) << "the other file's lock waited for the hanging check";
    EXPECT_EQ(asked, 0);  // still in its check
    prm_fault_hold_holder_checks(0);
    waiting.join();
    meanwhile.join();
    EXPECT_EQ(asked, 1);  // the holder was still there: refused
    PRM_Trace_ClearError();
    PRM_File_Close(asker);
    PRM_File_Close(holder);
}

// A close never waits for the lock table's mutex, whatever the number it
// closes held before: here one thread's lock is held inside the mutex,
// while the other closes a descriptor holding nothing whose number last
// belonged to a holder closed with the caller's own close (its entry still
// reads "held"), and a holder.  Both closes end while the lock is still
// held inside the mutex, as they must in a signal handler that interrupted
// that lock.
TEST_F(file_call_test, AClosePassesALockHeldInsideTheTablesMutex) {
    std::string other_path = dir.file("other");
    put_file(path, five);
    put_file(other_path, "other");
    const int inside = PRM_OpenFile(other_path.c_str());
    const int holder = PRM_OpenFile(path.c_str());
    ASSERT_EQ(PRM_File_SetWriteLockNB(holder), 0);
    close_fd(holder);
    const int reused = PRM_OpenFile(path.c_str());  // the closed holder's number, holding nothing
    ASSERT_EQ(reused, holder);
    const int locked = PRM_OpenFile(other_path.c_str());
    ASSERT_EQ(PRM_File_SetWriteLockNB(locked), 0);

    prm_fault_pause_at(3);
    std::thread waiting([&] {
        // Let go after the holder's close, which ended the holder's lock.
        EXPECT_EQ(PRM_File_SetWriteLockNB(inside), 0);
    });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (prm_fault_calls_paused() == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(prm_fault_calls_paused(), 1);
    PRM_File_Close(reused);
    PRM_File_Close(locked);
    EXPECT_EQ(prm_fault_calls_paused(), 1) << "a close waited for the mutex";
    prm_fault_pause_at(0);
    waiting.join();
    PRM_File_Close(inside);
    EXPECT_TRUE(fetch_records().empty());
}
