// Time values (signed 32-bit seconds since 1970 UTC) and their text forms.
// Nothing here records to the trace; the fields come from the C library's
// re-entrant calendar functions through the platform layer.
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/time.h"
#include "report.h"
#include "velmar_io.h"

namespace prm {
namespace {

// A 64-bit count of seconds as a time value, or -1 when it does not fit.
int to_time_value(long long seconds) {
    return seconds < INT_MIN || seconds > INT_MAX ? -1 : static_cast<int>(seconds);
}

// ---- Names ------------------------------------------------------------------
//
// Korean names are CP949 bytes: a day is one syllable, a month its number
// followed by the syllable for month.

const char *const english_days[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const korean_days[7] = {
    "\xC0\xCF",  // 일
    "\xBF\xF9",  // 월
    "\xC8\xAD",  // 화
    "\xBC\xF6",  // 수
    "\xB8\xF1",  // 목
    "\xB1\xDD",  // 금
    "\xC5\xE4",  // 토
};

constexpr char english_months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// 1월 ... 12월
constexpr char korean_months[12][5] = {
    "1\xBF\xF9", "2\xBF\xF9", "3\xBF\xF9", "4\xBF\xF9",  "5\xBF\xF9",  "6\xBF\xF9",
    "7\xBF\xF9", "8\xBF\xF9", "9\xBF\xF9", "10\xBF\xF9", "11\xBF\xF9", "12\xBF\xF9",
};

// Any selector but Korean gives the English names.
const char *day_name(const std::tm &fields, int language) {
    return (language == PRM_LANG_KOREAN ? korean_days : english_days)[fields.tm_wday];
}

const char *month_name(const std::tm &fields, int language) {
    return language == PRM_LANG_KOREAN ? korean_months[fields.tm_mon] : english_months[fields.tm_mon];
}

constexpr unsigned int named_text_size = 51;

// The two named forms share their steps: a new zero-filled buffer, the
// fields, the names.  A time that cannot be broken down gives the empty text.
template <typename Write>
char *named_form(int t, bool local, int language, Write write) {
    char *text = static_cast<char *>(PRM_calloc(named_text_size, 1));
    if (text == nullptr) return nullptr;
    std::tm fields{};
    const bool ok = local ? sys::local_fields(t, fields) : sys::utc_fields(t, fields);
    if (ok) write(text, fields, day_name(fields, language), month_name(fields, language));
    return text;
}

// The 12-hour form shared by the UTC and the local variant.
int clock_form(int t, char **text, bool local) {
    if (text == nullptr || *text == nullptr) return PRM_ERR_INVALID_INPUT;
    std::memset(*text, 0, 4);
    std::tm fields{};
    const bool ok = local ? sys::local_fields(t, fields) : sys::utc_fields(t, fields);
    if (ok) sys::format_fields(*text, 49, "%Y-%m-%d %a %p %I:%M:%S", fields);
    return 0;
}

// One field of the 14-digit form, read as atoi reads it.
int field_value(const char *digits) {
    while (*digits == ' ' || (*digits >= '\t' && *digits <= '\r')) ++digits;
    const bool negative = *digits == '-';
    if (*digits == '-' || *digits == '+') ++digits;
    int value = 0;
    for (; *digits >= '0' && *digits <= '9'; ++digits) value = value * 10 + (*digits - '0');
    return negative ? -value : value;
}

}  // namespace
}  // namespace prm

extern "C" {

// ---- Clock ------------------------------------------------------------------

int PRM_GetLocalTime(void) { return prm::to_time_value(prm::sys::clock_seconds()); }

int PRM_Time_GetTime(void) PRM_SAME_FUNCTION("PRM_GetLocalTime");

// The UTC wall clock read back as local standard time.
int PRM_GetUTCTime(void) {
    std::tm fields{};
    if (!prm::sys::utc_fields(prm::sys::clock_seconds(), fields)) return -1;
    return prm::to_time_value(prm::sys::standard_seconds(fields));
}

// Local standard time minus UTC, positive east of Greenwich; daylight saving
// is left out.
int PRM_GetUTCGap(void) {
    const long long now = prm::sys::clock_seconds();
    std::tm fields{};
    if (!prm::sys::utc_fields(now, fields)) return 0;
    return static_cast<int>(now - prm::sys::standard_seconds(fields));
}

// ---- Text forms -------------------------------------------------------------

// "Wed, 06 Mar 2002 05:03:09", local time.
char *PRM_GetTimeRFCType(int t, int language) {
    return prm::named_form(
        t, true, language, [](char *text, const std::tm &f, const char *day, const char *month) {
            std::snprintf(text, prm::named_text_size, "%s, %.2d %s %d %.2d:%.2d:%.2d", day, f.tm_mday, month,
                          f.tm_year + 1900, f.tm_hour, f.tm_min, f.tm_sec);
        });
}

// "2002 Mar 05 Tue, 20:03:09", UTC.
char *PRM_GetTimeStr(int t, int language) {
    return prm::named_form(
        t, false, language, [](char *text, const std::tm &f, const char *day, const char *month) {
            std::snprintf(text, prm::named_text_size, "%d %s %.2d %s, %.2d:%.2d:%.2d", f.tm_year + 1900,
                          month, f.tm_mday, day, f.tm_hour, f.tm_min, f.tm_sec);
        });
}

// "2002-03-05 Tue PM 08:03:09", UTC; the day name and AM/PM of the
// process's locale.
int PRM_Time2Str(int t, char **text) { return prm::clock_form(t, text, false); }

int PRM_LocalTime2Str(int t, char **text) { return prm::clock_form(t, text, true); }

// "20020306050309", local time, in a buffer of 15 bytes.
int PRM_Get14ByteTimeStr(int t, char **text) {
    if (text == nullptr || *text == nullptr) return PRM_ERR_INVALID_INPUT;
    std::memset(*text, 0, 4);
    std::tm f{};
    if (!prm::sys::local_fields(t, f)) return 0;
    // Formatted aside and cut to 14 characters, so that the caller's 15
    // bytes hold whatever the fields are.
    char scratch[72];
    std::snprintf(scratch, sizeof scratch, "%-4.4d%-2.2d%-2.2d%-2.2d%-2.2d%-2.2d", f.tm_year + 1900,
                  f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
    const std::size_t length = std::strlen(scratch);
    const std::size_t kept = length < 14 ? length : 14;
    std::memcpy(*text, scratch, kept);
    (*text)[kept] = '\0';
    return 0;
}

// Reads YYYYMMDDhhmmss as local standard time; fields out of range carry
// into the next (month 13 is January of the next year).  A text may end
// early: the fields after its end are 0.
int PRM_Str2Time(const char *text) {
    if (text == nullptr) return -1;
    constexpr int widths[6] = {4, 2, 2, 2, 2, 2};
    int values[6] = {};
    bool ended = false;
    for (int field = 0; field < 6; ++field) {
        char scratch[10] = {};
        for (int i = 0; i < widths[field] && !ended; ++i) {
            if (*text == '\0') ended = true;
            else scratch[i] = *text++;
        }
        values[field] = prm::field_value(scratch);
    }
    std::tm fields{};
    fields.tm_year = values[0] - 1900;
    fields.tm_mon = values[1] - 1;
    fields.tm_mday = values[2];
    fields.tm_hour = values[3];
    fields.tm_min = values[4];
    fields.tm_sec = values[5];
    return prm::to_time_value(prm::sys::standard_seconds(fields));
}

}  // extern "C"
