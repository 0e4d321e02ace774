// The record receiver fed through a socket pair in chunks the input
// chooses.  Against a plain reading of the same bytes: every record is
// accepted or refused as its header says, the type is stored only for an
// accepted length, a refused or cut record leaves the buffer empty, no
// receive asks the allocator for more than the record limit, and an
// accepted record sent again gives its bytes back.
//
// Input: byte 0 chooses the chunk sizes and the receive form; the rest is
// the byte stream the peer sends, after which it ends the connection.
#include <linux/sockios.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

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

namespace {

constexpr long record_limit = 100000;

// The largest single allocation made by the receiving thread while armed.
thread_local bool armed = false;
thread_local size_t largest = 0;

#if defined(VELMAR_FUZZ_HOOKS)
void on_malloc(const volatile void *, size_t size) {
    if (armed && size > largest) largest = size;
}
void on_free(const volatile void *) {}
#endif

void install_hooks() {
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

// Sends stream in chunks, letting the receiver take each one before the
// next, then ends the connection; stops early once told to.
void feed(int fd, const std::string &stream, unsigned int seed, const std::atomic<bool> &stop) {
    static const size_t widest[] = {0, 8, 300, 5000};
    const size_t width = widest[seed & 3];
    prng random{seed};
    size_t at = 0;
    while (at < stream.size() && !stop.load()) {
        size_t chunk = width == 0 ? stream.size() - at : 1 + random.next() % width;
        if (chunk > stream.size() - at) chunk = stream.size() - at;
        ssize_t sent = send(fd, stream.data() + at, chunk, MSG_NOSIGNAL);
        if (sent <= 0) break;
        at += static_cast<size_t>(sent);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        int pending = 1;
        while (!stop.load() && ioctl(fd, SIOCOUTQ, &pending) == 0 && pending > 0 &&
               std::chrono::steady_clock::now() < deadline)
            sched_yield();
    }
    shutdown(fd, SHUT_WR);
}

// What receiving at offset at of stream must give.
struct expectation {
    int status;
    bool type_stored;
    long payload;  // payload length of an accepted record
};

expectation expect_at(const std::string &stream, size_t at) {
    const size_t left = stream.size() - at;
    if (left < 5) return {PRM_ERR_SOCKET_CLOSED, false, 0};
    const auto *p = reinterpret_cast<const unsigned char *>(stream.data() + at);
    const long long field = (static_cast<long long>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    const long long payload = field - 1;
    if (payload < 0 || payload > record_limit) return {-1, false, 0};
    if (static_cast<long long>(left - 5) < payload) return {PRM_ERR_SOCKET_CLOSED, true, 0};
    return {0, true, static_cast<long>(payload)};
}

// The bytes PRM_Socket_SendRecord puts on the wire for (type, payload).
std::string wire_of(unsigned char type, const PRM_BIN &payload) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {};
    std::string wire;
    std::thread reader([&] {
        char buffer[4096];
        for (;;) {
            ssize_t n = recv(fds[1], buffer, sizeof buffer, 0);
            if (n <= 0) break;
            wire.append(buffer, static_cast<size_t>(n));
        }
    });
    FUZZ_CHECK(PRM_Socket_SendRecord(fds[0], type, &payload) == 0);
    shutdown(fds[0], SHUT_WR);
    reader.join();
    close(fds[0]);
    close(fds[1]);
    return wire;
}

}  // namespace

VELMAR_FUZZ_ENTRY(record) {
    if (size == 0) return 0;
    install_hooks();
    PRM_Trace_Initialize();
    const unsigned int seed = data[0];
    const std::string stream(reinterpret_cast<const char *>(data + 1), size - 1);
    const bool with_timeout = (seed & 4) != 0;

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    std::atomic<bool> stop{false};
    std::thread peer(feed, fds[1], std::cref(stream), seed, std::cref(stop));

    size_t at = 0;
    bool round_tripped = false;
    for (int records = 0; records < 64; ++records) {
        const expectation expected = expect_at(stream, at);
        unsigned char type = 0xA5;
        PRM_BIN bin{};
        armed = true;
        largest = 0;
        const int status = with_timeout ? PRM_Socket_RecvRecordEx(fds[0], &type, &bin, 10)
                                        : PRM_Socket_RecvRecord(fds[0], &type, &bin);
        armed = false;
        FUZZ_CHECK(largest <= static_cast<size_t>(record_limit));
        FUZZ_CHECK(status == expected.status);
        if (expected.type_stored) FUZZ_CHECK(type == static_cast<unsigned char>(stream[at + 4]));
        else FUZZ_CHECK(type == 0xA5);
        if (status != 0 || expected.status != 0) {
            FUZZ_CHECK(bin.length == 0 && bin.data == nullptr);
            PRM_BIN_Reset(&bin);
            break;
        }
        FUZZ_CHECK(bin.length == expected.payload);
        FUZZ_CHECK(expected.payload == 0 ? bin.data == nullptr
                                         : bin.data != nullptr &&
                                               std::memcmp(bin.data, stream.data() + at + 5,
                                                           static_cast<size_t>(expected.payload)) == 0);
        if (!round_tripped) {
            round_tripped = true;
            FUZZ_CHECK(wire_of(type, bin) == stream.substr(at, 5 + static_cast<size_t>(expected.payload)));
        }
        PRM_BIN_Reset(&bin);
        at += 5 + static_cast<size_t>(expected.payload);
    }
    stop = true;
    shutdown(fds[0], SHUT_RDWR);
    peer.join();
    close(fds[0]);
    close(fds[1]);
    PRM_Trace_ClearError();
    return 0;
}
