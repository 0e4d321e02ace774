#include "platform/mutex.h"

#include <errno.h>
#include <pthread.h>

#include "velmar_io.h"

namespace prm::sys {

struct mutex {
    pthread_mutex_t handle;
};

int mutex_create(mutex *&out_mutex) {
    out_mutex = nullptr;
    auto *m = static_cast<mutex *>(PRM_calloc(1, sizeof(mutex)));
    if (m == nullptr) return ENOMEM;
    pthread_mutexattr_t attributes;
    int err = pthread_mutexattr_init(&attributes);
    if (err == 0) {
        err = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        if (err == 0) err = pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
        if (err == 0) err = pthread_mutex_init(&m->handle, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    if (err != 0) {
        PRM_free(m);
        return err;
    }
    out_mutex = m;
    return 0;
}

int mutex_destroy(mutex *m) {
    // A robust mutex stays on its owner's list of held mutexes until it is
    // unlocked, and the kernel writes to that list when the owner ends: the
    // memory must not be released while any thread holds it.  The caller's
    // own levels are released here; another thread's ownership refuses.
    int err = pthread_mutex_trylock(&m->handle);
    if (err == EBUSY) return EBUSY;
    if (err == EOWNERDEAD) {
        pthread_mutex_consistent(&m->handle);
        err = 0;
    }
    if (err == 0)
        while (pthread_mutex_unlock(&m->handle) == 0) {}
    err = pthread_mutex_destroy(&m->handle);
    if (err != 0) return err;
    PRM_free(m);
    return 0;
}

int mutex_lock(mutex *m) {
    int err = pthread_mutex_lock(&m->handle);
    // The previous owner ended holding it: the caller now owns it, and the
    // state it guards is the caller's to judge.
    if (err == EOWNERDEAD) err = pthread_mutex_consistent(&m->handle);
    return err;
}

int mutex_unlock(mutex *m) { return pthread_mutex_unlock(&m->handle); }

const int err_busy = EBUSY;

}  // namespace prm::sys
