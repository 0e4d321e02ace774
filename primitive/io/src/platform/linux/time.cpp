#include "platform/time.h"

#include <sched.h>
#include <time.h>

namespace prm::sys {

long long clock_seconds() { return static_cast<long long>(::time(nullptr)); }

long long steady_milliseconds() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void yield_thread() { ::sched_yield(); }

bool utc_fields(long long seconds, std::tm &out) {
    const time_t t = static_cast<time_t>(seconds);
    return ::gmtime_r(&t, &out) != nullptr;
}

bool local_fields(long long seconds, std::tm &out) {
    const time_t t = static_cast<time_t>(seconds);
    // localtime_r need not look at TZ again; localtime and mktime do, and a
    // process that changes its zone expects every form to follow.
    ::tzset();
    return ::localtime_r(&t, &out) != nullptr;
}

long long standard_seconds(const std::tm &fields) {
    std::tm copy = fields;
    copy.tm_isdst = 0;
    return static_cast<long long>(::mktime(&copy));
}

}  // namespace prm::sys
