// Every function that takes a path, given none: it fails as an open that
// the system refused with EINVAL fails, on every platform and runtime (the
// Universal CRT's _open would otherwise reach the invalid-parameter
// handler, whose default ends the process).
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "trace.h"
#include "velmar_io.h"

using namespace velmar_test;

namespace {

struct null_path_case {
    const char *name;
    std::function<int()> call;
    int answer;              // what the function returns
    const char *own_record;  // the function's own record after "open"
};

}  // namespace

TEST(NullPath, FailsAsARefusedOpenWithEinval) {
    trace_scope trace;
    unsigned int words[1] = {1};
    const null_path_case cases[] = {
        {"PRM_File_Create", [] { return PRM_File_Create(nullptr); }, -1, "PRM_File_Create"},
        {"PRM_File_Open", [] { return PRM_File_Open(nullptr, PRM_O_RDONLY); }, -1, "PRM_File_Open"},
        {"PRM_CreateFile", [] { return PRM_CreateFile(nullptr); }, -1, "PRM_File_Create"},
        {"PRM_OpenFile", [] { return PRM_OpenFile(nullptr); }, -1, "PRM_File_Open"},
        {"PRM_OpenFileAppend", [] { return PRM_OpenFileAppend(nullptr); }, -1, "PRM_File_Open"},
        {"PRM_GetNewBinNum",
         [] {
             PRM_BIN out{};
             return PRM_GetNewBinNum(nullptr, 8, &out);
         },
         PRM_ERR_SERIAL_OPEN, "PRM_File_Open"},
        {"PRM_SetBinNumber", [&] { return PRM_SetBinNumber(nullptr, words, 1); }, PRM_ERR_SET_FILE_OPEN,
         "PRM_File_Open"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(), c.answer) << c.name;
        auto briefs = fetch_briefs();
        ASSERT_GE(briefs.size(), 2u) << c.name;
        EXPECT_EQ(briefs[0].func, "open") << c.name;
        EXPECT_EQ(briefs[0].code, EINVAL) << c.name;
        EXPECT_EQ(briefs[1].func, c.own_record) << c.name;
    }
}

// The whole-file forms check their arguments first: no path is 8001.
TEST(NullPath, WholeFileFormsRefuseItAsAnArgument) {
    trace_scope trace;
    PRM_BIN bin{};
    EXPECT_EQ(PRM_File_ReadBin(&bin, nullptr), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_File_WriteBin(nullptr, &bin), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_ReadBin(nullptr, &bin), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_WriteBin(nullptr, &bin), PRM_ERR_INVALID_INPUT);
    EXPECT_TRUE(fetch_briefs().empty());
}
