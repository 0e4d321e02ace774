// Hexadecimal text to bytes, 32-bit numbers and huge numbers, and back.
// Decoding an encoding gives the input back; a text with a character that
// is no hexadecimal digit gives 8002; every result agrees with a plain
// reading of the digits.
#include <cstring>
#include <vector>

#include "fuzz_target.h"
#include "velmar_io.h"

namespace {

using velmar_fuzz::hex_value;
using velmar_fuzz::is_hex_digit;

bool same(const unsigned char *p, const std::vector<unsigned char> &bytes) {
    return p != nullptr && (bytes.empty() || std::memcmp(p, bytes.data(), bytes.size()) == 0);
}

std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The text's bytes when it is an even run of digits.
bool decode(const std::string &text, std::vector<unsigned char> &out) {
    if (text.size() % 2 != 0) return false;
    for (char c : text)
        if (!is_hex_digit(c)) return false;
    for (size_t i = 0; i < text.size(); i += 2)
        out.push_back(static_cast<unsigned char>(hex_value(text[i]) * 16 + hex_value(text[i + 1])));
    return true;
}

// What converting the bytes to an unsigned 32-bit number must give.
int expected_huge_to_num(const std::vector<unsigned char> &bytes, unsigned int &value) {
    const size_t n = bytes.size();
    if (n > 5) return PRM_ERR_HUGE_TOO_LARGE;
    if (n == 5 && bytes[0] != 0) return PRM_ERR_HUGE_NEGATIVE;
    if (n >= 1 && n <= 4 && bytes[0] >= 0x80) return PRM_ERR_HUGE_NEGATIVE;
    value = 0;
    for (unsigned char b : bytes) value = (value << 8) | b;
    return 0;
}

template <typename Huge>
void check_huge(const std::string &text, const std::vector<unsigned char> *bytes,
                int (*from_hex)(const char *, Huge *), int (*to_hex)(const Huge *, char **),
                int (*to_hex_upper)(const Huge *, char **), int (*to_num)(const Huge *, unsigned int *),
                int (*dup)(const Huge *, Huge *)) {
    Huge h{};
    const int status = from_hex(text.c_str(), &h);
    if (bytes == nullptr) {
        if (text.size() % 2 == 0) FUZZ_CHECK(status == PRM_ERR_INTERNAL);
        else FUZZ_CHECK(status != 0 || h.data != nullptr);
        PRM_free(h.data);
        return;
    }
    FUZZ_CHECK(status == 0);
    if (status != 0) return;
    FUZZ_CHECK(h.length == bytes->size());
    FUZZ_CHECK(same(h.data, *bytes));

    char *hex = nullptr;
    FUZZ_CHECK(to_hex(&h, &hex) == 0 && hex != nullptr && lower(text) == hex);
    PRM_free(hex);
    hex = nullptr;
    FUZZ_CHECK(to_hex_upper(&h, &hex) == 0 && hex != nullptr && upper(text) == hex);
    PRM_free(hex);

    unsigned int value = 0xdeadbeef, expected = 0;
    const int expected_status = expected_huge_to_num(*bytes, expected);
    FUZZ_CHECK(to_num(&h, &value) == expected_status);
    if (expected_status == 0) FUZZ_CHECK(value == expected);

    Huge copy{};
    FUZZ_CHECK(dup(&h, &copy) == 0);
    FUZZ_CHECK(
        PRM_CmpHuge(reinterpret_cast<const PRM_HUGE *>(&h), reinterpret_cast<const PRM_HUGE *>(&copy)) == 0);
    PRM_free(copy.data);
    PRM_free(h.data);
}

void check_text(const std::string &text) {
    std::vector<unsigned char> bytes;
    const bool valid = decode(text, bytes);

    unsigned char *out = nullptr;
    int count = -12345;
    const int status = PRM_HexToBin(text.c_str(), &out, &count);
    if (valid) {
        FUZZ_CHECK(status == 0);
        FUZZ_CHECK(count == static_cast<int>(bytes.size()));
        FUZZ_CHECK(same(out, bytes));
        if (out != nullptr) FUZZ_CHECK(out[bytes.size()] == 0);
    } else if (text.size() % 2 == 0) {
        FUZZ_CHECK(status == PRM_ERR_INTERNAL);
        FUZZ_CHECK(count == -12345);
    } else if (status == 0) {
        // An odd text that is accepted must set both outputs.
        FUZZ_CHECK(out != nullptr && count >= 0);
    }
    PRM_free(out);

    int value = 0x5a5a5a5a;
    const int num_status = PRM_HexToNum(text.c_str(), &value);
    if (valid && bytes.size() <= 4) {
        unsigned int expected = 0;
        for (unsigned char b : bytes) expected = (expected << 8) | b;
        FUZZ_CHECK(num_status == 0 && value == static_cast<int>(expected));
    } else if (valid) {
        FUZZ_CHECK(num_status == -1 && value == -1);
    } else if (text.size() % 2 == 0) {
        FUZZ_CHECK(num_status == PRM_ERR_INTERNAL && value == 0x5a5a5a5a);
    }

    if (text.size() <= 2 * 65535) {
        const std::vector<unsigned char> *decoded = valid ? &bytes : nullptr;
        check_huge<PRM_HUGE>(text, decoded, PRM_HexToHuge, PRM_HugeToHex, PRM_HugeToHEX, PRM_HugeToNum,
                             PRM_DupHuge);
        check_huge<PRM_HUGE_EX>(text, decoded, PRM_HexToHugeEx, PRM_HugeToHexEx, PRM_HugeToHEXEx,
                                PRM_HugeToNumEx, PRM_DupHugeEx);
    }
}

// Raw bytes encoded and decoded again.
void check_bytes(const uint8_t *data, size_t size) {
    for (auto encode : {PRM_BinToHex, PRM_BinToHEX}) {
        char *text = nullptr;
        FUZZ_CHECK(encode(data, static_cast<int>(size), &text) == 0 && text != nullptr);
        if (text == nullptr) continue;
        FUZZ_CHECK(std::strlen(text) == 2 * size);
        unsigned char *back = nullptr;
        int count = -1;
        FUZZ_CHECK(PRM_HexToBin(text, &back, &count) == 0);
        FUZZ_CHECK(count == static_cast<int>(size));
        FUZZ_CHECK(back != nullptr && (size == 0 || std::memcmp(back, data, size) == 0));
        PRM_free(back);
        PRM_free(text);
    }
}

// A 32-bit number through its shortest hexadecimal and huge forms.
void check_number(const uint8_t *data, size_t size) {
    unsigned int value = 0;
    for (size_t i = 0; i < 4 && i < size; ++i) value = (value << 8) | data[i];

    char text[9];
    std::memset(text, 'x', sizeof text);
    FUZZ_CHECK(PRM_NumToHex(static_cast<int>(value), text) == 0);
    const size_t length = strnlen(text, sizeof text);
    FUZZ_CHECK(length == 2 || length == 4 || length == 6 || length == 8);
    int back = 0;
    FUZZ_CHECK(PRM_HexToNum(text, &back) == 0 && back == static_cast<int>(value));

    PRM_HUGE h{};
    FUZZ_CHECK(PRM_NumToHuge(value, &h) == 0);
    FUZZ_CHECK(h.length >= 1 && h.length <= 5 && h.data != nullptr);
    FUZZ_CHECK(h.length == 1 || h.data[0] != 0 || h.data[1] >= 0x80);  // shortest form
    unsigned int again = ~value;
    FUZZ_CHECK(PRM_HugeToNum(&h, &again) == 0 && again == value);
    PRM_free(h.data);
    PRM_HUGE_EX hx{};
    FUZZ_CHECK(PRM_NumToHugeEx(value, &hx) == 0);
    again = ~value;
    FUZZ_CHECK(PRM_HugeToNumEx(&hx, &again) == 0 && again == value);
    PRM_free(hx.data);
}

}  // namespace

VELMAR_FUZZ_ENTRY(hex) {
    PRM_Trace_Initialize();
    check_text(velmar_fuzz::text_of(data, size));
    check_bytes(data, size);
    check_number(data, size);
    PRM_Trace_ClearError();
    return 0;
}
