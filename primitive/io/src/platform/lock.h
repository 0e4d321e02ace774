// Whole-file locks: exclusive byte-range locks owned by the open file
// description, so that they exclude every other descriptor, also one of the
// same process, and stay with the description until it is cleared or closed.
#ifndef PRM_SYS_LOCK_H
#define PRM_SYS_LOCK_H

namespace prm::sys {

enum class lock_mode { wait, no_wait, clear };

// What a whole-file lock covers: the file's size now, and which file it is.
struct lock_target {
    long long length;
    unsigned long long device;
    unsigned long long inode;
};

// Fills out_target for fd from one fstat: 0, or -1 with errno set.
int lock_target_of(int fd, lock_target &out_target);

// Locks (wait, no_wait) or clears target.length bytes from offset 0 for fd:
// 0, or -1 with errno set.  A length of 0 still excludes every other locker.
// wait retries until the lock is free and gives up with EDEADLK after about
// 10 seconds; no_wait fails at once (EAGAIN).  clear succeeds only for
// exactly the length this descriptor locked on this file; otherwise ENOLCK.
// The file position is neither used nor moved.
int file_lock(int fd, lock_mode mode, const lock_target &target);

// Forgets what fd locked; called before fd is closed.
void forget_locks(int fd);

}  // namespace prm::sys

#endif
