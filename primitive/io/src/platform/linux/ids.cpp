#include "platform/ids.h"

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

namespace prm::sys {

// Every trace operation needs both ids, and each is a system call (glibc
// caches neither) that costs more than the rest of a trace record.  Each
// thread keeps its ids once read.  A forked child has new ids in the thread
// that survives: the fork handler moves the generation on, and a cache of an
// older generation is read again.
namespace {

std::atomic<unsigned int> generation{1};
pthread_once_t fork_handler_once = PTHREAD_ONCE_INIT;

void after_fork_in_child() { generation.fetch_add(1, std::memory_order_relaxed); }
void install_fork_handler() { pthread_atfork(nullptr, nullptr, after_fork_in_child); }

struct cached_ids {
    unsigned int generation = 0;
    unsigned int process = 0;
    unsigned int thread = 0;
};
thread_local cached_ids ids;

const cached_ids &current_ids() {
    unsigned int now = generation.load(std::memory_order_relaxed);
    if (ids.generation != now) {
        pthread_once(&fork_handler_once, install_fork_handler);
        ids.process = static_cast<unsigned int>(getpid());
        ids.thread = static_cast<unsigned int>(gettid());
        ids.generation = now;
    }
    return ids;
}

}  // namespace

unsigned int process_id() { return current_ids().process; }

unsigned int thread_id() { return current_ids().thread; }

}  // namespace prm::sys
