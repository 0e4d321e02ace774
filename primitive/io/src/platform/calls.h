// The system calls the library makes, as the fault injector and the tests
// know them: one row each, its id, the name the library's records give it
// (the original platform's name: a failed lookup is "gethostbyname") and
// where it is made.  A few are recorded under other names in one place
// each: an fstat for a file's size is "stat"; a failed wait is "timeOut" or
// "timeout", the wait's own outcome; the wait with which a mutex's destroy
// sees that no other thread owns it is "CloseHandle", the destroy's record.
// Each platform's system_call.h holds the table that binds every id made
// there to that platform's own calls.  Most are made everywhere; the socket
// layer's start and stop only on Windows (Linux's needs neither and counts
// its starts itself: no call there can fail).  No system header: the
// shared platform files and the tests of the test build read this list.
//
// A row is added here first; the fault sweep then fails the new call once
// in some operation, and fails itself while no operation makes it.  The
// file and mutex calls come before socket, the socket layer's calls from it
// on.
#ifndef PRM_SYS_CALLS_H
#define PRM_SYS_CALLS_H

#define PRM_SYSTEM_CALLS(X)                          \
    X(open, "open", everywhere)                      \
    X(read, "read", everywhere)                      \
    X(write, "write", everywhere)                    \
    X(lseek, "lseek", everywhere)                    \
    X(fstat, "_fstat", everywhere)                   \
    X(ftruncate, "chsize", everywhere)               \
    X(access, "access", everywhere)                  \
    X(lock, "_locking", everywhere)                  \
    X(mutex_init, "CreateMutex", everywhere)         \
    X(mutex_lock, "WaitForSingleObject", everywhere) \
    X(mutex_unlock, "ReleaseMutex", everywhere)      \
    X(mutex_destroy, "CloseHandle", everywhere)      \
    X(socket, "socket", everywhere)                  \
    X(socket_start, "WSAStartup", on_windows)        \
    X(socket_stop, "WSACleanup", on_windows)         \
    X(getaddrinfo, "gethostbyname", everywhere)      \
    X(setsockopt, "setsockopt", everywhere)          \
    X(connect, "connect", everywhere)                \
    X(bind, "bind", everywhere)                      \
    X(listen, "listen", everywhere)                  \
    X(accept, "accept", everywhere)                  \
    X(send, "send", everywhere)                      \
    X(recv, "recv", everywhere)                      \
    X(poll, "select", everywhere)

#ifdef __cplusplus
namespace prm::sys {

inline constexpr bool everywhere = true;
#if defined(_WIN32)
inline constexpr bool on_windows = true;
#else
inline constexpr bool on_windows = false;
#endif

#define PRM_CALL_ID(id, name, where) id,
#define PRM_CALL_NAME(id, name, where) name,
#define PRM_CALL_MADE(id, name, where) where,
enum class call : int { PRM_SYSTEM_CALLS(PRM_CALL_ID) count };
inline constexpr const char *call_names[] = {PRM_SYSTEM_CALLS(PRM_CALL_NAME)};
// Whether this platform makes the call (its table has a row for it).
inline constexpr bool call_made_here[] = {PRM_SYSTEM_CALLS(PRM_CALL_MADE)};
#undef PRM_CALL_ID
#undef PRM_CALL_NAME
#undef PRM_CALL_MADE

}  // namespace prm::sys
#endif

#endif
