// Fault injection for the test build of the library (PRM_FAULT_INJECTION).
// The shipped library compiles every hook to a constant false.
//
// The memory wrappers ask alloc_fails() before each allocation; each
// platform's system_call() asks call_fails() before each system call it
// makes and, when told to fail, returns the call's failure with the errno
// the injector chose.
#ifndef PRM_SYS_FAULT_H
#define PRM_SYS_FAULT_H

#include "platform/calls.h"

namespace prm::sys {

// Steps at which the test build can hold a call: a counter call (serial
// number file) once its lock is taken and before it checks that the path
// names the file (locked), or once its lock is cleared and before its
// descriptor is unlisted and closed (closing); a lock or clear inside the
// lock table's mutex (in_table).
enum class pause_point { none, locked, closing, in_table };

#if defined(PRM_FAULT_INJECTION)
bool alloc_fails();
bool call_fails(call which, int &out_errno);
// The most bytes a read or write may move (0: no limit).
int io_limit();
// While the test has set a stream in memory, every socket receive takes
// its next bytes from there (in the cuts the test chose; 0 at its end, as
// from a peer that has ended the connection) and every wait for data is
// ready at once.  recv_from_memory answers false when no stream is set.
bool recv_from_memory(unsigned char *buf, int len, int &out_count);
bool memory_stream_set();
// While the test holds them, the checks of a lock's recorded holder wait
// here (at most 10 seconds), as a check on a file system that stopped
// answering would.
void holder_check_pause();
// While the test holds the point, the first counter call that reaches it
// waits there (at most 10 seconds); later calls pass.
void pause_at(pause_point point);
#else
constexpr bool alloc_fails() { return false; }
constexpr bool call_fails(call, int &) { return false; }
constexpr int io_limit() { return 0; }
constexpr bool recv_from_memory(unsigned char *, int, int &) { return false; }
constexpr bool memory_stream_set() { return false; }
constexpr void holder_check_pause() {}
constexpr void pause_at(pause_point) {}
#endif

}  // namespace prm::sys

#endif
