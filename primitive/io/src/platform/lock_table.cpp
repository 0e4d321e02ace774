// The steps of the whole-file locks that every platform shares: the system
// lock comes from platform/lock_system.h, the rest is here.
//
// The system's lock does not say which range a descriptor locked, so the
// table remembers it, so that a clear succeeds only for exactly that range.
// The table is indexed by descriptor (descriptors are small and dense), so
// a lock or clear costs the same however many locks the process holds.  It
// is a fixed list of blocks, each twice the size of the one before, made
// through the library's allocator (outside the mutex) when a descriptor
// first lies in it, and never moved or freed while the library is loaded:
// so a close reads a descriptor's entry without the mutex.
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
// Each entry names the file and what the system's lock belongs to: an entry
// left by a descriptor closed with the caller's own close (its lock went
// with the close) never matches a later descriptor that reuses the number,
// and a holder that refuses another descriptor is first checked to still
// lead to the file and, where the system can tell, to hold its lock.  No
// system call and no allocation runs under the table's mutex: that check is
// made between two turns of the mutex, and the entry it concerns is dropped
// only if it did not change meanwhile, so a check that hangs (a file
// system that stopped answering) holds up only the lock that asked for it.
//
// A close takes no mutex at all (a close in a signal handler that
// interrupted its own thread inside the table must not wait for it, however
// the descriptor's number was used before).  It claims its entry from held
// to releasing with one atomic exchange, which every other change of a held
// entry also has to win, releases the system's lock, and leaves the entry
// let go (state closed) in its chain; whoever next walks the chain under
// the mutex takes it out.
#include <atomic>
#include <bit>
#include <cerrno>

#include "platform/fault.h"
#include "platform/lock_system.h"
#include "platform/lock_table.h"
#include "platform/time.h"
#include "velmar_io.h"

namespace prm::sys {

namespace {

// closed: the entry's descriptor was closed while it held the lock, and
// the entry waits in its chain to be taken out (it holds nothing).
enum class state : unsigned char { none, taking, held, releasing, closed };

// A plain structure, so that a block of zeros from the allocator is a block
// of empty entries.  Its state is read and written as an atomic, every other
// field under the mutex only, and only while the entry is not held or after
// its change from held was won (claim): so a close that won it reads the
// fields without the mutex, and nobody changes them meanwhile.
struct held_lock {
    file_identity file;
    unsigned long long owner;  // what the system's lock belongs to
    long long length;          // what a clear must name: the length last locked
    long long locked_length;   // what the system holds: the length first granted
    int next;                  // the next entry of the same chain, as its descriptor + 1; 0 ends
    unsigned int generation;   // changes whenever the entry is emptied, filled or held again
    state now;
    bool linked;  // in its file's chain
};

state now_of(held_lock &entry) { return std::atomic_ref<state>(entry.now).load(std::memory_order_acquire); }
void set_now(held_lock &entry, state now) {
    std::atomic_ref<state>(entry.now).store(now, std::memory_order_release);
}
// Moves a held entry to now: false when it was not held (another thread,
// or a close, changed it first).
bool claim(held_lock &entry, state now) {
    state expected = state::held;
    return std::atomic_ref<state>(entry.now).compare_exchange_strong(expected, now,
                                                                     std::memory_order_acq_rel);
}

bool same_file(const file_identity &a, const file_identity &b) {
    return a.volume == b.volume && a.index == b.index;
}

// A handle that is no disk file has no identity (both numbers 0 on
// Windows); it is kept out of the chains, so such handles never meet there.
bool known(const file_identity &f) { return f.volume != 0 || f.index != 0; }

// Block 0 holds the first descriptors and needs no allocation: a process
// that locks only files among its first few hundred descriptors never grows
// the table.  Block k (k >= 1) holds descriptors from 256 * 2^(k-1) on,
// 256 * 2^(k-1) of them; descriptors stop below 2^31, within block 23.
constexpr unsigned int first_block_size = 256;
constexpr int block_count = 24;
constinit held_lock first_block[first_block_size] = {};
constinit std::atomic<held_lock *> later_blocks[block_count] = {};

struct place {
    int block;
    unsigned int index;
};

place place_of(int fd) {
    const auto n = static_cast<unsigned int>(fd);
    if (n < first_block_size) return {0, n};
    const int block = static_cast<int>(std::bit_width(n / first_block_size));  // at most 32
    return {block, n - (first_block_size << (block - 1))};
}

// fd's entry, or null while its block was never needed (fd holds nothing).
// Takes no mutex.
held_lock *entry_of(int fd) {
    const place at = place_of(fd);
    if (at.block == 0) return &first_block[at.index];
    held_lock *block = later_blocks[at.block].load(std::memory_order_acquire);
    return block == nullptr ? nullptr : &block[at.index];
}

// Makes fd's block if it is missing, without the mutex: 0, or -1 when no
// memory could be had.  Two threads that make the same block keep the
// first; the other's goes back.
int make_room(int fd) {
    if (entry_of(fd) != nullptr) return 0;
    const place at = place_of(fd);
    auto *block = static_cast<held_lock *>(
        PRM_calloc(first_block_size << (at.block - 1), static_cast<unsigned int>(sizeof(held_lock))));
    if (block == nullptr) return -1;
    held_lock *none = nullptr;
    if (!later_blocks[at.block].compare_exchange_strong(none, block, std::memory_order_acq_rel))
        PRM_free(block);
    return 0;
}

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

// The functions below up to try_once() run with the table's mutex held.
// Every entry they touch exists: fd's was made before, and a chain holds
// only entries that were filled.

void link(int fd) {
    held_lock &entry = *entry_of(fd);
    int &first = chain_first[chain_of(entry.file)];
    entry.next = first;
    entry.linked = true;
    first = fd + 1;
}

void empty(held_lock &entry) {
    set_now(entry, state::none);
    entry.file = {};
    entry.owner = 0;
    entry.length = entry.locked_length = 0;
    entry.next = 0;
    entry.linked = false;
    ++entry.generation;
}

// Takes fd's entry out of the table: it holds nothing.
void drop(int fd) {
    held_lock &entry = *entry_of(fd);
    if (entry.linked) {
        int *at = &chain_first[chain_of(entry.file)];
        while (*at != 0 && *at != fd + 1) at = &entry_of(*at - 1)->next;
        if (*at == fd + 1) *at = entry.next;
    }
    empty(entry);
}

// The descriptor other than fd that the table says holds file (or is
// taking or releasing its lock), or -1.  Entries let go by a close are
// taken out of the chain on the way.
int holder_of(const file_identity &file, int fd) {
    for (int *at = &chain_first[chain_of(file)]; *at != 0;) {
        held_lock &entry = *entry_of(*at - 1);
        if (now_of(entry) == state::closed) {
            *at = entry.next;
            empty(entry);
            continue;
        }
        if (*at - 1 != fd && same_file(entry.file, file)) return *at - 1;
        at = &entry.next;
    }
    return -1;
}

// How one try began.  check: another descriptor is recorded as the file's
// holder, and whether it still is must be asked of the system first.
enum class begun { refused, fresh, again, check };

struct beginning {
    begun how;
    int holder;               // check: the holder,
    unsigned int generation;  // its entry's generation,
    lock_target held;         // and what it holds
};

beginning begin_try(int fd, const lock_target &target) {
    held_lock &entry = *entry_of(fd);
    const state now = now_of(entry);
    // Another thread's lock, clear or close of fd is under way.
    if (now == state::taking || now == state::releasing) return {begun::refused, -1, 0, {}};
    if (now == state::held) {
        const bool again = same_file(entry.file, target.file) && entry.owner == target.owner;
        if (!claim(entry, again ? state::taking : state::releasing)) return {begun::refused, -1, 0, {}};
        if (again) {
            // A check of this holder begun before may see the system's lock
            // change under this try; it must not drop the entry after it.
            ++entry.generation;
            return {begun::again, -1, 0, {}};
        }
        drop(fd);  // left by the caller's own close: fd is another open now
    } else if (now == state::closed) {
        drop(fd);
    }
    if (known(target.file)) {
        const int other = holder_of(target.file, fd);
        if (other >= 0) {
            held_lock &theirs = *entry_of(other);
            if (now_of(theirs) != state::held) return {begun::refused, -1, 0, {}};  // taking, releasing
            return {
                begun::check, other, theirs.generation, {theirs.locked_length, theirs.file, theirs.owner}};
        }
    }
    entry.file = target.file;
    entry.owner = target.owner;
    entry.length = entry.locked_length = target.length;
    entry.next = 0;
    entry.linked = false;
    ++entry.generation;
    set_now(entry, state::taking);
    if (known(target.file)) link(fd);
    return {begun::fresh, -1, 0, {}};
}

void finish_try(int fd, const lock_target &target, begun how, lock_try got) {
    held_lock &entry = *entry_of(fd);
    if (got == lock_try::granted || got == lock_try::kept) {
        entry.length = target.length;
        if (got == lock_try::granted) entry.locked_length = target.length;
        set_now(entry, state::held);
    } else if (how == begun::again && got == lock_try::failed) {
        set_now(entry, state::held);  // held as before
    } else {
        drop(fd);  // refused by the system: whatever the entry said, fd holds nothing
    }
}

// A holder found stale: dropped unless its entry changed since it was read.
void drop_if_unchanged(int holder, unsigned int generation) {
    held_lock &theirs = *entry_of(holder);
    if (theirs.generation == generation && claim(theirs, state::releasing)) drop(holder);
}

// The most stale holders one try clears away before it counts as refused
// (each is a number closed with the caller's own close).
constexpr int most_holder_checks = 16;

// One try: the table's step, the system's, the table's again.  errno is
// EAGAIN for a try refused by the table or the system.
lock_try try_once(int fd, const lock_target &target) {
    if (make_room(fd) != 0) {
        errno = ENOMEM;
        return lock_try::failed;
    }
    beginning how{};
    for (int checks = 0;; ++checks) {
        {
            table_guard hold;
            pause_at(pause_point::in_table);
            how = begin_try(fd, target);
        }
        if (how.how != begun::check) break;
        if (checks == most_holder_checks) {
            how.how = begun::refused;
            break;
        }
        holder_check_pause();
        if (still_leads_to(how.holder, how.held)) {
            how.how = begun::refused;
            break;
        }
        table_guard hold;
        drop_if_unchanged(how.holder, how.generation);  // closed with the caller's own close
    }
    if (how.how == begun::refused) {
        errno = EAGAIN;
        return lock_try::busy;
    }
    lock_try got = system_lock_try(fd, target, how.how == begun::again);
    const int err = got == lock_try::busy ? EAGAIN : errno;
    {
        table_guard hold;
        finish_try(fd, target, how.how, got);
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
// 50 us doubling to 200 us: where many processes queue for such a lock, a
// waiter's turn may take milliseconds, and a longer sleep leaves the lock
// idle between a release and the next attempt.  Once it has waited longer
// than a queue of short holds explains, the lock is held for long, and the
// sleeps grow to 1 ms, so that the wait costs little.  (Windows sleeps
// whole milliseconds: there the shorter pauses are yields, and a waiter in
// the queue sleeps a millisecond too, so that it never only yields.)
constexpr int yields_before_sleeping = 10;
constexpr unsigned int first_pause_us = 50;
constexpr unsigned int queue_pause_us = 200;
constexpr long long queue_wait_ms = 20;
constexpr unsigned int longest_pause_us = 1000;

int take(int fd, lock_mode mode, const lock_target &target) {
    lock_try got = try_once(fd, target);
    if (got == lock_try::busy && mode == lock_mode::wait) {
        const long long start = steady_milliseconds();
        unsigned int pause_us = first_pause_us;
        for (int attempt = 0; got == lock_try::busy; ++attempt) {
            const long long waited = steady_milliseconds() - start;
            if (waited >= lock_wait_limit_ms) {
                errno = err_lock_gave_up;
                return -1;
            }
            if (attempt < yields_before_sleeping) {
                yield_thread();
            } else {
                pause_thread(pause_us);
                const unsigned int most = waited < queue_wait_ms && shortest_sleep_us <= queue_pause_us
                                              ? queue_pause_us
                                              : longest_pause_us;
                pause_us = pause_us * 2 > most ? most : pause_us * 2;
            }
            got = try_once(fd, target);
        }
    }
    if (got == lock_try::busy) errno = err_lock_refused;
    return got == lock_try::granted || got == lock_try::kept ? 0 : -1;
}

int clear(int fd, const lock_target &target, bool closing) {
    held_lock *entry = entry_of(fd);
    lock_target locked{};
    {
        table_guard hold;
        if (entry == nullptr || now_of(*entry) != state::held || !same_file(entry->file, target.file) ||
            entry->owner != target.owner || entry->length != target.length ||
            !claim(*entry, state::releasing)) {
            errno = err_nothing_locked;
            return -1;
        }
        locked = lock_target{entry->locked_length, entry->file, entry->owner};
    }
    const int result = closing ? system_unlock_then_close(fd, locked) : system_unlock(fd, locked);
    const int err = errno;
    {
        table_guard hold;
        // Released, or the system says there was nothing to release; any
        // other failure leaves the lock held, as the table said.
        if (result == 0 || err == ENOLCK) {
            drop(fd);
        } else {
            ++entry->generation;  // as for a lock taken again
            set_now(*entry, state::held);
        }
    }
    errno = err == ENOLCK ? err_nothing_locked : err;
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
    if (mode == lock_mode::clear || mode == lock_mode::clear_then_close)
        return clear(fd, target, mode == lock_mode::clear_then_close);
    return take(fd, mode, target);
}

void end_locks_before_close(int fd) {
    if (fd < 0) return;
    // No mutex: a descriptor whose entry is not held (none, or one another
    // thread is locking, clearing or closing) leaves it alone; one that wins
    // the claim owns the entry until it lets it go.
    held_lock *entry = entry_of(fd);
    if (entry == nullptr || now_of(*entry) != state::held || !claim(*entry, state::releasing)) return;
    const lock_target locked{entry->locked_length, entry->file, entry->owner};
    // A number closed with the caller's own close and reused holds nothing
    // of this lock; its open file may be another descriptor's, whose lock
    // must stay.
    if (still_leads_to(fd, locked)) system_unlock_before_close(fd, locked);
    set_now(*entry, state::closed);
}

void forget_every_lock() {
    for (int &first : chain_first) {
        for (int at = first; at != 0;) {
            held_lock &entry = *entry_of(at - 1);
            at = entry.next;
            empty(entry);
        }
        first = 0;
    }
}

void free_lock_table() {
    for (auto &block : later_blocks) PRM_free(block.exchange(nullptr, std::memory_order_acq_rel));
}

}  // namespace prm::sys
