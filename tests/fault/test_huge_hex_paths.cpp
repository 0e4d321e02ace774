// Every hexadecimal code path the processor offers gives the bytes of the
// byte-table loop, on random input of every length up to a few hundred.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "velmar_io.h"

// Test build only: 0 byte tables, 1 SSSE3, 2 AVX2, negative the best path.
extern "C" int prm_fault_hex_path(int which);

namespace {

using bytes_t = std::vector<unsigned char>;

struct outcome {
    std::string lower, upper;
    int status = 0;
    int count = 0;
    bytes_t buffer;
    bool operator==(const outcome &) const = default;
};

outcome run(const bytes_t &value, const std::string &text) {
    outcome out;
    char *digits = nullptr;
    if (PRM_BinToHex(value.data(), static_cast<int>(value.size()), &digits) == 0) out.lower = digits;
    PRM_free(digits);
    digits = nullptr;
    if (PRM_BinToHEX(value.data(), static_cast<int>(value.size()), &digits) == 0) out.upper = digits;
    PRM_free(digits);
    unsigned char *bytes = nullptr;
    out.status = PRM_HexToBin(text.c_str(), &bytes, &out.count);
    if (bytes != nullptr) out.buffer.assign(bytes, bytes + text.size() / 2 + 1);
    PRM_free(bytes);
    return out;
}

struct path_scope {
    ~path_scope() { prm_fault_hex_path(-1); }
};

// The vector paths this processor has.
std::vector<int> vector_paths() {
    std::vector<int> paths;
    for (int p = 1; p <= 2; ++p)
        if (prm_fault_hex_path(p)) paths.push_back(p);
    return paths;
}

}  // namespace

TEST(HexPaths, VectorPathsMatchTheTableLoop) {
    path_scope restore;
    const std::vector<int> paths = vector_paths();
    if (paths.empty()) GTEST_SKIP() << "no vector path on this processor";

    std::mt19937 random(2024);
    const char bad_characters[] = {'/', ':', '@', 'G', '`', 'g', ' ', '\x80'};
    for (size_t length = 0; length <= 400; ++length) {
        bytes_t value(length);
        for (auto &b : value) b = static_cast<unsigned char>(random());
        // Decoding reads a mixed-case text, valid or with one bad character.
        std::string text;
        for (unsigned char b : value) {
            const char *digits = random() % 2 ? "0123456789abcdef" : "0123456789ABCDEF";
            text += digits[b >> 4];
            text += digits[b & 0x0f];
        }
        std::string spoiled = text;
        if (!spoiled.empty()) spoiled[random() % spoiled.size()] = bad_characters[random() % 8];

        for (const std::string &input : {text, spoiled}) {
            ASSERT_EQ(prm_fault_hex_path(0), 1);
            const outcome expected = run(value, input);
            for (int p : paths) {
                ASSERT_EQ(prm_fault_hex_path(p), 1);
                ASSERT_EQ(run(value, input), expected) << "path " << p << ", length " << length;
            }
        }
    }
}

// Every byte value but the terminator, in each place of a pair and inside
// and after the checked steps of the vector paths, is judged as the table
// loop judges it.
TEST(HexPaths, EveryCharacterIsJudgedAsTheTableLoopJudgesIt) {
    path_scope restore;
    const std::vector<int> paths = vector_paths();
    if (paths.empty()) GTEST_SKIP() << "no vector path on this processor";

    std::string valid;
    for (size_t i = 0; i < 600; ++i) valid += "0123456789abcdefABCDEF"[i * 7 % 22];
    const bytes_t none;
    for (int c = 1; c < 256; ++c) {
        for (size_t at :
             {size_t{0}, size_t{1}, size_t{63}, size_t{200}, size_t{255}, size_t{256}, size_t{555}}) {
            std::string text = valid;
            text[at] = static_cast<char>(c);
            ASSERT_EQ(prm_fault_hex_path(0), 1);
            const outcome expected = run(none, text);
            for (int p : paths) {
                ASSERT_EQ(prm_fault_hex_path(p), 1);
                ASSERT_EQ(run(none, text), expected) << "path " << p << ", character " << c << " at " << at;
            }
        }
    }
}
