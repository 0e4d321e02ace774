// Printing and writing the calling thread's trace records.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "files.h"
#include "temp_dir.h"
#include "trace.h"

using namespace velmar_test;

namespace {

struct trace_output_test : ::testing::Test {
    trace_scope trace;

    // Two records; returns the joined text they read back as.
    std::string put_two() {
        PRM_Trace_PutError("first", 1, "one", "dir/source_a", 10);
        PRM_Trace_PutError("second", 8030, "file eof", "source_b", 20);
        char *joined = nullptr;
        PRM_Trace_GetError(&joined);
        std::string text = joined ? joined : "";
        PRM_free(joined);
        PRM_Trace_PutError("first", 1, "one", "dir/source_a", 10);
        PRM_Trace_PutError("second", 8030, "file eof", "source_b", 20);
        return text;
    }
};

}  // namespace

TEST_F(trace_output_test, PrintWritesTheRecordsToStandardOutputOnce) {
    std::string expected = put_two();
    ASSERT_NE(expected.find("second:8030:file eof:source_b:20\n"), std::string::npos);
    testing::internal::CaptureStdout();
    PRM_Trace_PrintError();
    PRM_Trace_PrintError();  // the slot is empty now: prints nothing
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    EXPECT_TRUE(fetch_records().empty());
}

TEST_F(trace_output_test, WriteSendsTheRecordsToTheDescriptorOnce) {
    temp_dir dir;
    std::string path = dir.file("trace");
    int fd = PRM_File_Create(path.c_str());
    ASSERT_GE(fd, 0);
    std::string expected = put_two();
    PRM_Trace_WriteError(fd);
    PRM_Trace_WriteError(fd);
    PRM_File_Close(fd);
    EXPECT_EQ(file_bytes(path), expected);
    EXPECT_TRUE(fetch_records().empty());
}

// The records are fetched, the write fails, and its own records are what
// the slot holds afterwards.
TEST_F(trace_output_test, WriteToABadDescriptorLeavesTheWriteRecords) {
    put_two();
    PRM_Trace_WriteError(-1);
    auto records = fetch_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].function, "write");
    EXPECT_EQ(records[0].code, EBADF);
    EXPECT_EQ(records[1].function, "PRM_File_Write");
    EXPECT_EQ(records[1].code, -1);
}
