// Plumbing shared by the benchmarks: child processes, pipes, loopback
// sockets and a scratch directory.  Benchmark names read
// "<case>/<implementation>"; the report groups them by case and sets every
// implementation beside the one named "velmario".
#ifndef VELMAR_BENCH_SUPPORT_H
#define VELMAR_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <functional>
#include <string>

namespace velmar_bench {

inline constexpr const char *library_name = "velmario";

// A forked process running body; its result is the exit status.  The
// process is waited for (and killed first if it still runs) on destruction.
class process {
public:
    explicit process(const std::function<int()> &body);
    ~process();
    process(const process &) = delete;
    process &operator=(const process &) = delete;
    bool started() const { return pid_ > 0; }
    // Waits at most timeout_ms for the exit; true when it exited with 0.
    bool finish(int timeout_ms = 30000);

private:
    int pid_ = -1;
    bool reaped_ = false;
};

// Both ends of a pipe, closed on destruction.
struct pipe_pair {
    int read_end = -1;
    int write_end = -1;
    pipe_pair();
    ~pipe_pair();
    pipe_pair(const pipe_pair &) = delete;
    pipe_pair &operator=(const pipe_pair &) = delete;
    void close_read();
    void close_write();
};

// Whole transfers on a descriptor (restarting after EINTR and short calls).
bool read_exact(int fd, void *buffer, size_t length);
bool write_exact(int fd, const void *buffer, size_t length);
// A read bounded by timeout_ms; false on time-out, end or error.
bool read_exact_within(int fd, void *buffer, size_t length, int timeout_ms);

// A raw listening socket on 127.0.0.1 with an ephemeral port.
int listen_loopback(int *port);
// A raw connected socket to 127.0.0.1:port with TCP_NODELAY on, or -1.
int connect_loopback(int port);
// TCP_NODELAY on an accepted raw socket.
void set_no_delay(int sock);
// The local port of a bound socket, or -1.
int local_port(int sock);

// A fresh directory under the system's temporary directory, removed with
// everything in it on destruction.
class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    std::string file(const char *name) const { return path_ + "/" + name; }
    bool ok() const { return !path_.empty(); }

private:
    std::string path_;
};

// Memory every process of a benchmark sees (MAP_SHARED), zero-filled.
void *shared_block(size_t bytes);
void release_shared_block(void *block, size_t bytes);

}  // namespace velmar_bench

#endif
