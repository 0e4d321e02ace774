// This platform's system calls, each through system_call(): the table.
#ifndef PRM_SYS_LINUX_SYSTEM_CALL_H
#define PRM_SYS_LINUX_SYSTEM_CALL_H

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_call.h"

namespace prm::sys {

// A failure is told in errno.  A call that a signal interrupted is made
// again, unless it goes on by itself (a connect then completes in the
// background) or its caller makes it again with what is left of its time (a
// wait).
struct again {
    static constexpr bool made_again = true;
    using guard = no_guard;
    void fail(int err) const { errno = err; }
    bool interrupted() const { return errno == EINTR; }
};

struct once {
    static constexpr bool made_again = false;
    using guard = no_guard;
    void fail(int err) const { errno = err; }
    bool interrupted() const { return false; }
};

namespace os {

// Each row: the call, the id it is counted and failed under, and what an
// interruption does.  open takes its mode as a variadic argument, which no
// row passes on: it has a row of its own.
inline int open(const char *path, int flags, mode_t mode) {
    return system_call(call::open, again{}, [&] { return ::open(path, flags, mode); });
}
PRM_SYSTEM_CALL(read, read, again)
PRM_SYSTEM_CALL(write, write, again)
PRM_SYSTEM_CALL(pwrite, write, again)
PRM_SYSTEM_CALL(lseek, lseek, again)
PRM_SYSTEM_CALL(fstat, fstat, again)
PRM_SYSTEM_CALL(statx, fstat, again)
PRM_SYSTEM_CALL(ftruncate, ftruncate, again)
PRM_SYSTEM_CALL(access, access, again)
PRM_SYSTEM_CALL(flock, lock, again)
// The callers' mutex: the threads library's calls answer an error number.
// The attribute calls are made for the create and count with it.
PRM_NUMBERED_CALL(pthread_mutexattr_init, mutex_init)
PRM_NUMBERED_CALL(pthread_mutexattr_settype, mutex_init)
PRM_NUMBERED_CALL(pthread_mutexattr_setrobust, mutex_init)
PRM_NUMBERED_CALL(pthread_mutex_init, mutex_init)
PRM_NUMBERED_CALL(pthread_mutex_lock, mutex_lock)
PRM_NUMBERED_CALL(pthread_mutex_consistent, mutex_lock)
PRM_NUMBERED_CALL(pthread_mutex_unlock, mutex_unlock)
PRM_NUMBERED_CALL(pthread_mutex_destroy, mutex_destroy)
PRM_SYSTEM_CALL(socket, socket, again)
PRM_SYSTEM_CALL(getaddrinfo, getaddrinfo, again)
PRM_SYSTEM_CALL(setsockopt, setsockopt, again)
PRM_SYSTEM_CALL(connect, connect, once)
PRM_SYSTEM_CALL(bind, bind, again)
PRM_SYSTEM_CALL(listen, listen, again)
PRM_SYSTEM_CALL(accept4, accept, again)
PRM_SYSTEM_CALL(send, send, again)
PRM_SYSTEM_CALL(sendmsg, send, again)

// While the test build has set a stream in memory, it stands in for the
// peer: receives take their bytes from it and waits are ready at once.
inline ssize_t recv(int sock, void *buf, size_t len, int flags) {
    return system_call(call::recv, again{}, [&]() -> ssize_t {
        int from_memory = 0;
        if (recv_from_memory(static_cast<unsigned char *>(buf), static_cast<int>(len), from_memory))
            return from_memory;
        return ::recv(sock, buf, len, flags);
    });
}

inline int poll(pollfd *fds, nfds_t count, int wait_ms) {
    return system_call(call::poll, once{}, [&] {
        if (!memory_stream_set()) return ::poll(fds, count, wait_ms);
        for (nfds_t i = 0; i < count; ++i) fds[i].revents = fds[i].events;
        return static_cast<int>(count);
    });
}

}  // namespace os

}  // namespace prm::sys

#endif
