// The mutex object for the callers' threads: one platform mutex per record.
// Platform failures are recorded under the names of the calls the family
// was first written against, with the system's error number.
#include "platform/mutex.h"
#include "report.h"
#include "velmar_io.h"

namespace prm {
namespace {

constexpr reporter report{"suite_io_mutex"};

sys::mutex *handle_of(const PRM_MUTEX *m) { return static_cast<sys::mutex *>(m->handle); }

}  // namespace
}  // namespace prm

using prm::report;

extern "C" {

PRM_MUTEX *PRM_Mutex_Create(void) {
    auto *m = static_cast<PRM_MUTEX *>(PRM_calloc(1, sizeof(PRM_MUTEX)));
    if (m == nullptr) return nullptr;
    prm::sys::mutex *handle = nullptr;
    int err = prm::sys::mutex_create(handle);
    if (err != 0) {
        report.kernel("CreateMutex", err);
        report.own("PRM_Mutex_Create", PRM_ERR_MUTEX_FAILED);
        PRM_free(m);
        return nullptr;
    }
    m->handle = handle;
    return m;
}

int PRM_Mutex_Destroy(PRM_MUTEX *m) {
    if (m == nullptr) return PRM_ERR_INVALID_INPUT;
    int err = prm::sys::mutex_destroy(prm::handle_of(m));
    if (err != 0) {
        report.kernel("CloseHandle", err);
        return PRM_ERR_MUTEX_FAILED;
    }
    PRM_free(m);
    return 0;
}

int PRM_Mutex_Lock(PRM_MUTEX *m) {
    if (m == nullptr) return PRM_ERR_INVALID_INPUT;
    int err = prm::sys::mutex_lock(prm::handle_of(m));
    if (err != 0) {
        report.kernel("WaitForSingleObject", err);
        report.own("PRM_Mutex_Lock", PRM_ERR_MUTEX_FAILED);
        return PRM_ERR_MUTEX_FAILED;
    }
    return 0;
}

int PRM_Mutex_Unlock(PRM_MUTEX *m) {
    if (m == nullptr) return PRM_ERR_INVALID_INPUT;
    int err = prm::sys::mutex_unlock(prm::handle_of(m));
    if (err != 0) {
        report.kernel("ReleaseMutex", err);
        report.own("PRM_Mutex_Unlock", PRM_ERR_MUTEX_FAILED);
        return PRM_ERR_MUTEX_FAILED;
    }
    return 0;
}

}  // extern "C"
