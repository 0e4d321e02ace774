// What the record receiver's fuzz targets share: the largest allocation
// the receiving thread makes, the chunk sizes an input chooses, and the
// checks of every record received against a plain reading of the stream:
// each record is accepted or refused as its header says, the type is stored
// only for an accepted length, a refused or cut record leaves the buffer
// empty, and no receive asks the allocator for more than the record limit.
#ifndef VELMAR_FUZZ_RECORD_CHECKS_H
#define VELMAR_FUZZ_RECORD_CHECKS_H

#include <cstring>
#include <string>

#include "fuzz_target.h"
#include "velmar_io.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMAR_FUZZ_HOOKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELMAR_FUZZ_HOOKS 1
#endif
#if defined(VELMAR_FUZZ_HOOKS)
// From the sanitizer runtime (declared here: not every compiler ships its
// header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*on_malloc)(const volatile void *, size_t),
                                                         void (*on_free)(const volatile void *));
#endif

namespace velmar_fuzz {

constexpr long record_limit = 100000;

// The largest single allocation made by the receiving thread while armed.
inline thread_local bool armed = false;
inline thread_local size_t largest = 0;

#if defined(VELMAR_FUZZ_HOOKS)
inline void on_malloc(const volatile void *, size_t size) {
    if (armed && size > largest) largest = size;
}
inline void on_free(const volatile void *) {}
#endif

inline void install_hooks() {
#if defined(VELMAR_FUZZ_HOOKS)
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    (void)installed;
#endif
}

struct prng {
    unsigned int state;
    unsigned int next() {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    }
};

// The widest chunk of a stream for the two low bits of an input's first
// byte (0: the whole rest at once).
inline size_t widest_chunk(unsigned int seed) {
    static const size_t widest[] = {0, 8, 300, 5000};
    return widest[seed & 3];
}

// What receiving at offset at of stream must give.
struct expectation {
    int status;
    bool type_stored;
    long payload;  // payload length of an accepted record
};

inline expectation expect_at(const std::string &stream, size_t at) {
    const size_t left = stream.size() - at;
    if (left < 5) return {PRM_ERR_SOCKET_CLOSED, false, 0};
    const auto *p = reinterpret_cast<const unsigned char *>(stream.data() + at);
    const long long field = (static_cast<long long>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    const long long payload = field - 1;
    if (payload < 0 || payload > record_limit) return {-1, false, 0};
    if (static_cast<long long>(left - 5) < payload) return {PRM_ERR_SOCKET_CLOSED, true, 0};
    return {0, true, static_cast<long>(payload)};
}

// Receives up to 64 records from stream with receive(type, bin), checking
// each; accepted(type, bin, at) sees every accepted record before its
// buffer is released.
template <typename Receive, typename Accepted>
void check_records(const std::string &stream, Receive &&receive, Accepted &&accepted) {
    size_t at = 0;
    for (int records = 0; records < 64; ++records) {
        const expectation expected = expect_at(stream, at);
        unsigned char type = 0xA5;
        PRM_BIN bin{};
        armed = true;
        largest = 0;
        const int status = receive(&type, &bin);
        armed = false;
        FUZZ_CHECK(largest <= static_cast<size_t>(record_limit));
        FUZZ_CHECK(status == expected.status);
        if (expected.type_stored) FUZZ_CHECK(type == static_cast<unsigned char>(stream[at + 4]));
        else FUZZ_CHECK(type == 0xA5);
        if (status != 0 || expected.status != 0) {
            FUZZ_CHECK(bin.length == 0 && bin.data == nullptr);
            PRM_BIN_Reset(&bin);
            return;
        }
        FUZZ_CHECK(bin.length == expected.payload);
        FUZZ_CHECK(expected.payload == 0
                       ? bin.data == nullptr
                       : bin.data != nullptr && std::memcmp(bin.data, stream.data() + at + 5,
                                                            static_cast<size_t>(expected.payload)) == 0);
        accepted(type, bin, at);
        PRM_BIN_Reset(&bin);
        at += 5 + static_cast<size_t>(expected.payload);
    }
}

}  // namespace velmar_fuzz

#endif
