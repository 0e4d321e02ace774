// Time values and their text forms, in a zone of UTC+9 without daylight
// saving and in one with it.  Each test sets the zone it needs; CTest runs
// every test case in a process of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform.h"
#include "velmar_io.h"

namespace {

// 2002-03-05 20:03:09 UTC, a Tuesday; 2002-03-06 05:03:09 in Seoul.
constexpr int sample = 1015358589;
constexpr int sample_midnight_utc = 1015286400;
constexpr int july_noon_utc = 1025524800;  // 2002-07-01 12:00:00 UTC
constexpr int christmas_utc = 1040774400;  // 2002-12-25 00:00:00 UTC

using velmar_test::zone_scope;

struct seoul : zone_scope {
    seoul() : zone_scope("Asia/Seoul", "KST-9") {}
};
struct new_york : zone_scope {
    new_york() : zone_scope("America/New_York", "EST5EDT,M3.2.0,M11.1.0") {}
};

std::string take(char *text) {
    if (text == nullptr) return "<null>";
    std::string out(text);
    PRM_free(text);
    return out;
}

// A form written into the caller's buffer, with the bytes after it checked.
template <typename Form>
std::string into_buffer(Form form, int t, size_t size) {
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    char *text = buffer;
    EXPECT_EQ(form(t, &text), 0);
    for (size_t i = size; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 'x') << "byte " << i << " written";
    return std::string(buffer, strnlen(buffer, size));
}

std::string clock_utc(int t) { return into_buffer(PRM_Time2Str, t, 49); }
std::string clock_local(int t) { return into_buffer(PRM_LocalTime2Str, t, 49); }
std::string fourteen(int t) { return into_buffer(PRM_Get14ByteTimeStr, t, 15); }

}  // namespace

TEST(TimeSeoul, TheFormsOfOneMoment) {
    seoul zone;
    EXPECT_EQ(take(PRM_GetTimeRFCType(sample, PRM_LANG_ENGLISH)), "Wed, 06 Mar 2002 05:03:09");
    // 수, 06 3월 2002 05:03:09
    EXPECT_EQ(take(PRM_GetTimeRFCType(sample, PRM_LANG_KOREAN)), "\xBC\xF6, 06 3\xBF\xF9 2002 05:03:09");
    EXPECT_EQ(take(PRM_GetTimeStr(sample, PRM_LANG_ENGLISH)), "2002 Mar 05 Tue, 20:03:09");
    // 2002 3월 05 화, 20:03:09
    EXPECT_EQ(take(PRM_GetTimeStr(sample, PRM_LANG_KOREAN)), "2002 3\xBF\xF9 05 \xC8\xAD, 20:03:09");
    EXPECT_EQ(clock_utc(sample), "2002-03-05 Tue PM 08:03:09");
    EXPECT_EQ(clock_local(sample), "2002-03-06 Wed AM 05:03:09");
    EXPECT_EQ(fourteen(sample), "20020306050309");
    EXPECT_EQ(PRM_Str2Time("20020306050309"), sample);
    EXPECT_EQ(PRM_GetUTCGap(), 32400);
}

TEST(TimeSeoul, AnySelectorButKoreanGivesEnglish) {
    seoul zone;
    for (int language : {2, -1, 1000}) {
        EXPECT_EQ(take(PRM_GetTimeRFCType(sample, language)), "Wed, 06 Mar 2002 05:03:09");
        EXPECT_EQ(take(PRM_GetTimeStr(sample, language)), "2002 Mar 05 Tue, 20:03:09");
    }
}

TEST(TimeSeoul, KoreanFormsOfTwoDigitMonthsAreTheLongest) {
    seoul zone;
    // 수, 25 12월 2002 09:00:00 and 2002 12월 25 수, 00:00:00
    const std::string rfc = take(PRM_GetTimeRFCType(christmas_utc, PRM_LANG_KOREAN));
    const std::string year_first = take(PRM_GetTimeStr(christmas_utc, PRM_LANG_KOREAN));
    EXPECT_EQ(rfc, "\xBC\xF6, 25 12\xBF\xF9 2002 09:00:00");
    EXPECT_EQ(year_first, "2002 12\xBF\xF9 25 \xBC\xF6, 00:00:00");
    EXPECT_EQ(rfc.size(), 25u);
    EXPECT_EQ(year_first.size(), 25u);
}

TEST(TimeSeoul, MidnightAndNoonReadTwelve) {
    seoul zone;
    EXPECT_EQ(clock_utc(sample_midnight_utc), "2002-03-05 Tue AM 12:00:00");
    EXPECT_EQ(clock_utc(sample_midnight_utc + 12 * 3600), "2002-03-05 Tue PM 12:00:00");
    EXPECT_EQ(clock_local(sample_midnight_utc - 9 * 3600), "2002-03-05 Tue AM 12:00:00");
}

TEST(TimeSeoul, Str2TimeReadsShortAndOutOfRangeFields) {
    seoul zone;
    EXPECT_EQ(PRM_Str2Time("200203060503"), sample - 9);                        // no seconds
    EXPECT_EQ(PRM_Str2Time("20021306050309"), 1041796989);                      // 2003-01-06 05:03:09
    EXPECT_EQ(PRM_Str2Time("20020300050309"), PRM_Str2Time("20020228050309"));  // day 0
    EXPECT_EQ(PRM_Str2Time("20020306050309 and more"), sample);
    EXPECT_EQ(PRM_Str2Time("19700101090000"), 0);
    // Outside the signed 32-bit range of time values.
    EXPECT_EQ(PRM_Str2Time("20400101000000"), -1);
    EXPECT_EQ(PRM_Str2Time("18000101000000"), -1);
    EXPECT_EQ(PRM_Str2Time(nullptr), -1);
}

TEST(TimeSeoul, FourteenDigitFormRoundTrips) {
    seoul zone;
    for (int t : {0, sample, sample_midnight_utc, christmas_utc, 0x7FFFFFFF - 9 * 3600, 86399}) {
        const std::string text = fourteen(t);
        EXPECT_EQ(text.size(), 14u) << t;
        EXPECT_EQ(PRM_Str2Time(text.c_str()), t) << text;
    }
}

TEST(TimeSeoul, ClockFunctionsAgreeWithTheGap) {
    seoul zone;
    // The three calls must fall in one second; retry a few times at a boundary.
    bool agreed = false;
    for (int attempt = 0; attempt < 5 && !agreed; ++attempt) {
        const int before = PRM_GetLocalTime();
        const int utc = PRM_GetUTCTime();
        const int gap = PRM_GetUTCGap();
        const int after = PRM_Time_GetTime();
        agreed = before == after && utc + gap == before;
    }
    EXPECT_TRUE(agreed);
    const long long now = static_cast<long long>(std::time(nullptr));
    EXPECT_LE(std::llabs(now - PRM_GetLocalTime()), 2);
    EXPECT_NE(velmar_test::exported_function("PRM_GetLocalTime"), nullptr);
    EXPECT_EQ(velmar_test::exported_function("PRM_Time_GetTime"),
              velmar_test::exported_function("PRM_GetLocalTime"));
}

TEST(TimeSeoul, RefusesNullBuffersWithoutWriting) {
    seoul zone;
    char *none = nullptr;
    EXPECT_EQ(PRM_Time2Str(sample, nullptr), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_LocalTime2Str(sample, &none), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_Get14ByteTimeStr(sample, &none), PRM_ERR_INVALID_INPUT);
}

TEST(TimeDaylightSaving, GapLeavesDaylightSavingOut) {
    new_york zone;
    EXPECT_EQ(PRM_GetUTCGap(), -18000);
}

// Summer local times show daylight saving; the 14-digit text is read back
// as standard time, an hour later in summer and exact in winter.
TEST(TimeDaylightSaving, SummerTextsShowItAndReadBackAnHourLate) {
    new_york zone;
    EXPECT_EQ(clock_local(july_noon_utc), "2002-07-01 Mon AM 08:00:00");
    EXPECT_EQ(take(PRM_GetTimeRFCType(july_noon_utc, PRM_LANG_ENGLISH)), "Mon, 01 Jul 2002 08:00:00");
    EXPECT_EQ(take(PRM_GetTimeStr(july_noon_utc, PRM_LANG_ENGLISH)), "2002 Jul 01 Mon, 12:00:00");
    EXPECT_EQ(fourteen(july_noon_utc), "20020701080000");
    EXPECT_EQ(PRM_Str2Time("20020701080000"), july_noon_utc + 3600);

    EXPECT_EQ(fourteen(sample), "20020305150309");
    EXPECT_EQ(PRM_Str2Time("20020305150309"), sample);
}
