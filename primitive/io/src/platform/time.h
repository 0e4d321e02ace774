// The clock and the C library's calendar functions, on 64-bit seconds.
#ifndef PRM_SYS_TIME_H
#define PRM_SYS_TIME_H

#include <cstddef>
#include <ctime>

namespace prm::sys {

// Seconds since 1970-01-01 00:00:00 UTC.
long long clock_seconds();
// Milliseconds of a clock that only goes forward (not the calendar's), for
// waits with a limit.
long long steady_milliseconds();
// Gives the processor to another thread that is ready to run, if any.
void yield_thread();
// The UTC (gmtime_r) and local (localtime_r) fields of seconds; false when
// they cannot be broken down.
bool utc_fields(long long seconds, std::tm &out);
bool local_fields(long long seconds, std::tm &out);
// The seconds of fields read as local standard time (mktime with daylight
// saving off), or -1 when they cannot be represented.
long long standard_seconds(const std::tm &fields);
// strftime in the process's current locale; the length written, 0 when the
// text does not fit.
inline std::size_t format_fields(char *out, std::size_t size, const char *format, const std::tm &fields) {
    return std::strftime(out, size, format, &fields);
}

}  // namespace prm::sys

#endif
