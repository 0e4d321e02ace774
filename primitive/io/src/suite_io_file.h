// What the file family offers other families beyond the public header.
#ifndef PRM_SUITE_IO_FILE_H
#define PRM_SUITE_IO_FILE_H

namespace prm {

// PRM_File_SetWriteLock and PRM_File_ClearLock, with the same results and
// the same records, for a descriptor whose position does not matter to the
// caller: neither seeks to 0 (a descriptor just opened is there already),
// which saves a system call on every step of the serial number file.
int set_write_lock_in_place(int fd);
int clear_lock_in_place(int fd);

// set_write_lock_in_place for a descriptor just opened on path, followed
// by a check that path still names the file locked (a file replaced by
// rename while the lock was awaited): 0 when it does, 1 when it names
// another file or none (fd holds the lock all the same), or what
// set_write_lock_in_place returns on failure.
int set_write_lock_on_path(int fd, const char *path);

// The records of a lock that could not be had on path because the file
// kept being replaced: those of a refused PRM_File_SetWriteLock.
void report_file_kept_changing();

}  // namespace prm

#endif
