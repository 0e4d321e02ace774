// The library's hexadecimal decoding as it was before its checked steps:
// the length scan, the zeroed output, and the AVX2 loop that checks every
// two blocks before it stores them, with byte tables for the rest.  Kept as
// the reference for the library's own earlier speed ("before"); it runs only
// where the processor has AVX2.
#include <immintrin.h>

#include <cstdlib>
#include <cstring>

#include "bench_hex_before.h"

namespace velmar_bench {
namespace {

alignas(16) constexpr char class_by_high[16] = {0, 0, 0, 1, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
alignas(16) constexpr char class_by_low[16] = {1, 3, 3, 3, 3, 3, 3, 1, 1, 1, 0, 0, 0, 0, 0, 0};
alignas(16) constexpr char add_by_high[16] = {0, 0, 0, -'0', -('A' - 10), 0, -('a' - 10), 0,
                                              0, 0, 0, 0,    0,           0, 0,           0};

inline __m128i table_16(const char *table) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(table));
}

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

size_t decode_bytes(const char *text, size_t pairs, unsigned char *bytes) {
    const auto *chars = reinterpret_cast<const unsigned char *>(text);
    for (size_t k = 0; k < pairs; ++k) {
        unsigned high = high_halves.value[chars[2 * k]];
        unsigned low = low_halves.value[chars[2 * k + 1]];
        if (((high | low) & not_digit) != 0) return k;
        bytes[k] = static_cast<unsigned char>(high | low);
    }
    return pairs;
}

__attribute__((target("avx2"))) inline __m256i values_32(__m256i c, __m256i &classes) {
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i by_high = _mm256_broadcastsi128_si256(table_16(class_by_high));
    const __m256i by_low = _mm256_broadcastsi128_si256(table_16(class_by_low));
    const __m256i add = _mm256_broadcastsi128_si256(table_16(add_by_high));
    __m256i high = _mm256_and_si256(_mm256_srli_epi16(c, 4), nibble);
    classes = _mm256_and_si256(_mm256_shuffle_epi8(by_high, high), _mm256_shuffle_epi8(by_low, c));
    return _mm256_add_epi8(c, _mm256_shuffle_epi8(add, high));
}

__attribute__((target("avx2"))) inline __m256i convert_64(const char *text, __m256i &no_digit) {
    const __m256i weights = _mm256_set1_epi16(0x0110);
    __m256i classes0, classes1;
    __m256i v0 = values_32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(text)), classes0);
    __m256i v1 = values_32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(text + 32)), classes1);
    no_digit = _mm256_min_epu8(classes0, classes1);
    __m256i packed =
        _mm256_packus_epi16(_mm256_maddubs_epi16(v0, weights), _mm256_maddubs_epi16(v1, weights));
    return _mm256_permute4x64_epi64(packed, 0xd8);
}

__attribute__((target("avx2"))) size_t decode_avx2(const char *text, size_t pairs, unsigned char *bytes) {
    size_t k = 0;
    const __m256i zero = _mm256_setzero_si256();
    for (; k + 64 <= pairs; k += 64) {
        __m256i classes0, classes1;
        __m256i first = convert_64(text + 2 * k, classes0);
        __m256i second = convert_64(text + 2 * k + 64, classes1);
        __m256i no_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(classes0, classes1), zero);
        if (_mm256_movemask_epi8(no_digit) != 0) break;
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(bytes + k), first);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(bytes + k + 32), second);
    }
    for (; k + 32 <= pairs; k += 32) {
        __m256i classes;
        __m256i block = convert_64(text + 2 * k, classes);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(classes, zero)) != 0) break;
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(bytes + k), block);
    }
    return k + decode_bytes(text + 2 * k, pairs - k, bytes + k);
}

}  // namespace

bool hex_before_available() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

int hex_to_bin_before(const char *text, unsigned char **bytes, int *count) {
    size_t length = std::strlen(text);
    if (length % 2 != 0) return 8002;
    size_t pairs = length / 2;
    *bytes = static_cast<unsigned char *>(std::calloc(pairs + 1, 1));
    if (*bytes == nullptr) return 8003;
    if (decode_avx2(text, pairs, *bytes) != pairs) return 8002;
    *count = static_cast<int>(pairs);
    return 0;
}

}  // namespace velmar_bench
