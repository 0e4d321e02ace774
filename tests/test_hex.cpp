// Hexadecimal text for bytes and 32-bit numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "trace.h"

using namespace velmar_test;

namespace {

using bytes_t = std::vector<unsigned char>;

std::string encode(const bytes_t &in, bool upper = false) {
    char *text = nullptr;
    int status = (upper ? PRM_BinToHEX : PRM_BinToHex)(in.data(), static_cast<int>(in.size()), &text);
    EXPECT_EQ(status, 0);
    if (text == nullptr) return "<null>";
    std::string out(text);
    PRM_free(text);
    return out;
}

// The status, and the whole buffer left behind (spare byte included).
struct decoded {
    int status;
    bytes_t buffer;
    int count;
};

decoded decode(const std::string &text) {
    unsigned char *bytes = reinterpret_cast<unsigned char *>(0x1);
    int count = -7;
    decoded out{PRM_HexToBin(text.c_str(), &bytes, &count), {}, count};
    if (bytes == reinterpret_cast<unsigned char *>(0x1)) {
        ADD_FAILURE() << "byte pointer not written";
        return out;
    }
    if (bytes != nullptr) {
        out.buffer.assign(bytes, bytes + text.size() / 2 + 1);
        PRM_free(bytes);
    }
    return out;
}

}  // namespace

TEST(BinToHex, WritesTwoDigitsPerByteInEitherCase) {
    const bytes_t in = {0x00, 0xAB, 0xFF, 0x12, 0x9c};
    EXPECT_EQ(encode(in), "00abff129c");
    EXPECT_EQ(encode(in, true), "00ABFF129C");
    EXPECT_EQ(encode({}), "");
    EXPECT_EQ(encode({}, true), "");
}

TEST(BinToHex, AnswersArgumentsOutsideItsContractWithoutRecords) {
    trace_scope trace;
    const unsigned char one = 1;
    char *text = nullptr;
    for (auto encoder : {PRM_BinToHex, PRM_BinToHEX}) {
        EXPECT_EQ(encoder(&one, 1, nullptr), PRM_ERR_INVALID_INPUT);
        EXPECT_EQ(encoder(nullptr, 1, &text), PRM_ERR_INVALID_INPUT);
        EXPECT_EQ(encoder(&one, -1, &text), PRM_ERR_INVALID_INPUT);
        EXPECT_EQ(text, nullptr);
        ASSERT_EQ(encoder(nullptr, 0, &text), 0);  // nothing to read
        EXPECT_STREQ(text, "");
        PRM_free(text);
        text = nullptr;
    }
    unsigned char *bytes = nullptr;
    int count = 0;
    EXPECT_EQ(PRM_HexToBin(nullptr, &bytes, &count), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_HexToBin("00", nullptr, &count), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_HexToBin("00", &bytes, nullptr), PRM_ERR_INVALID_INPUT);
    EXPECT_TRUE(fetch_records().empty());
}

TEST(HexToBin, ReadsEitherCaseAndLeavesASpareZeroByte) {
    for (const char *text : {"aBcD", "ABCD", "abcd", "AbCd"}) {
        decoded d = decode(text);
        EXPECT_EQ(d.status, 0) << text;
        EXPECT_EQ(d.count, 2) << text;
        EXPECT_EQ(d.buffer, (bytes_t{0xAB, 0xCD, 0x00})) << text;
    }
    decoded empty = decode("");
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.count, 0);
    EXPECT_EQ(empty.buffer, bytes_t{0x00});
}

// The buffer left to the caller holds the bytes before the bad character,
// and the high half of its byte when it was the second of its pair.
TEST(HexToBin, StopsAtTheFirstBadCharacterWithAPartialBuffer) {
    trace_scope trace;
    const struct {
        const char *text;
        bytes_t buffer;
    } cases[] = {
        {"12g4", {0x12, 0x00, 0x00}},
        {"124g", {0x12, 0x40, 0x00}},
        {"0x12", {0x00, 0x00, 0x00}},
        {"1 ", {0x10, 0x00}},
        {"\xff"
         "0",
         {0x00, 0x00}},
        {"G0", {0x00, 0x00}},
    };
    for (const auto &c : cases) {
        decoded d = decode(c.text);
        EXPECT_EQ(d.status, PRM_ERR_INTERNAL) << c.text;
        EXPECT_EQ(d.count, -7) << c.text;  // not written
        EXPECT_EQ(d.buffer, c.buffer) << c.text;
        EXPECT_EQ(fetch_briefs(), (std::vector<brief>{{"PRM_HexToBin", 8002, "internal"}})) << c.text;
    }
}

// The same rule at every position of texts long enough for wide blocks,
// with characters just outside the digit ranges.
TEST(HexToBin, PartialBufferIsExactAtEveryPositionOfLongTexts) {
    std::mt19937 random(7);
    const char bad_characters[] = {'/', ':', '@', 'G', '`', 'g', '\x80', '\xe1'};
    for (size_t pairs : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 48u, 64u, 65u, 100u}) {
        bytes_t value(pairs);
        for (auto &b : value) b = static_cast<unsigned char>(random());
        const std::string good = encode(value, random() % 2 == 1);
        for (size_t at = 0; at < good.size(); ++at) {
            std::string text = good;
            text[at] = bad_characters[random() % sizeof bad_characters];
            bytes_t expected(pairs + 1, 0);
            std::copy(value.begin(), value.begin() + static_cast<long>(at / 2), expected.begin());
            if (at % 2 == 1) expected[at / 2] = value[at / 2] & 0xf0;
            decoded d = decode(text);
            ASSERT_EQ(d.status, PRM_ERR_INTERNAL) << text;
            ASSERT_EQ(d.buffer, expected) << text;
        }
    }
}

TEST(HexToBin, RefusesOddLengthWithoutAllocating) {
    trace_scope trace;
    for (const char *text : {"1", "abc", "12345"}) {
        decoded d = decode(text);
        EXPECT_EQ(d.status, PRM_ERR_INTERNAL) << text;
        EXPECT_TRUE(d.buffer.empty()) << text;  // byte pointer null
        EXPECT_EQ(d.count, -7) << text;
        EXPECT_EQ(fetch_briefs(), (std::vector<brief>{{"PRM_HexToBin", 8002, "internal"}})) << text;
    }
}

TEST(HexRoundTrip, RandomBytesOfManyLengthsComeBackInBothCases) {
    std::mt19937 random(42);
    for (size_t length = 0; length <= 300; length += (length < 80 ? 1 : 37)) {
        bytes_t value(length);
        for (auto &b : value) b = static_cast<unsigned char>(random());
        for (bool upper : {false, true}) {
            std::string text = encode(value, upper);
            ASSERT_EQ(text.size(), 2 * length);
            decoded d = decode(text);
            ASSERT_EQ(d.status, 0);
            ASSERT_EQ(d.count, static_cast<int>(length));
            bytes_t expected = value;
            expected.push_back(0);
            ASSERT_EQ(d.buffer, expected) << text;
        }
    }
}

TEST(NumToHex, WritesWholeSignificantBytes) {
    const struct {
        int value;
        const char *text;
    } cases[] = {
        {0, "00"},           {10, "0a"},
        {255, "ff"},         {256, "0100"},
        {0x12345, "012345"}, {0x7FFFFFFF, "7fffffff"},
        {-1, "ffffffff"},    {INT32_MIN, "80000000"},
    };
    for (const auto &c : cases) {
        char text[9];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(PRM_NumToHex(c.value, text), 0);
        EXPECT_STREQ(text, c.text) << c.value;
    }
    EXPECT_EQ(PRM_NumToHex(1, nullptr), PRM_ERR_INVALID_INPUT);
}

TEST(HexToNum, ReadsAtMostFourBytes) {
    trace_scope trace;
    const struct {
        const char *text;
        int status;
        int value;
    } cases[] = {
        {"ffffffff", 0, -1}, {"7f", 0, 127},         {"", 0, 0},
        {"0100", 0, 256},    {"0100000000", -1, -1}, {"0000000001", -1, -1},
    };
    for (const auto &c : cases) {
        int value = 12345;
        EXPECT_EQ(PRM_HexToNum(c.text, &value), c.status) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        std::vector<brief> expected;
        if (c.status != 0) expected.push_back({"PRM_HexToNum", -1, "error"});
        EXPECT_EQ(fetch_briefs(), expected) << c.text;
    }
}

TEST(HexToNum, PassesOnTheFailuresOfHexToBinAndKeepsTheValue) {
    trace_scope trace;
    for (const char *text : {"12g4", "123"}) {
        int value = 12345;
        EXPECT_EQ(PRM_HexToNum(text, &value), PRM_ERR_INTERNAL) << text;
        EXPECT_EQ(value, 12345);
        EXPECT_EQ(fetch_briefs(), (std::vector<brief>{{"PRM_HexToBin", 8002, "internal"},
                                                      {"PRM_HexToNum", 8002, "internal"}}));
    }
    int value = 0;
    EXPECT_EQ(PRM_HexToNum(nullptr, &value), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_HexToNum("00", nullptr), PRM_ERR_INVALID_INPUT);
    EXPECT_TRUE(fetch_records().empty());
}

TEST(GetIntLen, CountsBytesUpToTheMostSignificantNonZeroOne) {
    const struct {
        unsigned int value;
        int length;
    } cases[] = {
        {0, 0},       {1, 1},        {0xFF, 1},      {0x100, 2},      {0xFFFF, 2},
        {0x10000, 3}, {0xFFFFFF, 3}, {0x1000000, 4}, {0xFFFFFFFF, 4}, {0x80000000, 4},
    };
    for (const auto &c : cases) EXPECT_EQ(PRM_GetIntLen(c.value), c.length) << c.value;
}
