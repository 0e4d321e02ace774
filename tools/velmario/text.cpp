// velmario hex, time, errors and version: the library's text forms.
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "tool.h"

namespace velmario {
namespace {

// Input is converted a piece at a time, so memory stays the same whatever
// the input's length.
constexpr size_t piece_bytes = 64 * 1024;

// Bound to the command line by add_text_commands and read once the options are parsed. encode and
// decode share one object; cols is set by encode alone, and its range check there keeps it from 0
// to 1 << 24.
struct hex_options {
    std::string path;  // "" or "-": standard input
    bool upper = false;
    long cols = 0;  // bytes per line; 0: all on one line
};

// Writes hexadecimal text, breaking it into lines of cols bytes (2 * cols
// digits) as xxd -p -c cols does; one line when cols is 0.
class hex_writer {
public:
    // cols must not be negative, since the cast would turn it into a huge line length. With cols
    // 16 a line holds 32 digits; with 0, line_digits_ is 0 and no breaks are made.
    explicit hex_writer(long cols) : line_digits_(static_cast<size_t>(cols) * 2) {}
    bool write(std::string_view digits) {
        // column_ lives on between calls, so line breaks do not depend on how the input was cut
        // into pieces. With cols 2 (4 digits a line), "aabbcc" goes out as "aabb", a line end,
        // then "cc" with column_ left at 2, and the next call adds at most 2 digits before
        // breaking.
        while (!digits.empty()) {
            size_t take = digits.size();
            // column_ goes back to 0 as soon as a line is full, so the difference is at least 1
            // and each turn of the loop makes progress.
            if (line_digits_ != 0) take = std::min(take, line_digits_ - column_);
            if (!out(digits.substr(0, take))) return false;
            digits.remove_prefix(take);
            column_ += take;
            written_ = true;
            if (line_digits_ != 0 && column_ == line_digits_) {
                if (!out("\n")) return false;
                column_ = 0;
            }
        }
        return true;
    }
    // Ends the last line; empty input gives no output at all.
    bool finish() { return !written_ || column_ == 0 || out("\n"); }

private:
    // Digits per line, twice the bytes; 0 means no line breaks.
    size_t line_digits_;
    size_t column_ = 0;
    // Tells empty input from text that has been started.
    bool written_ = false;
};

int run_encode(const hex_options &o) {
    input in(o.path);
    if (!in.is_open()) return fail(in.error());
    hex_writer writer(o.cols);
    auto piece = std::make_unique<unsigned char[]>(piece_bytes);
    for (;;) {
        long got = in.read(piece.get(), piece_bytes);
        if (got < 0) return fail(in.error());
        if (got == 0) break;
        std::optional<std::string> hex = to_hex({piece.get(), static_cast<size_t>(got)}, o.upper);
        if (!hex) return fail("cannot encode " + counted(got, "byte"));
        // A failed write only leaves the loop; finish_output still runs and its answer becomes the
        // exit status. A read error, in contrast, returns at once with its own message.
        if (!writer.write(*hex)) break;
    }
    writer.finish();
    return finish_output(exit_ok, "the hexadecimal text of " + in.name());
}

// The white space that may stand between digits.
bool is_blank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int run_decode(const hex_options &o) {
    input in(o.path);
    if (!in.is_open()) return fail(in.error());
    auto piece = std::make_unique<char[]>(piece_bytes);
    std::string digits;  // white space between the digits is no part of the text
    digits.reserve(piece_bytes + 1);
    unsigned long long offset = 0, decoded = 0;
    for (;;) {
        long got = in.read(piece.get(), piece_bytes);
        if (got < 0) return fail(in.error());
        if (got == 0) break;
        // Every byte is looked at here, a NUL too: the library's conversion
        // reads a C string and would end at one.
        size_t stray = static_cast<size_t>(got);
        for (size_t i = 0; i < static_cast<size_t>(got); ++i) {
            unsigned char c = static_cast<unsigned char>(piece[i]);
            if (is_hex_digit(c)) digits += static_cast<char>(c);
            else if (!is_blank(c)) {
                stray = i;
                break;
            }
        }
        // An odd digit waits for its partner in the next piece.
        std::string carry;
        if (digits.size() % 2 != 0) {
            carry = digits.back();
            digits.pop_back();
        }
        velmar::bin bytes;
        std::string why;
        if (!digits.empty() && !from_hex(digits, bytes, &why)) return fail(why);
        bool written = out(bytes.view());
        decoded += bytes.size();
        if (stray != static_cast<size_t>(got)) {
            int status = finish_output(exit_ok, "the bytes decoded from " + in.name());
            if (status != exit_ok) return status;
            return fail(in.name() + " is no hexadecimal text: " +
                        shown_byte(static_cast<unsigned char>(piece[stray])) + " at offset " +
                        std::to_string(offset + stray) + " is no hexadecimal digit nor white space; the " +
                        counted(static_cast<long long>(decoded), "byte") + " before it " +
                        (decoded == 1 ? "was" : "were") + " written, nothing after it");
        }
        if (!written) break;
        offset += static_cast<unsigned long long>(got);
        digits = carry;
    }
    int status = finish_output(exit_ok, "the bytes decoded from " + in.name());
    if (status == exit_ok && !digits.empty())
        return fail(in.name() + " ends in the middle of a byte: an odd number of hexadecimal digits");
    return status;
}

// VALUE is a time value (seconds since 1970, signed 32-bit) or the 14-digit
// local form YYYYMMDDhhmmss.
bool is_14_digits(const std::string &value) {
    // Callers ask this before reading a number, so 14 digits with leading zeros, such as
    // 00000000000042, count as the date form. Only the shape is tested, not whether month or hour
    // exists.
    if (value.size() != 14) return false;
    for (char c : value)
        if (c < '0' || c > '9') return false;
    return true;
}

int days_in_month(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// The fields of YYYYMMDDhhmmss, each in its range: "" or why not.
std::string check_fields(const std::string &value, std::tm *fields) {
    auto field = [&value](size_t at, size_t length) { return std::stoi(value.substr(at, length)); };
    int year = field(0, 4), month = field(4, 2), day = field(6, 2);
    int hour = field(8, 2), minute = field(10, 2), second = field(12, 2);
    std::string bad;
    if (month < 1 || month > 12) bad = "month " + value.substr(4, 2) + " (give 01 to 12)";
    else if (day < 1 || day > days_in_month(year, month))
        bad = "day " + value.substr(6, 2) + " (month " + value.substr(4, 2) + " of " + value.substr(0, 4) +
              " has " + std::to_string(days_in_month(year, month)) + " days)";
    else if (hour > 23) bad = "hour " + value.substr(8, 2) + " (give 00 to 23)";
    else if (minute > 59) bad = "minute " + value.substr(10, 2) + " (give 00 to 59)";
    else if (second > 59) bad = "second " + value.substr(12, 2) + " (give 00 to 59)";
    if (!bad.empty()) return value + " is no date and time: " + bad;
    *fields = std::tm{};
    fields->tm_year = year - 1900;
    fields->tm_mon = month - 1;
    fields->tm_mday = day;
    fields->tm_hour = hour;
    fields->tm_min = minute;
    fields->tm_sec = second;
    return {};
}

const CLI::Validator time_value(
    [](std::string &value) -> std::string {
        std::tm fields{};
        if (is_14_digits(value)) return check_fields(value, &fields);
        std::string given = value;
        std::string why = signed_number(INT_MIN, INT_MAX)(value);
        if (!why.empty())
            return "\"" + given.substr(0, 40) + "\"" +
                   (why.find("out of range") != std::string::npos ? " is out of range"
                                                                  : " is no time value") +
                   ": a time value is seconds since 1970 (-2147483648 to 2147483647) "
                   "or 14 digits YYYYMMDDhhmmss";
        return {};
    },
    "VALUE");

// A local time that occurs twice (the hour the clocks are put back over):
// which occurrence was taken, and the time value of the other.
struct repeated_time {
    bool first = false;
    long long other = 0;
};

// The 14 digits as local time, daylight saving included, as date(1) reads
// them; "" with the value in *t, or why not.  A local time that occurs
// twice is taken as the zone's rules take it, which is the occurrence date
// takes (in some zones the first, in others the second); *repeated then
// says which, and stays nullopt for a time that occurs once.
std::string local_time_value(const std::string &value, int *t, std::optional<repeated_time> *repeated) {
    std::tm fields{};
    if (std::string bad = check_fields(value, &fields); !bad.empty()) return bad;
    auto shows_asked = [&fields](std::time_t candidate) {
        std::tm back{};
        if (localtime_r(&candidate, &back) == nullptr) return false;
        return back.tm_year == fields.tm_year && back.tm_mon == fields.tm_mon &&
               back.tm_mday == fields.tm_mday && back.tm_hour == fields.tm_hour &&
               back.tm_min == fields.tm_min && back.tm_sec == fields.tm_sec;
    };
    std::tm asked = fields;
    asked.tm_isdst = -1;  // the zone's rules say whether summer time applies
    asked.tm_wday = -1;   // stays so when mktime fails
    std::time_t local = std::mktime(&asked);
    if (asked.tm_wday == -1) return "the local time " + value + " cannot be held as a time value";
    if (!shows_asked(local))
        return "the local time " + value +
               " does not exist in this zone (the clocks were put forward over it)";
    if (local < INT_MIN || local > INT_MAX)
        return "the local time " + value + " cannot be held as a time value (1901-12-13 to 2038-01-19 UTC)";
    *t = static_cast<int>(local);
    // The other occurrence, if there is one, lies one change of the offset
    // away: a multiple of a quarter of an hour, at most three hours in the
    // zones' histories.
    for (std::time_t step = 900; step <= 3 * 3600; step += 900)
        for (std::time_t other : {local - step, local + step})
            if (shows_asked(other)) {
                *repeated = repeated_time{other > local, static_cast<long long>(other)};
                return {};
            }
    return {};
}

// An empty value means that no VALUE was given, and run_time then takes the present time.
struct time_options {
    std::string value;
    std::string lang = "en";
    bool json = false;
};

int run_time(const time_options &o) {
    int t = 0;
    std::optional<repeated_time> repeated;
    bool local_digits = false;
    if (o.value.empty()) {
        // A time value is signed 32-bit: past 2038-01-19 03:14:07 UTC the
        // library's clock wraps to 1901, which is refused here.
        errno = 0;
        std::time_t now = std::time(nullptr);
        if (now == static_cast<std::time_t>(-1) && errno != 0)
            return fail(std::string("cannot read the clock: ") + std::strerror(errno) +
                        " (a clock past 2038-01-19 03:14:07 UTC, the last time value, cannot be shown)");
        long long seconds = static_cast<long long>(now);
        if (seconds > INT_MAX || seconds < INT_MIN) {
            std::tm utc_now{};
            char when[64] = "?";
            if (gmtime_r(&now, &utc_now) != nullptr)
                std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc_now);
            return fail(
                format("the clock reads %lld (%s), which no time value holds: time values are signed 32-bit "
                       "seconds, -2147483648 to 2147483647 (1901-12-13 20:45:52 to 2038-01-19 03:14:07 UTC)",
                       seconds, when));
        }
        t = static_cast<int>(seconds);  // what PRM_GetLocalTime reads: the same time()
    } else if (is_14_digits(o.value)) {
        // Not PRM_Str2Time: it reads standard time all year, and carries
        // fields out of range over.
        if (std::string why = local_time_value(o.value, &t, &repeated); !why.empty()) return usage(why);
        local_digits = true;
    } else {
        std::from_chars(o.value.data(), o.value.data() + o.value.size(), t);
    }
    bool korean = o.lang == "ko";
    int language = korean ? PRM_LANG_KOREAN : PRM_LANG_ENGLISH;
    velmar::text day_first(PRM_GetTimeRFCType(t, language));
    velmar::text year_first(PRM_GetTimeStr(t, language));
    if (!day_first || !year_first) return fail("no memory for the time texts");
    char utc[64] = "", local[64] = "", digits[32] = "";
    char *utc_out = utc, *local_out = local, *digits_out = digits;
    PRM_Time2Str(t, &utc_out);
    PRM_LocalTime2Str(t, &local_out);
    PRM_Get14ByteTimeStr(t, &digits_out);
    int offset = PRM_GetUTCGap();

    if (o.json) {
        auto text = [korean](const velmar::text &form) {
            return korean ? to_utf8(form.c_str()) : form.str();
        };
        nlohmann::json forms{{"value", t},
                             {"day_first_local", text(day_first)},
                             {"year_first_utc", text(year_first)},
                             {"utc", utc},
                             {"local", local},
                             {"digits_local", digits},
                             {"utc_offset_seconds", offset}};
        if (local_digits) {
            forms["occurrence"] = !repeated ? "only" : repeated->first ? "first" : "second";
            forms["other_occurrence_value"] =
                repeated ? nlohmann::json(repeated->other) : nlohmann::json(nullptr);
        }
        out_json(forms);
    } else {
        auto shown = [korean](const velmar::text &form) {
            return korean ? for_terminal(form.c_str()) : form.str();
        };
        out_line("time value          " + std::to_string(t));
        out_line("day first, local    " + shown(day_first));
        out_line("year first, UTC     " + shown(year_first));
        out_line(std::string("UTC                 ") + utc);
        out_line(std::string("local               ") + local);
        out_line(std::string("14 digits, local    ") + digits);
        out_line(format("local offset now    %+d seconds from UTC (standard time)", offset));
        if (repeated)
            out_line(
                format("repeated local time %s occurs twice (the clocks were put back over it): the %s "
                       "occurrence was taken, as date -d takes it; the %s is time value %lld",
                       o.value.c_str(), repeated->first ? "first" : "second",
                       repeated->first ? "second" : "first", repeated->other));
    }
    return finish_output(exit_ok, "the time forms");
}

struct errors_options {
    std::string code;
    bool code_given = false;  // without CODE: every code
    std::string lang = "en";
    bool json = false;
};

// CODE is a number (8040, -1), read as every number is, or a header name,
// in either case.
std::optional<int> find_code(const std::string &given) {
    std::string number = given;
    if (signed_number(INT_MIN, INT_MAX)(number).empty()) {
        int code = std::stoi(number);
        if (error_name(code) != nullptr) return code;
        return std::nullopt;
    }
    for (const library_code &known : library_codes())
        if (strcasecmp(known.name, given.c_str()) == 0) return known.code;
    return std::nullopt;
}

int run_errors(const errors_options &o) {
    int language = o.lang == "ko" ? PRM_LANG_KOREAN : PRM_LANG_ENGLISH;
    auto show = [&o, language](int code) {
        const char *reason = PRM_IO_GetErrorReason(code, language);
        if (o.json) {
            std::string text = language == PRM_LANG_KOREAN ? to_utf8(reason) : std::string(reason);
            return out_json({{"code", code}, {"name", error_name(code)}, {"reason", text}});
        }
        std::string text = language == PRM_LANG_KOREAN ? for_terminal(reason) : std::string(reason);
        std::string line = format("%5d  %-30s  %s", code, error_name(code), text.c_str());
        line.erase(line.find_last_not_of(' ') + 1);  // a code without a Korean text
        return out_line(line);
    };
    if (o.code_given && o.code.empty())
        return usage("CODE is empty: give a code's number or its name, or leave CODE out for every code");
    if (o.code_given) {
        std::optional<int> code = find_code(o.code);
        if (!code) return usage(o.code + " is no error code of the library; velmario errors lists them");
        show(*code);
    } else {
        for (const library_code &known : library_codes())
            if (!show(known.code)) break;
    }
    return finish_output(exit_ok, "the error codes");
}

}  // namespace

void add_text_commands(CLI::App &app, int &result) {
    CLI::App *hex = app.add_subcommand("hex",
                                       "Hexadecimal text: bytes to digits as xxd -p does, and digits back to "
                                       "bytes, strictly (as basenc -d)");
    hex->require_subcommand(1);
    auto h = std::make_shared<hex_options>();
    CLI::App *encode =
        hex->add_subcommand("encode", "Bytes of FILE (default: standard input) in, hexadecimal text out");
    encode->add_option("FILE", h->path, "the input; - for standard input");
    encode->add_flag("--upper", h->upper, "upper-case digits A to F");
    encode->add_option("--cols", h->cols, "bytes per line, as xxd -c (0, the default: all on one line)")
        ->transform(whole_number(0, 1L << 24));
    encode->callback([h, &result] { result = run_encode(*h); });
    CLI::App *decode = hex->add_subcommand(
        "decode",
        "Hexadecimal text of FILE (default: standard input) in, bytes out; strict, as basenc --base16 -d: "
        "digits of either case, white space between them skipped, and an odd count of digits, a 0x "
        "prefix or any other character refused");
    decode->add_option("FILE", h->path, "the input; - for standard input");
    decode->callback([h, &result] { result = run_decode(*h); });

    auto t = std::make_shared<time_options>();
    CLI::App *time =
        app.add_subcommand("time", "Every time form of a value (default: now); TZ sets the local zone");
    time->add_option(
            "VALUE", t->value,
            "seconds since 1970 UTC (a - before those before 1970), or 14 digits YYYYMMDDhhmmss read as "
            "local time with summer time, as date -d reads them (a field out of range is refused; of a "
            "repeated hour, the occurrence taken is said)")
        ->transform(time_value);
    time->add_option("--lang", t->lang, "names of days and months: en or ko (default en)")
        ->check(CLI::IsMember({"en", "ko"}));
    time->add_flag("--json", t->json, "one JSON object (texts in UTF-8)");
    time->callback([t, &result] { result = run_time(*t); });

    auto e = std::make_shared<errors_options>();
    CLI::App *errors =
        app.add_subcommand("errors", "The library's error codes, their names and reason texts");
    errors->add_option("CODE", e->code, "only this code: its number or its name (PRM_ERR_...)")
        ->each([e](const std::string &) { e->code_given = true; });
    errors->add_option("--lang", e->lang, "en or ko (default en)")->check(CLI::IsMember({"en", "ko"}));
    errors->add_flag("--json", e->json, "one JSON object a line (texts in UTF-8)");
    errors->callback([e, &result] { result = run_errors(*e); });

    auto json = std::make_shared<bool>(false);
    CLI::App *version = app.add_subcommand("version", "The library's version (--version: the tool's too)");
    version->add_flag("--json", *json, "one JSON object with the library's and the tool's versions");
    version->callback([json, &result] {
        if (*json) out_json({{"library", PRM_IO_GetVersion()}, {"tool", VELMARIO_VERSION}});
        else out_line(PRM_IO_GetVersion());
        result = finish_output(exit_ok, "the version");
    });
}

}  // namespace velmario
