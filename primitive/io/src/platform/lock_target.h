// What a whole-file lock is taken on, and what each platform tells of it:
// which file a descriptor or a path leads to, the file's size, and the
// errno values of the lock's failures.  Each platform's lock.cpp defines
// what is declared here; the locks themselves are platform/lock_table.h.
#ifndef PRM_SYS_LOCK_TARGET_H
#define PRM_SYS_LOCK_TARGET_H

namespace prm::sys {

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

// The errno values of a refused lock, of a blocking lock that gave up,
// and of a clear with nothing to clear: the ones the platform's own lock
// call sets (EAGAIN, EDEADLK, ENOLCK here; the runtime's _locking numbers,
// EACCES, EDEADLOCK and EACCES, on Windows).
extern const int err_lock_refused;
extern const int err_lock_gave_up;
extern const int err_nothing_locked;

// Whether path names file now (the file a lock was taken on): false when
// it names another file or nothing, or cannot be asked.
bool path_leads_to(const char *path, const file_identity &file);

}  // namespace prm::sys

#endif
