/* recipe_summer_time: reads 14-digit times the way the clocks showed them.
 *
 * PRM_Get14ByteTimeStr writes local time with summer time, and
 * PRM_Str2Time reads the digits as local standard time: in Berlin in July
 * the round trip comes back an hour late.  To read the digits as wall-clock
 * time, break them into a struct tm and let mktime decide on summer time
 * (tm_isdst -1).  The program exits 1 unless the library's round trip is an
 * hour off and the mktime one is exact. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "velmar_io.h"

/* "YYYYMMDDhhmmss" as the local clocks showed it, or -1. */
static long wall_clock_time(const char *digits) {
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    if (strlen(digits) != 14 || sscanf(digits, "%4d%2d%2d%2d%2d%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                                       &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6)
        return -1;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1; /* summer time or not: the zone's rules decide */
    return (long)mktime(&tm);
}

int main(void) {
    const int noon = 1784109600; /* 2026-07-15 12:00:00 in Berlin, summer time */
    char digits[15];
    char *text = digits;
    int back;
    long wall;

    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    if (PRM_Get14ByteTimeStr(noon, &text) != 0) return 1;
    back = PRM_Str2Time(digits);
    wall = wall_clock_time(digits);
    printf("%d -> %s -> PRM_Str2Time %d (%+d s), mktime %ld\n", noon, digits, back, back - noon, wall);
    if (strcmp(digits, "20260715120000") != 0 || back != noon + 3600 || wall != noon) return 1;
    return 0;
}
