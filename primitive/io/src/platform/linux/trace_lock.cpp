#include "platform/trace_lock.h"

#include <pthread.h>

#include "platform/linux/fork_holder.h"

namespace prm::sys {

namespace {
pthread_mutex_t trace_mutex = PTHREAD_MUTEX_INITIALIZER;
}

void trace_lock() {
    if (!holds_locks_for_fork()) pthread_mutex_lock(&trace_mutex);
}

void trace_unlock() {
    if (!holds_locks_for_fork()) pthread_mutex_unlock(&trace_mutex);
}

}  // namespace prm::sys
