// The library's fork handlers, registered once when the library is loaded
// (the library's one constructor), so that they are in place before any
// the application registers: the system runs prepare handlers in the
// reverse order of registration, so an application's prepare handler runs
// before the library's and may still use the library (close a descriptor,
// draw a number), and the library's parent and child handlers run first.
//
// Around a fork they hold every lock the library's code takes for a few
// steps, so that the child's copies are whole and free: the gate of the
// private opens, the list of private descriptors, the trace lock and the
// lock table's mutex.  The child then closes the private descriptors of
// calls other threads had under way (no thread of the child finishes them)
// and forgets the parent's locks.
#include <pthread.h>
#include <unistd.h>

#include "platform/lock_system.h"
#include "platform/lock_table.h"
#include "platform/private_files.h"
#include "platform/file.h"
#include "platform/trace_lock.h"

namespace prm::sys {

namespace {

// Held shared from before a private open until its descriptor is listed,
// exclusively around a fork: no child inherits a private descriptor that is
// not listed.  Writers first, so that a stream of draws cannot hold a fork
// off.
pthread_rwlock_t open_gate = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
pthread_mutex_t list_mutex = PTHREAD_MUTEX_INITIALIZER;
private_file *first_private = nullptr;

void list_add(private_file &file) {
    pthread_mutex_lock(&list_mutex);
    file.previous = nullptr;
    file.next = first_private;
    if (first_private != nullptr) first_private->previous = &file;
    first_private = &file;
    pthread_mutex_unlock(&list_mutex);
}

void list_remove(private_file &file) {
    pthread_mutex_lock(&list_mutex);
    if (file.previous != nullptr) file.previous->next = file.next;
    else if (first_private == &file) first_private = file.next;
    if (file.next != nullptr) file.next->previous = file.previous;
    file.next = file.previous = nullptr;
    pthread_mutex_unlock(&list_mutex);
}

void before_fork() {
    pthread_rwlock_wrlock(&open_gate);
    pthread_mutex_lock(&list_mutex);
    trace_lock();
    lock_table_enter();
}

void after_fork_in_parent() {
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
    lock_table_leave();
    trace_unlock();
    pthread_mutex_unlock(&list_mutex);
    // The gate knows its writer by thread id, and the child's one thread
    // has another: it starts afresh instead (no other thread holds it here).
    pthread_rwlock_t fresh_gate = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
    open_gate = fresh_gate;
}

}  // namespace

int private_open(private_file &file, int (*open_file)(const char *, int), const char *path, int flags) {
    pthread_rwlock_rdlock(&open_gate);
    file.fd = open_file(path, flags);
    if (file.fd != -1) list_add(file);
    pthread_rwlock_unlock(&open_gate);
    return file.fd;
}

void private_close(private_file &file) {
    if (file.fd == -1) return;
    // Off the list first: once closed, the number may be another thread's.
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
