// The runtime calls on a caller's descriptor, which may not be open.
#ifndef PRM_SYS_WINDOWS_QUIET_PARAMETERS_H
#define PRM_SYS_WINDOWS_QUIET_PARAMETERS_H

#include <stdint.h>
#include <stdlib.h>

namespace prm::sys {

#if defined(_UCRT)
// The Universal CRT answers a descriptor that is not open (in _read, _write,
// _close, _lseeki64, _fstat64, _chsize, _get_osfhandle) by calling its
// invalid-parameter handler, whose default ends the process; the library is
// to fail such a call with EBADF, as the other runtimes return it.  While an
// object of this type lives, the calling thread's own handler (the Universal
// CRT keeps one per thread, before the process's) is one that returns, so
// the runtime goes on to its EBADF; then the thread's previous handler is
// back.  Nothing of the process's changes.
extern "C" _invalid_parameter_handler __cdecl _set_thread_local_invalid_parameter_handler(
    _invalid_parameter_handler handler);

class quiet_invalid_parameters {
public:
    quiet_invalid_parameters() : previous_(_set_thread_local_invalid_parameter_handler(&go_on)) {}
    ~quiet_invalid_parameters() { _set_thread_local_invalid_parameter_handler(previous_); }
    quiet_invalid_parameters(const quiet_invalid_parameters &) = delete;
    quiet_invalid_parameters &operator=(const quiet_invalid_parameters &) = delete;

private:
    static void __cdecl go_on(const wchar_t *, const wchar_t *, const wchar_t *, unsigned int, uintptr_t) {}
    _invalid_parameter_handler previous_;
};
#else
// The other runtimes have no handler of the thread's own (msvcr80 to
// msvcr120 have only the process's), and the library changes nothing of the
// process's: there the handler is the caller's to set.
class quiet_invalid_parameters {
public:
    quiet_invalid_parameters() {}
};
#endif

}  // namespace prm::sys

#endif
