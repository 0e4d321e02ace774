// Control of the countdown injector in the test build of the library
// (libVelmarIO_v20_fault).  Not part of the shipped interface.
#ifndef VELMAR_TEST_FAULT_H
#define VELMAR_TEST_FAULT_H

#ifdef __cplusplus
extern "C" {
#endif

// No faults, all counters zero.
void prm_fault_reset(void);
// Counting from now, allocation k (1-based) fails, and with and_after every
// later one too; k of 0 fails none.
void prm_fault_alloc_fail_at(long k, int and_after);
// Allocations asked for since the last reset or fail_at.
long prm_fault_alloc_count(void);
// The same for one system call: call number k fails with errno err (the
// socket layer's calls with its Winsock number; the mutex's calls with err
// as it is, their records' number: see mutex_error in platform.h).
void prm_fault_call_fail_at(int call, long k, int err, int and_after);
long prm_fault_call_count(int call);
// While on is not 0, each check of a lock's recorded holder (made when
// another descriptor of the file asks for the lock) waits, at most 10
// seconds; _held gives the number of checks waiting now.
void prm_fault_hold_holder_checks(int on);
int prm_fault_holder_checks_held(void);
// Reads and writes move at most bytes at a time (0: no limit).
void prm_fault_io_limit(int bytes);
// While point is not 0, the first call that reaches that step waits there,
// at most 10 seconds, and later calls pass: a counter call
// (PRM_GetNewBinNum, PRM_SetBinNumber) 1 once its lock is taken, before it
// checks that the path names the file, 2 once its lock is cleared, before
// its descriptor is closed; a lock 3 inside the lock table's mutex.
// _paused gives the number of calls waiting now.
void prm_fault_pause_at(int point);
int prm_fault_calls_paused(void);
// Socket receives take the length bytes at bytes instead (each at most the
// next of the cut_count cuts, 0 once all are taken) and waits for data are
// ready at once, until called with null bytes or a reset.  The arrays must
// outlive the stream.
void prm_fault_recv_memory(const unsigned char *bytes, long length, const int *cuts, int cut_count);

#ifdef __cplusplus
}

// The library's list of its system calls: call::open ... call::poll, and
// call_names, the name each is given in records.
#include "platform/calls.h"

using prm::sys::call;
using prm::sys::call_names;
inline constexpr int call_count = static_cast<int>(call::count);

inline void prm_fault_call_fail_at(call which, long k, int err, int and_after) {
    prm_fault_call_fail_at(static_cast<int>(which), k, err, and_after);
}
inline long prm_fault_call_count(call which) { return prm_fault_call_count(static_cast<int>(which)); }

// Resets the injector when the scope ends.
struct fault_scope {
    fault_scope() { prm_fault_reset(); }
    ~fault_scope() { prm_fault_reset(); }
};
#endif

#endif
