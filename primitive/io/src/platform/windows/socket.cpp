// Sockets on Winsock.  Its error numbers are the ones the records carry, so
// they pass through as WSAGetLastError gives them.  Winsock counts starts
// and stops itself.
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/host_lookup.h"
#include "platform/send_run.h"
#include "platform/windows/socket_handle.h"
#include "platform/windows/system_call.h"

namespace prm::sys {

namespace {

sockaddr_in ipv4_address(unsigned int address, int port) {
    return ipv4_socket_address<sockaddr_in>(AF_INET, address, htons(static_cast<u_short>(port & 0xFFFF)));
}

int set_int_option(int sock, int level, int name, int value) {
    return os::setsockopt(to_socket(sock), level, name, reinterpret_cast<const char *>(&value),
                          sizeof value) == 0
               ? 0
               : -1;
}

// Kept from child processes, as on every platform the library runs on.
int kept_from_children(SOCKET s) {
    if (s != INVALID_SOCKET) SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return to_handle(s);
}

// select on one socket until ready or timeout_ms (-1: none).  One socket
// per call: an fd_set here is a counted array, so no handle overflows it.
int select_one(int sock, bool want_write, long long timeout_ms) {
    fd_set readable;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    SOCKET s = to_socket(sock);
    FD_SET(s, &readable);
    if (want_write) {
        FD_SET(s, &writable);
        FD_SET(s, &failed);  // a failed non-blocking connect shows here
    }
    timeval limit{};
    timeval *wait = nullptr;
    if (timeout_ms >= 0) {
        limit.tv_sec = static_cast<long>(timeout_ms / 1000);
        limit.tv_usec = static_cast<long>(timeout_ms % 1000) * 1000;
        wait = &limit;
    }
    int ready = os::select(&readable, want_write ? &writable : nullptr, want_write ? &failed : nullptr, wait);
    if (ready == SOCKET_ERROR) return -1;
    if (ready == 0) {
        WSASetLastError(WSAETIMEDOUT);
        return 0;
    }
    return 1;
}

}  // namespace

int socket_error() { return WSAGetLastError(); }

int socket_start() {
    WSADATA data;
    return os::WSAStartup(0x0101, &data);
}

int socket_stop() { return os::WSACleanup() == 0 ? 0 : WSAGetLastError(); }

unsigned int dotted_address(const char *host) {
    // Some versions answer 0 for empty text; it names no address either.
    if (host == nullptr || host[0] == '\0') return no_address;
    return inet_addr(host);
}

namespace {

int lookup_code(int status) {
    // getaddrinfo's failures are Winsock numbers here.
    switch (status) {
    case WSAHOST_NOT_FOUND: return lookup_host_not_found;
    case WSATRY_AGAIN: return lookup_try_again;
    case WSANO_DATA: return lookup_no_data;
    default: return lookup_no_recovery;
    }
}

}  // namespace

int lookup_ipv4(const char *host, unsigned int &out_address) {
    return first_ipv4<addrinfo, sockaddr_in>(host, AF_INET, SOCK_STREAM, os::getaddrinfo, freeaddrinfo,
                                             lookup_code, out_address);
}

int tcp_socket() {
    // Made uninheritable at once where the system can (Windows 7 SP1 on),
    // so that a process another thread starts meanwhile cannot get it.
    SOCKET s =
        os::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL)
        s = os::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return kept_from_children(s);
}

int connect_blocking(int sock, unsigned int address, int port) {
    sockaddr_in sa = ipv4_address(address, port);
    return os::connect(to_socket(sock), reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0 ? 0 : -1;
}

int connect_start(int sock, unsigned int address, int port) {
    sockaddr_in sa = ipv4_address(address, port);
    if (os::connect(to_socket(sock), reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0) return 0;
    return WSAGetLastError() == WSAEWOULDBLOCK ? 1 : -1;
}

int connect_error(int sock) {
    // Some stacks report a refused attempt as ready to write: the pending
    // error tells, and only a peer address proves the connection.
    int pending = 0;
    int size = sizeof pending;
    if (getsockopt(to_socket(sock), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&pending), &size) != 0)
        return WSAGetLastError();
    if (pending != 0) return pending;
    sockaddr_in peer;
    int peer_size = sizeof peer;
    if (getpeername(to_socket(sock), reinterpret_cast<sockaddr *>(&peer), &peer_size) != 0)
        return WSAGetLastError();
    return 0;
}

int set_non_blocking(int sock) {
    u_long on = 1;
    // FIONBIO is built as an unsigned long; ioctlsocket takes its bits as a long.
    return ioctlsocket(to_socket(sock), static_cast<long>(FIONBIO), &on) == 0 ? 0 : -1;
}

int set_reset_on_close(int sock) {
    linger option{1, 0};
    return os::setsockopt(to_socket(sock), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&option),
                          sizeof option) == 0
               ? 0
               : -1;
}

int set_reuse_address(int sock) { return set_int_option(sock, SOL_SOCKET, SO_REUSEADDR, 1); }

// Nothing: a listener's port is free again here while its connections wait
// out TIME_WAIT, and SO_REUSEADDR would let a second socket bind a port in
// use instead of failing with WSAEADDRINUSE.
int prepare_listener(int) { return 0; }

int set_no_delay(int sock) { return set_int_option(sock, IPPROTO_TCP, TCP_NODELAY, 1); }

int bind_any(int sock, int port) {
    sockaddr_in sa = ipv4_address(htonl(INADDR_ANY), port);
    return os::bind(to_socket(sock), reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0 ? 0 : -1;
}

int listen_socket(int sock, int backlog) { return os::listen(to_socket(sock), backlog) == 0 ? 0 : -1; }

int accept_connection(int listener, char (&peer)[16]) {
    peer[0] = '\0';
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    int size = sizeof sa;
    int sock = kept_from_children(os::accept(to_socket(listener), reinterpret_cast<sockaddr *>(&sa), &size));
    if (sock >= 0) {
        const auto *b = reinterpret_cast<const unsigned char *>(&sa.sin_addr.s_addr);
        std::snprintf(peer, sizeof peer, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    }
    return sock;
}

void close_socket(int sock) { closesocket(to_socket(sock)); }

// more has no counterpart here: the pieces go out as they are sent.
int send_bytes(int sock, const unsigned char *buf, int len, bool) {
    if (len < 0 || (buf == nullptr && len > 0)) {
        WSASetLastError(len < 0 ? WSAEINVAL : WSAEFAULT);
        return -1;
    }
    int limit = io_limit();
    if (limit > 0 && len > limit) len = limit;
    int sent = os::send(to_socket(sock), reinterpret_cast<const char *>(buf), len, 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

// One WSASend over an array of WSABUF: the pieces go out in order as one
// buffer would.
int send_pieces(int sock, const send_piece *pieces, int count, bool) {
    send_piece run[send_pieces_limit];
    switch (prepare_run(pieces, count, run, count)) {
    case run_fault::none: break;
    case run_fault::invalid: WSASetLastError(WSAEINVAL); return -1;
    case run_fault::no_data: WSASetLastError(WSAEFAULT); return -1;
    }
    WSABUF vector[send_pieces_limit];
    for (int i = 0; i < count; ++i) {
        vector[i].buf = reinterpret_cast<char *>(const_cast<unsigned char *>(run[i].data));
        vector[i].len = static_cast<u_long>(run[i].length);
    }
    DWORD sent = 0;
    if (os::WSASend(to_socket(sock), vector, static_cast<DWORD>(count), &sent) == SOCKET_ERROR) return -1;
    return static_cast<int>(sent);
}

int recv_bytes(int sock, unsigned char *buf, int len) {
    // A null buffer would make the system wait for data and then lose it.
    if (len < 0 || (buf == nullptr && len > 0)) {
        WSASetLastError(len < 0 ? WSAEINVAL : WSAEFAULT);
        return -1;
    }
    if (len == 0) return 0;
    int limit = io_limit();
    if (limit > 0 && len > limit) len = limit;
    int got = os::recv(to_socket(sock), reinterpret_cast<char *>(buf), len, 0);
    return got == SOCKET_ERROR ? -1 : got;
}

int wait_socket(int sock, wait_for what, int timeout_seconds) {
    if (timeout_seconds < 0) {
        WSASetLastError(WSAEINVAL);
        return -1;
    }
    return select_one(sock, what == wait_for::read_or_write, static_cast<long long>(timeout_seconds) * 1000);
}

}  // namespace prm::sys
