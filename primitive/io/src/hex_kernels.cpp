// Hexadecimal inner loops: byte tables everywhere, SSSE3 and AVX2 on x86-64,
// the widest one the processor supports chosen on first use.
#include "hex_kernels.h"

#include <atomic>
#include <cstring>

#include "velmar_io.h"

#if defined(__x86_64__) || defined(__i386__)
#define PRM_HEX_X86 1
#include <immintrin.h>
#endif

namespace prm::hex {
namespace {

// ---- Byte tables ----------------------------------------------------------

struct digit_pairs {
    char pair[256][2];
};

constexpr digit_pairs make_pairs(const char (&digits)[17]) {
    digit_pairs table{};
    for (int b = 0; b < 256; ++b) {
        table.pair[b][0] = digits[b >> 4];
        table.pair[b][1] = digits[b & 0x0f];
    }
    return table;
}

constexpr char lower_digits[17] = "0123456789abcdef";
constexpr char upper_digits[17] = "0123456789ABCDEF";
constexpr digit_pairs lower_pairs = make_pairs(lower_digits);
constexpr digit_pairs upper_pairs = make_pairs(upper_digits);

// A character's value shifted into its half of the byte, or not_digit.
constexpr unsigned short not_digit = 0x100;

struct half_table {
    unsigned short value[256];
};

constexpr half_table make_halves(int shift) {
    half_table table{};
    for (int c = 0; c < 256; ++c) {
        int v = -1;
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c >= '0' && c <= '9') v = c - '0';
        table.value[c] = v < 0 ? not_digit : static_cast<unsigned short>(v << shift);
    }
    return table;
}

constexpr half_table high_halves = make_halves(4);
constexpr half_table low_halves = make_halves(0);

void encode_table(const unsigned char *bytes, std::size_t count, char *text, bool upper) {
    const digit_pairs &table = upper ? upper_pairs : lower_pairs;
    for (std::size_t i = 0; i < count; ++i) std::memcpy(text + 2 * i, table.pair[bytes[i]], 2);
}

std::size_t decode_table(const char *text, std::size_t pairs, unsigned char *bytes) {
    const auto *chars = reinterpret_cast<const unsigned char *>(text);
    for (std::size_t k = 0; k < pairs; ++k) {
        unsigned high = high_halves.value[chars[2 * k]];
        unsigned low = low_halves.value[chars[2 * k + 1]];
        if (((high | low) & not_digit) != 0) {
            // The first digit of a pair is kept even when the second is bad.
            if ((high & not_digit) == 0) bytes[k] = static_cast<unsigned char>(high);
            return k;
        }
        bytes[k] = static_cast<unsigned char>(high | low);
    }
    return pairs;
}

#if defined(PRM_HEX_X86)

// ---- SSSE3: 16 bytes, 32 digits a step ------------------------------------

__attribute__((target("ssse3"))) inline void encode_16(const unsigned char *bytes, char *text,
                                                       __m128i digits) {
    const __m128i nibble = _mm_set1_epi8(0x0f);
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
    __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
    __m128i low = _mm_and_si128(x, nibble);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(text),
                     _mm_shuffle_epi8(digits, _mm_unpacklo_epi8(high, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(text + 16),
                     _mm_shuffle_epi8(digits, _mm_unpackhi_epi8(high, low)));
}

// Each character is decoded as itself plus an offset chosen by its high
// half, which gives a digit its value (0-15) and a character whose high half
// no digit has 0x80 or more.  A character is a digit exactly when that value
// is at most the limit chosen by its low half: '0' only with value 0, '1'-'6'
// and 'A'-'F' or 'a'-'f' up to 15, '7'-'9' up to 9, nothing above ('@' and
// '`' come to 9, ':'-'?' to 10-15, 'G'-'I' to 16-18).  Bytes from 0x80 look
// up limit 0 and keep a value of 0x80 or more.
alignas(16) constexpr unsigned char add_by_high[16] = {0x80, 0x80, 0x80, 0xD0, 0xC9, 0x80, 0xA9, 0x80,
                                                       0,    0,    0,    0,    0,    0,    0,    0};
alignas(16) constexpr unsigned char limit_by_low[16] = {0, 15, 15, 15, 15, 15, 15, 9, 9, 9, 0, 0, 0, 0, 0, 0};
static_assert(add_by_high[3] == static_cast<unsigned char>(-'0') &&
              add_by_high[4] == static_cast<unsigned char>(-('A' - 10)) &&
              add_by_high[6] == static_cast<unsigned char>(-('a' - 10)));

// Marked ssse3 like its callers: on 32-bit x86 SSE2 is not the baseline.
template <typename T>
__attribute__((target("ssse3"))) inline __m128i table_16(const T &table) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(table));
}

// The values of 16 characters; bad gains a non-zero byte for each one that
// is no digit.
__attribute__((target("ssse3"))) inline __m128i values_16(__m128i c, __m128i &bad) {
    const __m128i nibble = _mm_set1_epi8(0x0f);
    __m128i high = _mm_and_si128(_mm_srli_epi16(c, 4), nibble);
    __m128i v = _mm_add_epi8(c, _mm_shuffle_epi8(table_16(add_by_high), high));
    bad = _mm_or_si128(bad, _mm_subs_epu8(v, _mm_shuffle_epi8(table_16(limit_by_low), c)));
    return v;
}

// 32 digits as 16 bytes, with bad as for values_16.
__attribute__((target("ssse3"))) inline __m128i convert_32(const char *text, __m128i &bad) {
    const __m128i weights = _mm_set1_epi16(0x0110);  // high digit * 16 + low digit
    __m128i v0 = values_16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(text)), bad);
    __m128i v1 = values_16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(text + 16)), bad);
    return _mm_packus_epi16(_mm_maddubs_epi16(v0, weights), _mm_maddubs_epi16(v1, weights));
}

__attribute__((target("ssse3"))) inline bool all_digits(__m128i bad) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) == 0xFFFF;
}

// 32 digits into 16 bytes; false (nothing stored) when one is no digit.
__attribute__((target("ssse3"))) inline bool decode_32(const char *text, unsigned char *bytes) {
    __m128i bad = _mm_setzero_si128();
    __m128i packed = convert_32(text, bad);
    if (!all_digits(bad)) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes), packed);
    return true;
}

__attribute__((target("ssse3"))) void encode_ssse3(const unsigned char *bytes, std::size_t count, char *text,
                                                   bool upper) {
    const __m128i digits =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(upper ? upper_digits : lower_digits));
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) encode_16(bytes + i, text + 2 * i, digits);
    encode_table(bytes + i, count - i, text + 2 * i, upper);
}

// Steps of 128 bytes are checked once, after they are stored; a step that
// holds a character that is no digit is cleared again (the caller gave
// zeroed bytes) and done over below, block by block, so that the bytes
// before the bad pair are kept exactly.
constexpr std::size_t checked_step = 128;

__attribute__((target("ssse3"))) std::size_t decode_ssse3(const char *text, std::size_t pairs,
                                                          unsigned char *bytes) {
    std::size_t k = 0;
    for (; k + checked_step <= pairs; k += checked_step) {
        __m128i bad = _mm_setzero_si128();
        for (std::size_t j = 0; j < checked_step; j += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + k + j), convert_32(text + 2 * (k + j), bad));
        if (!all_digits(bad)) {
            std::memset(bytes + k, 0, checked_step);
            break;
        }
    }
    while (k + 16 <= pairs && decode_32(text + 2 * k, bytes + k)) k += 16;
    // The rest, or the block holding a bad character, byte by byte.
    return k + decode_table(text + 2 * k, pairs - k, bytes + k);
}

// ---- AVX2: 32 bytes, 64 digits a step -------------------------------------

__attribute__((target("avx2"))) void encode_avx2(const unsigned char *bytes, std::size_t count, char *text,
                                                 bool upper) {
    const char *digit_row = upper ? upper_digits : lower_digits;
    const __m128i digits = _mm_loadu_si128(reinterpret_cast<const __m128i *>(digit_row));
    const __m256i digits2 = _mm256_broadcastsi128_si256(digits);
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes + i));
        __m256i high = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
        __m256i low = _mm256_and_si256(x, nibble);
        // Per 128-bit lane: bytes 0-7 and 16-23, then 8-15 and 24-31.
        __m256i first = _mm256_shuffle_epi8(digits2, _mm256_unpacklo_epi8(high, low));
        __m256i second = _mm256_shuffle_epi8(digits2, _mm256_unpackhi_epi8(high, low));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(text + 2 * i),
                            _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(text + 2 * i + 32),
                            _mm256_permute2x128_si256(first, second, 0x31));
    }
    if (i + 16 <= count) {
        encode_16(bytes + i, text + 2 * i, digits);
        i += 16;
    }
    encode_table(bytes + i, count - i, text + 2 * i, upper);
}

// The values of 32 characters, with bad as for values_16.  The high halves
// come from a shift, or, with Multiply, from the multiplier (c * 2^12 >> 16),
// so that two blocks share the work between the processor's units.
template <bool Multiply>
__attribute__((target("avx2"))) inline __m256i values_32(__m256i c, __m256i &bad) {
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i add = _mm256_broadcastsi128_si256(table_16(add_by_high));
    const __m256i limit = _mm256_broadcastsi128_si256(table_16(limit_by_low));
    __m256i shifted = Multiply ? _mm256_mulhi_epu16(c, _mm256_set1_epi16(0x1000)) : _mm256_srli_epi16(c, 4);
    __m256i v = _mm256_add_epi8(c, _mm256_shuffle_epi8(add, _mm256_and_si256(shifted, nibble)));
    bad = _mm256_or_si256(bad, _mm256_subs_epu8(v, _mm256_shuffle_epi8(limit, c)));
    return v;
}

// 32 characters: those at lower in the low half, at upper in the high half.
__attribute__((target("avx2"))) inline __m256i load_halves(const char *lower, const char *upper) {
    __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lower));
    __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(upper));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// 64 digits as 32 bytes, with bad as for values_16.  The packing works per
// half, so each load takes digits 0-15 and 32-47, or 16-31 and 48-63: the
// bytes then come out in order.
__attribute__((target("avx2"))) inline __m256i convert_64(const char *text, __m256i &bad) {
    const __m256i weights = _mm256_set1_epi16(0x0110);  // high digit * 16 + low digit
    __m256i v0 = values_32<false>(load_halves(text, text + 32), bad);
    __m256i v1 = values_32<true>(load_halves(text + 16, text + 48), bad);
    return _mm256_packus_epi16(_mm256_maddubs_epi16(v0, weights), _mm256_maddubs_epi16(v1, weights));
}

// 64 digits into 32 bytes; false (nothing stored) when one is no digit.
__attribute__((target("avx2"))) inline bool decode_64(const char *text, unsigned char *bytes) {
    __m256i bad = _mm256_setzero_si256();
    __m256i packed = convert_64(text, bad);
    if (!_mm256_testz_si256(bad, bad)) return false;
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(bytes), packed);
    return true;
}

__attribute__((target("avx2"))) std::size_t decode_avx2(const char *text, std::size_t pairs,
                                                        unsigned char *bytes) {
    std::size_t k = 0;
    for (; k + checked_step <= pairs; k += checked_step) {
        __m256i bad = _mm256_setzero_si256();
        for (std::size_t j = 0; j < checked_step; j += 32)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(bytes + k + j),
                                convert_64(text + 2 * (k + j), bad));
        if (!_mm256_testz_si256(bad, bad)) {
            std::memset(bytes + k, 0, checked_step);
            break;
        }
    }
    while (k + 32 <= pairs && decode_64(text + 2 * k, bytes + k)) k += 32;
    if (k + 32 > pairs && k + 16 <= pairs && decode_32(text + 2 * k, bytes + k)) k += 16;
    return k + decode_table(text + 2 * k, pairs - k, bytes + k);
}

#endif  // PRM_HEX_X86

// ---- Choice of path -------------------------------------------------------

using encode_kernel = void (*)(const unsigned char *, std::size_t, char *, bool);
using decode_kernel = std::size_t (*)(const char *, std::size_t, unsigned char *);

struct kernels {
    encode_kernel encode;
    decode_kernel decode;
};

constexpr kernels by_path[] = {
    {encode_table, decode_table},
#if defined(PRM_HEX_X86)
    {encode_ssse3, decode_ssse3},
    {encode_avx2, decode_avx2},
#endif
};

// The path in use; -1 until the first call chooses one.
std::atomic<int> chosen{-1};

const kernels &current() {
    int p = chosen.load(std::memory_order_relaxed);
    if (p < 0) {
        p = static_cast<int>(best_path());
        chosen.store(p, std::memory_order_relaxed);
    }
    return by_path[p];
}

}  // namespace

path best_path() {
#if defined(PRM_HEX_X86)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return path::avx2;
    if (__builtin_cpu_supports("ssse3")) return path::ssse3;
#endif
    return path::table;
}

void encode(const unsigned char *bytes, std::size_t count, char *text, bool upper) {
    current().encode(bytes, count, text, upper);
}

std::size_t decode(const char *text, std::size_t pairs, unsigned char *bytes) {
    return current().decode(text, pairs, bytes);
}

}  // namespace prm::hex

#if defined(PRM_FAULT_INJECTION)
// Test build only: runs the hexadecimal functions on one path (0 table,
// 1 SSSE3, 2 AVX2), or on the best one again for a negative which.  Returns 0
// when the processor lacks that path.
extern "C" PRM_EXPORT int prm_fault_hex_path(int which) {
    if (which < 0) {
        prm::hex::chosen.store(-1);
        return 1;
    }
    if (which > static_cast<int>(prm::hex::best_path())) return 0;
    prm::hex::chosen.store(which);
    return 1;
}
#endif
