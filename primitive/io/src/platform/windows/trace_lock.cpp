#include "platform/trace_lock.h"

#include <windows.h>

namespace prm::sys {

namespace {
// Statically initialised: nothing to create, so nothing can race or fail.
SRWLOCK trace_mutex = SRWLOCK_INIT;
}  // namespace

void trace_lock() { AcquireSRWLockExclusive(&trace_mutex); }

void trace_unlock() { ReleaseSRWLockExclusive(&trace_mutex); }

}  // namespace prm::sys
