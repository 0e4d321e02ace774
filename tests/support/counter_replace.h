// Replacing a counter file while others draw from it, the way the serial
// page says it is done safely: under the lock of the file it replaces,
// checked (while locked) to be the file the path names, with a new file
// that holds the counter's current number, renamed over the path (or a
// symbolic link turned to it) before that lock is let go.
#ifndef VELMAR_TEST_COUNTER_REPLACE_H
#define VELMAR_TEST_COUNTER_REPLACE_H

#include <filesystem>
#include <string>

#include "fds.h"
#include "files.h"
#include "velmar_io.h"

namespace velmar_test {

// Locks the file path names now (through a descriptor of its own), reads
// its first length bytes into out_number and runs replace(number) while the
// lock is held; then clears and closes.  A file that path stopped naming
// before its lock was had is let go and the next one taken, up to 8 times.
// False when a step fails.
template <typename Replace>
bool under_counter_lock(const std::string &path, unsigned int length, Replace replace) {
    for (int tries = 0; tries < 8; ++tries) {
        const int fd = PRM_OpenFile(path.c_str());
        if (fd < 0) return false;
        if (PRM_File_SetWriteLock(fd) != 0) {
            PRM_File_Close(fd);
            return false;
        }
        if (!fd_is_file(fd, path)) {  // replaced meanwhile: the path's file now
            PRM_File_Close(fd);
            continue;
        }
        std::string number(length, '\0');
        bool done = PRM_File_Read(fd, reinterpret_cast<unsigned char *>(number.data()),
                                  static_cast<int>(length)) == 0 &&
                    replace(number);
        done = PRM_File_ClearLock(fd) == 0 && done;
        PRM_File_Close(fd);
        return done;
    }
    return false;
}

// Replaces the counter at path by a new file that holds its number: the
// copy is written beside it (at path + suffix) and renamed over it.
inline bool replace_counter(const std::string &path, unsigned int length,
                            const std::string &suffix = ".new") {
    return under_counter_lock(path, length, [&](const std::string &number) {
        const std::string copy = path + suffix;
        put_file(copy, number);
        std::error_code error;
        std::filesystem::rename(copy, path, error);
        return !error;
    });
}

// Turns the symbolic link at link, which names one of the files a and b,
// to the other one, after storing the counter's number there: a new link
// renamed over the old one.
inline bool turn_counter_link(const std::string &link, const std::string &a, const std::string &b,
                              unsigned int length) {
    return under_counter_lock(link, length, [&](const std::string &number) {
        std::error_code error;
        const std::string other = std::filesystem::read_symlink(link, error) == a ? b : a;
        if (error) return false;
        put_file(other, number);
        const std::string fresh = link + ".turned";
        std::filesystem::remove(fresh, error);
        std::filesystem::create_symlink(other, fresh, error);
        if (!error) std::filesystem::rename(fresh, link, error);
        return !error;
    });
}

}  // namespace velmar_test

#endif
