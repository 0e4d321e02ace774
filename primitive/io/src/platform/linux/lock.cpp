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
#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>

#include <cerrno>

#include "platform/fault.h"

namespace prm::sys {

namespace {

struct held_lock {
    bool used;
    int fd;
    unsigned long long device;
    unsigned long long inode;
    long long length;
};

constexpr int table_size = 256;
held_lock table[table_size];
int in_use = 0;  // no entry from here on is used: the scans stop here
pthread_mutex_t table_mutex = PTHREAD_MUTEX_INITIALIZER;

class table_guard {
public:
    table_guard() { pthread_mutex_lock(&table_mutex); }
    ~table_guard() { pthread_mutex_unlock(&table_mutex); }
    table_guard(const table_guard &) = delete;
    table_guard &operator=(const table_guard &) = delete;
};

// A waiter first yields the processor and asks again, a few times: a lock
// such as the counter file's is held for a few microseconds, far less than
// the shortest sleep a thread gets (its timer slack alone is 50 us), and a
// yield also lets a holder that shares the processor run.  Then it sleeps,
// 50 us doubling to 1 ms, so that a long hold costs little; a longer cap
// left the lock idle between a release and the next attempt.
constexpr long long wait_limit_ns = 10'000'000'000LL;
constexpr int yields_before_sleeping = 10;
constexpr long first_pause_ns = 50'000;
constexpr long longest_pause_ns = 1'000'000;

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

bool is_busy(int err) { return err == EAGAIN || err == EACCES; }

int take(int fd, lock_mode mode, long long length) {
    if (request(fd, F_WRLCK, length) == 0) return 0;
    if (mode == lock_mode::no_wait || !is_busy(errno)) return -1;
    long long deadline = now_ns() + wait_limit_ns;
    long pause = first_pause_ns;
    for (int attempt = 0;; ++attempt) {
        if (attempt < yields_before_sleeping) {
            sched_yield();
        } else {
            timespec rest{0, pause};
            nanosleep(&rest, nullptr);  // an interrupted pause only retries sooner
            pause = pause * 2 > longest_pause_ns ? longest_pause_ns : pause * 2;
        }
        if (request(fd, F_WRLCK, length) == 0) return 0;
        if (!is_busy(errno)) return -1;
        if (now_ns() >= deadline) {
            errno = EDEADLK;
            return -1;
        }
    }
}

// The size and identity of the file behind fd.  Only what is asked for: a
// query that includes the file's times makes the kernel stamp the next
// change with a fine-grained time, so every later read and write of the
// file would update its inode, and a plain fstat would slow down the very
// reads and writes the lock guards.
int describe(int fd, lock_target &out_target) {
    constexpr unsigned int wanted = STATX_SIZE | STATX_INO;
    struct statx facts;
    int got = statx(fd, "", AT_EMPTY_PATH, wanted, &facts);
    if (got == 0 && (facts.stx_mask & wanted) == wanted) {
        out_target = lock_target{static_cast<long long>(facts.stx_size),
                                 makedev(facts.stx_dev_major, facts.stx_dev_minor), facts.stx_ino};
        return 0;
    }
    if (got != 0 && errno != ENOSYS) return -1;
    // No statx here, or a file system that leaves out the size or the inode.
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    out_target = lock_target{static_cast<long long>(st.st_size), st.st_dev, st.st_ino};
    return 0;
}

// The rest of the table is kept to the entries in use: the table is
// scanned on every lock, clear and close.
void store(held_lock &entry, const held_lock &value) {
    entry = value;
    int index = static_cast<int>(&entry - table);
    if (index >= in_use) in_use = index + 1;
}

void release(held_lock &entry) {
    entry.used = false;
    while (in_use > 0 && !table[in_use - 1].used) --in_use;
}

held_lock *find(int fd, const lock_target &target) {
    for (int i = 0; i < in_use; ++i) {
        held_lock &entry = table[i];
        if (entry.used && entry.fd == fd && entry.device == target.device &&
            entry.inode == target.inode)
            return &entry;
    }
    return nullptr;
}

// A place for fd's entry: its own, one left by a closed descriptor of
// another file under the same number, or a free one.
held_lock *place_for(int fd) {
    held_lock *free_entry = nullptr;
    for (int i = 0; i < in_use; ++i) {
        held_lock &entry = table[i];
        if (entry.used && entry.fd == fd) return &entry;
        if (!entry.used && free_entry == nullptr) free_entry = &entry;
    }
    if (free_entry != nullptr) return free_entry;
    if (in_use < table_size) return &table[in_use];
    // Full: reclaim entries whose descriptor is gone or now names another file.
    for (held_lock &entry : table) {
        lock_target now{};
        if (describe(entry.fd, now) != 0 || now.device != entry.device || now.inode != entry.inode) {
            entry.used = false;
            return &entry;
        }
    }
    return nullptr;
}

int set(int fd, lock_mode mode, const lock_target &target) {
    if (take(fd, mode, target.length) != 0) return -1;
    table_guard hold;
    held_lock *entry = place_for(fd);
    if (entry == nullptr) {
        request(fd, F_UNLCK, 0);  // fd held no lock before this one
        errno = ENOLCK;
        return -1;
    }
    store(*entry, held_lock{true, fd, target.device, target.inode, target.length});
    return 0;
}

int clear(int fd, const lock_target &target) {
    table_guard hold;
    held_lock *entry = find(fd, target);
    if (entry == nullptr || entry->length != target.length) {
        errno = ENOLCK;
        return -1;
    }
    // Everything from offset 0 on: a descriptor that locked again after the
    // file changed size holds one merged range, all of it this lock's.
    if (request(fd, F_UNLCK, 0) != 0) return -1;
    release(*entry);
    return 0;
}

}  // namespace

int lock_target_of(int fd, lock_target &out_target) {
    for (;;) {  // as with the lock request, EINTR never reaches callers
        int err;
        int got;
        if (call_fails(call::fstat, err)) {
            errno = err;
            got = -1;
        } else {
            got = describe(fd, out_target);
        }
        if (got == 0 || errno != EINTR) return got;
    }
}

int file_lock(int fd, lock_mode mode, const lock_target &target) {
    if (target.length < 0) {
        errno = EINVAL;
        return -1;
    }
    return mode == lock_mode::clear ? clear(fd, target) : set(fd, mode, target);
}

void forget_locks(int fd) {
    table_guard hold;
    for (int i = in_use - 1; i >= 0; --i)
        if (table[i].used && table[i].fd == fd) release(table[i]);
}

}  // namespace prm::sys
