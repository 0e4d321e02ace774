// Fault injection for the test build of the library (PRM_FAULT_INJECTION).
// The shipped library compiles every hook to a constant false.
//
// The memory wrappers ask alloc_fails() before each allocation; the platform
// layer asks call_fails() before each system call it makes and, when told to
// fail, returns the call's failure with the errno the injector chose.
#ifndef PRM_SYS_FAULT_H
#define PRM_SYS_FAULT_H

namespace prm::sys {

enum class call : int {
    open, read, write, lseek, fstat, lock, socket, connect, accept, send, recv, poll,
    count
};

#if defined(PRM_FAULT_INJECTION)
bool alloc_fails();
bool call_fails(call which, int &out_errno);
// The most bytes a read or write may move (0: no limit).
int io_limit();
#else
constexpr bool alloc_fails() { return false; }
constexpr bool call_fails(call, int &) { return false; }
constexpr int io_limit() { return 0; }
#endif

}  // namespace prm::sys

#endif
