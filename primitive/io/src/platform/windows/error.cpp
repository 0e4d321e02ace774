// error_text on the Windows C runtime: strerror under a lock.
#include "platform/error.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace prm::sys {

namespace {
// Some runtimes keep strerror's text in one buffer for every thread (Wine's
// msvcrt does): the text is copied out while no other thread can ask.
SRWLOCK text_lock = SRWLOCK_INIT;
}  // namespace

const char *error_text(int err, char *buffer, int size) {
    errno_guard keep;
    buffer[0] = '\0';
    AcquireSRWLockExclusive(&text_lock);
    const char *text = std::strerror(err);
    if (text != nullptr) std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
    ReleaseSRWLockExclusive(&text_lock);
    return text != nullptr ? buffer : unknown_error_text(err, buffer, size);
}

}  // namespace prm::sys
