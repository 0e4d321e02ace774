// The heap wrappers.
#include <gtest/gtest.h>

#include <cstring>

#include "velmar_io.h"

TEST(Memory, CallocRefusesZeroAndZeroFills) {
    EXPECT_EQ(PRM_calloc(0, 16), nullptr);
    EXPECT_EQ(PRM_calloc(16, 0), nullptr);
    auto *p = static_cast<unsigned char *>(PRM_calloc(5, 1));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p[i], 0);
    PRM_free(p);
}

TEST(Memory, BlocksGrowAndAreReleasedByEitherFree) {
    auto *p = static_cast<char *>(PRM_malloc(4));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "abc", 4);
    p = static_cast<char *>(PRM_realloc(p, 4096));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "abc");
    PRM_SafeFree(p);
    void *q = PRM_calloc(3, 3);
    q = PRM_realloc(q, 100);
    PRM_free(q);
    PRM_free(nullptr);
    PRM_SafeFree(nullptr);
}
