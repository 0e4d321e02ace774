// Whole-file locks on the byte-range locks of the descriptor's file handle,
// which belong to the handle: they exclude every other handle of the file,
// also one of the same process, and need no write access.  The runtime's
// own _locking is not used: some runtimes retry it for about 10 ms only and
// leave errno 0 when it fails, and it cannot lock past the end of a file.
//
// Every lock covers the same range, from offset 0 to the end of any file,
// whatever the file's size: so every lock conflicts with every other, an
// empty file's included, and a file that grew or shrank since the lock was
// taken is unlocked exactly as it was locked (the system unlocks only a
// range as it was locked).  The table of what each descriptor locked, and
// the wait, are platform/lock_table.cpp.
#include <windows.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/fault.h"
#include "platform/lock_table.h"
#include "platform/windows/close_unlock.h"
#include "platform/windows/injected.h"
#include "platform/windows/quiet_parameters.h"

namespace prm::sys {

namespace {

constexpr DWORD whole_low = 0xFFFFFFFF;
constexpr DWORD whole_high = 0xFFFFFFFF;

SRWLOCK table_mutex = SRWLOCK_INIT;

// The handle behind fd, or INVALID_HANDLE_VALUE with errno EBADF.
HANDLE handle_of(int fd) {
    auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE) errno = EBADF;
    return h;
}

// The runtime's errno for a failed lock or unlock.
int errno_of(DWORD err) {
    switch (err) {
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_VIOLATION: return EAGAIN;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_LOCKED: return ENOLCK;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    default: return EINVAL;
    }
}

}  // namespace

int lock_target_of(int fd, lock_target &out_target) {
    quiet_invalid_parameters quiet;
    int err;
    if (injected_failure(call::fstat, err)) {
        errno = err;
        return -1;
    }
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return -1;
    struct _stat64 st;
    if (_fstat64(fd, &st) != 0) return -1;
    out_target = lock_target{static_cast<long long>(st.st_size), {0, 0}};
    // A disk file's identity; a handle of another kind (a pipe, a device)
    // has none, and cannot be locked either.
    BY_HANDLE_FILE_INFORMATION facts;
    if (GetFileInformationByHandle(h, &facts))
        out_target.file = {facts.dwVolumeSerialNumber,
                           (static_cast<unsigned long long>(facts.nFileIndexHigh) << 32) | facts.nFileIndexLow};
    return 0;
}

lock_try system_lock_try(int fd, const lock_target &target) {
    quiet_invalid_parameters quiet;
    int err;
    if (injected_failure(call::lock, err)) {
        errno = err;
        return lock_try::failed;
    }
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return lock_try::failed;
    OVERLAPPED from_start{};
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, whole_low, whole_high,
                   &from_start))
        return lock_try::granted;
    DWORD refused = GetLastError();
    errno = errno_of(refused);
    if (errno != EAGAIN) return lock_try::failed;
    // The system refuses a handle's second lock of a range it holds as it
    // refuses another handle's: a descriptor that holds the lock keeps it.
    return lock_recorded(fd, target.file) ? lock_try::granted : lock_try::busy;
}

int system_unlock(int fd, const lock_target &) {
    quiet_invalid_parameters quiet;
    int err;
    if (injected_failure(call::lock, err)) {
        errno = err;
        return -1;
    }
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return -1;
    OVERLAPPED from_start{};
    if (UnlockFileEx(h, 0, whole_low, whole_high, &from_start)) return 0;
    errno = errno_of(GetLastError());
    return -1;
}

void unlock_before_close(int fd) {
    quiet_invalid_parameters quiet;
    auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    OVERLAPPED from_start{};
    if (h != INVALID_HANDLE_VALUE) UnlockFileEx(h, 0, whole_low, whole_high, &from_start);
}

void lock_table_enter() { AcquireSRWLockExclusive(&table_mutex); }

void lock_table_leave() { ReleaseSRWLockExclusive(&table_mutex); }

}  // namespace prm::sys
