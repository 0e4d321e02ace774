// Descriptor-level file calls.  Each returns what the system call returns
// (-1 with errno set on failure) and moves at most count bytes in one call.
#ifndef PRM_SYS_FILE_H
#define PRM_SYS_FILE_H

namespace prm::sys {

// The library's own open flag values (PRM_O_*), translated here.  A bit this
// system cannot honour fails the open with EINVAL rather than being dropped.
// Files an open creates are readable and writable by their owner only.
int file_open(const char *path, int library_flags);
// Closes fd; never retried (after EINTR the number may already be reused).
void file_close(int fd);
int file_read(int fd, void *dest, int count);
int file_write(int fd, const void *src, int count);
// Writes at offset without using or moving the file position.
int file_write_at(int fd, const void *src, int count, long long offset);
// Moves the file position to offset from the start; -1 on failure.
long long file_seek(int fd, long long offset);
// The size of the open file in out_size: 0 or -1.
int file_size(int fd, long long &out_size);
// Sets the file's size, cutting or zero-extending it: 0 or -1.
int file_resize(int fd, long long size);
// 0 when path names something that exists, else -1.
int path_exists(const char *path);

// errno for a file too large for a 32-bit size (EOVERFLOW).
extern const int err_too_large;

}  // namespace prm::sys

#endif
