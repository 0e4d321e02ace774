// Whole-file reads, locks and the counter file when the heap runs out.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fault.h"
#include "fds.h"
#include "files.h"
#include "temp_dir.h"
#include "trace.h"

using namespace velmar_test;

namespace {

struct file_alloc_test : ::testing::Test {
    trace_scope trace;
    fault_scope faults;
    temp_dir dir;
    std::string path = dir.file("data");
    std::set<int> fds_before = open_fds();

    void TearDown() override { EXPECT_EQ(open_fds(), fds_before); }
};

const std::string five = std::string("\x05\0\0\0", 4);

}  // namespace

// Empty, not a length without data.
TEST_F(file_alloc_test, ReadBinLeavesTheBufferEmpty) {
    put_file(path, "abc");
    PRM_BIN bin{};
    prm_fault_alloc_fail_at(1, 0);
    EXPECT_EQ(PRM_File_ReadBin(&bin, path.c_str()), PRM_ERR_MALLOC_FAILED);
    EXPECT_EQ(bin.length, 0);
    EXPECT_EQ(bin.data, nullptr);
    EXPECT_EQ(fetch_briefs(), (std::vector<brief>{{"PRM_File_ReadBin", 8003, "malloc failed"}}));
}

TEST_F(file_alloc_test, ReadBinFromFdAnswersWithoutARecord) {
    put_file(path, "abc");
    int fd = PRM_File_Open(path.c_str(), PRM_O_RDONLY);
    ASSERT_GE(fd, 0);
    PRM_BIN bin{};
    prm_fault_alloc_fail_at(1, 0);
    EXPECT_EQ(PRM_ReadBinFromFd(fd, &bin, 3), PRM_ERR_MALLOC_FAILED);
    EXPECT_EQ(bin.data, nullptr);
    EXPECT_TRUE(fetch_records().empty());
    PRM_File_Close(fd);
}

// Allocation 1 is the number handed out, 2 its successor.  Either way the
// file keeps its value and the lock is cleared (no record) and closed.
TEST_F(file_alloc_test, DrawAnswersMallocFailedAndKeepsTheFile) {
    for (long failing : {1, 2}) {
        SCOPED_TRACE(failing);
        put_file(path, five);
        PRM_BIN out{};
        prm_fault_alloc_fail_at(failing, 0);
        EXPECT_EQ(PRM_GetNewBinNum(path.c_str(), 4, &out), PRM_ERR_MALLOC_FAILED);
        EXPECT_EQ(bin_bytes(out), failing == 1 ? "" : five);
        PRM_BIN_Reset(&out);
        EXPECT_EQ(file_bytes(path), five);
        EXPECT_TRUE(fetch_records().empty());
    }
}

TEST_F(file_alloc_test, SetAnswersMallocFailedAndKeepsTheFile) {
    put_file(path, five);
    const unsigned int words[] = {9};
    prm_fault_alloc_fail_at(1, 0);
    EXPECT_EQ(PRM_SetBinNumber(path.c_str(), words, 1), PRM_ERR_MALLOC_FAILED);
    EXPECT_EQ(file_bytes(path), five);
}

TEST_F(file_alloc_test, IncrementAnswersMallocFailedAndLeavesOutAlone) {
    PRM_BIN in{4, reinterpret_cast<unsigned char *>(const_cast<char *>(five.data()))};
    PRM_BIN out{};
    prm_fault_alloc_fail_at(1, 0);
    EXPECT_EQ(PRM_IncBinNumber(&in, &out), PRM_ERR_MALLOC_FAILED);
    EXPECT_EQ(out.data, nullptr);
}

// The table of what each descriptor locked grows when a descriptor number
// lies past it; a growth that finds no memory refuses the lock like any
// other refused lock, and nothing is held.  Descriptors below a few hundred
// need no growth, so the lock is asked for on a number far above them.
TEST_F(file_alloc_test, ALockThatCannotGrowTheTableIsRefusedAndHoldsNothing) {
    std::string reason;
    if (!allow_descriptors(1100, reason)) GTEST_SKIP() << reason;
    put_file(path, "abc");
    int low = PRM_File_Open(path.c_str(), PRM_O_RDONLY | PRM_O_BINARY);
    ASSERT_GE(low, 0);
    int high = duplicate_at_or_above(low, 1000);
    PRM_File_Close(low);
    ASSERT_GE(high, 1000);
    int other = PRM_File_Open(path.c_str(), PRM_O_RDWR | PRM_O_BINARY);
    ASSERT_GE(other, 0);

    prm_fault_alloc_fail_at(1, 0);
    EXPECT_EQ(PRM_File_SetReadLockNB(high), -1);
    auto records = fetch_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].function, "_locking");
    EXPECT_EQ(records[0].code, ENOMEM);
    EXPECT_EQ(records[1].function, "PRM_File_SetReadLockNB");
    EXPECT_EQ(records[1].code, -1);
    EXPECT_EQ(PRM_File_SetWriteLockNB(other), 0);  // the refused lock holds nothing
    EXPECT_EQ(PRM_File_ClearLock(other), 0);

    prm_fault_alloc_fail_at(0, 0);
    EXPECT_EQ(PRM_File_SetReadLock(high), 0);
    EXPECT_EQ(prm_fault_alloc_count(), 1);  // the table grew
    EXPECT_EQ(PRM_File_SetWriteLockNB(other), -1);
    EXPECT_EQ(PRM_File_ClearLock(high), 0);
    PRM_Trace_ClearError();
    PRM_File_Close(other);
    PRM_File_Close(high);
}
