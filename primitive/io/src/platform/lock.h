// Whole-file locks, as the file family sees them.  A lock is exclusive and
// belongs to the descriptor: it is granted whatever the descriptor's access
// mode, read-only included, and it excludes the lock of every other
// descriptor of the file, in this process and in others, whatever their
// access modes, until it is cleared or its descriptor is closed.  In this
// process that includes a copy of the descriptor (dup) that shares its open
// file description.  A descriptor that holds the lock may take it again.
// The same steps serve every platform (platform/lock_table.cpp); each
// platform supplies its system calls (platform/lock_table.h).
#ifndef PRM_SYS_LOCK_H
#define PRM_SYS_LOCK_H

namespace prm::sys {

// clear_then_close: the clear of a descriptor that its caller closes right
// after, and that no other descriptor shares (one the library opened for
// itself); where the close ends the lock anyway, the release is left to it.
enum class lock_mode { wait, no_wait, clear, clear_then_close };

// Which file a descriptor leads to, as two numbers the platform fills:
// device and inode here, volume serial number and file index on Windows.
// Two descriptors of one file give equal identities.
struct file_identity {
    unsigned long long volume;
    unsigned long long index;
};

// What a whole-file lock covers: the file's size now, which file it is, and
// what the system's lock belongs to (the descriptor's file handle on
// Windows, so that a number closed with the caller's own close and opened
// again never counts as the holder; 0 here, where the table's try asks the
// system itself).
struct lock_target {
    long long length;
    file_identity file;
    unsigned long long owner;
};

// Fills out_target for fd: 0, or -1 with errno set (a bad descriptor
// gives EBADF).
int lock_target_of(int fd, lock_target &out_target);

// Locks (wait, no_wait) or clears target.length bytes from offset 0 for fd:
// 0, or -1 with errno set.  Every lock excludes every other descriptor's,
// a lock of length 0 (an empty file) included.
// - wait takes the lock as soon as it is free and gives up after about 10
//   seconds with err_lock_gave_up; no_wait fails at once with
//   err_lock_refused.
// - clear succeeds only for exactly the length this descriptor last locked
//   on this file; otherwise err_nothing_locked, and the lock stays.
// - ENOMEM: no memory to remember the lock; nothing is locked.
// Nothing changes on failure.  The file position is neither used nor moved.
int file_lock(int fd, lock_mode mode, const lock_target &target);

// The errno values of a refused lock, of a blocking lock that gave up,
// and of a clear with nothing to clear: the ones the platform's own lock
// call sets (EAGAIN, EDEADLK, ENOLCK here; the runtime's _locking numbers,
// EACCES, EDEADLOCK and EACCES, on Windows).
extern const int err_lock_refused;
extern const int err_lock_gave_up;
extern const int err_nothing_locked;

// Ends the lock fd holds, if any, and forgets it; called before fd is
// closed, so that the lock ends with the close even while a copy of the
// descriptor stays open.  For a descriptor that holds no lock (and is not
// being locked or cleared) it takes no mutex and makes no system call: a
// few atomic loads, so a close is as safe in a signal handler as close().
void end_locks_before_close(int fd);

// Whether path names file now (the file a lock was taken on): false when
// it names another file or nothing, or cannot be asked.
bool path_leads_to(const char *path, const file_identity &file);

}  // namespace prm::sys

#endif
