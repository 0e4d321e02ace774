// What every fuzz target shares.  A target is built twice: as a libFuzzer
// program (the entry point is LLVMFuzzerTestOneInput and a failed check
// aborts, so the fuzzer keeps the input), and into the normal test suite,
// which replays the kept inputs of fuzz/corpus and fuzz/regressions (the
// entry point gets the target's own name and a failed check is a test
// failure).
#ifndef VELMAR_FUZZ_TARGET_H
#define VELMAR_FUZZ_TARGET_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(VELMAR_FUZZ_REPLAY)
#include <vector>

namespace velmar_fuzz {
using entry = int (*)(const uint8_t *data, size_t size);
struct target {
    const char *name;
    entry run;
};
// The targets built into the test suite.
inline std::vector<target> &targets() {
    static std::vector<target> all;
    return all;
}
struct registration {
    registration(const char *name, entry run) { targets().push_back({name, run}); }
};
}  // namespace velmar_fuzz

// Provided by the replay test.
void velmar_fuzz_failed(const char *check, const char *file, int line);
#define VELMAR_FUZZ_ENTRY(name)                                                                      \
    static int velmar_fuzz_##name(const uint8_t *data, size_t size);                                 \
    static const velmar_fuzz::registration velmar_fuzz_registered_##name{#name, velmar_fuzz_##name}; \
    static int velmar_fuzz_##name(const uint8_t *data, size_t size)
#define FUZZ_CHECK(condition)                                                 \
    do {                                                                      \
        if (!(condition)) velmar_fuzz_failed(#condition, __FILE__, __LINE__); \
    } while (0)
#else
#define VELMAR_FUZZ_ENTRY(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)
#endif

namespace velmar_fuzz {

// The input up to its first zero byte, as a text (at most limit bytes).
inline std::string text_of(const uint8_t *data, size_t size, size_t limit = 1 << 16) {
    std::string text;
    for (size_t i = 0; i < size && i < limit && data[i] != 0; ++i) text.push_back(static_cast<char>(data[i]));
    return text;
}

inline bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

}  // namespace velmar_fuzz

#endif
