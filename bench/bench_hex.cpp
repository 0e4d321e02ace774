// Hexadecimal text: PRM_BinToHex and PRM_HexToBin beside libsodium, OpenSSL
// and the physical floor, calloc plus memcpy of the same output, and the
// library's own decoding as it was before ("before").  Every
// implementation allocates its output on each call and frees it, as a
// caller of the library does.
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_hex_before.h"
#include "bench_support.h"
#include "velmar_io.h"

#ifdef VELMAR_BENCH_SODIUM
#include <sodium.h>
#endif
#ifdef VELMAR_BENCH_OPENSSL
#include <openssl/crypto.h>
#endif

namespace velmar_bench {
namespace {

struct sample {
    std::vector<unsigned char> bytes;  // the encoder's input
    std::string text;                  // its lower-case hex, the decoder's input
};

// Random input of size bytes for encoding, and size characters of text for
// decoding.
const sample &sample_of(size_t size) {
    static std::vector<std::pair<size_t, sample>> made;
    for (auto &entry : made)
        if (entry.first == size) return entry.second;
    std::mt19937 random(static_cast<unsigned>(size));
    sample s;
    s.bytes.resize(size);
    for (auto &b : s.bytes) b = static_cast<unsigned char>(random());
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < size / 2; ++i) {
        s.text += digits[s.bytes[i] >> 4];
        s.text += digits[s.bytes[i] & 15];
    }
    made.emplace_back(size, std::move(s));
    return made.back().second;
}

std::string encoded(const unsigned char *bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// The peers' text may be upper case.
[[maybe_unused]] bool same_digits(const char *text, const std::string &lower) {
    if (std::strlen(text) != lower.size()) return false;
    for (size_t i = 0; i < lower.size(); ++i)
        if ((text[i] | 0x20) != lower[i]) return false;
    return true;
}

void finish(benchmark::State &state, size_t size) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// Encoders: size input bytes to 2 * size digits and a terminator.

void encode_velmario(benchmark::State &state, size_t size) {
    const sample &s = sample_of(size);
    int count = static_cast<int>(size);
    char *check = nullptr;
    if (PRM_BinToHex(s.bytes.data(), count, &check) != 0 || encoded(s.bytes.data(), size) != check) {
        PRM_free(check);
        state.SkipWithError("wrong text");
        return;
    }
    PRM_free(check);
    for (auto _ : state) {
        char *text = nullptr;
        PRM_BinToHex(s.bytes.data(), count, &text);
        benchmark::DoNotOptimize(text);
        PRM_free(text);
    }
    finish(state, size);
}

void encode_floor(benchmark::State &state, size_t size) {
    const sample &s = sample_of(size);
    std::string digits = encoded(s.bytes.data(), size);
    for (auto _ : state) {
        char *text = static_cast<char *>(std::calloc(2 * size + 1, 1));
        std::memcpy(text, digits.data(), 2 * size);
        benchmark::DoNotOptimize(text);
        std::free(text);
    }
    finish(state, size);
}

#ifdef VELMAR_BENCH_SODIUM
void encode_sodium(benchmark::State &state, size_t size) {
    const sample &s = sample_of(size);
    std::string check(2 * size + 1, '\0');
    sodium_bin2hex(check.data(), check.size(), s.bytes.data(), size);
    if (!same_digits(check.c_str(), encoded(s.bytes.data(), size))) {
        state.SkipWithError("wrong text");
        return;
    }
    for (auto _ : state) {
        char *text = static_cast<char *>(std::calloc(2 * size + 1, 1));
        sodium_bin2hex(text, 2 * size + 1, s.bytes.data(), size);
        benchmark::DoNotOptimize(text);
        std::free(text);
    }
    finish(state, size);
}
#endif

#ifdef VELMAR_BENCH_OPENSSL
void encode_openssl(benchmark::State &state, size_t size) {
    const sample &s = sample_of(size);
    std::string check(2 * size + 1, '\0');
    size_t check_length = 0;
    if (OPENSSL_buf2hexstr_ex(check.data(), check.size(), &check_length, s.bytes.data(), size, '\0') != 1 ||
        !same_digits(check.c_str(), encoded(s.bytes.data(), size))) {
        state.SkipWithError("wrong text");
        return;
    }
    for (auto _ : state) {
        char *text = static_cast<char *>(std::calloc(2 * size + 1, 1));
        size_t length = 0;
        OPENSSL_buf2hexstr_ex(text, 2 * size + 1, &length, s.bytes.data(), size, '\0');
        benchmark::DoNotOptimize(text);
        std::free(text);
    }
    finish(state, size);
}
#endif

// Decoders: size digits to size / 2 bytes and one spare byte.

void decode_velmario(benchmark::State &state, size_t size) {
    const sample &s = sample_of(size);
    unsigned char *check = nullptr;
    int count = -1;
    if (PRM_HexToBin(s.text.c_str(), &check, &count) != 0 || count != static_cast<int>(size / 2) ||
        std::memcmp(check, s.bytes.data(), size / 2) != 0) {
        PRM_free(check);
        state.SkipWithError("wrong bytes");
        return;
    }
    PRM_free(check);
    for (auto _ : state) {
        unsigned char *bytes = nullptr;
        PRM_HexToBin(s.text.c_str(), &bytes, &count);
        benchmark::DoNotOptimize(bytes);
        PRM_free(bytes);
    }
    finish(state, size);
}

void decode_before(benchmark::State &state, size_t size) {
    const sample &s = sample_of(size);
    unsigned char *check = nullptr;
    int count = -1;
    if (hex_to_bin_before(s.text.c_str(), &check, &count) != 0 || count != static_cast<int>(size / 2) ||
        std::memcmp(check, s.bytes.data(), size / 2) != 0) {
        std::free(check);
        state.SkipWithError("wrong bytes");
        return;
    }
    std::free(check);
    for (auto _ : state) {
        unsigned char *bytes = nullptr;
        hex_to_bin_before(s.text.c_str(), &bytes, &count);
        benchmark::DoNotOptimize(bytes);
        std::free(bytes);
    }
    finish(state, size);
}

void decode_floor(benchmark::State &state, size_t size) {
    const sample &s = sample_of(size);
    for (auto _ : state) {
        auto *bytes = static_cast<unsigned char *>(std::calloc(size / 2 + 1, 1));
        std::memcpy(bytes, s.bytes.data(), size / 2);
        benchmark::DoNotOptimize(bytes);
        std::free(bytes);
    }
    finish(state, size);
}

#ifdef VELMAR_BENCH_SODIUM
void decode_sodium(benchmark::State &state, size_t size) {
    const sample &s = sample_of(size);
    std::vector<unsigned char> check(size / 2 + 1);
    size_t check_length = 0;
    if (sodium_hex2bin(check.data(), check.size(), s.text.data(), s.text.size(), nullptr, &check_length,
                       nullptr) != 0 ||
        check_length != size / 2 || std::memcmp(check.data(), s.bytes.data(), size / 2) != 0) {
        state.SkipWithError("wrong bytes");
        return;
    }
    for (auto _ : state) {
        auto *bytes = static_cast<unsigned char *>(std::calloc(size / 2 + 1, 1));
        size_t length = 0;
        sodium_hex2bin(bytes, size / 2 + 1, s.text.data(), s.text.size(), nullptr, &length, nullptr);
        benchmark::DoNotOptimize(bytes);
        std::free(bytes);
    }
    finish(state, size);
}
#endif

#ifdef VELMAR_BENCH_OPENSSL
void decode_openssl(benchmark::State &state, size_t size) {
    const sample &s = sample_of(size);
    std::vector<unsigned char> check(size / 2 + 1);
    size_t check_length = 0;
    if (OPENSSL_hexstr2buf_ex(check.data(), check.size(), &check_length, s.text.c_str(), '\0') != 1 ||
        check_length != size / 2 || std::memcmp(check.data(), s.bytes.data(), size / 2) != 0) {
        state.SkipWithError("wrong bytes");
        return;
    }
    for (auto _ : state) {
        auto *bytes = static_cast<unsigned char *>(std::calloc(size / 2 + 1, 1));
        size_t length = 0;
        OPENSSL_hexstr2buf_ex(bytes, size / 2 + 1, &length, s.text.c_str(), '\0');
        benchmark::DoNotOptimize(bytes);
        std::free(bytes);
    }
    finish(state, size);
}
#endif

using hex_bench = void (*)(benchmark::State &, size_t);

void add(const char *kind, const char *size_name, const char *impl, hex_bench run, size_t size) {
    std::string name = std::string(kind) + "/" + size_name + "/" + impl;
    benchmark::RegisterBenchmark(name.c_str(), run, size);
}

}  // namespace

void register_hex() {
    struct size_case {
        const char *name;
        size_t bytes;
    };
    static constexpr size_case sizes[] = {
        {"16B", 16}, {"256B", 256}, {"4KiB", 4096}, {"64KiB", 64 << 10}, {"1MiB", 1 << 20}};
#ifdef VELMAR_BENCH_SODIUM
    bool sodium_ready = sodium_init() >= 0;
#endif
    for (const size_case &s : sizes) {
        add("hex_encode", s.name, library_name, encode_velmario, s.bytes);
        add("hex_encode", s.name, "calloc_memcpy", encode_floor, s.bytes);
#ifdef VELMAR_BENCH_SODIUM
        if (sodium_ready) add("hex_encode", s.name, "sodium", encode_sodium, s.bytes);
#endif
#ifdef VELMAR_BENCH_OPENSSL
        add("hex_encode", s.name, "openssl", encode_openssl, s.bytes);
#endif
    }
    for (const size_case &s : sizes) {
        add("hex_decode", s.name, library_name, decode_velmario, s.bytes);
        add("hex_decode", s.name, "calloc_memcpy", decode_floor, s.bytes);
        if (hex_before_available()) add("hex_decode", s.name, "before", decode_before, s.bytes);
#ifdef VELMAR_BENCH_SODIUM
        if (sodium_ready) add("hex_decode", s.name, "sodium", decode_sodium, s.bytes);
#endif
#ifdef VELMAR_BENCH_OPENSSL
        add("hex_decode", s.name, "openssl", decode_openssl, s.bytes);
#endif
    }
}

}  // namespace velmar_bench
