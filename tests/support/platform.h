// What the tests need from the system beside the library, on Linux and on
// Windows alike.  Test files include these helpers instead of system
// headers; where a platform cannot show a behaviour at all, the test skips
// there with the reason printed (VELMAR_REQUIRE).
#ifndef VELMAR_TEST_PLATFORM_H
#define VELMAR_TEST_PLATFORM_H

#include <gtest/gtest.h>

#include <string>

namespace velmar_test {

// The ids the library writes into its records.
long process_id();
long thread_id();

// Whether the tests run under Wine rather than on Windows itself.
bool under_wine();

// Things a test may need that a platform lacks.
enum class capability {
    fork,                 // a copy of the running process
    fifo,                 // a named pipe in the file system
    reset_seen_by_recv,   // a receive made after a peer's reset fails with a reset
    wipe_replaceable,     // the library's wipe goes through a function the program can replace
    interrupted_connect,  // a non-blocking connect a signal interrupts, which goes on unseen
    byte_range_locks,     // the whole-file lock is made of byte ranges another handle can probe
    signals,              // a signal interrupts a thread and runs a handler on it
    replace_open_file,    // a rename replaces a file that a process holds open
    symbolic_links,       // a test may make symbolic links, which opens follow
    allocate_after_fork,  // a child forked while other threads allocate may allocate
    positioned_write,     // a write at an offset is one call, which makes no seek
};
// Why capability c is missing here, or null when it is there.
const char *missing(capability c);

// The numbers the library's mutex records carry for these failures: errno
// values on Linux, GetLastError values on Windows.
enum class mutex_failure { not_owner, busy, no_memory };
int mutex_error(mutex_failure f);

// The numbers the library's "_locking" records carry: errno values of the
// system's lock here (EAGAIN, EDEADLK, ENOLCK), the runtime's _locking
// numbers on Windows (EACCES, EDEADLOCK, EACCES).
enum class lock_failure { refused, gave_up, nothing_locked };
int lock_error(lock_failure f);

// While it lives, interrupts the thread that made it with a signal about
// every interval_us microseconds, from a thread of its own, and runs
// handler in the signal handler each time.  Where capability::signals is
// there.
class signal_storm {
public:
    signal_storm(void (*handler)(), unsigned int interval_us);
    ~signal_storm();
    signal_storm(const signal_storm &) = delete;
    signal_storm &operator=(const signal_storm &) = delete;
    // How many signals were sent so far.
    long sent() const;

private:
    struct state;
    state *state_;
};

// Registers prepare to run before every fork of this process (after every
// prepare handler registered before it).  Where capability::fork is there.
void on_fork_prepare(void (*prepare)());

// Makes path a file of size bytes that takes no room (a sparse file): true
// when it could.
bool make_sparse_file(const std::string &path, long long size);
// The size of fd's file, or -1.
long long size_of(int fd);

// The address of the library's exported function name (null when no module
// of the process exports it), to show that two names share one function.
const void *exported_function(const char *name);

// The CP949 bytes of a UTF-8 text ("<...>" when it cannot be converted).
std::string cp949(const std::string &utf8);

// The time zone in TZ for a scope, the old value back at its end.  With a
// name, the named zone where the system has it, else rule (in the POSIX
// form "KST-9").
class zone_scope {
public:
    explicit zone_scope(const char *rule) : zone_scope(nullptr, rule) {}
    zone_scope(const char *name, const char *rule);
    ~zone_scope();
    zone_scope(const zone_scope &) = delete;
    zone_scope &operator=(const zone_scope &) = delete;

private:
    bool had_ = false;
    std::string old_;
};

}  // namespace velmar_test

// Skips the running test where the platform lacks what it needs, saying why.
#define VELMAR_REQUIRE(what)                                                                   \
    if (const char *velmar_missing_ = ::velmar_test::missing(::velmar_test::capability::what)) \
    GTEST_SKIP() << velmar_missing_

#endif
