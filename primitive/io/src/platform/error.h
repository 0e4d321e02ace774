// errno access and texts, so that families need no system header.
#ifndef PRM_SYS_ERROR_H
#define PRM_SYS_ERROR_H

namespace prm::sys {

int last_error();
void set_last_error(int err);
// The system's text for err in buffer (thread-safe, always terminated).
// Defined by each platform; the rest here is the same on all of them
// (platform/error.cpp).
const char *error_text(int err, char *buffer, int size);
// The text error_text gives for a number the system has no text for:
// "Unknown error <err>" in buffer.
const char *unknown_error_text(int err, char *buffer, int size);

// errno values the families compare against.
extern const int err_access;     // EACCES
extern const int err_not_found;  // ENOENT
extern const int err_exists;     // EEXIST

// Keeps errno as it was for the life of the scope.
class errno_guard {
public:
    errno_guard() : saved_(last_error()) {}
    ~errno_guard() { set_last_error(saved_); }
    errno_guard(const errno_guard &) = delete;
    errno_guard &operator=(const errno_guard &) = delete;

private:
    int saved_;
};

}  // namespace prm::sys

#endif
