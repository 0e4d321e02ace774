// The steps of the whole-file locks that every platform shares: the system
// lock comes from platform/lock_table.h, the rest is here.
//
// The system's lock does not say which range a descriptor locked, so the
// table remembers it, so that a clear succeeds only for exactly that range.
// The table is indexed by descriptor (descriptors are small and dense), so
// a lock or clear costs the same however many locks the process holds, and
// it grows through the library's allocator when a descriptor lies past it.
//
// The table also excludes, in this process, every other descriptor of a
// file one descriptor holds: the system's lock belongs to the open file
// description on Linux, so a copy of the descriptor (dup, dup2, F_DUPFD)
// would be granted the holder's lock and could release it.  Every entry
// that holds (or is taking or releasing) a lock is in one of a fixed number
// of chains, by file, so the holder of a file is found in a few steps.  A
// try marks its entry before it asks the system and settles it after, so
// that the system is never asked with the table's mutex held, and another
// descriptor that asks meanwhile is refused as by a holder.
//
// Each entry names the file: an entry left by a descriptor closed with the
// caller's own close (its lock went with the close) never matches a later
// descriptor of another file that reuses the number, and a holder that
// refuses another descriptor is first checked to still lead to the file.
#include <cerrno>

#include "platform/lock_table.h"
#include "platform/time.h"
#include "velmar_io.h"

namespace prm::sys {

namespace {

enum class state : unsigned char { none, taking, held, releasing };

struct held_lock {
    file_identity file;
    long long length;         // what a clear must name: the length last locked
    long long locked_length;  // what the system holds: the length first granted
    int next;                 // the next entry of the same chain, as its descriptor + 1; 0 ends
    state now;
    bool linked;  // in its file's chain
};

bool same_file(const file_identity &a, const file_identity &b) {
    return a.volume == b.volume && a.index == b.index;
}

// A handle that is no disk file has no identity (both numbers 0 on
// Windows); it is kept out of the chains, so such handles never meet there.
bool known(const file_identity &f) { return f.volume != 0 || f.index != 0; }

// The first descriptors need no allocation: a process that locks only
// files among its first few hundred descriptors never grows the table.
constexpr unsigned int first_block_size = 256;
constinit held_lock first_block[first_block_size] = {};
constinit held_lock *entries = first_block;
constinit unsigned int capacity = first_block_size;

// The chains' first entries, as descriptor + 1 (0: empty).  A fixed count:
// with a thousand locks held a chain is still about one entry long.
constexpr unsigned int chain_bits = 10;
constinit int chain_first[1u << chain_bits] = {};

unsigned int chain_of(const file_identity &f) {
    unsigned long long mixed = f.index * 0x9E3779B97F4A7C15ULL ^ f.volume * 0xC2B2AE3D27D4EB4FULL;
    return static_cast<unsigned int>(mixed >> (64 - chain_bits));
}

class table_guard {
public:
    table_guard() { lock_table_enter(); }
    ~table_guard() { lock_table_leave(); }
    table_guard(const table_guard &) = delete;
    table_guard &operator=(const table_guard &) = delete;
};

// The functions below up to take() run with the table's mutex held.

// Makes room for fd's entry: 0, or -1 when no memory could be had (the
// table stays as it was).  Entries never move back, so an entry once made
// room for can always be recorded.
int make_room(int fd) {
    const auto needed = static_cast<unsigned long long>(fd) + 1;
    if (needed <= capacity) return 0;
    // Doubling keeps the copies few; a descriptor far past the table gets
    // just the room it needs.  Descriptors stop below 2^31, and so does this.
    unsigned long long grown = 2ULL * capacity;
    if (grown < needed || grown > 0x80000000ULL) grown = needed;
    auto *larger = static_cast<held_lock *>(
        PRM_calloc(static_cast<unsigned int>(grown), static_cast<unsigned int>(sizeof(held_lock))));
    if (larger == nullptr) return -1;
    for (unsigned int i = 0; i < capacity; ++i) larger[i] = entries[i];
    if (entries != first_block) PRM_free(entries);
    entries = larger;
    capacity = static_cast<unsigned int>(grown);
    return 0;
}

bool in_table(int fd) { return fd >= 0 && static_cast<unsigned int>(fd) < capacity; }

void link(int fd) {
    held_lock &entry = entries[fd];
    int &first = chain_first[chain_of(entry.file)];
    entry.next = first;
    entry.linked = true;
    first = fd + 1;
}

// Takes fd's entry out of the table: it holds nothing.
void drop(int fd) {
    held_lock &entry = entries[fd];
    if (entry.linked) {
        int *at = &chain_first[chain_of(entry.file)];
        while (*at != 0 && *at != fd + 1) at = &entries[*at - 1].next;
        if (*at == fd + 1) *at = entry.next;
    }
    entry = held_lock{};
}

// The descriptor other than fd that the table says holds file (or is
// taking or releasing its lock), or -1.
int holder_of(const file_identity &file, int fd) {
    for (int at = chain_first[chain_of(file)]; at != 0; at = entries[at - 1].next)
        if (at - 1 != fd && same_file(entries[at - 1].file, file)) return at - 1;
    return -1;
}

// How one try began.
enum class begun { refused, no_room, fresh, again };

begun begin_try(int fd, const lock_target &target) {
    if (make_room(fd) != 0) return begun::no_room;
    held_lock &entry = entries[fd];
    // Another thread's lock or clear of fd is under way.
    if (entry.now == state::taking || entry.now == state::releasing) return begun::refused;
    if (entry.now == state::held) {
        if (same_file(entry.file, target.file)) {
            entry.now = state::taking;
            return begun::again;
        }
        drop(fd);  // left by the caller's own close: fd leads to another file now
    }
    if (known(target.file)) {
        for (int other; (other = holder_of(target.file, fd)) >= 0;) {
            if (entries[other].now != state::held || still_leads_to(other, target.file))
                return begun::refused;
            drop(other);  // its descriptor was closed with the caller's own close
        }
    }
    entry = held_lock{target.file, target.length, target.length, 0, state::taking, false};
    if (known(target.file)) link(fd);
    return begun::fresh;
}

void finish_try(int fd, const lock_target &target, begun how, lock_try got) {
    held_lock &entry = entries[fd];
    if (got == lock_try::granted || got == lock_try::kept) {
        entry.now = state::held;
        entry.length = target.length;
        if (got == lock_try::granted) entry.locked_length = target.length;
    } else if (how == begun::again && got == lock_try::failed) {
        entry.now = state::held;  // held as before
    } else {
        drop(fd);  // refused by the system: whatever the entry said, fd holds nothing
    }
}

// One try: the table's step, the system's, the table's again.
lock_try try_once(int fd, const lock_target &target) {
    begun how;
    {
        table_guard hold;
        how = begin_try(fd, target);
    }
    if (how == begun::no_room) {
        errno = ENOMEM;
        return lock_try::failed;
    }
    if (how == begun::refused) {
        errno = EAGAIN;
        return lock_try::busy;
    }
    lock_try got = system_lock_try(fd, target, how == begun::again);
    const int err = errno;
    {
        table_guard hold;
        finish_try(fd, target, how, got);
    }
    errno = err;
    return got;
}

// The system's locks wait without a limit or not at all, and a limit made
// with a signal or a timer would touch the whole process; so the blocking
// lock is a loop of tries.  A waiter first yields the processor and asks
// again, a few times: a lock such as the counter file's is held for a few
// microseconds, far less than the shortest sleep a thread gets, and a
// yield also lets a holder that shares the processor run.  Then it sleeps,
// 50 us doubling to 1 ms, so that a long hold costs little; a longer cap
// left the lock idle between a release and the next attempt.  (Windows
// sleeps whole milliseconds: there the shorter pauses are yields.)
constexpr long long wait_limit_ms = 10000;
constexpr int yields_before_sleeping = 10;
constexpr unsigned int first_pause_us = 50;
constexpr unsigned int longest_pause_us = 1000;

int take(int fd, lock_mode mode, const lock_target &target) {
    lock_try got = try_once(fd, target);
    if (got == lock_try::busy && mode == lock_mode::wait) {
        const long long deadline = steady_milliseconds() + wait_limit_ms;
        unsigned int pause_us = first_pause_us;
        for (int attempt = 0; got == lock_try::busy; ++attempt) {
            if (steady_milliseconds() >= deadline) {
                errno = EDEADLK;
                return -1;
            }
            if (attempt < yields_before_sleeping) {
                yield_thread();
            } else {
                pause_thread(pause_us);
                pause_us = pause_us * 2 > longest_pause_us ? longest_pause_us : pause_us * 2;
            }
            got = try_once(fd, target);
        }
    }
    return got == lock_try::granted || got == lock_try::kept ? 0 : -1;
}

int clear(int fd, const lock_target &target) {
    lock_target locked{};
    {
        table_guard hold;
        held_lock *entry = in_table(fd) ? &entries[fd] : nullptr;
        if (entry == nullptr || entry->now != state::held || !same_file(entry->file, target.file) ||
            entry->length != target.length) {
            errno = ENOLCK;
            return -1;
        }
        entry->now = state::releasing;
        locked = lock_target{entry->locked_length, entry->file};
    }
    const int result = system_unlock(fd, locked);
    const int err = errno;
    {
        table_guard hold;
        // Released, or the system says there was nothing to release; any
        // other failure leaves the lock held, as the table said.
        if (result == 0 || err == ENOLCK) drop(fd);
        else entries[fd].now = state::held;
    }
    errno = err;
    return result;
}

}  // namespace

int file_lock(int fd, lock_mode mode, const lock_target &target) {
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    if (target.length < 0) {
        errno = EINVAL;
        return -1;
    }
    return mode == lock_mode::clear ? clear(fd, target) : take(fd, mode, target);
}

void end_locks_before_close(int fd) {
    lock_target locked{};
    {
        table_guard hold;
        if (!in_table(fd) || entries[fd].now != state::held) return;
        entries[fd].now = state::releasing;
        locked = lock_target{entries[fd].locked_length, entries[fd].file};
    }
    // A number closed with the caller's own close and reused for another
    // file holds nothing of this one; its open file may be another
    // descriptor's, whose lock must stay.
    if (still_leads_to(fd, locked.file)) system_unlock_before_close(fd, locked);
    table_guard hold;
    drop(fd);
}

void forget_every_lock() {
    for (int &first : chain_first) {
        for (int at = first; at != 0;) {
            const int next = entries[at - 1].next;
            entries[at - 1] = held_lock{};
            at = next;
        }
        first = 0;
    }
}

}  // namespace prm::sys
