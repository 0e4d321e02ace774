// Loopback connections for the socket tests: a library server and client
// pair on an ephemeral port, and raw peers built on the system calls, which
// see exactly the bytes on the wire.  Everything stays on 127.0.0.1.
#ifndef VELMAR_TEST_LOOPBACK_H
#define VELMAR_TEST_LOOPBACK_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "velmar_io.h"

namespace velmar_test {

using std::chrono::milliseconds;

// The local port of a bound socket.
inline int local_port(int fd) {
    sockaddr_in sa{};
    socklen_t size = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &size) != 0) return -1;
    return ntohs(sa.sin_port);
}

inline sockaddr_in loopback_address(int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

// A socket bound to 127.0.0.1 on an ephemeral port; listening when backlog
// is not negative.
inline int raw_bound_socket(int backlog) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = loopback_address(0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        (backlog >= 0 && listen(fd, backlog) != 0)) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// Holds a descriptor and closes it at the end.
class fd_holder {
public:
    explicit fd_holder(int fd = -1) : fd_(fd) {}
    ~fd_holder() { reset(); }
    fd_holder(const fd_holder &) = delete;
    fd_holder &operator=(const fd_holder &) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// A raw listener on 127.0.0.1.
class raw_listener {
public:
    explicit raw_listener(int backlog = 16) : fd_(raw_bound_socket(backlog)) {}
    int fd() const { return fd_.get(); }
    int port() const { return local_port(fd_.get()); }
    // The next connection, or -1 when none comes within timeout.
    int accept_one(milliseconds timeout = milliseconds(5000)) const {
        pollfd p{fd_.get(), POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) return -1;
        return accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    fd_holder fd_;
};

// A port on 127.0.0.1 where connections are refused: bound but not
// listening, and held so that nothing else takes it meanwhile.
class refused_port {
public:
    refused_port() : fd_(raw_bound_socket(-1)) {}
    int port() const { return local_port(fd_.get()); }

private:
    fd_holder fd_;
};

// A blocking raw connection to 127.0.0.1:port, or -1.
inline int raw_connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = loopback_address(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

inline std::string bytes_of(const unsigned char *data, size_t size) {
    return std::string(reinterpret_cast<const char *>(data), size);
}

// Writes every byte of data; false when the connection fails.
inline bool raw_send(int fd, const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads up to want bytes, stopping early at the end of the connection or
// when nothing comes within timeout.
inline std::string raw_recv(int fd, size_t want, milliseconds timeout = milliseconds(5000)) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < want) {
        auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) break;
        char buffer[65536];
        size_t ask = want - got.size() < sizeof buffer ? want - got.size() : sizeof buffer;
        ssize_t n = recv(fd, buffer, ask, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// Closes fd so that its peer sees a reset rather than an orderly end.
inline void reset_close(int fd) {
    linger option{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    close(fd);
}

// A library server on an ephemeral port, a library client connected to it
// from 127.0.0.1, and the server's end of that connection.
struct loopback_pair {
    int server = -1;
    int client = -1;
    int accepted = -1;
    int port = 0;
    char peer[16] = {};

    loopback_pair() {
        server = PRM_Socket_Server(nullptr, 0);
        if (server < 0) return;
        port = local_port(server);
        client = PRM_Socket_Client("127.0.0.1", port);
        if (client < 0) return;
        accepted = PRM_Socket_Accept(server, peer);
    }
    ~loopback_pair() {
        for (int fd : {accepted, client, server})
            if (fd >= 0) close(fd);
    }
    loopback_pair(const loopback_pair &) = delete;
    loopback_pair &operator=(const loopback_pair &) = delete;

    bool ok() const { return server >= 0 && client >= 0 && accepted >= 0; }
    // Closes the client end at once (the accepted end sees the close).
    void close_client() {
        if (client >= 0) close(client);
        client = -1;
    }
};

// A listener that never accepts and whose queue is full, so that a new
// connection to it stays pending: Linux drops a SYN that finds the accept
// queue full.  full() tells whether that state was reached.
class full_listener {
public:
    full_listener() : listener_(0) {
        for (int attempt = 0; attempt < 16 && !full_; ++attempt) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) break;
            sockaddr_in sa = loopback_address(listener_.port());
            connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 300) == 0) {
                full_ = true;
                close(fd);
            } else {
                fillers_.push_back(fd);
            }
        }
    }
    ~full_listener() {
        for (int fd : fillers_) close(fd);
    }
    full_listener(const full_listener &) = delete;
    full_listener &operator=(const full_listener &) = delete;

    bool full() const { return full_; }
    int port() const { return listener_.port(); }

private:
    raw_listener listener_;
    std::vector<int> fillers_;
    bool full_ = false;
};

}  // namespace velmar_test

#endif
