// Whole-file locks, as the families see them.  A lock is exclusive and
// belongs to the descriptor: it is granted whatever the descriptor's access
// mode, read-only included, and it excludes the lock of every other
// descriptor of the file, in this process and in others, whatever their
// access modes, until it is cleared or its descriptor is closed.  In this
// process that includes a copy of the descriptor (dup) that shares its open
// file description.  A descriptor that holds the lock may take it again.
// The steps are the same on every platform (platform/lock_table.cpp, which
// defines what is declared here); each platform supplies its system calls
// (platform/lock_system.h) and what platform/lock_target.h declares.
#ifndef PRM_SYS_LOCK_TABLE_H
#define PRM_SYS_LOCK_TABLE_H

#include "platform/lock_target.h"

namespace prm::sys {

// clear_then_close: the clear of a descriptor that its caller closes right
// after, and that no other descriptor shares (one the library opened for
// itself); where the close ends the lock anyway, the release is left to it.
enum class lock_mode { wait, no_wait, clear, clear_then_close };

// How long the blocking lock waits before it gives up, in milliseconds.
constexpr long long lock_wait_limit_ms = 10000;

// Locks (wait, no_wait) or clears target.length bytes from offset 0 for fd:
// 0, or -1 with errno set.  Every lock excludes every other descriptor's,
// a lock of length 0 (an empty file) included.
// - wait takes the lock as soon as it is free and gives up after
//   lock_wait_limit_ms with err_lock_gave_up; no_wait fails at once with
//   err_lock_refused.
// - clear succeeds only for exactly the length this descriptor last locked
//   on this file; otherwise err_nothing_locked, and the lock stays.
// - ENOMEM: no memory to remember the lock; nothing is locked.
// Nothing changes on failure.  The file position is neither used nor moved.
int file_lock(int fd, lock_mode mode, const lock_target &target);

// Ends the lock fd holds, if any, and forgets it; called before fd is
// closed, so that the lock ends with the close even while a copy of the
// descriptor stays open.  It never takes a mutex, so a close is as safe in
// a signal handler as close(): for a descriptor that holds no lock (or one
// another thread is locking or clearing) it is a few atomic loads; for a
// holder, one atomic exchange, the system's identity check and its unlock.
void end_locks_before_close(int fd);

// In a child process just made by fork, with the mutex held (taken before
// the fork by the handlers registered when the library was loaded): the
// child holds none of the locks its parent's table records, so it forgets
// them all.  The parent goes on holding them.
void forget_every_lock();

// When the library is unloaded from a process that goes on, no call of it
// in progress and none to come: gives the table's blocks back to the
// allocator, whose heap outlives the library.  The system's locks stay
// with the descriptors that hold them.
void free_lock_table();

}  // namespace prm::sys

#endif
