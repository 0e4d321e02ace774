#include "bench_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace velmar_bench {

process::process(const std::function<int()> &body) {
    pid_ = fork();
    if (pid_ == 0) _exit(body());
}

process::~process() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool process::finish(int timeout_ms) {
    if (pid_ <= 0 || reaped_) return false;
    for (int waited = 0; waited <= timeout_ms; ++waited) {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        if (done < 0) return false;
        timespec one_ms{0, 1000000};
        nanosleep(&one_ms, nullptr);
    }
    return false;
}

pipe_pair::pipe_pair() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
        read_end = fds[0];
        write_end = fds[1];
    }
}

pipe_pair::~pipe_pair() {
    close_read();
    close_write();
}

void pipe_pair::close_read() {
    if (read_end >= 0) close(read_end);
    read_end = -1;
}

void pipe_pair::close_write() {
    if (write_end >= 0) close(write_end);
    write_end = -1;
}

bool read_exact(int fd, void *buffer, size_t length) {
    auto *at = static_cast<char *>(buffer);
    while (length > 0) {
        ssize_t got = read(fd, at, length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

bool write_exact(int fd, const void *buffer, size_t length) {
    const auto *at = static_cast<const char *>(buffer);
    while (length > 0) {
        ssize_t put = write(fd, at, length);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += put;
        length -= static_cast<size_t>(put);
    }
    return true;
}

bool read_exact_within(int fd, void *buffer, size_t length, int timeout_ms) {
    pollfd watch{fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&watch, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && read_exact(fd, buffer, length);
}

int listen_loopback(int *port) {
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(sock, 16) != 0) {
        close(sock);
        return -1;
    }
    *port = local_port(sock);
    return sock;
}

int connect_loopback(int port) {
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(sock);
        return -1;
    }
    set_no_delay(sock);
    return sock;
}

void set_no_delay(int sock) {
    int on = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int local_port(int sock) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length) != 0) return -1;
    return ntohs(address.sin_port);
}

scratch_dir::scratch_dir() {
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/velmario-bench-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

scratch_dir::~scratch_dir() {
    if (path_.empty()) return;
    nftw(
        path_.c_str(), [](const char *path, const struct stat *, int, FTW *) { return remove(path); }, 8,
        FTW_DEPTH | FTW_PHYS);
}

void *shared_block(size_t bytes) {
    void *block =
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void release_shared_block(void *block, size_t bytes) {
    if (block != nullptr) munmap(block, bytes);
}

}  // namespace velmar_bench
