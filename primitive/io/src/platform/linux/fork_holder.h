// The thread that holds the library's locks across a fork.  The prepare
// handler takes them all (platform/linux/fork.cpp), and the parent's or
// the child's handler lets them go; in between, other modules' fork
// handlers may run on the same thread (those registered before the library
// was loaded) and call the library.  Each lock of the library asks this
// first: on that thread it is held already, and what it guards is whole
// (no other thread is inside it), so the call uses it as its holder
// instead of waiting for itself.
#ifndef PRM_SYS_LINUX_FORK_HOLDER_H
#define PRM_SYS_LINUX_FORK_HOLDER_H

#include <pthread.h>

namespace prm::sys {

// Whether the calling thread runs the fork handlers and holds the
// library's locks for them.  A load and, only during a fork, a compare.
bool holds_locks_for_fork();

// pthread_mutex_lock and pthread_mutex_unlock of one of the library's
// mutexes, which the thread that holds the locks for a fork passes.
inline void enter_unless_forking(pthread_mutex_t &mutex) {
    if (!holds_locks_for_fork()) pthread_mutex_lock(&mutex);
}
inline void leave_unless_forking(pthread_mutex_t &mutex) {
    if (!holds_locks_for_fork()) pthread_mutex_unlock(&mutex);
}

}  // namespace prm::sys

#endif
