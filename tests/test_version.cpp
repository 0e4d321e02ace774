// The version text and the version check.
#include <gtest/gtest.h>

#include "velmar_io.h"

TEST(Version, TextIsFixedAndSharedByBothNames) {
    EXPECT_STREQ(PRM_IO_GetVersion(), "2.0.0.0");
    EXPECT_EQ(PRM_GetVersionIO(), PRM_IO_GetVersion());
}

TEST(Version, CheckComparesWeighedFields) {
    struct {
        const char *required;
        int result;
    } cases[] = {
        {"2.0.0.0", 0},   {"1.9.9.9", 0},    {"0.0.0.0", 0},   {"2.0.0.1", -1},
        {"2.1.0.0", -1},  {"10.0.0.0", -1},  {"1.100.0.0", 0}, {"1.100.0.1", -1},
        {"-1.0.0.0", 0},  {nullptr, 0},      {"2", 0},         {"2.0.1", -1},
        {"", 0},          {"abc", 0},        {"3.x", -1},      {" 2.0.0.0", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PRM_IO_CheckVersion(c.required), c.result) << (c.required ? c.required : "(null)");
}
