/*
 * Gives a command-line tool its common groundwork: printing results and failures, checking numeric
 * arguments, reading input, converting between bytes, hexadecimal, decimal and character sets, and
 * wording error codes. Results go through out() to standard output, and the first failed write is
 * kept in one shared errno value that stops later writes, until finish_output() turns it into an
 * exit status. Failures go through fail() or usage(), which escape control characters, write to
 * standard error and return the status to exit with. Missing standard streams have to be opened
 * before any other descriptor is, since the lowest free numbers are handed out first.
 */
#include "tool.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

namespace velmario {

std::string version_text() {
    return std::string("velmario ") + VELMARIO_VERSION + "\nlibVelmarIO_v20 " + PRM_IO_GetVersion();
}

std::string escaped(std::string_view text) {
    // The C1 controls are two bytes in UTF-8, taken for the character set
    // where the locale names plain ASCII (as for_terminal takes it); in
    // another one (CP949) those bytes may be half a letter, and stay.
    const char *codeset = nl_langinfo(CODESET);
    bool utf8 = codeset == nullptr || *codeset == '\0' || std::strcmp(codeset, "UTF-8") == 0 ||
                std::strcmp(codeset, "ANSI_X3.4-1968") == 0;
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned char after = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        const char *named = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
        if (named != nullptr) {
            shown += named;
        } else if (c < 0x20 || c == 0x7f) {
            shown += format("\\x%02x", c);
        } else if (utf8 && c == 0xc2 && after >= 0x80 && after <= 0x9f) {  // U+0080 to U+009F
            shown += format("\\u%04x", after);
            // The second byte is already shown as part of the pair, so it is stepped over.
            ++i;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

int fail(const std::string &message, const std::vector<velmar::trace_record> &records) {
    // Standard output is buffered apart from standard error; flushing it first keeps earlier
    // results ahead of the message when both go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "velmario: %s\n", escaped(message).c_str());
    for (const velmar::trace_record &record : records)
        std::fprintf(stderr, "%s\n", escaped(record.text).c_str());
    std::fflush(stderr);
    return exit_failed;
}

int fail(const std::string &message) { return fail(message, velmar::fetch_trace()); }

int usage(const std::string &message) {
    std::fflush(stdout);
    std::fprintf(stderr, "velmario: %s\nRun with --help for more information.\n", escaped(message).c_str());
    std::fflush(stderr);
    return exit_usage;
}

namespace {
// errno of the first write to standard output that failed; 0 while all went.
int output_errno = 0;

// Keeps the first cause only, with EIO standing in when the call left errno at 0, so that a
// recorded failure is never 0. Returns false for callers to pass on directly.
bool output_failed() {
    if (output_errno == 0) output_errno = errno != 0 ? errno : EIO;
    return false;
}
}  // namespace

// After one failed write everything later is dropped, so the output ends at a gap rather than
// going on past it. True means the stream took the text, perhaps only into its buffer; a full disk
// may show first in out_flush().
bool out(std::string_view text) {
    if (output_errno != 0) return false;
    if (text.empty()) return true;
    // Cleared so that output_failed() cannot pick up a stale errno from an unrelated call.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return output_failed();
    return true;
}

bool out_line(std::string_view text) { return out(text) && out("\n"); }

bool out_json(const nlohmann::json &object) {
    // A text that is no UTF-8 (a Korean text left unconverted) is shown with
    // replacement characters rather than stopping the tool.
    return out_line(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool out_flush() {
    if (output_errno != 0) return false;
    errno = 0;
    // ferror also catches an error that an earlier write left on the stream, even if this flush
    // has nothing left to do.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return output_failed();
    return true;
}

int output_error_number() { return output_errno; }

std::string output_error() { return std::strerror(output_errno != 0 ? output_errno : EIO); }

// The flush runs whatever the status is, but a status that already tells of a failure is returned
// unchanged. Only exit_ok with failed output turns into the result of fail().
int finish_output(int status, const std::string &what) {
    bool written = out_flush();
    if (status != exit_ok || written) return status;
    return fail("cannot write " + what + " to standard output: " + output_error());
}

std::string counted(long long count, const char *unit) {
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

namespace {
std::string quote_value(std::string_view text) {
    return "\"" + std::string(text.substr(0, 40)) + (text.size() > 40 ? "...\"" : "\"");
}

// Empty text is refused here, as are signs, blanks and prefixes such as 0x, so digits_value() gets
// nothing but digits.
bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The value of decimal digits, false when it exceeds a long long.
bool digits_value(std::string_view digits, long long *value) {
    // Leading zeros carry no value (010 is ten); from_chars reads base 10.
    size_t first = digits.find_first_not_of('0');
    // Nothing but zeros: stripping them would leave from_chars an empty range, which it reports as
    // an error.
    if (first == std::string_view::npos) {
        *value = 0;
        return true;
    }
    digits.remove_prefix(first);
    auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), *value, 10);
    return error == std::errc() && stop == digits.data() + digits.size();
}

std::string range_text(long long low, long long high) {
    return std::to_string(low) + " to " + std::to_string(high);
}
}  // namespace

// Sets *value only on success and *why only on failure. With a range of 1 to 65535, "0080" gives
// 80, "70000" is out of range and "+80" is no whole number.
bool parse_decimal(std::string_view text, long long low, long long high, long long *value, std::string *why) {
    if (!all_digits(text)) {
        *why = quote_value(text) + " is no whole number (decimal digits only); give one from " +
               range_text(low, high);
        return false;
    }
    long long number = 0;
    // The result of digits_value() has to be tested first: on overflow number stays 0, which may
    // well lie within the range.
    if (!digits_value(text, &number) || number < low || number > high) {
        *why = quote_value(text) + " is out of range; give " + range_text(low, high);
        return false;
    }
    *value = number;
    return true;
}

namespace {
// Builds a check that CLI11 runs on the argument's text before converting it; an empty string
// returned means accepted, any other is the error message. The range text serves as the
// validator's description.
CLI::Validator number_validator(long long low, long long high, bool negative) {
    return CLI::Validator(
        [low, high, negative](std::string &value) -> std::string {
            long long number = 0;
            std::string why;
            if (!negative) {
                if (!parse_decimal(value, low, high, &number, &why)) return why;
            } else {
                bool minus = !value.empty() && value[0] == '-';
                std::string_view digits = std::string_view(value).substr(minus ? 1 : 0);
                // A lone minus fails as it has no digits, and "-0" or "-00" is refused because the
                // sign is taken only before a value below zero.
                if (!all_digits(digits) || (minus && digits.find_first_not_of('0') == std::string_view::npos))
                    return quote_value(value) +
                           " is no whole number (decimal digits, a - before a negative one); give one from " +
                           range_text(low, high);
                long long magnitude = 0;
                bool fits = digits_value(digits, &magnitude);
                // Negating cannot overflow, as the magnitude lies between 0 and the largest long
                // long. When the digits did not fit it is still 0, hence the test of fits before
                // the range.
                number = minus ? -magnitude : magnitude;
                if (!fits || number < low || number > high)
                    return quote_value(value) + " is out of range; give " + range_text(low, high);
            }
            // Writes the number back in plain form, so that the later conversion never sees
            // leading zeros, which could be read as octal: "010" becomes "10" and "-007" becomes
            // "-7".
            value = std::to_string(number);
            return {};
        },
        range_text(low, high));
}
}  // namespace

CLI::Validator whole_number(long long low, long long high) { return number_validator(low, high, false); }
CLI::Validator signed_number(long long low, long long high) { return number_validator(low, high, true); }

// Takes the first record that is not from a PRM_ function and has both a code and a reason;
// without one the result is empty. A record with code 10061 and a reason starting with WSA gives
// the system's text for ECONNREFUSED followed by that name in brackets.
std::string system_cause(const std::vector<velmar::trace_record> &records) {
    // The socket calls' records carry Winsock numbers and names; the
    // system's own text and name say more to a reader on this system.
    static const struct {
        int winsock, system;
    } sockets[] = {{10024, EMFILE},    {10035, EAGAIN},      {10048, EADDRINUSE},   {10049, EADDRNOTAVAIL},
                   {10050, ENETDOWN},  {10051, ENETUNREACH}, {10053, ECONNABORTED}, {10054, ECONNRESET},
                   {10055, ENOBUFS},   {10057, ENOTCONN},    {10060, ETIMEDOUT},    {10061, ECONNREFUSED},
                   {10064, EHOSTDOWN}, {10065, EHOSTUNREACH}};
    for (const velmar::trace_record &record : records) {
        if (record.function.empty() || record.function.rfind("PRM_", 0) == 0 || record.code == 0 ||
            record.reason.empty())
            continue;
        if (record.reason.rfind("WSA", 0) == 0)
            for (const auto &known : sockets)
                if (known.winsock == record.code) {
                    const char *name = strerrorname_np(known.system);
                    return std::string(std::strerror(known.system)) + " (" + (name != nullptr ? name : "?") +
                           ")";
                }
        // Reached for reasons that do not start with WSA, and for WSA codes that the table lacks;
        // the record's own words are used then.
        return record.reason;
    }
    return {};
}

std::string shown_byte(unsigned char c) {
    if (c >= 0x20 && c < 0x7f) return std::string("'") + static_cast<char>(c) + "'";
    return format("byte 0x%02x", c);
}

// An empty cause gives an empty prefix, so a caller can put the result before a code without
// testing it.
std::string with_cause(const std::string &why) {
    return why.empty() ? std::string() : why + "; library code ";
}

// Turns a counter of any length into decimal by repeated long division. The words {1, 0} stand for
// 4294967296: the first pass leaves {0, 4} and the remainder 294967296, the second leaves zero and
// the remainder 4. Bytes after the last full group of four are not counted.
std::string counter_decimal(std::span<const unsigned char> bytes) {
    // The words, most significant first, each as this machine reads it.
    std::vector<uint32_t> words(bytes.size() / 4);
    // Copied rather than read through a cast pointer, as the bytes need not be aligned for
    // uint32_t.
    if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 4);
    std::string digits;
    auto is_zero = [&words] {
        for (uint32_t w : words)
            if (w != 0) return false;
        return true;
    };
    while (!is_zero()) {
        // Divides the whole number by 10^9, the remainder giving nine digits.
        uint64_t rest = 0;
        for (uint32_t &w : words) {
            // rest is below 10^9, so part is below 10^9 times 2^32 and the quotient always fits in
            // 32 bits.
            uint64_t part = (rest << 32) | w;
            w = static_cast<uint32_t>(part / 1000000000u);
            rest = part % 1000000000u;
        }
        // Digits are gathered lowest first, always nine per pass, so zeros inside the number are
        // kept. The surplus ones from the last pass end up at the back, where the loop below
        // strips them before the text is reversed.
        for (int i = 0; i < 9; ++i, rest /= 10) digits += static_cast<char>('0' + rest % 10);
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // A counter of zero, or one without words, never enters the division loop.
    if (digits.empty()) digits = "0";
    return std::string(digits.rbegin(), digits.rend());
}

// Formats as printf does into a string of any length; a formatting error gives an empty string.
std::string format(const char *pattern, ...) {
    char small[256];
    va_list args;
    va_start(args, pattern);
    int length = std::vsnprintf(small, sizeof small, pattern, args);
    va_end(args);
    if (length < 0) return {};
    // vsnprintf returns the full length without the terminator: 255 characters still fit in the
    // buffer, 256 need the second pass.
    if (static_cast<size_t>(length) < sizeof small) return std::string(small, static_cast<size_t>(length));
    std::string text(static_cast<size_t>(length), '\0');
    // The first vsnprintf has used up the argument list, so it must be started afresh.
    va_start(args, pattern);
    // The extra byte is the string's own terminator, which vsnprintf overwrites with the same
    // zero.
    std::vsnprintf(text.data(), text.size() + 1, pattern, args);
    va_end(args);
    return text;
}

// An empty path or "-" means standard input; a file of that name can be given as "./-". A failed
// open does not throw but leaves its message in error_.
input::input(const std::string &path) {
    if (path.empty() || path == "-") {
        fd_ = STDIN_FILENO;
        name_ = "standard input";
        return;
    }
    name_ = path;
    do {
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) error_ = "cannot open " + path + ": " + std::strerror(errno);
    else owned_ = true;
}

input::~input() {
    // Only a descriptor opened by the constructor is closed; standard input stays open for the
    // rest of the process.
    if (owned_) close(fd_);
}

// Returns the bytes got, which may be fewer than asked, 0 at the end of the input, or -1 with
// error_ set. Calls interrupted by a signal are repeated.
long input::read(void *buffer, std::size_t size) {
    for (;;) {
        ssize_t got = ::read(fd_, buffer, size);
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        error_ = "cannot read " + name_ + ": " + std::strerror(errno);
        return -1;
    }
}

// Reads one byte past the limit at most, so that the caller can tell a full input from one too
// long: with a limit of 10, a size of 11 afterwards means there was more than allowed. On a read
// error it returns false, and out holds what came before it.
bool input::read_up_to(std::size_t limit, std::string &out) {
    out.clear();
    char piece[65536];
    while (out.size() <= limit) {
        long got = read(piece, std::min(sizeof piece, limit + 1 - out.size()));
        if (got < 0) return false;
        if (got == 0) break;
        out.append(piece, static_cast<size_t>(got));
    }
    return true;
}

// Gives "code (reason)", or "code (reason: explanation)" for the codes in the table, and the bare
// number when the library has no reason text.
std::string describe(int code) {
    // The library's reason texts stay as it words them; those that do not
    // say what happened to a counter get a plain explanation after them.
    static const struct {
        int code;
        const char *plainly;
    } explained[] = {
        {PRM_ERR_SERIAL_READ_LOCK, "the counter's lock was not granted"},
        {PRM_ERR_BIN_NUMBER_LENGTH, "the counter is not 4 to 36 bytes, a multiple of 4"},
        {PRM_ERR_BIN_NUMBER_REWIND, "the counter file could not be read again from its start"},
        {PRM_ERR_SET_FILE_OPEN, "the counter file could not be opened"},
        {PRM_ERR_SET_FILE_LOCK, "the counter's lock was not granted"},
        {PRM_ERR_SET_FILE_LOCK_CLEAR, "the counter's lock could not be cleared"},
    };
    const char *reason = PRM_IO_GetErrorReason(code, PRM_LANG_ENGLISH);
    std::string out = std::to_string(code);
    if (reason == nullptr || *reason == '\0') return out;
    out += std::string(" (") + reason;
    for (const auto &known : explained)
        if (known.code == code) out += std::string(": ") + known.plainly;
    return out + ")";
}

// The names come from the header itself, so the numbers are never written
// twice.
#define VELMARIO_CODE(name) \
    { name, #name }
const library_code all_codes[] = {
    VELMARIO_CODE(PRM_ERR_GENERIC),
    VELMARIO_CODE(PRM_ERR_INVALID_INPUT),
    VELMARIO_CODE(PRM_ERR_INTERNAL),
    VELMARIO_CODE(PRM_ERR_MALLOC_FAILED),
    VELMARIO_CODE(PRM_ERR_FILE_EOF),
    VELMARIO_CODE(PRM_ERR_FILE_ACCESS_DENIED),
    VELMARIO_CODE(PRM_ERR_FILE_NOT_FOUND),
    VELMARIO_CODE(PRM_ERR_FILE_EXIST),
    VELMARIO_CODE(PRM_ERR_SOCKET_CLOSED),
    VELMARIO_CODE(PRM_ERR_MUTEX_FAILED),
    VELMARIO_CODE(PRM_ERR_HUGE_TOO_LARGE),
    VELMARIO_CODE(PRM_ERR_HUGE_NEGATIVE),
    VELMARIO_CODE(PRM_ERR_SERIAL_BUFFER_EXCEEDED),
    VELMARIO_CODE(PRM_ERR_SERIAL_OPEN),
    VELMARIO_CODE(PRM_ERR_SERIAL_READ_LOCK),
    VELMARIO_CODE(PRM_ERR_SERIAL_READ),
    VELMARIO_CODE(PRM_ERR_BIN_NUMBER_INCREASE),
    VELMARIO_CODE(PRM_ERR_BIN_NUMBER_LENGTH),
    VELMARIO_CODE(PRM_ERR_BIN_NUMBER_REWIND),
    VELMARIO_CODE(PRM_ERR_BIN_NUMBER_WRITE),
    VELMARIO_CODE(PRM_ERR_FILE_LOCK_CLEAR),
    VELMARIO_CODE(PRM_ERR_SET_FILE_OPEN),
    VELMARIO_CODE(PRM_ERR_SET_FILE_LOCK),
    VELMARIO_CODE(PRM_ERR_BIN_NUMBER_SET),
    VELMARIO_CODE(PRM_ERR_SET_FILE_LOCK_CLEAR),
};
#undef VELMARIO_CODE

std::span<const library_code> library_codes() { return all_codes; }

// Returns nullptr for a number that is not in the table, so callers must test before printing.
const char *error_name(int code) {
    for (const library_code &known : all_codes)
        if (known.code == code) return known.name;
    return nullptr;
}

std::optional<std::string> to_hex(std::span<const unsigned char> bytes, bool upper) {
    static const unsigned char none = 0;
    velmar::text hex;
    // An empty span may have a null data pointer; this gives the library a valid address with a
    // count of 0.
    const unsigned char *data = bytes.empty() ? &none : bytes.data();
    int count = static_cast<int>(bytes.size());
    int code = upper ? PRM_BinToHEX(data, count, hex.out()) : PRM_BinToHex(data, count, hex.out());
    if (code != 0 || !hex) return std::nullopt;
    return hex.str();
}

// On success the decoded bytes are in out; on every failure *why is set. The library's buffer is
// handed to PRM_free on each path.
bool from_hex(const std::string &text, velmar::bin &out, std::string *why) {
    unsigned char *bytes = nullptr;
    // Starts at a value no conversion can yield, so a call that reports success without setting a
    // count is noticed below.
    int count = -1;
    int code = PRM_HexToBin(text.c_str(), &bytes, &count);
    if (code != 0) {
        PRM_free(bytes);
        *why = "\"" + text.substr(0, 40) + (text.size() > 40 ? "..." : "") +
               "\" is no hexadecimal text: " + describe(code);
        return false;
    }
    if (bytes == nullptr || count < 0) {  // an odd count of digits converts to nothing
        PRM_free(bytes);
        *why = "a hexadecimal text needs two digits per byte; this one has " +
               counted(static_cast<long long>(text.size()), "character");
        return false;
    }
    int set = out.assign(std::span<const unsigned char>(bytes, static_cast<size_t>(count)));
    // Overwrites the decoded bytes before the block is given back, which has to wait until assign
    // has read them.
    std::memset(bytes, 0, static_cast<size_t>(count));
    PRM_free(bytes);
    if (set != 0) {
        *why = "no memory for " + counted(count, "byte") + ": " + describe(set);
        return false;
    }
    return true;
}

// One byte outside 0x20 to 0x7e turns the whole payload to hexadecimal. An empty payload counts as
// printable and shows as "text: " with nothing after it.
std::string show_payload(std::span<const unsigned char> bytes) {
    bool printable = true;
    for (unsigned char c : bytes) printable = printable && c >= 0x20 && c < 0x7f;
    if (printable) return "text: " + std::string(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    std::optional<std::string> hex = to_hex(bytes);
    return "hex: " + hex.value_or("(no memory to show it)");
}

namespace {
// Falls back to the unconverted input if the character set is unknown or the conversion fails, so
// there is always something to show. A null pointer is treated as empty text.
std::string convert_cp949(const char *cp949, const char *codeset) {
    std::string in = cp949 != nullptr ? cp949 : "";
    iconv_t convert = iconv_open(codeset, "CP949");
    if (convert == reinterpret_cast<iconv_t>(-1)) return in;
    // Room for four bytes per input byte and some spare. Should it still run out, iconv reports an
    // error and the input is returned, never a cut text.
    std::string out(in.size() * 4 + 16, '\0');
    char *from = in.data();
    size_t from_left = in.size();
    char *to = out.data();
    size_t to_left = out.size();
    size_t done = iconv(convert, &from, &from_left, &to, &to_left);
    iconv_close(convert);
    if (done == static_cast<size_t>(-1)) return in;
    // iconv has lowered to_left by what it wrote, so the rest of the buffer is unused filler.
    out.resize(out.size() - to_left);
    return out;
}
}  // namespace

// The character set follows the locale in force at the time of the call. Plain ASCII could not
// hold Korean letters, so UTF-8 is used in its place.
std::string for_terminal(const char *cp949) {
    const char *codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || *codeset == '\0')
        codeset = "UTF-8";
    return convert_cp949(cp949, codeset);
}

std::string to_utf8(const char *cp949) { return convert_cp949(cp949, "UTF-8"); }

// Gives the port in host byte order, or -1 if the socket cannot be asked. After a bind to port 0
// this is the one the system chose. The address is read as IPv4.
int bound_port(int sock) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length) != 0) return -1;
    return ntohs(address.sin_port);
}

namespace {
bool closed_at_start[3] = {false, false, false};
}

// Puts /dev/null on each of descriptors 0 to 2 that is closed, so that a file or socket opened
// later cannot land on one of them and receive the tool's output. With 0 and 2 closed, 0 is opened
// for reading and 2 for writing.
bool open_closed_standard_streams() {
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        closed_at_start[fd] = true;
        // The lowest free number: fd itself, as those below it are open.
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // A different number means the descriptor could not be filled as planned; it is closed
        // again and the caller is told.
        if (opened != fd) {
            if (opened >= 0) close(opened);
            return false;
        }
    }
    return true;
}

// Once /dev/null is in place, writes to it succeed and their text is lost, so this record is how a
// caller can still tell. Numbers outside 0 to 2 give false.
bool standard_stream_was_closed(int fd) { return fd >= 0 && fd < 3 && closed_at_start[fd]; }

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }
bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

// The steady clock is not moved by changes to the system time, so the result cannot go backwards;
// fractions of a millisecond are kept.
double elapsed_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace velmario
