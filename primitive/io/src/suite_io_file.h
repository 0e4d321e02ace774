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

}  // namespace prm

#endif
