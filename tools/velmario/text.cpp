// velmario hex, time, errors and version: the library's text forms.
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <memory>

#include "tool.h"

namespace velmario {
namespace {

bool read_all_input(std::string &out) {
    char chunk[65536];
    for (;;) {
        size_t got = std::fread(chunk, 1, sizeof chunk, stdin);
        out.append(chunk, got);
        if (got < sizeof chunk) return std::ferror(stdin) == 0;
    }
}

int run_encode(bool upper) {
    std::string input;
    if (!read_all_input(input)) return fail("cannot read standard input");
    if (input.size() > INT_MAX / 2) return fail("standard input is too long to encode in one text");
    std::optional<std::string> hex =
        to_hex(std::span<const unsigned char>(reinterpret_cast<const unsigned char *>(input.data()), input.size()),
               upper);
    if (!hex) return fail("cannot encode " + std::to_string(input.size()) + " bytes");
    std::printf("%s\n", hex->c_str());
    return exit_ok;
}

int run_decode() {
    std::string input;
    if (!read_all_input(input)) return fail("cannot read standard input");
    std::string digits;  // line ends and spaces between digit groups are no part of the text
    digits.reserve(input.size());
    for (char c : input)
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    velmar::bin bytes;
    std::string why;
    if (!from_hex(digits, bytes, &why)) return fail(why);
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) return fail("cannot write the bytes");
    return exit_ok;
}

// VALUE is a time value (seconds since 1970, signed 32-bit) or the 14-digit
// local form YYYYMMDDhhmmss.
bool is_14_digits(const std::string &value) {
    if (value.size() != 14) return false;
    for (char c : value)
        if (c < '0' || c > '9') return false;
    return true;
}

const CLI::Validator time_value(
    [](std::string &value) -> std::string {
        if (is_14_digits(value)) return {};
        int t = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), t);
        if (error != std::errc() || end != value.data() + value.size())
            return "a time value is seconds since 1970 (-2147483648 to 2147483647) or 14 digits YYYYMMDDhhmmss";
        return {};
    },
    "VALUE");

struct time_options {
    std::string value;
    std::string lang = "en";
};

int run_time(const time_options &o) {
    int t = 0;
    if (o.value.empty()) {
        t = PRM_GetLocalTime();
    } else if (is_14_digits(o.value)) {
        t = PRM_Str2Time(o.value.c_str());
        if (t == -1) {  // the failure answer, unless the text names the second before 1970 itself
            char back[32] = "";
            char *back_out = back;
            PRM_Get14ByteTimeStr(-1, &back_out);
            if (o.value != back) return fail("the local time " + o.value + " cannot be held as a time value");
        }
    } else {
        std::from_chars(o.value.data(), o.value.data() + o.value.size(), t);
    }
    bool korean = o.lang == "ko";
    int language = korean ? PRM_LANG_KOREAN : PRM_LANG_ENGLISH;
    velmar::text day_first(PRM_GetTimeRFCType(t, language));
    velmar::text year_first(PRM_GetTimeStr(t, language));
    if (!day_first || !year_first) return fail("no memory for the time texts");
    auto shown = [korean](const velmar::text &text) { return korean ? for_terminal(text.c_str()) : text.str(); };
    char utc[64] = "", local[64] = "", digits[32] = "";
    char *utc_out = utc, *local_out = local, *digits_out = digits;
    PRM_Time2Str(t, &utc_out);
    PRM_LocalTime2Str(t, &local_out);
    PRM_Get14ByteTimeStr(t, &digits_out);

    std::printf("time value          %d\n", t);
    std::printf("day first, local    %s\n", shown(day_first).c_str());
    std::printf("year first, UTC     %s\n", shown(year_first).c_str());
    std::printf("UTC                 %s\n", utc);
    std::printf("local               %s\n", local);
    std::printf("14 digits, local    %s\n", digits);
    std::printf("local offset now    %+d seconds from UTC (standard time)\n", PRM_GetUTCGap());
    return exit_ok;
}

int run_errors(const std::string &lang) {
    int language = lang == "ko" ? PRM_LANG_KOREAN : PRM_LANG_ENGLISH;
    auto print = [language](int code) {
        const char *english = PRM_IO_GetErrorReason(code, PRM_LANG_ENGLISH);
        if (english == nullptr || *english == '\0') return;  // no library code
        const char *reason = PRM_IO_GetErrorReason(code, language);
        std::string text = language == PRM_LANG_KOREAN ? for_terminal(reason) : std::string(reason);
        std::printf("%5d  %s\n", code, text.c_str());
    };
    print(PRM_ERR_GENERIC);
    for (int code = PRM_ERR_INVALID_INPUT; code <= PRM_ERR_SET_FILE_LOCK_CLEAR; ++code) print(code);
    return exit_ok;
}

}  // namespace

void add_text_commands(CLI::App &app, int &result) {
    CLI::App *hex = app.add_subcommand("hex", "Hexadecimal text between standard input and standard output");
    hex->require_subcommand(1);
    auto upper = std::make_shared<bool>(false);
    CLI::App *encode = hex->add_subcommand("encode", "Bytes in, one line of hexadecimal text out");
    encode->add_flag("--upper", *upper, "upper-case digits A to F");
    encode->callback([upper, &result] { result = run_encode(*upper); });
    CLI::App *decode =
        hex->add_subcommand("decode", "Hexadecimal text in (either case, white space ignored), bytes out");
    decode->add_flag("--upper", *upper, "accepted and ignored: either case is read");
    decode->callback([&result] { result = run_decode(); });

    auto t = std::make_shared<time_options>();
    CLI::App *time = app.add_subcommand("time", "Every time form of a value (default: now); TZ sets the local zone");
    time->add_option("VALUE", t->value, "seconds since 1970 UTC, or 14 digits YYYYMMDDhhmmss read as local time")
        ->check(time_value);
    time->add_option("--lang", t->lang, "names of days and months: en or ko (default en)")
        ->check(CLI::IsMember({"en", "ko"}));
    time->callback([t, &result] { result = run_time(*t); });

    auto lang = std::make_shared<std::string>("en");
    CLI::App *errors = app.add_subcommand("errors", "The library's error codes and their reason texts");
    errors->add_option("--lang", *lang, "en or ko (default en)")->check(CLI::IsMember({"en", "ko"}));
    errors->callback([lang, &result] { result = run_errors(*lang); });

    CLI::App *version = app.add_subcommand("version", "The library's version");
    version->callback([&result] {
        std::printf("%s\n", PRM_IO_GetVersion());
        result = exit_ok;
    });
}

}  // namespace velmario
