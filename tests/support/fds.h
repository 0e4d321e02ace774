// The process's open descriptors, to show that a failing path leaks none.
#ifndef VELMAR_TEST_FDS_H
#define VELMAR_TEST_FDS_H

#include <dirent.h>
#include <fcntl.h>

#include <cstdlib>
#include <set>

namespace velmar_test {

inline std::set<int> open_fds() {
    std::set<int> fds;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return fds;
    int own = dirfd(dir);
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        int fd = std::atoi(entry->d_name);
        if (fd != own) fds.insert(fd);
    }
    closedir(dir);
    return fds;
}

inline bool is_cloexec(int fd) {
    int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

}  // namespace velmar_test

#endif
