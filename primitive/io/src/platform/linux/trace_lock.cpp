#include "platform/trace_lock.h"

#include "platform/linux/fork_holder.h"

namespace prm::sys {

namespace {
pthread_mutex_t trace_mutex = PTHREAD_MUTEX_INITIALIZER;
}

void trace_lock() { enter_unless_forking(trace_mutex); }

void trace_unlock() { leave_unless_forking(trace_mutex); }

}  // namespace prm::sys
