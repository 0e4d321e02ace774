// What each platform's lock.cpp supplies to the lock table.  The steps that
// are the same everywhere live in platform/lock_table.cpp, which includes no
// system header: the table of what each descriptor locked (so that a clear
// succeeds only for exactly that range, and so that one descriptor's lock
// excludes every other descriptor of the file in this process, one that
// shares its open file description included), the wait of the blocking
// lock, and what platform/lock_table.h declares.  Beside the table and the
// platforms' lock.cpp, only the fault injector (its pauses) and the Linux
// fork handlers (the table's mutex) include this header.
#ifndef PRM_SYS_LOCK_SYSTEM_H
#define PRM_SYS_LOCK_SYSTEM_H

#include "platform/lock_target.h"

namespace prm::sys {

// granted: the lock is taken as asked, over target.length bytes.  kept: the
// descriptor held the lock already and keeps it as the system holds it (the
// range it was first taken over).
enum class lock_try { granted, kept, busy, failed };

// One try, without waiting, at the exclusive lock for fd on target.file,
// with target.length the file's size now; holds says whether the table
// records a lock of fd, through target.owner, on this file.  The platform
// may lock the whole file or a range, but every lock it grants must
// conflict with every other descriptor's of another open file, whatever
// the lengths (0 included) and access modes, and kept is answered only
// when the system shows that fd's own file holds the lock.  busy: another
// descriptor holds it; failed: errno set.  An interrupted try is made
// again.  Called without the table's mutex held.
lock_try system_lock_try(int fd, const lock_target &target, bool holds);

// Releases the lock fd took on locked.file, locked.length being the length
// the system holds (the one granted, not kept): 0, or -1 with errno set
// (ENOLCK: the system says fd holds nothing).  Called without the table's
// mutex held.
int system_unlock(int fd, const lock_target &locked);

// The release of a clear_then_close: where closing fd ends its lock (it is
// the open file's only descriptor), nothing is asked of the system but the
// injector, as for the release it stands for; elsewhere system_unlock.
int system_unlock_then_close(int fd, const lock_target &locked);

// The same release before fd is closed: no failure to report, nothing
// injected.
void system_unlock_before_close(int fd, const lock_target &locked);

// Whether fd is open and is still the holder the table recorded: it leads
// to held.file (and, where the system's lock belongs to a handle, through
// held.owner, and the system shows that handle to hold a lock, since handle
// values are reused as numbers are).  Asked of the system without a
// failure injected, changing no lock, and never
// with the table's mutex held: whether the table's holder of a file is
// still a descriptor of it, or was closed with the caller's own close.
bool still_leads_to(int fd, const lock_target &held);

// Sleeps the calling thread for about microseconds (at most a second),
// between two tries of the blocking lock; a pause shorter than the
// system's shortest sleep gives the processor up instead.  A platform
// call, not std::this_thread::sleep_for: on Windows that inline function
// hands the library's struct timespec, whose time_t is 64 bits on the
// Universal CRT, to the threads library's nanosleep, built with a 32-bit
// time_t, which then reads every pause below a second as none at all.
void pause_thread(unsigned int microseconds);

// The shortest pause that pause_thread sleeps rather than yields, in
// microseconds.
extern const unsigned int shortest_sleep_us;

// The table's one mutex, ready without any code run at load time.  Held
// for a few loads and stores only: no system call, no allocation, no wait
// runs under it (the table grows, and a holder is checked, outside it).
void lock_table_enter();
void lock_table_leave();

}  // namespace prm::sys

#endif
