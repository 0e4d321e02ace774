// error_text on POSIX: strerror_r.
#include "platform/error.h"

#include <cstring>

namespace prm::sys {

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
    return text != nullptr ? text : unknown_error_text(err, buffer, size);
}

}  // namespace prm::sys
