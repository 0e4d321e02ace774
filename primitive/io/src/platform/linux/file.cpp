#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fault.h"
#include "platform/lock.h"

namespace prm::sys {

namespace {

// The library's flag values (the original platform's runtime values).
constexpr int lib_write_only = 0x0001;
constexpr int lib_read_write = 0x0002;
constexpr int lib_append = 0x0008;
constexpr int lib_no_inherit = 0x0080;
constexpr int lib_create = 0x0100;
constexpr int lib_truncate = 0x0200;
constexpr int lib_exclusive = 0x0400;
constexpr int lib_binary = 0x8000;  // no newline translation here anyway
constexpr int lib_known = lib_write_only | lib_read_write | lib_append | lib_no_inherit |
                          lib_create | lib_truncate | lib_exclusive | lib_binary;

constexpr mode_t created_mode = S_IRUSR | S_IWUSR;

// The system's O_* flags for library flags, or -1 when they cannot be met.
int system_flags(int flags) {
    if ((flags & ~lib_known) != 0) return -1;
    int out = 0;
    switch (flags & (lib_write_only | lib_read_write)) {
    case 0: out = O_RDONLY; break;
    case lib_write_only: out = O_WRONLY; break;
    case lib_read_write: out = O_RDWR; break;
    default: return -1;  // both access bits: no such mode
    }
    if (flags & lib_append) out |= O_APPEND;
    if (flags & lib_no_inherit) out |= O_CLOEXEC;
    if (flags & lib_create) out |= O_CREAT;
    if (flags & lib_truncate) out |= O_TRUNC;
    if (flags & lib_exclusive) out |= O_EXCL;
    return out | O_NOCTTY;
}

int limited(int count) {
    int limit = io_limit();
    return limit > 0 && count > limit ? limit : count;
}

}  // namespace

int file_open(const char *path, int library_flags) {
    int err;
    if (call_fails(call::open, err)) {
        errno = err;
        return -1;
    }
    int flags = system_flags(library_flags);
    if (flags < 0) {
        errno = EINVAL;
        return -1;
    }
    return open(path, flags, created_mode);
}

void file_close(int fd) {
    forget_locks(fd);
    close(fd);
}

int file_read(int fd, void *dest, int count) {
    int err;
    if (call_fails(call::read, err)) {
        errno = err;
        return -1;
    }
    if (count < 0) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(read(fd, dest, static_cast<size_t>(limited(count))));
}

int file_write(int fd, const void *src, int count) {
    int err;
    if (call_fails(call::write, err)) {
        errno = err;
        return -1;
    }
    if (count < 0) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(write(fd, src, static_cast<size_t>(limited(count))));
}

int file_write_at(int fd, const void *src, int count, long long offset) {
    int err;
    if (call_fails(call::write, err)) {
        errno = err;
        return -1;
    }
    if (count < 0) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(
        pwrite(fd, src, static_cast<size_t>(limited(count)), static_cast<off_t>(offset)));
}

long long file_seek(int fd, long long offset) {
    int err;
    if (call_fails(call::lseek, err)) {
        errno = err;
        return -1;
    }
    return lseek(fd, static_cast<off_t>(offset), SEEK_SET);
}

int file_size(int fd, long long &out_size) {
    int err;
    if (call_fails(call::fstat, err)) {
        errno = err;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    out_size = st.st_size;
    return 0;
}

int file_resize(int fd, long long size) {
    return ftruncate(fd, static_cast<off_t>(size));
}

int path_exists(const char *path) { return access(path, F_OK); }

const int err_too_large = EOVERFLOW;

}  // namespace prm::sys
