// Whole-file locks on flock(LOCK_EX), which belongs to the open file
// description: it needs no write access, so a read-only descriptor takes it
// too, and it excludes every other description of the file, also one of
// the same process.  Byte-range locks cannot serve: an exclusive one asks
// for a descriptor open for writing, two shared ones do not exclude each
// other, and classic F_SETLK locks also belong to the process and go with
// the close of any of its descriptors of the file.  flock has no range: the
// table (platform/lock_table.cpp) keeps the range each descriptor locked,
// and every lock, also one of length 0, excludes every other.  Copies of a
// descriptor share its description, and with it its flock: the table
// refuses them in this process, and the close of the holder releases the
// flock first, so that the lock ends with it while a copy stays open.
//
// A child process made by fork shares its parent's descriptions, and no
// lock on them can tell the two apart; only a description of its own, an
// open of the file per lock, could.  The child forgets the parent's table
// (its close or clear of an inherited descriptor leaves the parent's lock
// alone), and locks against its parent through a descriptor it opened.
// The table's mutex is held across fork by the handlers of
// platform/linux/fork.cpp, registered when the library is loaded.
//
// On NFS the client turns flock into a whole-file byte-range lock on the
// server, which needs write access again: there a read-only descriptor's
// lock is refused with EBADF (unless the file system is mounted with
// local_lock=flock, which keeps the locks to this machine).
#include <pthread.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>

#include <cerrno>

#include "platform/linux/fork_holder.h"
#include "platform/linux/system_call.h"
#include "platform/lock_system.h"

namespace prm::sys {

namespace {

pthread_mutex_t table_mutex = PTHREAD_MUTEX_INITIALIZER;

// The identity of what fd (AT_EMPTY_PATH) or path names: 0 or -1.
int identify(int dir_fd, const char *path, int flags, file_identity &out) {
    struct statx facts;
    int got = statx(dir_fd, path, flags, STATX_INO, &facts);
    if (got == 0 && (facts.stx_mask & STATX_INO) != 0) {
        out = {makedev(facts.stx_dev_major, facts.stx_dev_minor), facts.stx_ino};
        return 0;
    }
    if (got != 0 && errno != ENOSYS) return -1;
    struct stat st;
    if ((flags & AT_EMPTY_PATH) != 0 ? fstat(dir_fd, &st) : stat(path, &st)) return -1;
    out = {st.st_dev, st.st_ino};
    return 0;
}

}  // namespace

// The size and identity of the file behind fd.  Only what is asked for: a
// query that includes the file's times makes the kernel stamp the next
// change with a fine-grained time, so every later read and write of the
// file would update its inode, and a plain fstat would slow down the very
// reads and writes the lock guards.
int lock_target_of(int fd, lock_target &out_target) {
    constexpr unsigned int wanted = STATX_SIZE | STATX_INO;
    struct statx facts;
    int got = os::statx(fd, "", AT_EMPTY_PATH, wanted, &facts);
    if (got == 0 && (facts.stx_mask & wanted) == wanted) {
        out_target = lock_target{static_cast<long long>(facts.stx_size),
                                 {makedev(facts.stx_dev_major, facts.stx_dev_minor), facts.stx_ino},
                                 0};
        return 0;
    }
    if (got != 0 && errno != ENOSYS) return -1;
    // No statx here, or a file system that leaves out the size or the inode.
    struct stat st;
    if (os::fstat(fd, &st) != 0) return -1;
    out_target = lock_target{static_cast<long long>(st.st_size), {st.st_dev, st.st_ino}, 0};
    return 0;
}

lock_try system_lock_try(int fd, const lock_target &, bool) {
    if (os::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock_try::granted;
    return errno == EWOULDBLOCK ? lock_try::busy : lock_try::failed;
}

int system_unlock(int fd, const lock_target &) { return os::flock(fd, LOCK_UN); }

// The flock belongs to the open file, and the close of its last descriptor
// ends it: the clear's release is the close that follows.  It still counts
// as the lock call it stands for, and fails as one in the test build.
int system_unlock_then_close(int, const lock_target &) {
    return system_call(call::lock, again{}, [] { return 0; });
}

void system_unlock_before_close(int fd, const lock_target &) {
    while (flock(fd, LOCK_UN) != 0 && errno == EINTR) {}
}

bool still_leads_to(int fd, const lock_target &held) {
    file_identity now{};
    return identify(fd, "", AT_EMPTY_PATH, now) == 0 && now.volume == held.file.volume &&
           now.index == held.file.index;  // EBADF: closed
}

bool path_leads_to(const char *path, const file_identity &file) {
    file_identity now{};
    return identify(AT_FDCWD, path, 0, now) == 0 && now.volume == file.volume && now.index == file.index;
}

const int err_lock_refused = EAGAIN;
const int err_lock_gave_up = EDEADLK;
const int err_nothing_locked = ENOLCK;

const unsigned int shortest_sleep_us = 1;

void pause_thread(unsigned int microseconds) {
    timespec left{static_cast<time_t>(microseconds / 1000000),
                  static_cast<long>(microseconds % 1000000) * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

void lock_table_enter() { enter_unless_forking(table_mutex); }

void lock_table_leave() { leave_unless_forking(table_mutex); }

}  // namespace prm::sys
