// What errno access and the error texts are on every platform: errno is the
// C runtime's, and these are its numbers.  Each platform's error.cpp
// supplies error_text.
#include "platform/error.h"

#include <cerrno>
#include <cstdio>

namespace prm::sys {

const int err_access = EACCES;
const int err_not_found = ENOENT;
const int err_exists = EEXIST;

int last_error() { return errno; }

void set_last_error(int err) { errno = err; }

const char *unknown_error_text(int err, char *buffer, int size) {
    std::snprintf(buffer, static_cast<size_t>(size), "Unknown error %d", err);
    return buffer;
}

}  // namespace prm::sys
