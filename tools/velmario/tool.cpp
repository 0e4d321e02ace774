#include "tool.h"

#include <iconv.h>
#include <langinfo.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace velmario {

int fail(const std::string &message, const std::vector<velmar::trace_record> &records) {
    std::fflush(stdout);
    std::fprintf(stderr, "velmario: %s\n", message.c_str());
    for (const velmar::trace_record &record : records) std::fprintf(stderr, "%s\n", record.text.c_str());
    return exit_failed;
}

int fail(const std::string &message) {
    std::fflush(stdout);
    std::fprintf(stderr, "velmario: %s\n", message.c_str());
    std::fflush(stderr);
    PRM_Trace_WriteError(STDERR_FILENO);
    return exit_failed;
}

std::string describe(int code) {
    const char *reason = PRM_IO_GetErrorReason(code, PRM_LANG_ENGLISH);
    std::string out = std::to_string(code);
    if (reason != nullptr && *reason != '\0') out += std::string(" (") + reason + ")";
    return out;
}

std::optional<std::string> to_hex(std::span<const unsigned char> bytes, bool upper) {
    static const unsigned char none = 0;
    velmar::text hex;
    const unsigned char *data = bytes.empty() ? &none : bytes.data();
    int count = static_cast<int>(bytes.size());
    int code = upper ? PRM_BinToHEX(data, count, hex.out()) : PRM_BinToHex(data, count, hex.out());
    if (code != 0 || !hex) return std::nullopt;
    return hex.str();
}

bool from_hex(const std::string &text, velmar::bin &out, std::string *why) {
    unsigned char *bytes = nullptr;
    int count = -1;
    int code = PRM_HexToBin(text.c_str(), &bytes, &count);
    if (code != 0) {
        PRM_free(bytes);
        *why = "\"" + text.substr(0, 40) + (text.size() > 40 ? "..." : "") + "\" is no hexadecimal text: " +
               describe(code);
        return false;
    }
    if (bytes == nullptr || count < 0) {  // an odd count of digits converts to nothing
        PRM_free(bytes);
        *why = "a hexadecimal text needs two digits per byte; this one has " + std::to_string(text.size()) +
               " characters";
        return false;
    }
    int set = out.assign(std::span<const unsigned char>(bytes, static_cast<size_t>(count)));
    std::memset(bytes, 0, static_cast<size_t>(count));
    PRM_free(bytes);
    if (set != 0) {
        *why = "no memory for " + std::to_string(count) + " bytes: " + describe(set);
        return false;
    }
    return true;
}

std::string show_payload(std::span<const unsigned char> bytes) {
    bool printable = true;
    for (unsigned char c : bytes) printable = printable && c >= 0x20 && c < 0x7f;
    if (printable) return "text: " + std::string(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    std::optional<std::string> hex = to_hex(bytes);
    return "hex: " + hex.value_or("(no memory to show it)");
}

std::string for_terminal(const char *cp949) {
    std::string in = cp949 != nullptr ? cp949 : "";
    const char *codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || *codeset == '\0') codeset = "UTF-8";
    iconv_t convert = iconv_open(codeset, "CP949");
    if (convert == reinterpret_cast<iconv_t>(-1)) return in;
    std::string out(in.size() * 4 + 16, '\0');
    char *from = in.data();
    size_t from_left = in.size();
    char *to = out.data();
    size_t to_left = out.size();
    size_t done = iconv(convert, &from, &from_left, &to, &to_left);
    iconv_close(convert);
    if (done == static_cast<size_t>(-1)) return in;
    out.resize(out.size() - to_left);
    return out;
}

int bound_port(int sock) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length) != 0) return -1;
    return ntohs(address.sin_port);
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

double elapsed_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace velmario
