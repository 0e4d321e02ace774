// The system calls the library makes, as the fault injector and the tests
// know them: one row each, its id and the name the library's records give
// it (the original platform's name: a failed lookup is "gethostbyname").
// Two are recorded under other names in one place each: an fstat for a
// file's size is "stat", and a failed wait is "timeOut" or "timeout", the
// wait's own outcome.
// Each platform's system_call.h holds the table that binds every id to
// that platform's own calls.  No system header: the shared platform files
// and the tests of the test build read this list.
//
// A row is added here first; the fault sweep then fails the new call once
// in some operation, and fails itself while no operation makes it.
#ifndef PRM_SYS_CALLS_H
#define PRM_SYS_CALLS_H

#define PRM_SYSTEM_CALLS(X)         \
    X(open, "open")                 \
    X(read, "read")                 \
    X(write, "write")               \
    X(lseek, "lseek")               \
    X(fstat, "_fstat")              \
    X(ftruncate, "chsize")          \
    X(access, "access")             \
    X(lock, "_locking")             \
    X(socket, "socket")             \
    X(getaddrinfo, "gethostbyname") \
    X(setsockopt, "setsockopt")     \
    X(connect, "connect")           \
    X(bind, "bind")                 \
    X(listen, "listen")             \
    X(accept, "accept")             \
    X(send, "send")                 \
    X(recv, "recv")                 \
    X(poll, "select")

#ifdef __cplusplus
namespace prm::sys {

#define PRM_CALL_ID(id, name) id,
#define PRM_CALL_NAME(id, name) name,
enum class call : int { PRM_SYSTEM_CALLS(PRM_CALL_ID) count };
inline constexpr const char *call_names[] = {PRM_SYSTEM_CALLS(PRM_CALL_NAME)};
#undef PRM_CALL_ID
#undef PRM_CALL_NAME

}  // namespace prm::sys
#endif

#endif
