// The callers' mutex as a kernel mutex: recursive by nature, owned by one
// thread, and abandoned (still taken by the next waiter) when its owner ends.
// Errors are GetLastError numbers.  Each call is a row of the table
// (platform/windows/system_call.h).
#include "platform/mutex.h"

#include <windows.h>

#include "platform/windows/system_call.h"
#include "velmar_io.h"

namespace prm::sys {

struct mutex {
    HANDLE handle;
};

namespace {
int failed() {
    DWORD err = GetLastError();
    return err != 0 ? static_cast<int>(err) : ERROR_GEN_FAILURE;
}
}  // namespace

int mutex_create(mutex *&out_mutex) {
    out_mutex = nullptr;
    auto *m = static_cast<mutex *>(PRM_calloc(1, sizeof(mutex)));
    if (m == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    m->handle = os::CreateMutexA(nullptr, FALSE, nullptr);
    if (m->handle == nullptr) {
        int err = failed();
        PRM_free(m);
        return err;
    }
    out_mutex = m;
    return 0;
}

int mutex_destroy(mutex *m) {
    // Closing the last handle of a mutex another thread owns would pull it
    // from under that thread: refused.  The caller's own ownership (or an
    // abandoned one) goes with the handle.
    DWORD got = os::WaitForSingleObject(m->handle, 0);
    if (got == WAIT_TIMEOUT) return ERROR_BUSY;
    if (got == WAIT_FAILED) return failed();
    if (!os::CloseHandle(m->handle)) return failed();
    PRM_free(m);
    return 0;
}

int mutex_lock(mutex *m) {
    DWORD got = os::WaitForSingleObject(m->handle, INFINITE);
    // WAIT_ABANDONED: the previous owner ended holding it; the caller now
    // owns it, and the state it guards is the caller's to judge.
    if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) return 0;
    return failed();
}

int mutex_unlock(mutex *m) { return os::ReleaseMutex(m->handle) ? 0 : failed(); }

const int err_busy = ERROR_BUSY;

}  // namespace prm::sys
