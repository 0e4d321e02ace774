/* A clock for the tool's tests, loaded with LD_PRELOAD: time() answers the
 * seconds in VELMARIO_TEST_CLOCK, so that a test can put the clock past
 * 2038 without touching the machine's.  Where time_t is 32-bit such a
 * clock cannot be held, and time() fails with EOVERFLOW as the system's
 * does then. */
#include <errno.h>
#include <stdlib.h>
#include <time.h>

time_t time(time_t *out) {
    const char *given = getenv("VELMARIO_TEST_CLOCK");
    long long seconds = given != NULL ? strtoll(given, NULL, 10) : 0;
    time_t now = (time_t)seconds;
    if ((long long)now != seconds) {
        errno = EOVERFLOW;
        now = (time_t)-1;
    }
    if (out != NULL) *out = now;
    return now;
}
