#include "platform/trace_lock.h"

#include <pthread.h>

namespace prm::sys {

namespace {
pthread_mutex_t trace_mutex = PTHREAD_MUTEX_INITIALIZER;
}

void trace_lock() { pthread_mutex_lock(&trace_mutex); }

void trace_unlock() { pthread_mutex_unlock(&trace_mutex); }

}  // namespace prm::sys
