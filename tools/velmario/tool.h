// Shared pieces of the velmario subcommands.
#ifndef VELMARIO_TOOL_H
#define VELMARIO_TOOL_H

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "velmar_io.hpp"

namespace velmario {

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

// Each subcommand family adds its commands to app; a command's callback
// stores its exit status in result.
void add_serial_commands(CLI::App &app, int &result);
void add_record_commands(CLI::App &app, int &result);
void add_text_commands(CLI::App &app, int &result);
void add_demo_command(CLI::App &app, int &result);

// Writes "velmario: message" and then the calling thread's trace records to
// standard error, and returns exit_failed.
int fail(const std::string &message);
// The same with records already fetched from the trace.
int fail(const std::string &message, const std::vector<velmar::trace_record> &records);

// "8170 (Cann't Open Serial File)": a library code with its English reason.
std::string describe(int code);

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

// The TCP port a socket of the library is bound to (-1 if unknown).
int bound_port(int sock);

bool stdout_is_terminal();

// Milliseconds since start, for the timings the tool prints.
double elapsed_ms(std::chrono::steady_clock::time_point start);

// A serial counter file of the given length holding 0.  Refuses an existing
// file unless force; false with a message in *why (and the trace) otherwise.
bool make_counter(const std::string &path, int bytes, bool force, std::string *why);

}  // namespace velmario

#endif
