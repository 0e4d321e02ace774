// Files by descriptor, whole-file reads and writes, and whole-file locks.
#include <climits>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/lock_table.h"
#include "report.h"
#include "suite_io_file.h"
#include "velmar_io.h"

namespace prm {
namespace {

constexpr reporter report{"suite_io_file"};

constexpr int create_flags = PRM_O_WRONLY | PRM_O_CREAT | PRM_O_TRUNC | PRM_O_BINARY;
constexpr int read_flags = PRM_O_RDONLY | PRM_O_BINARY;
constexpr int update_flags = PRM_O_RDWR | PRM_O_BINARY;
constexpr int append_flags = PRM_O_RDWR | PRM_O_APPEND | PRM_O_BINARY;

// One open, recorded under the name of the exported function it serves.
int open_as(const char *func, const char *path, int flags) {
    int fd = sys::file_open(path, flags);
    if (fd == -1) {
        report.runtime("open", sys::last_error());
        report.own(func, PRM_ERR_GENERIC);
    }
    return fd;
}

// Exactly count bytes of one read or write: 0, 8030 when nothing came, -1.
int classify(int moved, int count) {
    if (moved == 0) return PRM_ERR_FILE_EOF;
    if (moved < 0 || moved < count) return PRM_ERR_GENERIC;
    return 0;
}

// Whether a lock step first moves the file position to 0.
enum class position { rewind, in_place };

// The steps all five lock functions share; only the mode differs.  The
// locked range starts at 0 and is as long as the file is now.
int lock_whole_file(const char *func, int fd, sys::lock_mode mode, position start = position::rewind,
                    sys::lock_target *out_target = nullptr) {
    // Callers of the public functions rely on position 0, granted or not.
    if (start == position::rewind) sys::file_seek(fd, 0);
    sys::lock_target own_target{};
    sys::lock_target &target = out_target != nullptr ? *out_target : own_target;
    if (sys::lock_target_of(fd, target) != 0) {
        report.runtime("_fstat", sys::last_error());
        report.own(func, PRM_ERR_GENERIC);
        return PRM_ERR_GENERIC;
    }
    if (sys::file_lock(fd, mode, target) != 0) {
        report.runtime("_locking", sys::last_error());
        report.own(func, PRM_ERR_GENERIC);
        return PRM_ERR_GENERIC;
    }
    return 0;
}

}  // namespace

int clear_lock_in_place(int fd) {
    return lock_whole_file("PRM_File_ClearLock", fd, sys::lock_mode::clear, position::in_place);
}

int set_write_lock_noting(int fd, sys::lock_target &out_locked) {
    return lock_whole_file("PRM_File_SetWriteLock", fd, sys::lock_mode::wait, position::in_place,
                           &out_locked);
}

int clear_known_lock(int fd, const sys::lock_target &locked, long long end) {
    sys::lock_target now = locked;
    if (end > now.length) now.length = end;
    if (sys::file_lock(fd, sys::lock_mode::clear_then_close, now) != 0) {
        report.runtime("_locking", sys::last_error());
        report.own("PRM_File_ClearLock", PRM_ERR_GENERIC);
        return PRM_ERR_GENERIC;
    }
    return 0;
}

void report_file_kept_changing() {
    report.runtime("_locking", sys::err_lock_refused);
    report.own("PRM_File_SetWriteLock", PRM_ERR_GENERIC);
}

}  // namespace prm

using prm::report;

extern "C" {

// ---- Descriptors ----------------------------------------------------------

int PRM_File_Create(const char *path) { return prm::open_as("PRM_File_Create", path, prm::create_flags); }

int PRM_File_Open(const char *path, int flags) { return prm::open_as("PRM_File_Open", path, flags); }

void PRM_File_Close(int fd) {
    if (fd != -1) prm::sys::file_close(fd);
}

int PRM_File_Read(int fd, unsigned char *dest, int count) {
    int result = prm::classify(prm::sys::file_read(fd, dest, count), count);
    if (result != 0) {
        report.runtime("read", prm::sys::last_error());
        report.own("PRM_File_Read", result);
    }
    return result;
}

int PRM_File_Write(int fd, const unsigned char *src, int count) {
    int written = prm::sys::file_write(fd, src, count);
    if (written < 0 || written < count) {
        report.runtime("write", prm::sys::last_error());
        report.own("PRM_File_Write", PRM_ERR_GENERIC);
        return PRM_ERR_GENERIC;
    }
    return 0;
}

int PRM_File_Truncate(int fd, int size) {
    if (prm::sys::file_resize(fd, size) != 0) {
        report.runtime("chsize", prm::sys::last_error());
        report.own("PRM_File_Truncate", PRM_ERR_GENERIC);
        return PRM_ERR_GENERIC;
    }
    return 0;
}

// ---- Whole files ----------------------------------------------------------

// The buffer is either empty or holds the whole file and one zero byte after
// it; an empty file leaves it empty (8030), so PRM_BIN_Reset always releases
// it correctly.
int PRM_File_ReadBin(PRM_BIN *bin, const char *path) {
    if (bin == nullptr || path == nullptr) return PRM_ERR_INVALID_INPUT;
    bin->length = 0;
    bin->data = nullptr;

    int code = 0;
    int fd = -1;
    long long size = 0;
    if (prm::sys::path_exists(path) != 0) {
        int err = prm::sys::last_error();
        report.runtime("access", err);
        code = err == prm::sys::err_access      ? PRM_ERR_FILE_ACCESS_DENIED
               : err == prm::sys::err_not_found ? PRM_ERR_FILE_NOT_FOUND
                                                : PRM_ERR_GENERIC;
    } else if ((fd = prm::open_as("PRM_File_Open", path, prm::read_flags | PRM_O_NOINHERIT)) == -1) {
        code = PRM_ERR_GENERIC;
    } else if (prm::sys::file_size(fd, size) != 0 || size >= INT_MAX) {
        // The size of the descriptor opened, not of whatever the path names now.
        report.runtime("stat", size >= INT_MAX ? prm::sys::err_too_large : prm::sys::last_error());
        code = PRM_ERR_GENERIC;
    } else {
        int length = static_cast<int>(size);
        auto *data = static_cast<unsigned char *>(PRM_calloc(static_cast<unsigned int>(length) + 1, 1));
        if (data == nullptr) {
            code = PRM_ERR_MALLOC_FAILED;
        } else if ((code = PRM_File_Read(fd, data, length)) == PRM_ERR_FILE_EOF && length == 0) {
            PRM_free(data);
        } else {
            bin->length = length;
            bin->data = data;
        }
    }

    if (code != 0) report.own("PRM_File_ReadBin", code);
    PRM_File_Close(fd);
    return code;
}

int PRM_File_WriteBin(const char *path, const PRM_BIN *bin) {
    if (path == nullptr || bin == nullptr) return PRM_ERR_INVALID_INPUT;
    int code = 0;
    int fd = prm::open_as("PRM_File_Create", path, prm::create_flags | PRM_O_NOINHERIT);
    if (fd == -1) {
        int err = prm::sys::last_error();
        code = err == prm::sys::err_access   ? PRM_ERR_FILE_ACCESS_DENIED
               : err == prm::sys::err_exists ? PRM_ERR_FILE_EXIST
                                             : PRM_ERR_GENERIC;
    } else if (PRM_File_Write(fd, bin->data, bin->length) != 0) {
        code = PRM_ERR_GENERIC;
    }
    if (code != 0) report.own("PRM_File_WriteBin", code);
    PRM_File_Close(fd);
    return code;
}

// ---- Older entry points ---------------------------------------------------

int PRM_CreateFile(const char *path) PRM_SAME_FUNCTION("PRM_File_Create");

int PRM_OpenFile(const char *path) { return PRM_File_Open(path, prm::update_flags); }

int PRM_OpenFileAppend(const char *path) { return PRM_File_Open(path, prm::append_flags); }

void PRM_CloseFile(int fd) PRM_SAME_FUNCTION("PRM_File_Close");

int PRM_ReadOneChar(int fd, unsigned char *dest) { return PRM_File_Read(fd, dest, 1); }

// Exactly count bytes or nothing: on any failure bin is empty.
int PRM_ReadBinFromFd(int fd, PRM_BIN *bin, int count) {
    bin->length = 0;
    bin->data = nullptr;
    unsigned int size = count < 0 ? 1u : static_cast<unsigned int>(count) + 1;
    auto *data = static_cast<unsigned char *>(PRM_calloc(size, 1));
    if (data == nullptr) return PRM_ERR_MALLOC_FAILED;
    if (PRM_File_Read(fd, data, count) != 0) {
        PRM_free(data);
        return PRM_ERR_GENERIC;
    }
    bin->length = count;
    bin->data = data;
    return 0;
}

int PRM_ReadBin(const char *path, PRM_BIN *bin) { return PRM_File_ReadBin(bin, path); }

int PRM_WriteStrToFd(int fd, const char *src, int count) {
    return PRM_File_Write(fd, reinterpret_cast<const unsigned char *>(src), count);
}

int PRM_WriteBinToFd(int fd, const PRM_BIN *bin) { return PRM_File_Write(fd, bin->data, bin->length); }

int PRM_WriteBin(const char *path, const PRM_BIN *bin) PRM_SAME_FUNCTION("PRM_File_WriteBin");

int PRM_Truncate(int fd, int size) PRM_SAME_FUNCTION("PRM_File_Truncate");

// ---- Whole-file locks -----------------------------------------------------

int PRM_File_SetReadLock(int fd) {
    return prm::lock_whole_file("PRM_File_SetReadLock", fd, prm::sys::lock_mode::wait);
}

int PRM_File_SetReadLockNB(int fd) {
    return prm::lock_whole_file("PRM_File_SetReadLockNB", fd, prm::sys::lock_mode::no_wait);
}

int PRM_File_SetWriteLock(int fd) {
    return prm::lock_whole_file("PRM_File_SetWriteLock", fd, prm::sys::lock_mode::wait);
}

int PRM_File_SetWriteLockNB(int fd) {
    return prm::lock_whole_file("PRM_File_SetWriteLockNB", fd, prm::sys::lock_mode::no_wait);
}

int PRM_File_ClearLock(int fd) {
    return prm::lock_whole_file("PRM_File_ClearLock", fd, prm::sys::lock_mode::clear);
}

int PRM_SetFileReadLock(int fd) PRM_SAME_FUNCTION("PRM_File_SetReadLock");
int PRM_SetFileReadLockNoBlock(int fd) PRM_SAME_FUNCTION("PRM_File_SetReadLockNB");
int PRM_SetFileWriteLock(int fd) PRM_SAME_FUNCTION("PRM_File_SetWriteLock");
int PRM_SetFileWriteLockNoBlock(int fd) PRM_SAME_FUNCTION("PRM_File_SetWriteLockNB");
int PRM_ClearFileLock(int fd) PRM_SAME_FUNCTION("PRM_File_ClearLock");

}  // extern "C"
