// Descriptor-level file calls on the C runtime's own: its flag values are
// the library's, so they pass through unchanged once checked.
#include "platform/file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "platform/error.h"
#include "platform/fault.h"
#include "platform/file_loops.h"
#include "platform/lock_table.h"
#include "platform/windows/system_call.h"
#include "platform/private_files.h"

namespace prm::sys {

namespace {

constexpr int lib_access = _O_WRONLY | _O_RDWR;
// Text mode and the cache and short-lived hints are the runtime's to honour;
// delete-on-close (_O_TEMPORARY) and the wide-text modes would change what
// the library's reads and writes do, and are refused.
constexpr int lib_known = _O_WRONLY | _O_RDWR | _O_APPEND | _O_NOINHERIT | _O_CREAT | _O_TRUNC | _O_EXCL |
                          _O_BINARY | _O_TEXT | _O_RANDOM | _O_SEQUENTIAL | _O_SHORT_LIVED;
static_assert(_O_WRONLY == 0x0001 && _O_RDWR == 0x0002 && _O_APPEND == 0x0008 && _O_NOINHERIT == 0x0080 &&
              _O_CREAT == 0x0100 && _O_TRUNC == 0x0200 && _O_EXCL == 0x0400 && _O_BINARY == 0x8000 &&
              _O_TEXT == 0x4000 && _O_RANDOM == 0x0010 && _O_SEQUENTIAL == 0x0020 &&
              _O_SHORT_LIVED == 0x1000);

constexpr int created_mode = _S_IREAD | _S_IWRITE;

// Whether fd is a descriptor of the runtime.  Some runtimes answer a call on
// a descriptor that is not open with success or without errno (Wine's
// _chsize and _fstat); the check makes it EBADF, as Windows reports it.
bool is_open(int fd) {
    if (runtime_call([&] { return _get_osfhandle(fd); }) != -1) return true;
    errno = EBADF;
    return false;
}

bool is_regular_file(int fd) {
    struct _stat64 st;
    return runtime_call([&] { return _fstat64(fd, &st); }) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}

}  // namespace

int file_open(const char *path, int library_flags) {
    // No path, and flags the runtime does not know, are refused before it
    // sees them: the Universal CRT's _open would call its invalid-parameter
    // handler for them.
    if (path == nullptr || (library_flags & ~lib_known) != 0 || (library_flags & lib_access) == lib_access) {
        errno = EINVAL;
        return -1;
    }
    return os::_open(path, library_flags, created_mode);
}

void file_close(int fd) {
    end_locks_before_close(fd);
    runtime_call([&] { return _close(fd); });
}

int file_read(int fd, void *dest, int count) {
    auto *at = static_cast<char *>(dest);
    return read_all(
        count,
        [&](int done, int piece) { return os::_read(fd, at + done, static_cast<unsigned int>(piece)); },
        [&] { return is_regular_file(fd); });
}

int file_write(int fd, const void *src, int count) {
    const auto *from = static_cast<const char *>(src);
    return write_all(count, [&](int done, int piece) {
        return os::_write(fd, from + done, static_cast<unsigned int>(piece));
    });
}

// The runtime has no positioned write: the position is moved to offset for
// the write and put back after it.  The two seeks before the write are rows
// of the table, whose failure fails the write; the one that puts the
// position back is made directly: the write is done, and its caller hears
// of the write alone.
int file_write_at(int fd, const void *src, int count, long long offset) {
    long long before = os::_lseeki64(fd, 0, SEEK_CUR);
    if (before < 0) return -1;
    if (os::_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
    int written = file_write(fd, src, count);
    errno_guard keep;
    runtime_call([&] { return _lseeki64(fd, before, SEEK_SET); });
    return written;
}

long long file_seek(int fd, long long offset) { return os::_lseeki64(fd, offset, SEEK_SET); }

int file_size(int fd, long long &out_size) {
    struct _stat64 st;
    if (!is_open(fd) || os::_fstat64(fd, &st) != 0) return -1;
    out_size = st.st_size;
    return 0;
}

int file_resize(int fd, long long size) {
    if (!is_open(fd)) return -1;
    if (size < 0 || size > LONG_MAX) {
        errno = EINVAL;
        return -1;
    }
    return os::_chsize(fd, static_cast<long>(size));
}

int path_exists(const char *path) { return os::_access(path, 0); }

const int err_too_large = EOVERFLOW;

// No fork here: a private descriptor needs no list.
int private_open(private_file &file, int (*open_file)(const char *, int), const char *path, int flags) {
    file.fd = open_file(path, flags);
    return file.fd;
}

void private_close(private_file &file) {
    if (file.fd == -1) return;
    pause_at(pause_point::closing);
    file_close(file.fd);
    file.fd = -1;
}

}  // namespace prm::sys
