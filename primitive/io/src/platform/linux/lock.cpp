// Whole-file locks on open-file-description (OFD) locks.  Classic F_SETLK
// locks belong to the process: they would not exclude a second descriptor of
// the same process, and closing any descriptor of the file would drop them.
//
// The kernel merges and splits ranges freely, so it cannot tell us which
// range a descriptor locked; a small table here remembers it, so that a clear
// succeeds only for exactly that range.  Entries are keyed by descriptor and
// by the file's identity (device, inode): an entry left behind by a
// descriptor closed without a clear (its kernel lock went with the close)
// never matches a later descriptor of another file that reuses the number.
#include "platform/lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>

#include "platform/fault.h"

namespace prm::sys {

namespace {

struct held_lock {
    bool used;
    int fd;
    dev_t device;
    ino_t inode;
    long long length;
};

constexpr int table_size = 256;
held_lock table[table_size];
pthread_mutex_t table_mutex = PTHREAD_MUTEX_INITIALIZER;

class table_guard {
public:
    table_guard() { pthread_mutex_lock(&table_mutex); }
    ~table_guard() { pthread_mutex_unlock(&table_mutex); }
    table_guard(const table_guard &) = delete;
    table_guard &operator=(const table_guard &) = delete;
};

constexpr long long wait_limit_ns = 10'000'000'000LL;
constexpr long first_pause_ns = 50'000;
constexpr long longest_pause_ns = 5'000'000;

long long now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

// One kernel request over [0, length); l_len 0 reaches to the end of the
// file and beyond, so an empty file's lock excludes every other locker.
int request(int fd, short type, long long length) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = static_cast<off_t>(length);
    for (;;) {  // an interrupted request is made again: EINTR never reaches callers
        int err;
        if (call_fails(call::lock, err))
            errno = err;
        else if (fcntl(fd, F_OFD_SETLK, &range) == 0)
            return 0;
        if (errno != EINTR) return -1;
    }
}

int identify(int fd, struct stat &st) {
    for (;;) {  // as with the lock request, EINTR never reaches callers
        int err;
        if (call_fails(call::fstat, err))
            errno = err;
        else if (fstat(fd, &st) == 0)
            return 0;
        if (errno != EINTR) return -1;
    }
}

bool is_busy(int err) { return err == EAGAIN || err == EACCES; }

int take(int fd, lock_mode mode, long long length) {
    if (request(fd, F_WRLCK, length) == 0) return 0;
    if (mode == lock_mode::no_wait || !is_busy(errno)) return -1;
    long long deadline = now_ns() + wait_limit_ns;
    long pause = first_pause_ns;
    for (;;) {
        timespec rest{0, pause};
        nanosleep(&rest, nullptr);  // an interrupted pause only retries sooner
        if (request(fd, F_WRLCK, length) == 0) return 0;
        if (!is_busy(errno)) return -1;
        if (now_ns() >= deadline) {
            errno = EDEADLK;
            return -1;
        }
        pause = pause * 2 > longest_pause_ns ? longest_pause_ns : pause * 2;
    }
}

held_lock *find(int fd, const struct stat &st) {
    for (held_lock &entry : table)
        if (entry.used && entry.fd == fd && entry.device == st.st_dev && entry.inode == st.st_ino)
            return &entry;
    return nullptr;
}

// A place for fd's entry: its own, one left by a closed descriptor of
// another file under the same number, or a free one.
held_lock *place_for(int fd) {
    held_lock *free_entry = nullptr;
    for (held_lock &entry : table) {
        if (entry.used && entry.fd == fd) return &entry;
        if (!entry.used && free_entry == nullptr) free_entry = &entry;
    }
    if (free_entry != nullptr) return free_entry;
    // Full: reclaim entries whose descriptor is gone or now names another file.
    for (held_lock &entry : table) {
        struct stat st;
        if (fstat(entry.fd, &st) != 0 || st.st_dev != entry.device || st.st_ino != entry.inode) {
            entry.used = false;
            return &entry;
        }
    }
    return nullptr;
}

int set(int fd, lock_mode mode, long long length) {
    struct stat st;
    if (identify(fd, st) != 0) return -1;
    if (take(fd, mode, length) != 0) return -1;
    table_guard hold;
    held_lock *entry = place_for(fd);
    if (entry == nullptr) {
        request(fd, F_UNLCK, 0);  // fd held no lock before this one
        errno = ENOLCK;
        return -1;
    }
    *entry = held_lock{true, fd, st.st_dev, st.st_ino, length};
    return 0;
}

int clear(int fd, long long length) {
    struct stat st;
    if (identify(fd, st) != 0) return -1;
    table_guard hold;
    held_lock *entry = find(fd, st);
    if (entry == nullptr || entry->length != length) {
        errno = ENOLCK;
        return -1;
    }
    // Everything from offset 0 on: a descriptor that locked again after the
    // file changed size holds one merged range, all of it this lock's.
    if (request(fd, F_UNLCK, 0) != 0) return -1;
    entry->used = false;
    return 0;
}

}  // namespace

int file_lock(int fd, lock_mode mode, long long length) {
    if (length < 0) {
        errno = EINVAL;
        return -1;
    }
    return mode == lock_mode::clear ? clear(fd, length) : set(fd, mode, length);
}

void forget_locks(int fd) {
    table_guard hold;
    for (held_lock &entry : table)
        if (entry.used && entry.fd == fd) entry.used = false;
}

}  // namespace prm::sys
