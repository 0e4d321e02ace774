// What the file family offers other families beyond the public header.
#ifndef PRM_SUITE_IO_FILE_H
#define PRM_SUITE_IO_FILE_H

#include "platform/lock_table.h"

namespace prm {

// PRM_File_ClearLock, with the same result and the same records, for a
// descriptor whose position does not matter to the caller: it does not
// seek to 0 (a descriptor just opened is there already), which saves a
// system call on every step of the serial number file.
int clear_lock_in_place(int fd);

// PRM_File_SetWriteLock in place alike (no seek to 0), which also gives
// what was locked in out_locked.
int set_write_lock_noting(int fd, sys::lock_target &out_locked);

// clear_lock_in_place for a descriptor the library opened for itself and
// closes right after, whose file is known to hold locked.length bytes now,
// or end bytes where end is more (the caller wrote up to there under the
// lock, and nobody else could): the same result and records, without
// asking the system for the size again, and on Linux with the release left
// to the close.
int clear_known_lock(int fd, const sys::lock_target &locked, long long end);

// The records of a lock that could not be had on path because the file
// kept being replaced: those of a refused PRM_File_SetWriteLock.
void report_file_kept_changing();

}  // namespace prm

#endif
