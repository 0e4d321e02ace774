// Shared pieces of the velmario subcommands.
#ifndef VELMARIO_TOOL_H
#define VELMARIO_TOOL_H

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json_fwd.hpp>

#include "velmar_io.hpp"

namespace velmario {

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

// The most payload bytes a record receiver of the library accepts.
constexpr std::size_t record_payload_limit = 100000;

// Each subcommand family adds its commands to app; a command's callback
// stores its exit status in result.
void add_serial_commands(CLI::App &app, int &result);
void add_record_commands(CLI::App &app, int &result);
void add_text_commands(CLI::App &app, int &result);
void add_demo_command(CLI::App &app, int &result);
void add_explain_command(CLI::App &app, int &result);

// "velmario 2.0.0, libVelmarIO_v20 2.0.0.0" as two lines.
std::string version_text();

// text as a message shows it: control characters as escapes (\n, \t,
// \x1b, and \u009b for a C1 control where the terminal's character set is
// UTF-8), so that a name given on the command line cannot move the
// cursor or clear the terminal of standard error.  fail() and usage() show
// their messages so.
std::string escaped(std::string_view text);

// Writes "velmario: message" and then the calling thread's trace records to
// standard error, and returns exit_failed.
int fail(const std::string &message);
// A command line the tool cannot take, found only once the command runs:
// "velmario: message" and the hint of a usage error; returns exit_usage.
int usage(const std::string &message);
// The same with records already fetched from the trace.
int fail(const std::string &message, const std::vector<velmar::trace_record> &records);

// Standard output.  Every write is checked: after the first failure nothing
// more is written, every call answers false and output_error() says why.
bool out(std::string_view text);
// A whole line: text and its line end.
bool out_line(std::string_view text);
// One JSON object on a line of its own.
bool out_json(const nlohmann::json &object);
// Hands what is buffered to the system now.
bool out_flush();
std::string output_error();
// The errno of that first failure (EPIPE: the reader went away), 0 while
// every write went.
int output_error_number();
// Flushes standard output.  When all that was written arrived, answers
// status; otherwise fails with "cannot write WHAT to standard output: why".
int finish_output(int status, const std::string &what);

// "1 byte", "2 bytes": a count with its unit, plural with an s.
std::string counted(long long count, const char *unit);

// Reads a number as every number of the command line is read: decimal
// digits only ([0-9]+; no sign, space or prefix, and a leading zero is just
// a zero), from low to high.  False with the reason, which names the range,
// in *why.
bool parse_decimal(std::string_view text, long long low, long long high, long long *value, std::string *why);
// The same for an option or argument, given with ->transform(): the value
// goes on as plain decimal, so that CLI11 reads no prefix (0, 0x) into it.
CLI::Validator whole_number(long long low, long long high);
// A value that may also be negative: "-" and then decimal digits.
CLI::Validator signed_number(long long low, long long high);

// The first record of a system call in records ("open", "recv": the
// system's text for its errno), or "" when there is none.
std::string system_cause(const std::vector<velmar::trace_record> &records);
// What goes before a library code (describe()) when the system named a
// cause: "No such file or directory; library code ", or "" without one.
std::string with_cause(const std::string &why);

// The bytes of a counter file read as the library reads them on this
// machine: 32-bit words in the machine's byte order, the most significant
// word first; the number in unsigned decimal.
std::string counter_decimal(std::span<const unsigned char> bytes);

// A hexadecimal digit of either case (whatever the locale).
inline bool is_hex_digit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// A character for a message: 'x' when printable, else "byte 0x00".
std::string shown_byte(unsigned char c);

// printf into a string.
std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));

// A file named on the command line, or standard input for "-" (and for ""),
// read in pieces.
class input {
public:
    explicit input(const std::string &path);
    ~input();
    input(const input &) = delete;
    input &operator=(const input &) = delete;

    // False when the file could not be opened; error() says why.
    bool is_open() const { return fd_ >= 0; }
    // Reads up to size bytes: the count, 0 at the end, -1 on a failure
    // (error() says why).
    long read(void *buffer, std::size_t size);
    // Reads up to limit + 1 bytes into out, so that a caller can tell that
    // the input holds more than limit; false on a failure.
    bool read_up_to(std::size_t limit, std::string &out);
    // "standard input" or the file's name.
    const std::string &name() const { return name_; }
    const std::string &error() const { return error_; }

private:
    int fd_ = -1;
    bool owned_ = false;
    std::string name_, error_;
};

// "8170 (Cann't Open Serial File)": a library code with its English reason.
std::string describe(int code);

// A code of the library with its name in the header.
struct library_code {
    int code;
    const char *name;  // "PRM_ERR_SOCKET_CLOSED"
};
// Every code of the library, in numeric order.
std::span<const library_code> library_codes();
// The header name of a library code, or nullptr.
const char *error_name(int code);

// Hexadecimal text of bytes through the library (lower or upper case);
// nullopt when the text could not be made (the trace says why).
std::optional<std::string> to_hex(std::span<const unsigned char> bytes, bool upper = false);
// Bytes of a hexadecimal text through the library; false when the text is
// no hexadecimal text, with why in *why and the library's records in the trace.
bool from_hex(const std::string &text, velmar::bin &out, std::string *why);

// A payload as the tool shows it: "text: ..." when every byte is printable
// ASCII, else "hex: ...".
std::string show_payload(std::span<const unsigned char> bytes);

// A Korean text of the library (CP949 bytes) in the terminal's character set
// (UTF-8 when the locale names plain ASCII); the bytes as they are when they
// cannot be converted.
std::string for_terminal(const char *cp949);
// The same text in UTF-8, for JSON.
std::string to_utf8(const char *cp949);

// The TCP port a socket of the library is bound to (-1 if unknown).
int bound_port(int sock);

// Opens each of standard input, output and error that is closed at the
// start on /dev/null, so that no descriptor the tool opens takes its
// number; false when that failed.
bool open_closed_standard_streams();
// Whether fd (0, 1 or 2) was closed when the tool started.
bool standard_stream_was_closed(int fd);

bool stdout_is_terminal();
bool stderr_is_terminal();

// Milliseconds since start, for the timings the tool prints.
double elapsed_ms(std::chrono::steady_clock::time_point start);

// A serial counter file of the given length holding 0.  Without force the
// file is created only if no file of that name exists at that moment
// (O_EXCL), so a counter made meanwhile by another process is never
// emptied; with force an existing file is emptied and rewritten.  False
// with a message in *why otherwise.
bool make_counter(const std::string &path, int bytes, bool force, std::string *why);

}  // namespace velmario

#endif
