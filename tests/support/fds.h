// The process's open descriptors, to show that a failing path leaks none,
// and what a descriptor says about itself.  On Windows the set holds the C
// runtime's descriptors and the process's sockets (as negative numbers, so
// that the two never meet).
#ifndef VELMAR_TEST_FDS_H
#define VELMAR_TEST_FDS_H

#include <optional>
#include <set>
#include <string>

namespace velmar_test {

std::set<int> open_fds();
// The entry of open_fds() that stands for the socket sock.
int socket_entry(int sock);

// Where an entry of open_fds() leads, for failure messages ("?" unknown).
std::string fd_target(int fd);

// Whether fd (a file descriptor) is the file path names now (one device and
// inode, or volume and file index).  This looks at the descriptor from
// outside only, so fd may belong to another thread's call.
bool fd_is_file(int fd, const std::string &path);

// A descriptor other than other_than open on the file path names, or -1.
inline int descriptor_of(const std::string &path, int other_than = -1) {
    for (int fd : open_fds())
        if (fd >= 0 && fd != other_than && fd_is_file(fd, path)) return fd;
    return -1;
}

// The value of the system's file handle behind fd on Windows, which the
// system reuses at once as descriptor numbers are; 0 where a descriptor
// has no handle behind it (Linux).
unsigned long long handle_value(int fd);

// Whether a new program started from here would not get the descriptor:
// close-on-exec on Linux, not inheritable on Windows.  Safe on a descriptor
// another thread may close meanwhile.
bool is_cloexec(int fd);
bool socket_is_cloexec(int sock);

// The PRM_O_RDONLY, PRM_O_WRONLY or PRM_O_RDWR of an open descriptor (-1
// when not known), and whether its writes go to the end (nothing when the
// platform does not tell).
int open_access(int fd);
std::optional<bool> opened_for_append(int fd);

// Whether the file at path is its owner's to read and write, and nobody
// else's (on Windows: readable and writable).
bool owner_only_read_write(const std::string &path);

// The caller's own calls on a descriptor, unknown to the library.
void close_fd(int fd);
long seek_to(int fd, long offset);
long file_position(int fd);

// A named pipe at path (false when the platform has none: see
// capability::fifo), and its read end opened without waiting for a writer.
bool make_fifo(const std::string &path);
int open_fifo_reader(const std::string &path);
// Reads what the pipe holds, waiting up to timeout_ms: the count, 0 at the
// end (no writer left), -1 when nothing came.
long read_fifo(int fd, char *buffer, unsigned long size, int timeout_ms);

// A second descriptor of fd's open file, numbered lowest or above; -1 if
// none can be had.  Kept from new programs (close-on-exec, not inherited).
int duplicate_at_or_above(int fd, int lowest);

// A second descriptor of fd's open file at the number target (closed first
// if open), as dup2 makes it: target, or -1.
int duplicate_onto(int fd, int target);

// Whether a handle of its own (a fresh open of path) is granted, at once,
// an exclusive lock of the one byte at offset; a lock granted is released
// again.  Only where capability::byte_range_locks is there.
bool other_handle_locks_byte(const std::string &path, unsigned long long offset);

// Lets this process open at least wanted descriptors, raising its limit if
// needed; false, with the reason, when the system's limit is lower.
bool allow_descriptors(long wanted, std::string &out_reason);

}  // namespace velmar_test

#endif
