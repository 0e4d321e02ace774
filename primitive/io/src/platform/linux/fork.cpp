// The library's fork handlers, registered once when the library is loaded
// (the library's one constructor), so that they are in place before any
// the application registers: the system runs prepare handlers in the
// reverse order of registration, so an application's prepare handler runs
// before the library's and may still use the library (close a descriptor,
// draw a number), and the library's parent and child handlers run first.
//
// Around a fork they hold every lock the library's code takes for a few
// steps, so that the child's copies are whole and free: the gate of the
// private opens and closes, the list of private descriptors, the trace
// lock and the lock table's mutex.  The child then closes the private descriptors of
// calls other threads had under way (no thread of the child finishes them)
// and forgets the parent's locks.
//
// A module loaded later (dlopen) may have registered its handlers before
// the library: its prepare handler then runs after the library's, and its
// child handler before the library's, on the thread that holds all these
// locks.  Its calls of the library use them as their holder
// (platform/linux/fork_holder.h) rather than wait for themselves.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/fault.h"
#include "platform/linux/fork_holder.h"
#include "platform/lock_system.h"
#include "platform/lock_table.h"
#include "platform/private_files.h"
#include "platform/file.h"
#include "platform/trace_lock.h"

namespace prm::sys {

namespace {

// The thread between the library's prepare handler and its parent or child
// handler; none (0) at any other time.
std::atomic<pthread_t> fork_holder{};

// Held shared from before a private open until its descriptor is listed,
// and from before its descriptor is unlisted until it is closed;
// exclusively around a fork: no child inherits a private descriptor that is
// not listed.  Writers first, so that a stream of draws cannot hold a fork
// off.
pthread_rwlock_t open_gate = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
pthread_mutex_t list_mutex = PTHREAD_MUTEX_INITIALIZER;
private_file *first_private = nullptr;

// The gate held shared while the guard lives.  The thread that holds it
// exclusively for a fork passes, as does one whose read lock the system
// refuses as a deadlock of its own (EDEADLK); a count of readers at the
// system's limit (EAGAIN) is waited out.
class gate_shared {
public:
    gate_shared() {
        if (holds_locks_for_fork()) return;
        int got;
        while ((got = pthread_rwlock_rdlock(&open_gate)) == EAGAIN) sched_yield();
        taken_ = got == 0;
    }
    ~gate_shared() {
        if (taken_) pthread_rwlock_unlock(&open_gate);
    }
    gate_shared(const gate_shared &) = delete;
    gate_shared &operator=(const gate_shared &) = delete;

private:
    bool taken_ = false;
};

void list_add(private_file &file) {
    enter_unless_forking(list_mutex);
    file.previous = nullptr;
    file.next = first_private;
    if (first_private != nullptr) first_private->previous = &file;
    first_private = &file;
    leave_unless_forking(list_mutex);
}

void list_remove(private_file &file) {
    enter_unless_forking(list_mutex);
    if (file.previous != nullptr) file.previous->next = file.next;
    else if (first_private == &file) first_private = file.next;
    if (file.next != nullptr) file.next->previous = file.previous;
    file.next = file.previous = nullptr;
    leave_unless_forking(list_mutex);
}

void before_fork() {
    pthread_rwlock_wrlock(&open_gate);
    pthread_mutex_lock(&list_mutex);
    trace_lock();
    lock_table_enter();
    fork_holder.store(pthread_self(), std::memory_order_relaxed);
}

// Each handler ends the holder's role before it lets the locks go.
void after_fork_in_parent() {
    fork_holder.store(pthread_t{}, std::memory_order_relaxed);
    lock_table_leave();
    trace_unlock();
    pthread_mutex_unlock(&list_mutex);
    pthread_rwlock_unlock(&open_gate);
}

void after_fork_in_child() {
    // The listed descriptors belong to calls of threads the child does not
    // have.  Their lock entries go with the rest of the table.
    for (private_file *file = first_private; file != nullptr; file = file->next) close(file->fd);
    first_private = nullptr;
    forget_every_lock();
    fork_holder.store(pthread_t{}, std::memory_order_relaxed);
    lock_table_leave();
    trace_unlock();
    pthread_mutex_unlock(&list_mutex);
    // The gate knows its writer by thread id, and the child's one thread
    // has another: it starts afresh instead (no other thread holds it here).
    pthread_rwlock_t fresh_gate = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
    open_gate = fresh_gate;
}

}  // namespace

bool holds_locks_for_fork() {
    // Relaxed: only the holder stores its own id, and any other thread reads
    // none or another thread's id, neither of them its own.
    const pthread_t holder = fork_holder.load(std::memory_order_relaxed);
    return holder != pthread_t{} && pthread_equal(holder, pthread_self()) != 0;
}

int private_open(private_file &file, int (*open_file)(const char *, int), const char *path, int flags) {
    gate_shared hold;
    file.fd = open_file(path, flags);
    if (file.fd != -1) list_add(file);
    return file.fd;
}

void private_close(private_file &file) {
    if (file.fd == -1) return;
    // Unlisted and closed under one hold of the gate: a fork comes before
    // both (and the child closes its copy) or after both, never between,
    // where a child would keep a copy that still holds the lock the close
    // ends.  Off the list first: once closed, the number may be another
    // thread's.
    gate_shared hold;
    pause_at(pause_point::closing);
    list_remove(file);
    file_close(file.fd);
    file.fd = -1;
}

}  // namespace prm::sys

// Outside every namespace, under a name of its own, so that the check of
// the library's initializers knows it.
__attribute__((constructor)) static void prm_register_fork_handlers() {
    pthread_atfork(prm::sys::before_fork, prm::sys::after_fork_in_parent, prm::sys::after_fork_in_child);
}
