// The 14-digit time text read back as a time value, in a zone without
// daylight saving (UTC): any text gives a value or -1 without reading past
// its end; a value written out and read back is the same value; a valid
// date from 1970 to 2037 written as 14 digits reads back to exactly that
// text.
#include <cstring>
#include <ctime>

#include "fuzz_target.h"
#include "velmar_io.h"

namespace {

int field(const std::string &text, size_t at, size_t width) {
    int value = 0;
    for (size_t i = at; i < at + width; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Fourteen digits naming a real second between 1970 and 2037.
bool canonical(const std::string &text) {
    if (text.size() < 14) return false;
    for (size_t i = 0; i < 14; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    const int year = field(text, 0, 4), month = field(text, 4, 2), day = field(text, 6, 2);
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1970 || year > 2037 || month < 1 || month > 12 || day < 1) return false;
    if (day > days[month - 1] + (month == 2 && leap(year) ? 1 : 0)) return false;
    return field(text, 8, 2) < 24 && field(text, 10, 2) < 60 && field(text, 12, 2) < 60;
}

std::string fourteen(int t) {
    char buffer[64];
    std::memset(buffer, 0x7f, sizeof buffer);
    char *out = buffer;
    FUZZ_CHECK(PRM_Get14ByteTimeStr(t, &out) == 0);
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

}  // namespace

#if !defined(VELMAR_FUZZ_REPLAY)
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    setenv("TZ", "UTC0", 1);
    tzset();
    return 0;
}
#endif

VELMAR_FUZZ_ENTRY(time) {
    // The text lies in a block of its own exact size, so that a read past
    // the terminator is caught by the address sanitizer.
    const std::string text = velmar_fuzz::text_of(data, size, 64);
    char *exact = new char[text.size() + 1];
    std::memcpy(exact, text.c_str(), text.size() + 1);
    const int value = PRM_Str2Time(exact);
    delete[] exact;

    if (value != -1) {
        const std::string written = fourteen(value);
        FUZZ_CHECK(written.size() == 14);
        FUZZ_CHECK(PRM_Str2Time(written.c_str()) == value);
    }
    if (canonical(text)) FUZZ_CHECK(fourteen(value) == text.substr(0, 14));
    return 0;
}
