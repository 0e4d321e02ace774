// The version text and the version check.
#include <gtest/gtest.h>

#include <cstdio>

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
        {"2.0.0.0", 0},  {"1.9.9.9", 0},   {"0.0.0.0", 0},   {"2.0.0.1", -1},
        {"2.1.0.0", -1}, {"10.0.0.0", -1}, {"1.100.0.0", 0}, {"1.100.0.1", -1},
        {"-1.0.0.0", 0}, {nullptr, 0},     {"2", 0},         {"2.0.1", -1},
        {"", 0},         {"abc", 0},       {"3.x", -1},      {" 2.0.0.0", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PRM_IO_CheckVersion(c.required), c.result) << (c.required ? c.required : "(null)");
}

TEST(Version, HeaderMacrosAreTheLibrarysVersion) {
    char joined[64];
    std::snprintf(joined, sizeof joined, "%d.%d.%d.%d", PRM_VERSION_MAJOR, PRM_VERSION_MINOR,
                  PRM_VERSION_PATCH, PRM_VERSION_BUILD);
    EXPECT_STREQ(joined, PRM_VERSION_TEXT);
    EXPECT_STREQ(PRM_VERSION_TEXT, PRM_IO_GetVersion());
    EXPECT_EQ(PRM_IO_CheckVersion(PRM_VERSION_TEXT), 0);
    static_assert(PRM_VERSION_NUMBER == PRM_VERSION_MAJOR * 1000000 + PRM_VERSION_MINOR * 10000 +
                                            PRM_VERSION_PATCH * 100 + PRM_VERSION_BUILD);

    // The build's version (the SONAME's numbers) is the header's, less the build field.
    std::snprintf(joined, sizeof joined, "%d.%d.%d", PRM_VERSION_MAJOR, PRM_VERSION_MINOR, PRM_VERSION_PATCH);
    EXPECT_STREQ(joined, VELMAR_PROJECT_VERSION);
}
