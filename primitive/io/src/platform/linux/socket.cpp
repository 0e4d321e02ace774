#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/host_lookup.h"
#include "platform/linux/system_call.h"
#include "platform/send_run.h"
#include "platform/winsock_number.h"

namespace prm::sys {

namespace {

// The errno of a connection attempt: the pending error, or the reason the
// socket has no peer; 0 when it is connected.
int pending_error(int sock) {
    int pending = 0;
    socklen_t size = sizeof pending;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) return errno;
    if (pending != 0) return pending;
    // An unconnected socket is ready too; only a peer address proves the
    // connection was made.
    sockaddr_in peer;
    socklen_t peer_size = sizeof peer;
    if (getpeername(sock, reinterpret_cast<sockaddr *>(&peer), &peer_size) != 0) return errno;
    return 0;
}

sockaddr_in ipv4_address(unsigned int address, int port) {
    return ipv4_socket_address<sockaddr_in>(AF_INET, address, htons(static_cast<uint16_t>(port & 0xFFFF)));
}

int set_int_option(int sock, int level, int name, int value) {
    return os::setsockopt(sock, level, name, &value, sizeof value);
}

long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// poll on one descriptor until ready or the deadline (ms on the monotonic
// clock; -1 for none), made again after EINTR with what is left.
int poll_until(int sock, short events, long long deadline) {
    for (;;) {
        int wait_ms = -1;
        if (deadline >= 0) {
            long long left = deadline - now_ms();
            wait_ms = left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
        }
        pollfd p{sock, events, 0};
        int ready = os::poll(&p, 1, wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -1;
        if (ready > 0) {
            if (p.revents & POLLNVAL) {
                errno = EBADF;
                return -1;
            }
            return 1;
        }
        // poll waits at most INT_MAX ms at a time; a longer time-out goes on.
        if (deadline >= 0 && now_ms() < deadline) continue;
        errno = ETIMEDOUT;
        return 0;
    }
}

// A blocking connect interrupted by a signal goes on in the background; its
// outcome shows once the socket turns writable.
int finish_interrupted_connect(int sock) {
    if (poll_until(sock, POLLOUT, -1) < 0) return -1;
    int pending = pending_error(sock);
    if (pending != 0) {
        errno = pending;
        return -1;
    }
    return 0;
}

}  // namespace

int socket_error() { return winsock_number(errno); }

// Sockets need no start here; the count only answers an unmatched stop.
namespace {
std::atomic<int> start_count{0};
}

int socket_start() {
    start_count.fetch_add(1);
    return 0;
}

int socket_stop() {
    int count = start_count.load();
    while (count > 0)
        if (start_count.compare_exchange_weak(count, count - 1)) return 0;
    return 10093;  // WSANOTINITIALISED
}

unsigned int dotted_address(const char *host) {
    if (host == nullptr) return no_address;
    return inet_addr(host);
}

namespace {

int lookup_code(int status) {
    switch (status) {
    case EAI_NONAME: return lookup_host_not_found;
    case EAI_AGAIN: return lookup_try_again;
    case EAI_NODATA:
    case EAI_ADDRFAMILY: return lookup_no_data;
    default: return lookup_no_recovery;
    }
}

}  // namespace

int lookup_ipv4(const char *host, unsigned int &out_address) {
    return first_ipv4<addrinfo, sockaddr_in>(host, AF_INET, SOCK_STREAM, os::getaddrinfo, freeaddrinfo,
                                             lookup_code, out_address);
}

int tcp_socket() { return os::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

int connect_blocking(int sock, unsigned int address, int port) {
    sockaddr_in sa = ipv4_address(address, port);
    if (os::connect(sock, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0) return 0;
    if (errno == EINTR) return finish_interrupted_connect(sock);
    return -1;
}

int connect_start(int sock, unsigned int address, int port) {
    sockaddr_in sa = ipv4_address(address, port);
    if (os::connect(sock, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0) return 0;
    if (errno == EINPROGRESS || errno == EINTR) return 1;
    return -1;
}

int connect_error(int sock) { return winsock_number(pending_error(sock)); }

int set_non_blocking(int sock) {
    // fcntl F_GETFL and F_SETFL are not interrupted by signals.
    int flags = fcntl(sock, F_GETFL);
    if (flags < 0) return -1;
    return fcntl(sock, F_SETFL, flags | O_NONBLOCK);
}

int set_reset_on_close(int sock) {
    linger option{1, 0};
    return os::setsockopt(sock, SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

int set_reuse_address(int sock) { return set_int_option(sock, SOL_SOCKET, SO_REUSEADDR, 1); }

// Here SO_REUSEADDR only lets a port in TIME_WAIT be bound again; two
// listeners on one port still clash.
int prepare_listener(int sock) { return set_reuse_address(sock); }

int set_no_delay(int sock) { return set_int_option(sock, IPPROTO_TCP, TCP_NODELAY, 1); }

int bind_any(int sock, int port) {
    sockaddr_in sa = ipv4_address(htonl(INADDR_ANY), port);
    return os::bind(sock, reinterpret_cast<const sockaddr *>(&sa), sizeof sa);
}

int listen_socket(int sock, int backlog) { return os::listen(sock, backlog); }

int accept_connection(int listener, char (&peer)[16]) {
    peer[0] = '\0';
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    socklen_t size = sizeof sa;
    int sock = os::accept4(listener, reinterpret_cast<sockaddr *>(&sa), &size, SOCK_CLOEXEC);
    if (sock >= 0 && inet_ntop(AF_INET, &sa.sin_addr, peer, sizeof peer) == nullptr) peer[0] = '\0';
    return sock;
}

void close_socket(int sock) { close(sock); }

int send_bytes(int sock, const unsigned char *buf, int len, bool more) {
    if (len < 0 || (buf == nullptr && len > 0)) {
        errno = len < 0 ? EINVAL : EFAULT;
        return -1;
    }
    int limit = io_limit();
    if (limit > 0 && len > limit) len = limit;
    int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
    return static_cast<int>(os::send(sock, buf, static_cast<size_t>(len), flags));
}

int send_pieces(int sock, const send_piece *pieces, int count, bool more) {
    send_piece run[send_pieces_limit];
    switch (prepare_run(pieces, count, run, count)) {
    case run_fault::none: break;
    case run_fault::invalid: errno = EINVAL; return -1;
    case run_fault::no_data: errno = EFAULT; return -1;
    }
    iovec vector[send_pieces_limit];
    for (int i = 0; i < count; ++i) {
        vector[i].iov_base = const_cast<unsigned char *>(run[i].data);
        vector[i].iov_len = static_cast<size_t>(run[i].length);
    }
    msghdr message;
    std::memset(&message, 0, sizeof message);
    message.msg_iov = vector;
    message.msg_iovlen = static_cast<size_t>(count);
    int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
    return static_cast<int>(os::sendmsg(sock, &message, flags));
}

int recv_bytes(int sock, unsigned char *buf, int len) {
    // A null buffer would make the system wait for data and then lose it.
    if (len < 0 || (buf == nullptr && len > 0)) {
        errno = len < 0 ? EINVAL : EFAULT;
        return -1;
    }
    // Asking for nothing yields nothing at once; some systems would wait
    // for data first.
    if (len == 0) return 0;
    int limit = io_limit();
    if (limit > 0 && len > limit) len = limit;
    return static_cast<int>(os::recv(sock, buf, static_cast<size_t>(len), 0));
}

int wait_socket(int sock, wait_for what, int timeout_seconds) {
    if (timeout_seconds < 0) {
        errno = EINVAL;
        return -1;
    }
    short events = what == wait_for::read ? POLLIN : static_cast<short>(POLLIN | POLLOUT);
    return poll_until(sock, events, now_ms() + static_cast<long long>(timeout_seconds) * 1000);
}

}  // namespace prm::sys
