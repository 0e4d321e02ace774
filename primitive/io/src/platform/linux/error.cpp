#include "platform/error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace prm::sys {

const int err_access = EACCES;
const int err_not_found = ENOENT;
const int err_exists = EEXIST;

int last_error() { return errno; }

void set_last_error(int err) { errno = err; }

namespace {
// glibc's strerror_r is the GNU form (returns the text); the XSI form fills
// the buffer.  Overloads pick whichever the headers declare.
[[maybe_unused]] const char *pick(char *result, char *) { return result; }
[[maybe_unused]] const char *pick(int result, char *buffer) { return result == 0 ? buffer : nullptr; }
}  // namespace

const char *error_text(int err, char *buffer, int size) {
    errno_guard keep;
    buffer[0] = '\0';
    const char *text = pick(strerror_r(err, buffer, static_cast<size_t>(size)), buffer);
    if (text == nullptr) {
        std::snprintf(buffer, static_cast<size_t>(size), "Unknown error %d", err);
        return buffer;
    }
    return text;
}

}  // namespace prm::sys
