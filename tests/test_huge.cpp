// Huge numbers: big-endian two's-complement bytes in PRM_HUGE / PRM_HUGE_EX.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform.h"
#include "trace.h"

using namespace velmar_test;

namespace {

using bytes_t = std::vector<unsigned char>;

template <typename Huge>
bytes_t bytes_of(const Huge &h) {
    return h.data ? bytes_t(h.data, h.data + h.length) : bytes_t{};
}

// A record over a copy of bytes (the caller keeps the storage alive).
PRM_HUGE view(bytes_t &storage) { return {static_cast<unsigned short>(storage.size()), storage.data()}; }

}  // namespace

TEST(NumToHuge, MakesTheShortestFormAndHugeToNumReadsItBack) {
    const struct {
        unsigned int value;
        bytes_t bytes;
    } cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x00, 0x80}},
        {256, {0x01, 0x00}},
        {0x7FFFFFFF, {0x7F, 0xFF, 0xFF, 0xFF}},
        {0x80000000, {0x00, 0x80, 0x00, 0x00, 0x00}},
        {0xFFFFFFFF, {0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto &c : cases) {
        PRM_HUGE h{};
        ASSERT_EQ(PRM_NumToHuge(c.value, &h), 0);
        EXPECT_EQ(bytes_of(h), c.bytes) << c.value;
        unsigned int back = 0;
        EXPECT_EQ(PRM_HugeToNum(&h, &back), 0);
        EXPECT_EQ(back, c.value);
        PRM_free(h.data);
    }
    EXPECT_EQ(PRM_NumToHuge(1, nullptr), PRM_ERR_INVALID_INPUT);
}

TEST(HugeToNum, AppliesTheSizeAndSignRules) {
    trace_scope trace;
    const struct {
        bytes_t bytes;
        int status;
        unsigned int value;
    } cases[] = {
        {{0x00, 0x00, 0x00, 0x00, 0x01}, 0, 1},
        {{0x00, 0x80}, 0, 128},
        {{0x00, 0x00, 0x00, 0x7F}, 0, 127},
        {{}, 0, 0},
        {{0x01, 0x00, 0x00, 0x00, 0x00}, PRM_ERR_HUGE_NEGATIVE, 0},
        {{0x80}, PRM_ERR_HUGE_NEGATIVE, 0},
        {{0xFF, 0xFF, 0xFF, 0xFF}, PRM_ERR_HUGE_NEGATIVE, 0},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, PRM_ERR_HUGE_TOO_LARGE, 0},
    };
    for (auto c : cases) {
        c.bytes.push_back(0);  // never null data, even for length 0
        PRM_HUGE h{static_cast<unsigned short>(c.bytes.size() - 1), c.bytes.data()};
        unsigned int value = 0xDEADBEEF;
        EXPECT_EQ(PRM_HugeToNum(&h, &value), c.status) << h.length;
        EXPECT_EQ(value, c.status == 0 ? c.value : 0xDEADBEEF);
        std::vector<brief> expected;
        if (c.status == PRM_ERR_HUGE_NEGATIVE)
            expected.push_back({"PRM_HugeToNum", c.status, "huge is negative"});
        if (c.status == PRM_ERR_HUGE_TOO_LARGE)
            expected.push_back({"PRM_HugeToNum", c.status, "huge is too large"});
        EXPECT_EQ(fetch_briefs(), expected);
    }
    unsigned char one = 1;
    PRM_HUGE no_data{1, nullptr}, h{1, &one};
    unsigned int value = 0;
    EXPECT_EQ(PRM_HugeToNum(&no_data, &value), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_HugeToNum(nullptr, &value), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_HugeToNum(&h, nullptr), PRM_ERR_INVALID_INPUT);
    EXPECT_TRUE(fetch_records().empty());
}

TEST(StrToHuge, ReadsDecimalTextAsAtoiAndSaturates) {
    const struct {
        const char *text;
        bytes_t bytes;
    } cases[] = {
        {"255", {0x00, 0xFF}},
        {"-1", {0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"  +42xyz", {0x2A}},
        {"\t-0", {0x00}},
        {"abc", {0x00}},
        {"", {0x00}},
        {"- 5", {0x00}},
        {"2147483647", {0x7F, 0xFF, 0xFF, 0xFF}},
        {"99999999999999999999", {0x7F, 0xFF, 0xFF, 0xFF}},
        {"-2147483648", {0x00, 0x80, 0x00, 0x00, 0x00}},
        {"-99999999999999999999", {0x00, 0x80, 0x00, 0x00, 0x00}},
    };
    for (const auto &c : cases) {
        PRM_HUGE h{};
        ASSERT_EQ(PRM_StrToHuge(c.text, &h), 0) << c.text;
        EXPECT_EQ(bytes_of(h), c.bytes) << c.text;
        PRM_free(h.data);
    }
    PRM_HUGE h{};
    EXPECT_EQ(PRM_StrToHuge(nullptr, &h), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_StrToHuge("1", nullptr), PRM_ERR_INVALID_INPUT);
}

TEST(HugeHex, KeepsLeadingZerosBothWays) {
    PRM_HUGE h{};
    ASSERT_EQ(PRM_HexToHuge("0000fF", &h), 0);
    EXPECT_EQ(bytes_of(h), (bytes_t{0x00, 0x00, 0xFF}));
    EXPECT_EQ(h.data[3], 0);  // the spare byte
    char *lower = nullptr, *upper = nullptr;
    ASSERT_EQ(PRM_HugeToHex(&h, &lower), 0);
    ASSERT_EQ(PRM_HugeToHEX(&h, &upper), 0);
    EXPECT_STREQ(lower, "0000ff");
    EXPECT_STREQ(upper, "0000FF");
    PRM_free(lower);
    PRM_free(upper);
    PRM_free(h.data);

    ASSERT_EQ(PRM_HexToHuge("", &h), 0);
    EXPECT_EQ(h.length, 0);
    ASSERT_NE(h.data, nullptr);
    EXPECT_EQ(h.data[0], 0);
    ASSERT_EQ(PRM_HugeToHex(&h, &lower), 0);
    EXPECT_STREQ(lower, "");
    PRM_free(lower);
    PRM_free(h.data);
}

TEST(HugeHex, RefusesBadTextAndNullArguments) {
    trace_scope trace;
    PRM_HUGE h{7, nullptr};
    EXPECT_EQ(PRM_HexToHuge("0g", &h), PRM_ERR_INTERNAL);
    EXPECT_EQ(h.length, 7);
    ASSERT_NE(h.data, nullptr);  // the partial buffer, the caller's to release
    EXPECT_EQ(h.data[0], 0x00);
    PRM_free(h.data);
    EXPECT_EQ(fetch_briefs(),
              (std::vector<brief>{{"PRM_HexToBin", 8002, "internal"}, {"PRM_HexToHuge", 8002, "internal"}}));

    h = {7, nullptr};
    EXPECT_EQ(PRM_HexToHuge("abc", &h), PRM_ERR_INTERNAL);  // odd length
    EXPECT_EQ(h.length, 7);
    EXPECT_EQ(h.data, nullptr);
    EXPECT_EQ(fetch_briefs(),
              (std::vector<brief>{{"PRM_HexToBin", 8002, "internal"}, {"PRM_HexToHuge", 8002, "internal"}}));

    char *text = nullptr;
    PRM_HUGE no_data{2, nullptr};
    EXPECT_EQ(PRM_HexToHuge(nullptr, &h), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_HexToHuge("00", nullptr), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_HugeToHex(nullptr, &text), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_HugeToHEX(&h, nullptr), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_HugeToHex(&no_data, &text), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(text, nullptr);
    EXPECT_TRUE(fetch_records().empty());
}

// 65535 bytes fit the 16-bit length; one more is refused rather than cut.
TEST(HugeHex, RefusesATextLongerThanTheRecordHolds) {
    trace_scope trace;
    const std::string fits(2 * 65535, 'a');
    PRM_HUGE h{};
    ASSERT_EQ(PRM_HexToHuge(fits.c_str(), &h), 0);
    EXPECT_EQ(h.length, 65535);
    EXPECT_EQ(h.data[65534], 0xAA);
    PRM_free(h.data);

    const std::string too_long(2 * 65536, 'a');
    h = {3, nullptr};
    EXPECT_EQ(PRM_HexToHuge(too_long.c_str(), &h), PRM_ERR_HUGE_TOO_LARGE);
    EXPECT_EQ(h.length, 3);
    EXPECT_EQ(h.data, nullptr);  // released
    EXPECT_EQ(fetch_briefs(), (std::vector<brief>{{"PRM_HexToHuge", 8060, "huge is too large"}}));
}

TEST(DupHuge, MakesAPrivateCopyWithASpareByte) {
    bytes_t storage = {0x01, 0x02, 0x03};
    PRM_HUGE src = view(storage), dst{};
    ASSERT_EQ(PRM_DupHuge(&src, &dst), 0);
    EXPECT_NE(dst.data, src.data);
    EXPECT_EQ(bytes_of(dst), storage);
    EXPECT_EQ(dst.data[3], 0);
    EXPECT_EQ(PRM_CmpHuge(&src, &dst), 0);
    PRM_free(dst.data);

    PRM_HUGE empty{0, nullptr};
    ASSERT_EQ(PRM_DupHuge(&empty, &dst), 0);
    EXPECT_EQ(dst.length, 0);
    ASSERT_NE(dst.data, nullptr);
    EXPECT_EQ(dst.data[0], 0);
    PRM_free(dst.data);

    PRM_HUGE no_data{2, nullptr};
    EXPECT_EQ(PRM_DupHuge(nullptr, &dst), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_DupHuge(&src, nullptr), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_DupHuge(&no_data, &dst), PRM_ERR_INVALID_INPUT);
}

TEST(CmpHuge, TestsEqualityOfStoredBytes) {
    bytes_t a = {0x00, 0x7F}, b = {0x7F}, c = {0x01, 0x02}, d = {0x01, 0x03}, e = {0x01, 0x02};
    PRM_HUGE ha = view(a), hb = view(b), hc = view(c), hd = view(d), he = view(e);
    PRM_HUGE empty1{0, nullptr}, empty2{0, c.data()};
    EXPECT_EQ(PRM_CmpHuge(&empty1, &empty2), 0);
    EXPECT_EQ(PRM_CmpHuge(&ha, &hb), -1);
    EXPECT_EQ(PRM_CmpHuge(&hc, &hd), -1);
    EXPECT_EQ(PRM_CmpHuge(&hd, &hc), -1);  // never 1
    EXPECT_EQ(PRM_CmpHuge(&hc, &he), 0);
    EXPECT_EQ(PRM_CmpHuge(nullptr, &hc), -1);
    // One function under both names.
    EXPECT_NE(exported_function("PRM_CmpHuge"), nullptr);
    EXPECT_EQ(exported_function("PRM_CmpHugeEx"), exported_function("PRM_CmpHuge"));
}

// The Ex twins behave alike; their records carry their own names.
TEST(HugeEx, TwinsGiveTheSameResultsUnderTheirOwnNames) {
    trace_scope trace;
    PRM_HUGE_EX h{};
    ASSERT_EQ(PRM_NumToHugeEx(0x80000000u, &h), 0);
    EXPECT_EQ(bytes_of(h), (bytes_t{0x00, 0x80, 0x00, 0x00, 0x00}));
    unsigned int value = 0;
    EXPECT_EQ(PRM_HugeToNumEx(&h, &value), 0);
    EXPECT_EQ(value, 0x80000000u);
    char *text = nullptr;
    ASSERT_EQ(PRM_HugeToHEXEx(&h, &text), 0);
    EXPECT_STREQ(text, "0080000000");
    PRM_free(text);
    ASSERT_EQ(PRM_HugeToHexEx(&h, &text), 0);
    EXPECT_STREQ(text, "0080000000");
    PRM_free(text);
    PRM_HUGE_EX copy{};
    ASSERT_EQ(PRM_DupHugeEx(&h, &copy), 0);
    EXPECT_EQ(PRM_CmpHugeEx(&h, &copy), 0);
    PRM_free(copy.data);
    PRM_free(h.data);
    ASSERT_EQ(PRM_StrToHugeEx("-1", &h), 0);
    EXPECT_EQ(bytes_of(h), (bytes_t{0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
    PRM_free(h.data);
    EXPECT_TRUE(fetch_records().empty());

    unsigned char negative[] = {0x80, 0x00};
    PRM_HUGE_EX n{1, negative};
    EXPECT_EQ(PRM_HugeToNumEx(&n, &value), PRM_ERR_HUGE_NEGATIVE);
    h = {0, nullptr};
    EXPECT_EQ(PRM_HexToHugeEx("0x", &h), PRM_ERR_INTERNAL);
    PRM_free(h.data);
    EXPECT_EQ(PRM_HexToHugeEx(std::string(2 * 65536, '0').c_str(), &h), PRM_ERR_HUGE_TOO_LARGE);
    EXPECT_EQ(fetch_briefs(), (std::vector<brief>{{"PRM_HugeToNumEx", 8061, "huge is negative"},
                                                  {"PRM_HexToBin", 8002, "internal"},
                                                  {"PRM_HexToHugeEx", 8002, "internal"},
                                                  {"PRM_HexToHugeEx", 8060, "huge is too large"}}));
}
