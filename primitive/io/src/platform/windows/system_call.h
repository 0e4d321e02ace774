// This platform's system calls, each through system_call(): the table.
// Winsock's and the runtime's functions are imported from DLLs, whose
// addresses are no constants: each row is written out as a small function.
#ifndef PRM_SYS_WINDOWS_SYSTEM_CALL_H
#define PRM_SYS_WINDOWS_SYSTEM_CALL_H

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/system_call.h"
#include "platform/windows/quiet_parameters.h"
#include "platform/winsock_number.h"

namespace prm::sys {

// No call here is interrupted by a signal; an injected EINTR is passed
// over, as the call made again.  The runtime's calls tell a failure in
// errno and run with the Universal CRT's handler of invalid parameters
// quiet (a descriptor that is not open fails with EBADF); Winsock's tell it
// as its last error, a Winsock number.
struct runtime {
    static constexpr bool made_again = true;
    using guard = quiet_invalid_parameters;
    void fail(int err) const { errno = err; }
    bool interrupted() const { return false; }
};

struct winsock {
    static constexpr bool made_again = true;
    using guard = no_guard;
    void fail(int err) const { WSASetLastError(winsock_number(err)); }
    bool interrupted() const { return false; }
};

// The kernel's object calls tell a failure as GetLastError's number; an
// injected one is the injector's number as it is.
struct kernel {
    static constexpr bool made_again = true;
    using guard = no_guard;
    void fail(int err) const { SetLastError(static_cast<DWORD>(err)); }
    bool interrupted() const { return false; }
};

// A runtime call on a descriptor that the injector does not fail: only the
// quiet handler.
template <typename Make>
auto runtime_call(Make &&make) -> decltype(make()) {
    quiet_invalid_parameters quiet;
    return make();
}

namespace os {

// ---- The runtime's descriptor calls.
inline int _open(const char *path, int flags, int mode) {
    return system_call(call::open, runtime{}, [&] { return ::_open(path, flags, mode); });
}
inline int _read(int fd, void *buf, unsigned int count) {
    return system_call(call::read, runtime{}, [&] { return ::_read(fd, buf, count); });
}
inline int _write(int fd, const void *buf, unsigned int count) {
    return system_call(call::write, runtime{}, [&] { return ::_write(fd, buf, count); });
}
inline long long _lseeki64(int fd, long long offset, int origin) {
    return system_call(call::lseek, runtime{}, [&] { return ::_lseeki64(fd, offset, origin); });
}
inline int _fstat64(int fd, struct _stat64 *st) {
    return system_call(call::fstat, runtime{}, [&] { return ::_fstat64(fd, st); });
}
inline int _chsize(int fd, long size) {
    return system_call(call::ftruncate, runtime{}, [&] { return ::_chsize(fd, size); });
}
inline int _access(const char *path, int mode) {
    return system_call(call::access, runtime{}, [&] { return ::_access(path, mode); });
}

// ---- The callers' mutex: a kernel mutex.  A row of a call that answers
// a null handle or FALSE for its failure maps it to -1 for system_call().
inline HANDLE CreateMutexA(SECURITY_ATTRIBUTES *attributes, BOOL owned, const char *name) {
    HANDLE made = nullptr;
    system_call(call::mutex_init, kernel{}, [&] {
        made = ::CreateMutexA(attributes, owned, name);
        return made != nullptr ? 0 : -1;
    });
    return made;
}
// WAIT_FAILED is -1.
inline DWORD WaitForSingleObject(HANDLE object, DWORD wait_ms) {
    return system_call(call::mutex_lock, kernel{}, [&] { return ::WaitForSingleObject(object, wait_ms); });
}
inline BOOL ReleaseMutex(HANDLE mutex) {
    return system_call(call::mutex_unlock, kernel{}, [&] { return ::ReleaseMutex(mutex) ? 0 : -1; }) == 0;
}
// The mutex's handle; the layer's other handles close without a row.
inline BOOL CloseHandle(HANDLE mutex) {
    return system_call(call::mutex_destroy, kernel{}, [&] { return ::CloseHandle(mutex) ? 0 : -1; }) == 0;
}

// ---- Winsock.
// WSAStartup answers its failure's number (no last error is set then).
inline int WSAStartup(WORD version, WSADATA *data) {
    return numbered_call(call::socket_start, winsock_number, [&] { return ::WSAStartup(version, data); });
}
inline int WSACleanup() {
    return system_call(call::socket_stop, winsock{}, [] { return ::WSACleanup(); });
}
inline SOCKET WSASocketW(int family, int type, int protocol, DWORD flags) {
    return system_call(call::socket, winsock{},
                       [&] { return ::WSASocketW(family, type, protocol, nullptr, 0, flags); });
}
inline SOCKET socket(int family, int type, int protocol) {
    return system_call(call::socket, winsock{}, [&] { return ::socket(family, type, protocol); });
}
inline int getaddrinfo(const char *host, const char *service, const addrinfo *hints, addrinfo **found) {
    return system_call(call::getaddrinfo, winsock{},
                       [&] { return ::getaddrinfo(host, service, hints, found); });
}
inline int setsockopt(SOCKET s, int level, int name, const char *value, int size) {
    return system_call(call::setsockopt, winsock{},
                       [&] { return ::setsockopt(s, level, name, value, size); });
}
inline int connect(SOCKET s, const sockaddr *address, int size) {
    return system_call(call::connect, winsock{}, [&] { return ::connect(s, address, size); });
}
inline int bind(SOCKET s, const sockaddr *address, int size) {
    return system_call(call::bind, winsock{}, [&] { return ::bind(s, address, size); });
}
inline int listen(SOCKET s, int backlog) {
    return system_call(call::listen, winsock{}, [&] { return ::listen(s, backlog); });
}
inline SOCKET accept(SOCKET s, sockaddr *address, int *size) {
    return system_call(call::accept, winsock{}, [&] { return ::accept(s, address, size); });
}
inline int send(SOCKET s, const char *buf, int len, int flags) {
    return system_call(call::send, winsock{}, [&] { return ::send(s, buf, len, flags); });
}
inline int WSASend(SOCKET s, WSABUF *buffers, DWORD count, DWORD *sent) {
    return system_call(call::send, winsock{},
                       [&] { return ::WSASend(s, buffers, count, sent, 0, nullptr, nullptr); });
}

// While the test build has set a stream in memory, it stands in for the
// peer: receives take their bytes from it and waits are ready at once.
inline int recv(SOCKET s, char *buf, int len, int flags) {
    return system_call(call::recv, winsock{}, [&] {
        int from_memory = 0;
        if (recv_from_memory(reinterpret_cast<unsigned char *>(buf), len, from_memory)) return from_memory;
        return ::recv(s, buf, len, flags);
    });
}
inline int select(fd_set *readable, fd_set *writable, fd_set *failed, timeval *wait) {
    return system_call(call::poll, winsock{}, [&] {
        return memory_stream_set() ? 1 : ::select(0, readable, writable, failed, wait);
    });
}

}  // namespace os

}  // namespace prm::sys

#endif
