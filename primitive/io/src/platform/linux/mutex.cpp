// The callers' mutex as a robust recursive pthread mutex.  Each call whose
// failure is answered is a row of the table (platform/linux/system_call.h).
// The destroy's own steps are made directly, apart from the destroy itself:
// its try-lock answers EBUSY for a mutex another thread owns, an outcome,
// and passes over any other failure; its consistent and unlocking of the
// caller's levels (which ends at the first refusal) are not checked; nor
// is the attribute object's destroy, which cannot fail.
#include "platform/mutex.h"

#include <errno.h>
#include <pthread.h>

#include "platform/linux/system_call.h"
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
    int err = os::pthread_mutexattr_init(&attributes);
    if (err == 0) {
        err = os::pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        if (err == 0) err = os::pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
        if (err == 0) err = os::pthread_mutex_init(&m->handle, &attributes);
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
    err = os::pthread_mutex_destroy(&m->handle);
    if (err != 0) return err;
    PRM_free(m);
    return 0;
}

int mutex_lock(mutex *m) {
    int err = os::pthread_mutex_lock(&m->handle);
    // The previous owner ended holding it: the caller now owns it, and the
    // state it guards is the caller's to judge.
    if (err == EOWNERDEAD) err = os::pthread_mutex_consistent(&m->handle);
    return err;
}

int mutex_unlock(mutex *m) { return os::pthread_mutex_unlock(&m->handle); }

const int err_busy = EBUSY;

}  // namespace prm::sys
