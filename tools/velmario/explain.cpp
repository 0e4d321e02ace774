// velmario explain: the library's trace records in plain words.
//
// A failing call leaves its records innermost first: the system call's
// ("open:2:No such file or directory"), then each library function's on the
// way out ("PRM_File_Open:-1:error", "PRM_File_ReadBin:8032:file not
// found").  Each record is explained as it is read, so a log that grows is
// explained as it grows; a library function's record is read together with
// the system call record that came before it from the same thread, which
// is what says why the function failed.
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tool.h"

namespace velmario {
namespace {

// The longest line taken as a record candidate; the library's records are
// far shorter, and a longer line is told as no record without keeping it.
constexpr std::size_t longest_line = 4096;

// What one record says.
struct explanation {
    // Empty in a fresh explanation, which explain_line takes as the sign of a call it does not
    // know and replaces with "unknown call".
    std::string kind;     // "system call", "socket call", "platform call", "library function"
    std::string name;     // ENOENT, WSAECONNREFUSED, PRM_ERR_FILE_NOT_FOUND; "" when none
    std::string meaning;  // the code in a few words
    std::string what;     // the whole failure in one sentence
    std::string cause;    // the likely cause, "" when the record alone cannot tell
    std::string fix;      // what to do about it, "" when nothing general helps
};

// The records of one failure seen so far: a system call record and the
// library functions that passed it on, all from one thread.
struct failure {
    // False until a first record has come, and again after a line that breaks the chain; pid, tid
    // and source mean nothing while it is false.
    bool open = false;
    long pid = 0, tid = 0;
    std::string source;  // the records' file: the family that wrote them
    // Innermost first, the system call's own name included. A library function found here already
    // cannot belong to the same failure a second time.
    std::vector<std::string> functions;
    bool has_system = false;
    // Meaningful while has_system is true; a chain begun by a library function leaves it empty.
    velmar::trace_record system;  // the system, socket or platform call's record
    // Worked out once by explain_system and kept, because the record itself holds a number and a
    // text; system_was compares this name.
    std::string system_name;      // its errno or Winsock name
};

// The length of the UTF-8 sequence of a printable character at the start
// of text, or 0 (a control character, C1 ones too, or no UTF-8).
std::size_t printable_length(std::string_view text) {
    // The cast matters where char is signed: byte 0xC3 would otherwise compare as a negative
    // number. text must hold at least one byte, as byte(0) is read at once.
    auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char c = byte(0);
    if (c < 0x80) return c >= 0x20 && c != 0x7f ? 1 : 0;
    // The first byte gives the length. 0x80 to 0xBF continue a sequence, 0xC0 and 0xC1 could begin
    // nothing but overlong forms, and 0xF5 up would lie past U+10FFFF, so all of these give 0. C3
    // A9 gives 2.
    std::size_t length = c >= 0xc2 && c <= 0xdf   ? 2
                         : c >= 0xe0 && c <= 0xef ? 3
                         : c >= 0xf0 && c <= 0xf4 ? 4
                                                  : 0;
    if (length == 0 || text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((byte(i) & 0xc0) != 0x80) return 0;
    if (c == 0xc2 && byte(1) < 0xa0) return 0;                                     // U+0080 to U+009F
    // After these two first bytes the second has a narrower range: E0 80 AF would be a three-byte
    // spelling of the slash (0x2F), and F0 with a second byte below 0x90 would spell what fits in
    // three bytes.
    if ((c == 0xe0 && byte(1) < 0xa0) || (c == 0xf0 && byte(1) < 0x90)) return 0;  // overlong
    // ED A0 80 would be U+D800, the first surrogate, and F4 90 80 80 would be U+110000, one past
    // the last code point.
    if ((c == 0xed && byte(1) >= 0xa0) || (c == 0xf4 && byte(1) >= 0x90))
        return 0;  // surrogates, past U+10FFFF
    return length;
}

// A text for a line of output: every byte that is no printable character
// as \xHH, so that nothing of a record reaches the terminal as a control;
// a long text cut.
std::string shown(std::string_view text) {
    // The limit counts bytes of the input before escaping, so 200 control bytes give 800
    // characters of output. A sequence that the cut at byte 200 splits is no longer complete, and
    // its bytes come out as \xHH.
    constexpr std::size_t limit = 200;
    std::string out;
    std::string_view rest = text.substr(0, limit);
    while (!rest.empty()) {
        std::size_t length = printable_length(rest);
        if (length == 0) {
            // One byte is escaped and passed over, then the next is judged afresh: an ESC before
            // [31m gives \x1b[31m, and the readable rest stays readable.
            out += format("\\x%02x", static_cast<unsigned char>(rest[0]));
            length = 1;
        } else {
            out += rest.substr(0, length);
        }
        rest.remove_prefix(length);
    }
    if (text.size() > limit) out += "... (" + counted(static_cast<long long>(text.size()), "byte") + ")";
    return out;
}

// Letters are tested by ASCII ranges and not by isalnum, so the locale has no say. The sentences
// built later contain r.function without shown(); that holds because read_record lets through no
// name that fails here.
bool is_identifier(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

// A record as PRM_Trace_PutError makes them, or why the line is none.
std::optional<velmar::trace_record> read_record(std::string_view line, std::string *why) {
    // The checks run in order and the first that fails sets *why, so why must not be null. The
    // record is returned from the last branch, when all of them have passed.
    std::optional<velmar::trace_record> record = velmar::parse_trace_record(line);
    if (!record)
        *why = "no trace record (one is pid:tid:function:code:reason:file:line, the numbers in decimal)";
    else if (record->pid < 0 || record->tid < 0 || record->line < 0)
        *why = "no trace record: a process id, thread id or line number is negative";
    else if (!is_identifier(record->function))
        *why = "no trace record: \"" + shown(record->function) + "\" is no function name";
    else return record;
    return std::nullopt;
}

// ---- The calls whose records come first ------------------------------------

// The runtime calls: their records carry errno and the system's text.
bool is_runtime_call(const std::string &f) {
    // The three lists of calls decide how explain_system reads a record's number: here as errno,
    // for the socket calls as Winsock, for the rest as a plain system number. A name added to a
    // list also wants an entry in call_words.
    for (const char *call : {"open", "access", "stat", "read", "write", "chsize", "_fstat", "_locking"})
        if (f == call) return true;
    return false;
}
// The socket calls (and waits): their records carry a Winsock number.
bool is_socket_call(const std::string &f) {
    // timeOut and timeout differ in case alone and are two things: the wait for a connection and
    // the wait for data. socket_cause tells them apart as well, so the comparison must stay exact.
    for (const char *call : {"socket", "gethostbyname", "connect", "timeOut", "timeout", "bind", "listen",
                             "accept", "send", "recv", "WSAStartup", "WSACleanup"})
        if (f == call) return true;
    return false;
}
// The mutex's platform calls: their records carry the system's error number.
bool is_platform_call(const std::string &f) {
    for (const char *call : {"CreateMutex", "CloseHandle", "WaitForSingleObject", "ReleaseMutex"})
        if (f == call) return true;
    return false;
}

// What a call does, for "the system call X (...) failed".
std::string call_words(const std::string &f) {
    static const struct {
        const char *call, *words;
    } known[] = {
        {"open", "opening a file"},
        {"access", "checking a path"},
        {"stat", "reading a file's size"},
        {"read", "reading"},
        {"write", "writing"},
        {"chsize", "setting a file's size"},
        {"_fstat", "checking a descriptor"},
        {"_locking", "the file's lock"},
        {"socket", "making a socket"},
        {"gethostbyname", "looking up a host name"},
        {"connect", "connecting"},
        {"timeOut", "the wait for a connection"},
        {"timeout", "the wait for data"},
        {"bind", "binding a port"},
        {"listen", "listening"},
        {"accept", "accepting a connection"},
        {"send", "sending"},
        {"recv", "receiving"},
        {"WSAStartup", "starting the socket layer"},
        {"WSACleanup", "stopping the socket layer"},
        {"CreateMutex", "making a mutex"},
        {"CloseHandle", "releasing a mutex"},
        {"WaitForSingleObject", "waiting for a mutex"},
        {"ReleaseMutex", "unlocking a mutex"},
    };
    for (const auto &k : known)
        if (f == k.call) return k.words;
    // An unlisted call gives an empty string, and explain_system then names the call without a
    // description in brackets.
    return {};
}

// errno numbers from 35 up differ between Linux and the Windows C runtime;
// those the Windows runtime sets that a record from there may carry.
struct errno_entry {
    int number;
    const char *name, *text;
};
// A number alone is ambiguous: 38 is ENOSYS on Linux but ENAMETOOLONG here. The texts are compared
// whole with the record's reason, so a change of one letter in them would lose the match.
constexpr errno_entry windows_errnos[] = {
    {36, "EDEADLOCK", "Resource deadlock avoided"}, {38, "ENAMETOOLONG", "Filename too long"},
    {39, "ENOLCK", "No locks available"},           {40, "ENOSYS", "Function not implemented"},
    {41, "ENOTEMPTY", "Directory not empty"},       {42, "EILSEQ", "Illegal byte sequence"},
};

// The name of the errno a runtime record carries.  Up to 34 the numbers
// mean the same on Linux and Windows; above, the record's text tells the
// system it came from.  windows is set for a Windows number.
std::string errno_name(const velmar::trace_record &r, bool *windows) {
    *windows = false;
    // Zero and negative codes are no errno and get no name; errno_cause relies on that to
    // recognise a read that met the end of a file.
    if (r.code <= 0) return {};
    const char *here = strerrorname_np(r.code);
    // Example: 38 with the text "Function not implemented" equals strerror here and gives ENOSYS,
    // while 38 with "Filename too long" fails this test and goes on to the Windows table. 2 is not
    // above 34 and gives ENOENT whatever its text.
    if (here != nullptr && (r.code <= 34 || r.reason == std::strerror(r.code))) return here;
    for (const errno_entry &w : windows_errnos)
        if (w.number == r.code && r.reason == w.text) {
            *windows = true;
            return w.name;
        }
    // Without a text nothing speaks for Windows, so the local name is taken. A text that matches
    // neither system gives no name.
    return here != nullptr && r.reason.empty() ? here : "";
}

// The cause and fix of an errno, whichever call it came from.
void errno_cause(const std::string &call, const std::string &name, bool windows, explanation &e) {
    // Lock errors have causes of their own and leave before the general table, where EACCES, for
    // one, would be told as a matter of file permissions.
    if (call == "_locking") {
        if (name == "EDEADLK" || name == "EDEADLOCK") {
            e.cause =
                "the lock was not granted within about 10 seconds: another holder kept the file locked all "
                "that "
                "time (another process, or another descriptor of this one)";
            e.fix =
                "find the holder (fuser FILE, lsof FILE) and let it finish; a holder that is stopped (a "
                "debugger, kill -STOP) keeps the lock";
        } else if (name == "EAGAIN" || name == "EWOULDBLOCK") {
            e.cause =
                "the lock was refused: another descriptor holds it (a lock that does not wait fails at once; "
                "one that waits gets this when the file kept being replaced under it)";
        } else if (name == "ENOLCK") {
            e.cause =
                "there was nothing to clear: the descriptor holds no lock over the file's present size, so "
                "the "
                "file's size changed after it was locked (or it was never locked)";
        } else if (name == "EACCES" && windows) {
            e.cause =
                "on Windows: the lock was refused because another descriptor holds it, or there was nothing "
                "to "
                "clear over the file's present size";
        } else if (name == "EACCES") {
            e.cause =
                "the lock was refused (EACCES: another descriptor holds it, or nothing to clear, as the "
                "Windows runtime says both)";
        } else if (name == "EBADF") {
            e.cause = "the descriptor is not open";
        }
        return;
    }
    if (call == "read" && name.empty()) {
        e.cause = "no system error: errno was 0, which a read leaves at the end of a file";
        return;
    }
    // An empty fix means that there is no general advice, and the plain output leaves its line
    // out. Each name stands here once, so at most one entry matches; a name not listed leaves
    // cause and fix empty.
    static const struct {
        const char *name, *cause, *fix;
    } known[] = {
        {"ENOENT", "the path, or a directory on it, does not exist",
         "check the path (a relative one counts from the working directory); a counter file must exist "
         "before a "
         "draw: velmario serial init FILE makes one"},
        {"EACCES", "the permissions of the file, or of a directory on its path, do not allow it",
         "check them with ls -l, or run as the user the file belongs to"},
        {"EPERM", "the system does not allow the operation to this process", ""},
        {"EEXIST", "a file of that name exists", "remove it, or choose another name"},
        {"EISDIR", "the path names a directory", "give the path of a file"},
        {"ENOTDIR", "a part of the path is no directory", "check the path"},
        {"ENAMETOOLONG", "the path is too long", ""},
        {"ELOOP", "the path goes through too many symbolic links", ""},
        {"EBADF", "the descriptor is not open: it was closed already, or never opened", ""},
        {"EMFILE", "the process has as many descriptors open as it may (ulimit -n)",
         "close descriptors no longer needed, or raise the limit"},
        {"ENFILE", "the system has as many files open as it may", ""},
        {"ENOSPC", "the file system is full", "free some space on it"},
        {"EDQUOT", "the user's disk quota is used up", ""},
        {"EROFS", "the file system is mounted read-only", ""},
        {"EFBIG", "the file would grow beyond what the file system allows", ""},
        {"EOVERFLOW", "the file is too large: 2 GiB or more", ""},
        {"EINVAL", "the system refused an argument: open flags it cannot honour, or a negative count", ""},
        {"EPIPE", "the reader went away: the pipe or socket has no reader any more", ""},
        {"EIO", "the device reported an input or output error", ""},
        {"ETXTBSY", "the file is a program being run", ""},
    };
    for (const auto &k : known)
        if (name == k.name) {
            e.cause = k.cause;
            e.fix = k.fix;
        }
}

// The Winsock numbers, with the plain meaning; the socket calls' records
// carry them on every system (on Linux converted from errno).
struct socket_entry {
    int number;
    const char *name, *meaning;
};
// Each meaning is put after a colon by explain_system, so it is a clause without a capital or a
// full stop.
constexpr socket_entry socket_errors[] = {
    {10004, "WSAEINTR", "the call was interrupted"},
    {10009, "WSAEBADF", "not a valid handle"},
    {10013, "WSAEACCES", "permission denied"},
    {10014, "WSAEFAULT", "a bad address was passed"},
    {10022, "WSAEINVAL", "an argument was refused"},
    {10024, "WSAEMFILE", "too many open descriptors or sockets"},
    {10035, "WSAEWOULDBLOCK", "nothing can be done now without waiting, on a socket that does not wait"},
    {10036, "WSAEINPROGRESS", "an operation is in progress"},
    {10038, "WSAENOTSOCK", "the handle is no socket"},
    {10040, "WSAEMSGSIZE", "the message is too long"},
    {10048, "WSAEADDRINUSE", "the address and port are in use"},
    {10049, "WSAEADDRNOTAVAIL", "the address is not available"},
    {10050, "WSAENETDOWN", "the network is down"},
    {10051, "WSAENETUNREACH", "the network cannot be reached"},
    {10052, "WSAENETRESET", "the network dropped the connection"},
    {10053, "WSAECONNABORTED", "the connection was aborted on this side"},
    {10054, "WSAECONNRESET", "the peer reset the connection"},
    {10055, "WSAENOBUFS", "no buffer space is available"},
    {10056, "WSAEISCONN", "the socket is connected already"},
    {10057, "WSAENOTCONN", "the socket is not connected"},
    {10058, "WSAESHUTDOWN", "the socket was shut down for that direction"},
    {10060, "WSAETIMEDOUT", "the time ran out"},
    {10061, "WSAECONNREFUSED", "the connection was refused"},
    {10064, "WSAEHOSTDOWN", "the host is down"},
    {10065, "WSAEHOSTUNREACH", "the host cannot be reached"},
    {10091, "WSASYSNOTREADY", "the network subsystem is not ready"},
    {10092, "WSAVERNOTSUPPORTED", "this Winsock version is not supported"},
    {10093, "WSANOTINITIALISED", "the socket layer is not started"},
    {11001, "WSAHOST_NOT_FOUND", "no such host is known"},
    {11002, "WSATRY_AGAIN", "the name server did not answer; a later try may succeed"},
    {11003, "WSANO_RECOVERY", "the name server failed"},
    {11004, "WSANO_DATA", "the name has no IPv4 address"},
};

// Null for a number outside the table, which is how explain_system notices a plain errno in a
// socket call's record.
const socket_entry *socket_error(int number) {
    for (const socket_entry &s : socket_errors)
        if (s.number == number) return &s;
    return nullptr;
}

void socket_cause(const std::string &call, int number, explanation &e) {
    // The switch goes by the number, since the name comes from the record's text, which may be
    // empty. A number without a case leaves cause and fix empty.
    switch (number) {
    case 10061:
        e.cause =
            "nothing listens on that port at that address: no server runs there, it listens on another port "
            "or address, or a firewall refused the connection";
        e.fix = "start the server, or check the host and port given";
        break;
    case 10060:
        // The same 10060 has two readings: after the wait for data the connection stands and the
        // peer is silent, while otherwise the host itself did not answer.
        if (call == "timeout") {
            e.cause =
                "the peer sent nothing within the time-out: it is slow, waits for something itself, or is "
                "stuck";
            e.fix = "give a longer time-out if the peer is only slow";
        } else {
            e.cause =
                "no answer came within the time-out: the host is unreachable, slow, or a firewall drops the "
                "connection silently";
            e.fix = "check the host and port, or give a longer time-out";
        }
        break;
    case 10022:
        // Other calls can have an argument refused for reasons that the record does not show, so
        // they get no cause.
        if (call == "timeOut") e.cause = "the time-out given is negative";
        break;
    case 10048:
        e.cause =
            "another socket listens on that port already (another server, or a second start of this one)";
        e.fix = "stop the other server, or choose another port (port 0 lets the system pick a free one)";
        break;
    case 10049:
        e.cause =
            call == "bind" ? "the address is none of this machine's" : "no local port or address was free";
        break;
    case 10054:
        e.cause =
            "the peer's end was closed with a reset: the peer program ended or was killed, closed with "
            "unread data, or closed a socket of PRM_Socket_ClientEx (which resets when closed)";
        e.fix =
            "end the connection in order on the peer's side (shut down sending, read until the close, then "
            "close)";
        break;
    case 10035:
        e.cause =
            "the socket does not wait (a socket of PRM_Socket_ClientEx) and was used with a call that does "
            "not "
            "wait either";
        e.fix = "use the Ex forms with a time-out, or make the socket blocking again";
        break;
    case 10024:
        e.cause = "the process has as many descriptors open as it may (ulimit -n)";
        e.fix = "close sockets no longer needed, or raise the limit";
        break;
    case 10093:
        e.cause = call == "WSACleanup"
                      ? "PRM_Socket_Finalize was called with no start left to match: more finalizes than "
                        "initializes"
                      : "the socket layer was not started, or another module's finalize stopped it";
        e.fix = "balance each PRM_Socket_Initialize with exactly one PRM_Socket_Finalize";
        break;
    // Permission refused to another call than bind leaves the cause empty, as the record does not
    // say what was refused.
    case 10013: e.cause = call == "bind" ? "ports below 1024 need privileges" : ""; break;
    case 10051:
    case 10065:
        e.cause = "no route leads to the host: the address is wrong, or the network is not connected";
        break;
    case 11001:
    case 11004:
        e.cause = "the host name does not resolve to an IPv4 address";
        e.fix = "check the name (or give a dotted address); getent hosts NAME shows what the system resolves";
        break;
    case 11002:
        e.cause = "the name server did not answer in time";
        e.fix = "try again; check the resolver's configuration";
        break;
    default: break;
    }
}

// A system call's record begins a failure.
explanation start_chain(const velmar::trace_record &r, const explanation &e, failure &chain) {
    // Drops whatever failure was under way: a system call's record comes first in a failure, so
    // nothing before it can belong to this one. e.name must be filled in before the call, since it
    // becomes the system_name that system_was compares later; e itself is handed back unchanged.
    chain = failure{};
    chain.open = true;
    chain.pid = r.pid;
    chain.tid = r.tid;
    chain.source = r.file;
    chain.functions = {r.function};
    chain.has_system = true;
    chain.system = r;
    chain.system_name = e.name;
    return e;
}

explanation explain_system(const velmar::trace_record &r, failure &chain) {
    explanation e;
    std::string words = call_words(r.function);
    std::string call = words.empty() ? r.function : r.function + " (" + words + ")";
    if (is_runtime_call(r.function)) {
        e.kind = "system call";
        bool windows = false;
        // Must come before errno_cause, which works from this name and from the windows flag set
        // here.
        e.name = errno_name(r, &windows);
        e.meaning = r.code == 0 ? "no error" : r.reason;
        e.what = "the system call " + call + " failed with errno " + std::to_string(r.code);
        if (!e.name.empty()) e.what += ", " + e.name + (windows ? " of the Windows C runtime" : "");
        if (!r.reason.empty()) e.what += " (" + shown(r.reason) + ")";
        errno_cause(r.function, e.name, windows, e);
    } else if (is_socket_call(r.function)) {
        e.kind = "socket call";
        const socket_entry *known = socket_error(r.code);
        // A number below 10000 is looked up as errno; the Winsock numbers of the table start at
        // 10004.
        const char *system_name = r.code > 0 && r.code < 10000 ? strerrorname_np(r.code) : nullptr;
        // Three things must hold: no table entry, no text in the record, and a number that glibc
        // can name. Example: code 32 with an empty reason gives EPIPE, and its cause comes from
        // errno_cause, because socket_cause knows Winsock numbers alone.
        if (known == nullptr && r.reason.empty() && system_name != nullptr) {
            // An errno with no Winsock number of the same meaning comes as it is.
            e.name = system_name;
            e.meaning = std::strerror(r.code);
            e.what = "the socket call " + call + " failed with errno " + std::to_string(r.code) + ", " +
                     e.name + " (" + e.meaning + "), which has no Winsock number";
            bool windows = false;
            errno_cause(r.function, e.name, windows, e);
            return start_chain(r, e, chain);
        }
        // The record's own text comes first, as it is the name itself, such as WSANOTINITIALISED;
        // the table serves when that text is empty. Since the name may be free text from the log,
        // it goes through shown() below.
        e.name = !r.reason.empty() ? r.reason : known != nullptr ? known->name : "";
        e.meaning = known != nullptr ? known->meaning : "";
        e.what = "the socket call " + call + " failed with Winsock error " + std::to_string(r.code);
        if (!e.name.empty()) {
            e.what += ", " + shown(e.name);
            // The same condition's POSIX name: WSAECONNREFUSED is ECONNREFUSED.
            if (e.name.rfind("WSAE", 0) == 0) e.what += " (" + e.name.substr(3) + " on POSIX systems)";
        }
        if (!e.meaning.empty()) e.what += ": " + e.meaning;
        socket_cause(r.function, r.code, e);
    } else {
        e.kind = "platform call";
        e.meaning = r.reason.empty() ? "" : r.reason;
        e.what =
            "the platform call " + call + " failed with the system's error number " + std::to_string(r.code);
        // The cause follows from the call, whatever its number. CreateMutex and
        // WaitForSingleObject get none.
        if (r.function == "ReleaseMutex") e.cause = "the calling thread does not hold the mutex";
        else if (r.function == "CloseHandle") e.cause = "another thread holds the mutex or waits for it";
    }
    return start_chain(r, e, chain);
}

// The library codes in plain words, as the header defines them.
std::string code_meaning(int code) {
    // The empty default makes explain_library leave the clause out of its sentence. The text for
    // PRM_ERR_GENERIC is used when no system call record stands before it; otherwise
    // explain_library has a closer one.
    switch (code) {
    case PRM_ERR_GENERIC: return "a system call failed, or a value was refused";
    case PRM_ERR_INTERNAL:
        return "a hexadecimal text held a character that is no digit, or an odd number of digits";
    case PRM_ERR_MALLOC_FAILED: return "memory is exhausted, or a size cannot be allocated";
    case PRM_ERR_FILE_EOF: return "a read found the end of the file: nothing was read";
    case PRM_ERR_FILE_ACCESS_DENIED: return "the system refused access to a path";
    case PRM_ERR_FILE_NOT_FOUND: return "the path does not exist";
    case PRM_ERR_FILE_EXIST: return "a file to be created exists";
    case PRM_ERR_SOCKET_CLOSED: return "the peer ended the connection before all bytes came";
    case PRM_ERR_MUTEX_FAILED: return "the platform refused a mutex operation";
    case PRM_ERR_HUGE_TOO_LARGE: return "a huge number is too long for the conversion";
    case PRM_ERR_HUGE_NEGATIVE: return "a huge number is negative where none is allowed";
    default: return {};
    }
}

bool system_was(const failure &chain, const char *call, std::initializer_list<const char *> names) {
    // The call must match as well as the name, since one errno means different things by call:
    // EACCES from _locking tells of a lock, from open of permissions. Without a system record in
    // the chain the answer is false.
    if (!chain.has_system || chain.system.function != call) return false;
    for (const char *name : names)
        if (chain.system_name == name) return true;
    return false;
}

explanation explain_library(const velmar::trace_record &r, failure &chain) {
    // A record continues the failure of the records before it when it comes
    // from the same thread and the same family (one family writes all the
    // records of a failure) and its function is not in it already (a second
    // record of one function is a second failure).
    bool continues = chain.open && chain.pid == r.pid && chain.tid == r.tid && chain.source == r.file;
    // Example: open, PRM_File_Open and PRM_File_ReadBin from one thread make one chain. A further
    // PRM_File_Open is in the list already, so it starts a new chain and is not tied to the old
    // open record, which was not its cause.
    for (const std::string &f : chain.functions) continues = continues && f != r.function;
    if (!continues) {
        // The new chain has no system record, so the system_was tests below fail and the function
        // name and code decide alone.
        chain = failure{};
        chain.open = true;
        chain.pid = r.pid;
        chain.tid = r.tid;
        chain.source = r.file;
    }
    // Worked out after a possible reset and before this record's own function is added, so it
    // speaks of the earlier records of this same failure. The branch on the record's length field
    // needs it.
    bool had_receive = false;
    for (const std::string &f : chain.functions)
        had_receive = had_receive || f == "PRM_Socket_RecvAll" || f == "PRM_Socket_RecvAllEx";
    chain.functions.push_back(r.function);

    explanation e;
    e.kind = "library function";
    const char *name = error_name(r.code);
    e.name = name != nullptr ? name : "";
    // The library's own text for the code is preferred to the one in the record. A code without
    // such a text falls back to the record's, escaped by shown() because it comes from the log.
    const char *reason = PRM_IO_GetErrorReason(r.code, PRM_LANG_ENGLISH);
    // With a system record at hand a generic code is known to come from a failed call, so the
    // broader "or a value was refused" of code_meaning would say less than is known.
    e.meaning =
        r.code == PRM_ERR_GENERIC && chain.has_system ? "a call it made failed" : code_meaning(r.code);
    e.what = r.function + " failed with " + std::to_string(r.code);
    if (reason != nullptr && *reason != '\0') e.what += std::string(" (") + reason + ")";
    else if (!r.reason.empty()) e.what += " (" + shown(r.reason) + ")";
    if (!e.meaning.empty()) e.what += ": " + e.meaning;
    if (chain.has_system) e.what += "; the cause is the record of " + chain.system.function + " before it";

    const std::string &f = r.function;
    // Finds the functions that set a lock by their names, such as PRM_File_SetWriteLockNB.
    // PRM_File_ClearLock does not begin this way and is tested by its full name below. A trailing
    // NB marks the form that does not wait.
    bool lock_call = f.rfind("PRM_File_Set", 0) == 0 && f.find("Lock") != std::string::npos;
    bool waiting_lock = lock_call && f.size() > 2 && f.compare(f.size() - 2, 2, "NB") != 0;
    // The first match wins from here on, so the order counts: the lock branches, which know both
    // the function and its system call, stand before those that go by the code, and the broadest
    // one, for PRM_File_Open, stands last.
    if (waiting_lock && (system_was(chain, "_locking", {"EDEADLK", "EDEADLOCK"}))) {
        e.cause =
            "the lock was not granted within about 10 seconds: another process, or another descriptor of "
            "this one, held the file locked all that time; under a counter draw (velmario serial next, "
            "PRM_GetNewBinNum) this is 8180, under a store (PRM_SetBinNumber) 8250: another process holds "
            "the counter";
        e.fix = "find the holder (fuser FILE, lsof FILE) and let it finish, then draw again";
    } else if (waiting_lock && system_was(chain, "_locking", {"EAGAIN", "EWOULDBLOCK", "EACCES"})) {
        // A lock that waits would have waited for a mere holder, so these names need another cause
        // than in the next branch. That one tests the same three names and must stay after this
        // one.
        e.cause =
            "the file kept being replaced under the locks for about 10 seconds (a counter moved into place "
            "over and over); under a counter draw this is 8180, under a store 8250";
        e.fix = "replace a counter only as the library's manual says: under its lock, keeping the count";
    } else if (lock_call && system_was(chain, "_locking", {"EAGAIN", "EWOULDBLOCK", "EACCES"})) {
        // Waiting locks with these names were taken by the branch above, so the function here is
        // one that does not wait.
        e.cause = "another descriptor holds the file's lock (a lock that does not wait fails at once)";
        e.fix = "wait and try again, or use the lock that waits";
    } else if (f == "PRM_File_ClearLock" && system_was(chain, "_locking", {"ENOLCK", "EACCES"})) {
        // EACCES is read here as a missing lock and not as missing permission, because the call
        // was asked to clear one.
        e.cause =
            "the descriptor holds no lock over the file's present size: the file's size changed after it "
            "was locked; under a counter draw (8230) or store (8270) the counter file is shorter than the "
            "length asked for: its missing bytes counted as zeros, the number was handed out and the file "
            "grew to the length";
        e.fix =
            "make counters with velmario serial init (or the whole length of zeros), give the counter's own "
            "length (--bytes), and never truncate a counter in use";
    } else if ((lock_call || f == "PRM_File_ClearLock") && system_was(chain, "_fstat", {"EBADF"})) {
        e.cause = "the descriptor is not open: it was closed already, or never opened";
    } else if (r.code == PRM_ERR_FILE_NOT_FOUND) {
        // This goes by the code, whichever function failed and with or without a system record. In
        // the chain open:2, PRM_File_Open:-1, PRM_File_ReadBin:8032 the last record comes here,
        // while the one of PRM_File_Open falls through to the last branch.
        e.cause = "the path, or a directory on it, does not exist";
        e.fix = "check the path (a relative one counts from the working directory)";
    } else if (r.code == PRM_ERR_FILE_ACCESS_DENIED) {
        e.cause = "the permissions of the file, or of a directory on its path, do not allow it";
        e.fix = "check them with ls -l, or run as the user the file belongs to";
    } else if (r.code == PRM_ERR_FILE_EXIST) {
        e.cause = "a file of that name exists";
    } else if (r.code == PRM_ERR_FILE_EOF) {
        // PRM_File_ReadBin is given a path, so an end at once means an empty file. A read on a
        // descriptor may begin anywhere in its file, and the cause has to be put more widely.
        e.cause = f == "PRM_File_ReadBin"
                      ? "the file is empty"
                      : "the read started at the end of the file (the errno of the read record "
                        "before is what errno held, no error of the read)";
    } else if (r.code == PRM_ERR_SOCKET_CLOSED) {
        e.cause = "the peer closed the connection before the whole record (or any of it) came";
        e.fix = "see why the peer ended: its own log, or whether it takes this kind of record";
    } else if (r.code == PRM_ERR_INTERNAL) {
        e.cause = "the text given is no hexadecimal text";
    } else if (r.code == PRM_ERR_MALLOC_FAILED) {
        e.cause = f == "PRM_Socket_SendRecord"
                      ? "the payload is too long to frame as a record"
                      : "memory is exhausted, or the size asked for cannot be allocated";
    } else if ((f == "PRM_Socket_RecvRecord" || f == "PRM_Socket_RecvRecordEx") &&
               r.code == PRM_ERR_GENERIC && !chain.has_system && !had_receive) {
        // Found by elimination: a failed recv would have left a system record, and an early close
        // one of PRM_Socket_RecvAll or PRM_Socket_RecvAllEx. With neither before it, a generic
        // failure is put down to the length field.
        e.cause =
            "the record's length field is outside 1 to 100001: the peer sends no records of this library "
            "(another protocol), or a payload above 100000 bytes";
        e.fix = "check what the peer speaks; the connection is at an unknown place and must be closed";
    } else if (f == "PRM_Socket_Finalize" && system_was(chain, "WSACleanup", {"WSANOTINITIALISED"})) {
        e.cause =
            "no start of the socket layer was left to match: more PRM_Socket_Finalize than "
            "PRM_Socket_Initialize calls";
        e.fix = "balance each PRM_Socket_Initialize with exactly one PRM_Socket_Finalize";
    } else if (f == "PRM_Socket_Server" && chain.has_system && chain.system.code == 10048) {
        // Compared by number and not through system_was, so it also works when the name is not the
        // usual one.
        e.cause = "the port is in use: another socket listens on it";
        e.fix = "stop the other server, or choose another port (port 0 lets the system pick one)";
    } else if ((f == "PRM_Socket_Client" || f == "PRM_Socket_ClientEx") && chain.has_system &&
               chain.system.code == 10061) {
        e.cause = "nothing listens on that port at that address";
        e.fix = "start the server, or check the host and port given";
    } else if (f == "PRM_File_Open" && chain.has_system) {
        // The general case for an open that no branch above explains; the particular cause was
        // already given with the system record before it.
        e.cause = "the file could not be opened; under a counter draw this is 8170, under a store 8240";
    }
    return e;
}

// One line of the input: its record explained, or "no record" said.  The
// answer is false when the line holds no record.
// length is the line's whole length, of which line may hold only the
// start.
bool explain_line(std::string_view line, std::size_t length, const std::string &where, long long position,
                  bool json, failure &chain) {
    // A longer line is present in its first 4096 bytes alone, so a carriage return at that cut is
    // not the line's end. A line of nothing but a carriage return becomes empty here and is told
    // as an empty line.
    if (length <= longest_line && !line.empty() && line.back() == '\r')
        line.remove_suffix(1);  // a log from Windows
    std::string why;
    std::optional<velmar::trace_record> record;
    if (length > longest_line)
        why = "no trace record: the line is longer than any record (" +
              counted(static_cast<long long>(length), "byte") + ")";
    else if (line.empty())
        why = "no trace record: an empty line (the trace leaves one where a record could not be allocated)";
    else record = read_record(line, &why);
    if (!record) {
        // A gap in the log ends the failure under way, so the next library record is not tied to a
        // system call from before the gap.
        chain = failure{};
        // Cut to 200 bytes here, so shown() adds no note of the size below; for an overlong line
        // that size stands in why.
        std::string text(line.substr(0, std::min<std::size_t>(line.size(), 200)));
        if (json) out_json({{"position", position}, {"is_record", false}, {"text", text}, {"error", why}});
        else out_line(where + ": \"" + shown(text) + "\" is " + why);
        return false;
    }
    const velmar::trace_record &r = *record;
    // The PRM_ prefix picks the library's own records, the three lists those of the calls it
    // makes. Both explainers read and change chain, so lines must be passed in the order they were
    // written.
    explanation e =
        r.function.rfind("PRM_", 0) == 0 ? explain_library(r, chain)
        : is_runtime_call(r.function) || is_socket_call(r.function) || is_platform_call(r.function)
            ? explain_system(r, chain)
            : explanation{};
    if (e.kind.empty()) {  // a record of a call this library does not make
        // A foreign failure came in between, so later records must not lean on what was gathered
        // before it.
        chain = failure{};
        e.kind = "unknown call";
        e.what = r.function + " failed with " + std::to_string(r.code) +
                 (r.reason.empty() ? "" : " (" + shown(r.reason) + ")") +
                 "; this library leaves no record of it";
    }
    if (json) {
        // Turns an empty name, meaning, cause or fix into null, so a program can tell that there
        // is none. reason stays a string even when empty, because it is a field of the record
        // itself.
        auto or_null = [](const std::string &text) {
            return text.empty() ? nlohmann::json() : nlohmann::json(text);
        };
        out_json({{"position", position},
                  {"is_record", true},
                  {"text", r.text},
                  {"pid", r.pid},
                  {"tid", r.tid},
                  {"function", r.function},
                  {"code", r.code},
                  {"reason", r.reason},
                  {"file", r.file},
                  {"line", r.line},
                  {"kind", e.kind},
                  {"name", or_null(e.name)},
                  {"meaning", or_null(e.meaning)},
                  {"what", e.what},
                  {"cause", or_null(e.cause)},
                  {"fix", or_null(e.fix)}});
    } else {
        out_line(shown(r.text));
        out_line("  what:  " + e.what);
        if (!e.cause.empty()) out_line("  cause: " + e.cause);
        if (!e.fix.empty()) out_line("  fix:   " + e.fix);
        out_line(format("  where: process %ld, thread %ld, %s line %d", r.pid, r.tid, shown(r.file).c_str(),
                        r.line));
    }
    // True for an unknown call too: the line was a well-formed record, and run_explain counts as
    // refused just the lines that were none.
    return true;
}

struct explain_options {
    std::vector<std::string> records;
    bool json = false;
};

int run_explain(const explain_options &o) {
    // One chain serves the whole input, so each record is explained with those before it, whether
    // they came as arguments or as lines. A record of another thread replaces it.
    failure chain;
    long long lines = 0, refused = 0;
    // Counts, explains and flushes one line. Its answer is that of out_flush, and false stops the
    // reading of further records.
    auto take = [&](std::string_view line, std::size_t length, const std::string &where) {
        ++lines;
        if (!explain_line(line, length, where, lines, o.json, chain)) ++refused;
        return out_flush();  // each explanation as soon as its record came
    };
    if (!o.records.empty()) {
        // The place is numbered lines + 1 because take raises the count after its arguments have
        // been made.
        for (const std::string &record : o.records)
            if (!take(record, record.size(), "argument " + std::to_string(lines + 1))) break;
    } else {
        input in("-");
        // A line is kept up to the longest a record may be; of a longer one
        // only its length is counted.
        std::string line;
        std::size_t length = 0;
        char piece[65536];
        bool going = true;
        // A read may end in the middle of a line; line, length and the loop around them carry the
        // unfinished part over to the next piece. 0 is the end of the input, a negative result an
        // error.
        for (long got; going && (got = in.read(piece, sizeof piece)) != 0;) {
            if (got < 0) return fail(in.error());
            std::string_view rest(piece, static_cast<std::size_t>(got));
            while (going && !rest.empty()) {
                std::size_t end = rest.find('\n');
                // Without a newline end is npos and part is all that is left of the piece; the
                // break below then fetches more.
                std::string_view part = rest.substr(0, end);
                // Example: a line of 5000 bytes leaves 4096 in line and 5000 in length, and
                // explain_line refuses it by the length. Memory stays bounded however long a line
                // is.
                if (line.size() < longest_line) line.append(part.substr(0, longest_line - line.size()));
                length += part.size();
                if (end == std::string_view::npos) break;
                going = take(line, length, "line " + std::to_string(lines + 1));
                line.clear();
                length = 0;
                rest.remove_prefix(end + 1);
            }
        }
        // The last line may lack its newline. After a final newline length is 0, so no extra empty
        // line is counted as refused.
        if (going && length > 0) take(line, length, "line " + std::to_string(lines + 1));
    }
    // Asked for first, so trouble with the output is returned before refused lines are looked at.
    int status = finish_output(exit_ok, "the explanations");
    if (status != exit_ok) return status;
    // A single line that was no record makes the command fail, although the records around it have
    // been explained. One refused line of three reads "of 3 was", two read "of 3 were".
    if (refused > 0)
        return fail(counted(refused, "line") + " of " + std::to_string(lines) +
                        (refused == 1 ? " was" : " were") + " no trace record",
                    {});
    return exit_ok;
}

}  // namespace

void add_explain_command(CLI::App &app, int &result) {
    // CLI11 writes into o->records and o->json during the parse, when this function has already
    // returned. The callback's own copy of the shared pointer keeps them alive until then, so o
    // must be captured by value.
    auto o = std::make_shared<explain_options>();
    CLI::App *explain = app.add_subcommand(
        "explain",
        "The library's trace records (pid:tid:function:code:reason:file:line) in plain words: what "
        "failed, the code's meaning, and the likely cause and fix");
    explain->add_option("RECORD", o->records,
                        "a trace record; without one, records are read from standard input, one a line");
    explain->add_flag("--json", o->json, "one JSON object a line for each record or line read");
    explain->callback([o, &result] { result = run_explain(*o); });
}

}  // namespace velmario
