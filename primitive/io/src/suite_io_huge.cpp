// Hexadecimal text for bytes and 32-bit numbers, and the huge numbers built
// on it: big-endian two's-complement bytes in a PRM_HUGE or PRM_HUGE_EX.
#include <climits>
#include <cstddef>
#include <cstring>

#include "hex_kernels.h"
#include "report.h"
#include "velmar_io.h"

namespace prm {
namespace {

constexpr reporter report{"suite_io_huge"};

// The text buffer of 2 * count digits and a terminator; records under the
// name of PRM_BinToHex whichever case is asked for.
int bin_to_hex(const unsigned char *bytes, int count, char **text, bool upper) {
    if (text == nullptr || count < 0 || (bytes == nullptr && count > 0)) return PRM_ERR_INVALID_INPUT;
    const auto size = static_cast<unsigned int>(count);
    *text = static_cast<char *>(PRM_calloc(2 * size + 1, 1));
    if (*text == nullptr) {
        report.own("PRM_BinToHex", PRM_ERR_MALLOC_FAILED);
        return PRM_ERR_MALLOC_FAILED;
    }
    hex::encode(bytes, size, *text, upper);
    return 0;
}

}  // namespace
}  // namespace prm

using prm::report;

extern "C" {

// ---- Hexadecimal and number text -------------------------------------------

int PRM_BinToHex(const unsigned char *bytes, int count, char **text) {
    return prm::bin_to_hex(bytes, count, text, false);
}

int PRM_BinToHEX(const unsigned char *bytes, int count, char **text) {
    int status = prm::bin_to_hex(bytes, count, text, true);
    if (status == PRM_ERR_MALLOC_FAILED) report.own("PRM_BinToHEX", status);
    return status;
}

int PRM_HexToBin(const char *text, unsigned char **bytes, int *count) {
    if (text == nullptr || bytes == nullptr || count == nullptr) return PRM_ERR_INVALID_INPUT;
    const std::size_t length = std::strlen(text);
    // Half a byte cannot be stored: an odd text is refused before anything
    // is allocated.
    if (length % 2 != 0) {
        *bytes = nullptr;
        report.own("PRM_HexToBin", PRM_ERR_INTERNAL);
        return PRM_ERR_INTERNAL;
    }
    const std::size_t pairs = length / 2;
    *bytes = pairs < INT_MAX
                 ? static_cast<unsigned char *>(PRM_calloc(static_cast<unsigned int>(pairs) + 1, 1))
                 : nullptr;
    if (*bytes == nullptr) {
        report.own("PRM_HexToBin", PRM_ERR_MALLOC_FAILED);
        return PRM_ERR_MALLOC_FAILED;
    }
    if (prm::hex::decode(text, pairs, *bytes) != pairs) {
        report.own("PRM_HexToBin", PRM_ERR_INTERNAL);
        return PRM_ERR_INTERNAL;
    }
    *count = static_cast<int>(pairs);
    return 0;
}

int PRM_GetIntLen(unsigned int value) {
    for (int bytes = 0; bytes < 4; ++bytes)
        if ((value >> (8 * bytes)) == 0) return bytes;
    return 4;
}

int PRM_NumToHex(int value, char *text) {
    if (text == nullptr) return PRM_ERR_INVALID_INPUT;
    const auto bits = static_cast<unsigned int>(value);
    const unsigned char word[4] = {static_cast<unsigned char>(bits >> 24),
                                   static_cast<unsigned char>(bits >> 16),
                                   static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
    const int significant = PRM_GetIntLen(bits);
    const int kept = significant == 0 ? 1 : significant;
    char *digits = nullptr;
    int status = PRM_BinToHex(word + 4 - kept, kept, &digits);
    if (status != 0) report.own("PRM_NumToHex", status);
    else std::memcpy(text, digits, 2 * static_cast<std::size_t>(kept) + 1);
    PRM_free(digits);
    return status;
}

int PRM_HexToNum(const char *text, int *value) {
    if (text == nullptr || value == nullptr) return PRM_ERR_INVALID_INPUT;
    unsigned char *bytes = nullptr;
    int count = 0;
    int status = PRM_HexToBin(text, &bytes, &count);
    if (status != 0) {
        report.own("PRM_HexToNum", status);
    } else if (count > 4) {
        *value = -1;
        status = PRM_ERR_GENERIC;
        report.own("PRM_HexToNum", status);
    } else {
        unsigned int word = 0;
        for (int i = 0; i < count; ++i) word = (word << 8) | bytes[i];
        *value = static_cast<int>(word);
    }
    PRM_free(bytes);
    return status;
}

}  // extern "C"

// ---- Huge numbers -----------------------------------------------------------
//
// Each operation is written once, for both records; the twins differ only in
// the names their records carry.

namespace prm {
namespace {

struct huge_names {
    const char *to_hex;
    const char *to_upper_hex;
    const char *from_hex;
    const char *to_num;
    const char *from_num;
    const char *from_str;
    const char *dup;
};

constexpr huge_names plain_names{"PRM_HugeToHex", "PRM_HugeToHEX", "PRM_HexToHuge", "PRM_HugeToNum",
                                 "PRM_NumToHuge", "PRM_StrToHuge", "PRM_DupHuge"};
constexpr huge_names ex_names{"PRM_HugeToHexEx", "PRM_HugeToHEXEx", "PRM_HexToHugeEx", "PRM_HugeToNumEx",
                              "PRM_NumToHugeEx", "PRM_StrToHugeEx", "PRM_DupHugeEx"};

// The longest huge a record can hold: its length is 16 bits.
constexpr int huge_size_limit = 65535;

template <typename Huge, const huge_names &names>
struct huge_ops {
    static int to_hex(const Huge *h, char **text, bool upper) {
        if (h == nullptr || text == nullptr || (h->data == nullptr && h->length > 0))
            return PRM_ERR_INVALID_INPUT;
        int status = upper ? PRM_BinToHEX(h->data, h->length, text) : PRM_BinToHex(h->data, h->length, text);
        if (status != 0) report.own(upper ? names.to_upper_hex : names.to_hex, status);
        return status;
    }

    static int from_hex(const char *text, Huge *h) {
        if (text == nullptr || h == nullptr) return PRM_ERR_INVALID_INPUT;
        int count = 0;
        int status = PRM_HexToBin(text, &h->data, &count);
        if (status == 0 && count > huge_size_limit) {
            // Storing only the low 16 bits of the count would lose bytes.
            PRM_free(h->data);
            h->data = nullptr;
            status = PRM_ERR_HUGE_TOO_LARGE;
        }
        if (status != 0) {
            report.own(names.from_hex, status);
            return status;
        }
        h->length = static_cast<unsigned short>(count);
        return 0;
    }

    static int to_num(const Huge *h, unsigned int *value) {
        if (h == nullptr || value == nullptr || h->data == nullptr) return PRM_ERR_INVALID_INPUT;
        const int length = h->length;
        int status = 0;
        if (length > 5) status = PRM_ERR_HUGE_TOO_LARGE;
        else if (length == 5 && h->data[0] != 0x00) status = PRM_ERR_HUGE_NEGATIVE;
        else if (length >= 1 && length <= 4 && h->data[0] >= 0x80) status = PRM_ERR_HUGE_NEGATIVE;
        if (status != 0) {
            report.own(names.to_num, status);
            return status;
        }
        unsigned int word = 0;
        for (int i = length == 5 ? 1 : 0; i < length; ++i) word = (word << 8) | h->data[i];
        *value = word;
        return 0;
    }

    // The shortest form: the significant bytes, with a 0x00 in front when
    // the first of them has its top bit set.
    static int from_num(unsigned int value, Huge *h) {
        if (h == nullptr) return PRM_ERR_INVALID_INPUT;
        h->length = 0;
        h->data = static_cast<unsigned char *>(PRM_calloc(5, 1));
        if (h->data == nullptr) {
            report.own(names.from_num, PRM_ERR_MALLOC_FAILED);
            return PRM_ERR_MALLOC_FAILED;
        }
        const int significant = PRM_GetIntLen(value);
        if (significant == 0) {
            h->length = 1;
            return 0;
        }
        const unsigned char first = static_cast<unsigned char>(value >> (8 * (significant - 1)));
        int at = first >= 0x80 ? 1 : 0;
        for (int i = significant - 1; i >= 0; --i)
            h->data[at++] = static_cast<unsigned char>(value >> (8 * i));
        h->length = static_cast<unsigned short>(at);
        return 0;
    }

    static int from_str(const char *text, Huge *h) {
        if (text == nullptr || h == nullptr) return PRM_ERR_INVALID_INPUT;
        int status = from_num(static_cast<unsigned int>(decimal_value(text)), h);
        if (status != 0) report.own(names.from_str, status);
        return status;
    }

    static int dup(const Huge *src, Huge *dst) {
        if (src == nullptr || dst == nullptr || (src->data == nullptr && src->length > 0))
            return PRM_ERR_INVALID_INPUT;
        dst->length = src->length;
        dst->data = static_cast<unsigned char *>(PRM_calloc(src->length + 1u, 1));
        if (dst->data == nullptr) {
            report.own(names.dup, PRM_ERR_MALLOC_FAILED);
            return PRM_ERR_MALLOC_FAILED;
        }
        if (src->length > 0) std::memcpy(dst->data, src->data, src->length);
        return 0;
    }

    // A decimal text read as atoi reads it (white space, one sign, digits up
    // to the first other character), saturated to the signed 32-bit range.
    static int decimal_value(const char *text) {
        while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
        const bool negative = *text == '-';
        if (*text == '-' || *text == '+') ++text;
        long long magnitude = 0;
        const long long ceiling = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
        for (; *text >= '0' && *text <= '9'; ++text) {
            magnitude = magnitude * 10 + (*text - '0');
            if (magnitude > ceiling) magnitude = ceiling;
        }
        return static_cast<int>(negative ? -magnitude : magnitude);
    }
};

using plain = huge_ops<PRM_HUGE, plain_names>;
using ex = huge_ops<PRM_HUGE_EX, ex_names>;

}  // namespace
}  // namespace prm

extern "C" {

int PRM_HugeToHex(const PRM_HUGE *h, char **text) { return prm::plain::to_hex(h, text, false); }
int PRM_HugeToHEX(const PRM_HUGE *h, char **text) { return prm::plain::to_hex(h, text, true); }
int PRM_HexToHuge(const char *text, PRM_HUGE *h) { return prm::plain::from_hex(text, h); }
int PRM_HugeToNum(const PRM_HUGE *h, unsigned int *value) { return prm::plain::to_num(h, value); }
int PRM_NumToHuge(unsigned int value, PRM_HUGE *h) { return prm::plain::from_num(value, h); }
int PRM_StrToHuge(const char *text, PRM_HUGE *h) { return prm::plain::from_str(text, h); }
int PRM_DupHuge(const PRM_HUGE *src, PRM_HUGE *dst) { return prm::plain::dup(src, dst); }

int PRM_HugeToHexEx(const PRM_HUGE_EX *h, char **text) { return prm::ex::to_hex(h, text, false); }
int PRM_HugeToHEXEx(const PRM_HUGE_EX *h, char **text) { return prm::ex::to_hex(h, text, true); }
int PRM_HexToHugeEx(const char *text, PRM_HUGE_EX *h) { return prm::ex::from_hex(text, h); }
int PRM_HugeToNumEx(const PRM_HUGE_EX *h, unsigned int *value) { return prm::ex::to_num(h, value); }
int PRM_NumToHugeEx(unsigned int value, PRM_HUGE_EX *h) { return prm::ex::from_num(value, h); }
int PRM_StrToHugeEx(const char *text, PRM_HUGE_EX *h) { return prm::ex::from_str(text, h); }
int PRM_DupHugeEx(const PRM_HUGE_EX *src, PRM_HUGE_EX *dst) { return prm::ex::dup(src, dst); }

// Equality of the stored bytes, not of the values: 00 7F differs from 7F.
// A null record equals nothing.
int PRM_CmpHuge(const PRM_HUGE *a, const PRM_HUGE *b) {
    if (a == nullptr || b == nullptr || a->length != b->length) return -1;
    if (a->length == 0) return 0;
    if (a->data == nullptr || b->data == nullptr) return -1;
    return std::memcmp(a->data, b->data, a->length) == 0 ? 0 : -1;
}

// The two records have one layout, so one comparison serves both.
int PRM_CmpHugeEx(const PRM_HUGE_EX *a, const PRM_HUGE_EX *b) PRM_SAME_FUNCTION("PRM_CmpHuge");

}  // extern "C"
