#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_loops.h"
#include "platform/linux/system_call.h"
#include "platform/lock_table.h"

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
constexpr int lib_text = 0x4000;    // nor any to ask for
// Hints to the original platform's cache and to its writer of short-lived
// files: the open is the same without them.
constexpr int lib_random = 0x0010;
constexpr int lib_sequential = 0x0020;
constexpr int lib_short_lived = 0x1000;
constexpr int lib_known = lib_write_only | lib_read_write | lib_append | lib_no_inherit | lib_create |
                          lib_truncate | lib_exclusive | lib_binary | lib_text | lib_random | lib_sequential |
                          lib_short_lived;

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

}  // namespace

int file_open(const char *path, int library_flags) {
    int flags = system_flags(library_flags);
    // No path is refused as the system refuses a bad argument.
    if (flags < 0 || path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return os::open(path, flags, created_mode);
}

void file_close(int fd) {
    end_locks_before_close(fd);
    close(fd);
}

namespace {

bool is_regular_file(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int file_read(int fd, void *dest, int count) {
    auto *at = static_cast<char *>(dest);
    return read_all(
        count, [&](int done, int piece) { return os::read(fd, at + done, static_cast<size_t>(piece)); },
        [&] { return is_regular_file(fd); });
}

int file_write(int fd, const void *src, int count) {
    const auto *from = static_cast<const char *>(src);
    return write_all(
        count, [&](int done, int piece) { return os::write(fd, from + done, static_cast<size_t>(piece)); });
}

int file_write_at(int fd, const void *src, int count, long long offset) {
    const auto *from = static_cast<const char *>(src);
    return write_all(count, [&](int done, int piece) {
        return os::pwrite(fd, from + done, static_cast<size_t>(piece), static_cast<off_t>(offset + done));
    });
}

long long file_seek(int fd, long long offset) {
    return static_cast<long long>(os::lseek(fd, static_cast<off_t>(offset), SEEK_SET));
}

int file_size(int fd, long long &out_size) {
    struct stat st;
    if (os::fstat(fd, &st) != 0) return -1;
    out_size = st.st_size;
    return 0;
}

int file_resize(int fd, long long size) { return os::ftruncate(fd, static_cast<off_t>(size)); }

int path_exists(const char *path) { return os::access(path, F_OK); }

const int err_too_large = EOVERFLOW;

}  // namespace prm::sys
