#include "platform/time.h"

#include <windows.h>
#include <time.h>

namespace prm::sys {

// The runtime's 64-bit forms: the 32-bit time_t of older runtimes would end
// in 2038.  _gmtime64_s and _localtime64_s fill the caller's fields, so no
// thread shares a result.
long long clock_seconds() { return static_cast<long long>(::_time64(nullptr)); }

// The system's own calls: the C++ library's clock and yield would link its
// exception support and the threads library into the DLL.
long long steady_milliseconds() { return static_cast<long long>(GetTickCount64()); }

void yield_thread() { SwitchToThread(); }

namespace {

#if __MSVCRT_VERSION__ == 0x800
// mingw-w64's import library for msvcr80.dll lacks the _s forms; there the
// plain ones break down into a buffer of the calling thread's own, copied
// out at once.
bool fields_of(std::tm *(*breakdown)(const __time64_t *), long long seconds, std::tm &out) {
    const __time64_t t = static_cast<__time64_t>(seconds);
    const std::tm *fields = breakdown(&t);
    if (fields == nullptr) return false;
    out = *fields;
    return true;
}
bool utc_breakdown(long long seconds, std::tm &out) { return fields_of(::_gmtime64, seconds, out); }
bool local_breakdown(long long seconds, std::tm &out) { return fields_of(::_localtime64, seconds, out); }
#else
bool utc_breakdown(long long seconds, std::tm &out) {
    const __time64_t t = static_cast<__time64_t>(seconds);
    return ::_gmtime64_s(&out, &t) == 0;
}
bool local_breakdown(long long seconds, std::tm &out) {
    const __time64_t t = static_cast<__time64_t>(seconds);
    return ::_localtime64_s(&out, &t) == 0;
}
#endif

}  // namespace

bool utc_fields(long long seconds, std::tm &out) { return utc_breakdown(seconds, out); }

bool local_fields(long long seconds, std::tm &out) {
    // A process that changes its zone expects every form to follow.
    ::_tzset();
    return local_breakdown(seconds, out);
}

long long standard_seconds(const std::tm &fields) {
    std::tm copy = fields;
    copy.tm_isdst = 0;
    return static_cast<long long>(::_mktime64(&copy));
}

}  // namespace prm::sys
