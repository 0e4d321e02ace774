// Whole-file locks on the byte-range locks of the descriptor's file handle,
// which belong to the handle: they exclude every other handle of the file,
// also one of the same process, and need no write access.  The runtime's
// own _locking is not used: some runtimes retry it for about 10 ms only and
// leave errno 0 when it fails, and it cannot lock past the end of a file.
//
// A lock covers the file's bytes from offset 0, as many as the file has
// when it is taken, and one byte far past the end of any file (at 2^62),
// taken first: every lock takes that byte, so every lock conflicts with
// every other, an empty file's included.  The byte after it is the holder's
// mark, taken second: only the handle that holds the lock can release it,
// so a release and new lock of the mark shows, without giving the lock up,
// that a handle whose far byte is refused is its holder (the system refuses
// a handle's second lock of bytes it holds as it refuses another handle's).
// The table records the handle as the lock's owner: a descriptor number
// closed with the caller's own _close and opened again gets another handle,
// or the same handle value for another open, and neither counts as the
// holder, since whether the handle holds the lock is asked of the system
// (still_leads_to).  Nothing else past the end is locked, so another
// process may append while the lock is held.  The locks are mandatory:
// while one is held, other handles' reads and writes of the locked bytes
// fail.  The system unlocks only a range exactly as it was locked, so the
// table keeps the length granted (a descriptor that locks again keeps its
// first range).  The table of what each descriptor locked, and the wait,
// are platform/lock_table.cpp.
#include <windows.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/lock_system.h"
#include "platform/windows/system_call.h"

namespace prm::sys {

namespace {

// The byte every lock takes: offset 2^62, far past any file a volume holds.
constexpr DWORD far_byte_high = 0x40000000;

SRWLOCK table_mutex = SRWLOCK_INIT;

// The handle behind fd, or INVALID_HANDLE_VALUE with errno EBADF.
HANDLE handle_of(int fd) {
    auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE) errno = EBADF;
    return h;
}

// errno for a failed lock or unlock; EAGAIN stands for a refusal inside
// this file and the table, which report it as the runtime's _locking does.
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

OVERLAPPED at_offset(unsigned long long offset) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

bool lock_bytes(HANDLE h, unsigned long long offset, unsigned long long length) {
    OVERLAPPED where = at_offset(offset);
    return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, static_cast<DWORD>(length),
                      static_cast<DWORD>(length >> 32), &where) != 0;
}

bool unlock_bytes(HANDLE h, unsigned long long offset, unsigned long long length) {
    OVERLAPPED where = at_offset(offset);
    return UnlockFileEx(h, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &where) != 0;
}

constexpr unsigned long long far_byte = static_cast<unsigned long long>(far_byte_high) << 32;
constexpr unsigned long long holder_mark = far_byte + 1;

// Unlocks what a lock of length bytes took, the file's bytes first: 0, or
// the first error.  The mark is released last; its release decides
// nothing (a holder's check may have found it taken by another program).
DWORD unlock_taken(HANDLE h, long long length) {
    DWORD first_error = 0;
    if (length > 0 && !unlock_bytes(h, 0, static_cast<unsigned long long>(length)))
        first_error = GetLastError();
    if (!unlock_bytes(h, far_byte, 1) && first_error == 0) first_error = GetLastError();
    unlock_bytes(h, holder_mark, 1);
    return first_error;
}

// How often a new holder asks again for its mark while a look at another
// handle of the file (mark_taken, in this process or another) has it for a
// moment.
constexpr int mark_tries = 64;

// Takes the mark for h, which holds the far byte: false, with the last
// error set, when the mark stays refused (a program that locks that byte
// without the far byte keeps this lock out, as one that locks a part of
// the file does).
bool take_mark(HANDLE h) {
    for (int tries = 1;; ++tries) {
        if (lock_bytes(h, holder_mark, 1)) return true;
        if (errno_of(GetLastError()) != EAGAIN || tries == mark_tries) return false;
        Sleep(0);
    }
}

// Whether h holds the lock whose far byte it was refused: only the holder's
// release of its mark succeeds, and the holder takes the mark again.
bool holds_lock(HANDLE h) {
    if (!unlock_bytes(h, holder_mark, 1)) return false;
    take_mark(h);
    return true;
}

// Whether the mark is taken, asked through h without changing what any
// handle holds: a lock of the mark is refused while a holder has it (h or
// another); granted, it is given back at once.  Every holder has its mark
// (take_mark), so a mark that h could take shows that h holds no lock.
bool mark_taken(HANDLE h) {
    if (!lock_bytes(h, holder_mark, 1)) return errno_of(GetLastError()) == EAGAIN;
    unlock_bytes(h, holder_mark, 1);
    return false;
}

}  // namespace

int lock_target_of(int fd, lock_target &out_target) {
    HANDLE h = runtime_call([&] { return handle_of(fd); });
    if (h == INVALID_HANDLE_VALUE) return -1;
    struct _stat64 st;
    if (os::_fstat64(fd, &st) != 0) return -1;
    out_target = lock_target{static_cast<long long>(st.st_size),
                             {0, 0},
                             static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(h))};
    // A disk file's identity; a handle of another kind (a pipe, a device)
    // has none, and cannot be locked either.
    BY_HANDLE_FILE_INFORMATION facts;
    if (GetFileInformationByHandle(h, &facts))
        out_target.file = {
            facts.dwVolumeSerialNumber,
            (static_cast<unsigned long long>(facts.nFileIndexHigh) << 32) | facts.nFileIndexLow};
    return 0;
}

namespace {

lock_try lock_try_handle(int fd, const lock_target &target, bool holds) {
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return lock_try::failed;
    if (!lock_bytes(h, far_byte, 1)) {
        errno = errno_of(GetLastError());
        if (errno != EAGAIN) return lock_try::failed;
        // The system refuses a handle's second lock of bytes it holds as
        // it refuses another handle's: a descriptor whose handle the
        // system shows to hold the lock keeps it, over the range it took
        // first; to any other handle the far byte's refusal means busy.
        return holds && holds_lock(h) ? lock_try::kept : lock_try::busy;
    }
    // The mark: free whenever the far byte was, but for a moment while
    // another handle is looked at (mark_taken).
    if (!take_mark(h)) {
        errno = errno_of(GetLastError());
        unlock_bytes(h, far_byte, 1);
        return errno == EAGAIN ? lock_try::busy : lock_try::failed;
    }
    if (target.length > 0 && !lock_bytes(h, 0, static_cast<unsigned long long>(target.length))) {
        // Bytes of the file that another handle holds without the far byte
        // (a program that locks only a part of the file).
        errno = errno_of(GetLastError());
        unlock_bytes(h, holder_mark, 1);
        unlock_bytes(h, far_byte, 1);
        return errno == EAGAIN ? lock_try::busy : lock_try::failed;
    }
    return lock_try::granted;
}

int unlock_handle(int fd, const lock_target &locked) {
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return -1;
    DWORD refused = unlock_taken(h, locked.length);
    if (refused == 0) return 0;
    // An unlock is refused when this handle does not hold the bytes: with
    // ERROR_NOT_LOCKED on Windows, with a lock violation on Wine.
    errno = refused == ERROR_LOCK_VIOLATION ? ENOLCK : errno_of(refused);
    return -1;
}

}  // namespace

// The lock and the unlock are each made of several requests of the
// system's, made as one call of the table.
lock_try system_lock_try(int fd, const lock_target &target, bool holds) {
    lock_try outcome = lock_try::failed;
    system_call(call::lock, runtime{}, [&] {
        outcome = lock_try_handle(fd, target, holds);
        return outcome == lock_try::failed ? -1 : 0;
    });
    return outcome;
}

int system_unlock(int fd, const lock_target &locked) {
    return system_call(call::lock, runtime{}, [&] { return unlock_handle(fd, locked); });
}

// The system ends a closed handle's locks only when it gets to it: the
// release is made here as for any clear.
int system_unlock_then_close(int fd, const lock_target &locked) { return system_unlock(fd, locked); }

void system_unlock_before_close(int fd, const lock_target &locked) {
    auto h = runtime_call([&] { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); });
    if (h != INVALID_HANDLE_VALUE) unlock_taken(h, locked.length);
}

namespace {

bool same_file(HANDLE h, const file_identity &file) {
    BY_HANDLE_FILE_INFORMATION facts;
    if (!GetFileInformationByHandle(h, &facts)) return false;
    return facts.dwVolumeSerialNumber == file.volume &&
           ((static_cast<unsigned long long>(facts.nFileIndexHigh) << 32) | facts.nFileIndexLow) ==
               file.index;
}

}  // namespace

// A handle value is reused at once, like a descriptor number: a number
// closed with the caller's own _close and opened again on the same file
// may get the holder's handle value too.  So the system is asked whether
// the handle holds a lock now: a reopened handle finds the mark free.  (A
// mark taken by another handle's lock is no proof either way, but then
// the system refuses the far byte anyway.)
bool still_leads_to(int fd, const lock_target &held) {
    auto h = runtime_call([&] { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); });
    if (h == INVALID_HANDLE_VALUE ||
        static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(h)) != held.owner)
        return false;
    return same_file(h, held.file) && mark_taken(h);
}

bool path_leads_to(const char *path, const file_identity &file) {
    // No access asked, every sharing granted: the look does not disturb an
    // open of the file; a folder needs the backup flag to be opened at all.
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool same = same_file(h, file);
    CloseHandle(h);
    return same;
}

// The runtime's _locking numbers: EACCES for a refused lock and for an
// unlock of nothing, EDEADLOCK when the tries are used up.
const int err_lock_refused = EACCES;
const int err_lock_gave_up = EDEADLOCK;
const int err_nothing_locked = EACCES;

// The system sleeps whole milliseconds (whole timer ticks, in fact); a
// shorter pause gives the rest of the time slice to another ready thread.
void pause_thread(unsigned int microseconds) { Sleep(microseconds < 1000 ? 0 : (microseconds + 999) / 1000); }

const unsigned int shortest_sleep_us = 1000;

void lock_table_enter() { AcquireSRWLockExclusive(&table_mutex); }

void lock_table_leave() { ReleaseSRWLockExclusive(&table_mutex); }

}  // namespace prm::sys
