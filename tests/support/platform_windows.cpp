// The test support's system side on Windows (and Wine): the C runtime's
// descriptors, Winsock, and processes started from the program's own file.
#define FD_SETSIZE 1024
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <tlhelp32.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "child.h"
#include "fds.h"
#include "loopback.h"
#include "platform.h"

namespace velmar_test {

std::string child_option_for(const child_body &body);

namespace {

std::string self_path;

void ignore_invalid_parameter(const wchar_t *, const wchar_t *, const wchar_t *, unsigned, uintptr_t) {}

// A function of a system module by name, or null.
template <typename F>
F system_function(const char *module, const char *name) {
    HMODULE m = GetModuleHandleA(module);
    return m ? reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(m, name))) : nullptr;
}

// Threads of the process that have passed their start-up: the loader calls
// the program's TLS callback for a new thread (DLL_THREAD_ATTACH) once the
// thread is set up, before its own code runs.
std::atomic<long> started_threads{0};

void NTAPI count_thread(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_THREAD_ATTACH) started_threads.fetch_add(1);
    if (reason == DLL_THREAD_DETACH) started_threads.fetch_sub(1);
}

// The other threads of the process now.
long other_threads() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    long count = 0;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId() && entry.th32ThreadID != GetCurrentThreadId())
            count++;
    CloseHandle(snapshot);
    return count;
}

}  // namespace

}  // namespace velmar_test

// The callback among the program's TLS callbacks (mingw-w64 runs those of
// the .CRT$XL* sections).
extern "C" __attribute__((section(".CRT$XLV"), used)) const PIMAGE_TLS_CALLBACK velmar_count_thread =
    velmar_test::count_thread;

namespace velmar_test {

// GoogleTest starts a watcher thread for a thread the first time that
// thread records a result; for the main thread that can be the last test's
// skip or first assertion, just before the program ends.  Wine (8, 32-bit)
// ends the whole process with SIGSEGV when the end of the process
// terminates a thread that is still in its start-up (the terminating signal
// finds the thread's registers not yet set up), so the program waits,
// boundedly, until every other thread has passed its start-up.
void finish_process() {
    for (int waited_ms = 0; waited_ms < 10000 && started_threads.load() < other_threads(); waited_ms++)
        Sleep(1);
}

void prepare_process(int, char **) {
    char path[MAX_PATH * 4] = {};
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    self_path.assign(path, n);
    // Probing descriptors that are not open must only fail, never end the
    // program (the program's own runtime, the one the build links); a crash
    // must not wait on a dialog box.
    _set_invalid_parameter_handler(ignore_invalid_parameter);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    // The test program's own start of the socket layer, for its raw sockets.
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
}

// ---- Platform ---------------------------------------------------------------

long process_id() { return static_cast<long>(GetCurrentProcessId()); }
long thread_id() { return static_cast<long>(GetCurrentThreadId()); }

bool under_wine() {
    static const bool wine = system_function<void (*)()>("ntdll.dll", "wine_get_version") != nullptr;
    return wine;
}

const char *missing(capability c) {
    switch (c) {
    case capability::fork: return "Windows has no fork: a new process never starts as a copy of another";
    case capability::fifo:
        return "Windows has no named pipe in the file system that could hold a whole-file write up";
    case capability::reset_seen_by_recv:
        return under_wine() ? "Wine: a receive made after a peer's reset returns 0 instead of failing with "
                              "10054 (WSAECONNRESET) as Windows does"
                            : nullptr;
    case capability::wipe_replaceable:
        return "the DLL wipes with SecureZeroMemory inside itself: no function of the test program can take "
               "its place";
    case capability::interrupted_connect:
        return "Windows has no signals that interrupt a connect: an injected interruption is the call made "
               "again";
    case capability::byte_range_locks: return nullptr;
    case capability::signals: return "Windows has no signals that interrupt a thread and run a handler on it";
    case capability::allocate_after_fork: return "Windows has no fork";
    case capability::positioned_write:
        return "the runtime has no positioned write: the position is moved to the offset for the write and "
               "put back";
    case capability::symbolic_links:
        return "a symbolic link needs a privilege to be made there, which a test run does not have";
    case capability::replace_open_file:
        return "the runtime opens files without delete sharing: a file open elsewhere cannot be renamed over";
    }
    return nullptr;
}

struct signal_storm::state {};
signal_storm::signal_storm(void (*)(), unsigned int) : state_(nullptr) {}
signal_storm::~signal_storm() = default;
long signal_storm::sent() const { return 0; }

void on_fork_prepare(void (*)()) {}

bool make_sparse_file(const std::string &path, long long size) {
    int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return false;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD returned = 0;
    DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    bool made = _chsize_s(fd, size) == 0;
    _close(fd);
    return made;
}

long long size_of(int fd) {
    struct _stat64 st;
    return _fstat64(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

int lock_error(lock_failure f) {
    switch (f) {
    case lock_failure::refused: return EACCES;
    case lock_failure::gave_up: return EDEADLOCK;
    default: return EACCES;
    }
}

int mutex_error(mutex_failure f) {
    switch (f) {
    case mutex_failure::not_owner: return ERROR_NOT_OWNER;
    case mutex_failure::busy: return ERROR_BUSY;
    case mutex_failure::no_memory: return ERROR_NOT_ENOUGH_MEMORY;
    }
    return 0;
}

const void *exported_function(const char *name) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return nullptr;
    const void *found = nullptr;
    MODULEENTRY32 module{};
    module.dwSize = sizeof module;
    for (BOOL more = Module32First(snapshot, &module); more && !found; more = Module32Next(snapshot, &module))
        found = reinterpret_cast<const void *>(GetProcAddress(module.hModule, name));
    CloseHandle(snapshot);
    return found;
}

std::string cp949(const std::string &utf8) {
    if (!IsValidCodePage(949)) return "<no CP949 converter>";
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    int wide_length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(wide_length), L'\0');
    if (wide_length <= 0 ||
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), wide_length) <= 0)
        return "<conversion failed>";
    int length = WideCharToMultiByte(949, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(length > 0 ? length : 0), '\0');
    if (length <= 0 ||
        WideCharToMultiByte(949, 0, wide.data(), wide_length, out.data(), length, nullptr, nullptr) <= 0)
        return "<conversion failed>";
    return out;
}

// The runtime knows no zone names, only rules.
zone_scope::zone_scope(const char *, const char *rule) {
    const char *old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    _putenv((std::string("TZ=") + rule).c_str());
    _tzset();
}

zone_scope::~zone_scope() {
    _putenv((std::string("TZ=") + (had_ ? old_ : std::string())).c_str());
    _tzset();
}

// ---- Descriptors ------------------------------------------------------------

namespace {

// The C runtime's table has room for this many descriptors.
constexpr int runtime_descriptors = 2048;

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Socket handles are looked for among the lowest handle values, where the
// system puts new handles first.  (Reading the system's whole handle table
// instead makes Wine's server crash when processes end meanwhile.)
constexpr uintptr_t handle_values_scanned = 2048;

bool is_socket(HANDLE h) {
    int type = 0;
    int size = sizeof type;
    return getsockopt(reinterpret_cast<SOCKET>(h), SOL_SOCKET, SO_TYPE, reinterpret_cast<char *>(&type),
                      &size) == 0;
}

bool not_inherited(HANDLE h) {
    DWORD flags = 0;
    return h != INVALID_HANDLE_VALUE && GetHandleInformation(h, &flags) && (flags & HANDLE_FLAG_INHERIT) == 0;
}

bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    return GetFileInformationByHandle(a, &ia) && GetFileInformationByHandle(b, &ib) &&
           ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

}  // namespace

std::set<int> open_fds() {
    std::set<int> fds;
    for (int fd = 0; fd < runtime_descriptors; ++fd)
        if (_get_osfhandle(fd) != -1) fds.insert(fd);
    for (uintptr_t value = 4; value < 4 * handle_values_scanned; value += 4)
        if (is_socket(reinterpret_cast<HANDLE>(value))) fds.insert(-static_cast<int>(value));
    return fds;
}

int socket_entry(int sock) { return -sock; }

std::string fd_target(int fd) {
    if (fd < 0) return "socket " + std::to_string(-fd);
    char path[MAX_PATH * 4] = {};
    DWORD n = GetFinalPathNameByHandleA(handle_of(fd), path, sizeof path, 0);
    return n > 0 && n < sizeof path ? std::string(path, n) : std::string("?");
}

bool fd_is_file(int fd, const std::string &path) {
    HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    HANDLE h = handle_of(fd);
    const bool same = h != INVALID_HANDLE_VALUE && same_file(h, file);
    CloseHandle(file);
    return same;
}

unsigned long long handle_value(int fd) { return reinterpret_cast<uintptr_t>(handle_of(fd)); }

bool is_cloexec(int fd) { return not_inherited(handle_of(fd)); }
bool socket_is_cloexec(int sock) {
    return not_inherited(reinterpret_cast<HANDLE>(static_cast<intptr_t>(sock)));
}

int open_access(int fd) {
    struct basic_information {
        ULONG attributes;
        ACCESS_MASK granted;
        ULONG handles;
        ULONG pointers;
        ULONG reserved[10];
    } info{};
    using query = LONG(WINAPI *)(HANDLE, int, void *, ULONG, ULONG *);
    static const query query_object = system_function<query>("ntdll.dll", "NtQueryObject");
    HANDLE h = handle_of(fd);
    if (query_object == nullptr || h == INVALID_HANDLE_VALUE ||
        query_object(h, 0, &info, sizeof info, nullptr) < 0)
        return -1;
    const bool reads = (info.granted & FILE_READ_DATA) != 0;
    const bool writes = (info.granted & FILE_WRITE_DATA) != 0;
    if (reads && writes) return PRM_O_RDWR;
    if (writes) return PRM_O_WRONLY;
    return reads ? PRM_O_RDONLY : -1;
}

// Appending is the runtime's own note about the descriptor, which it keeps
// to itself; the handle does not carry it.
std::optional<bool> opened_for_append(int) { return std::nullopt; }

bool owner_only_read_write(const std::string &path) {
    struct _stat st {};
    return _stat(path.c_str(), &st) == 0 && (st.st_mode & _S_IREAD) && (st.st_mode & _S_IWRITE);
}

void close_fd(int fd) { _close(fd); }
long seek_to(int fd, long offset) { return _lseek(fd, offset, SEEK_SET); }
long file_position(int fd) { return _lseek(fd, 0, SEEK_CUR); }

bool make_fifo(const std::string &) { return false; }
int open_fifo_reader(const std::string &) { return -1; }
long read_fifo(int, char *, unsigned long, int) { return -1; }

// ---- Child processes ----------------------------------------------------------

namespace {

// One command-line word as the runtime's argument parser reads it back.
std::string command_word(const std::string &word) {
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) return word;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

HANDLE process_handle(intptr_t p) { return reinterpret_cast<HANDLE>(p); }

}  // namespace

child::child(const child_body &body, const child_args &args) {
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, nullptr, 0)) return;
    SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    std::string command = command_word(self_path) + " " + command_word(child_option_for(body));
    for (const std::string &a : args) command += " " + command_word(a);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    const BOOL made = CreateProcessA(self_path.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                     nullptr, &startup, &info);
    CloseHandle(write_end);
    if (!made) {
        CloseHandle(read_end);
        return;
    }
    CloseHandle(info.hThread);
    started_ = true;
    id_ = static_cast<long>(info.dwProcessId);
    process_ = reinterpret_cast<intptr_t>(info.hProcess);
    from_ = reinterpret_cast<intptr_t>(read_end);
}

std::unique_ptr<child> child::forked(const std::function<int()> &) {
    return std::unique_ptr<child>(new child);
}

child::~child() {
    if (started_) {
        if (!reaped_) {
            kill();
            WaitForSingleObject(process_handle(process_), 10000);
        }
        CloseHandle(process_handle(process_));
    }
    close_pipe();
}

void child::close_pipe() {
    if (from_ != -1) CloseHandle(reinterpret_cast<HANDLE>(from_));
    from_ = -1;
}

long child::read_raw(char *buffer, size_t size, std::chrono::milliseconds timeout) {
    HANDLE pipe = reinterpret_cast<HANDLE>(from_);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return 0;  // the writer is gone
        if (available > 0) {
            DWORD got = 0;
            DWORD ask = available < size ? available : static_cast<DWORD>(size);
            if (!ReadFile(pipe, buffer, ask, &got, nullptr)) return 0;
            return static_cast<long>(got);
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        Sleep(1);
    }
}

void child::kill() {
    if (started_ && !reaped_) TerminateProcess(process_handle(process_), killed);
}

int child::wait(std::chrono::milliseconds timeout) {
    if (!started_) return -1;
    if (WaitForSingleObject(process_handle(process_), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
        return -1;
    DWORD status = 0;
    GetExitCodeProcess(process_handle(process_), &status);
    reaped_ = true;
    return static_cast<int>(status);
}

void tell_parent(const std::string &line) {
    std::string text = line + "\n";
    tell_parent_bytes(text.data(), text.size());
}

// A pipe write from one thread is not cut by another's, as long as no two
// threads write at once.
bool tell_parent_bytes(const void *data, size_t size) {
    static std::mutex one_writer;
    std::lock_guard<std::mutex> hold(one_writer);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const char *at = static_cast<const char *>(data);
    size_t left = size;
    while (left > 0) {
        DWORD done = 0;
        if (!WriteFile(out, at, static_cast<DWORD>(left), &done, nullptr) || done == 0) return false;
        at += done;
        left -= done;
    }
    return true;
}

// ---- Sockets ------------------------------------------------------------------

namespace {

SOCKET as_socket(int sock) { return static_cast<SOCKET>(static_cast<unsigned>(sock)); }

sockaddr_in loopback_address(int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<u_short>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

// A new stream socket that started programs do not get, or -1.
int new_socket() {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return -1;
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return static_cast<int>(s);
}

int adopted(SOCKET s) {
    if (s == INVALID_SOCKET) return -1;
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return static_cast<int>(s);
}

timeval time_value(milliseconds timeout) {
    return timeval{static_cast<long>(timeout.count() / 1000),
                   static_cast<long>(timeout.count() % 1000 * 1000)};
}

}  // namespace

int local_port(int sock) {
    sockaddr_in sa{};
    int size = sizeof sa;
    if (getsockname(as_socket(sock), reinterpret_cast<sockaddr *>(&sa), &size) != 0) return -1;
    return ntohs(sa.sin_port);
}

int raw_bound_socket(int backlog) {
    int sock = new_socket();
    sockaddr_in sa = loopback_address(0);
    if (sock < 0 || bind(as_socket(sock), reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        (backlog >= 0 && listen(as_socket(sock), backlog) != 0)) {
        if (sock >= 0) closesocket(as_socket(sock));
        return -1;
    }
    return sock;
}

int raw_accept(int listener, milliseconds timeout) {
    if (!readable(listener, timeout)) return -1;
    return adopted(accept(as_socket(listener), nullptr, nullptr));
}

int raw_connect(int port) {
    int sock = new_socket();
    sockaddr_in sa = loopback_address(port);
    if (sock >= 0 && connect(as_socket(sock), reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) return sock;
    if (sock >= 0) closesocket(as_socket(sock));
    return -1;
}

// No socket pairs here: a loopback connection instead.
bool raw_socket_pair(int &one, int &other) {
    one = other = -1;
    int listener = raw_bound_socket(1);
    if (listener < 0) return false;
    one = raw_connect(local_port(listener));
    if (one >= 0) other = raw_accept(listener, milliseconds(5000));
    closesocket(as_socket(listener));
    if (other < 0 && one >= 0) {
        closesocket(as_socket(one));
        one = -1;
    }
    return other >= 0;
}

void close_socket(int sock) { closesocket(as_socket(sock)); }

void set_reset_on_close(int sock) {
    linger option{1, 0};
    setsockopt(as_socket(sock), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&option),
               sizeof option);
}

void reset_close(int sock) {
    set_reset_on_close(sock);
    closesocket(as_socket(sock));
}

void shutdown_both(int sock) { shutdown(as_socket(sock), SD_BOTH); }
void shutdown_send(int sock) { shutdown(as_socket(sock), SD_SEND); }

void set_send_buffer(int sock, int bytes) {
    setsockopt(as_socket(sock), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&bytes), sizeof bytes);
}
void set_receive_buffer(int sock, int bytes) {
    setsockopt(as_socket(sock), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&bytes), sizeof bytes);
}

namespace {

bool set_timeout(int sock, int option, milliseconds timeout) {
    DWORD ms = static_cast<DWORD>(timeout.count());
    return setsockopt(as_socket(sock), SOL_SOCKET, option, reinterpret_cast<const char *>(&ms), sizeof ms) ==
           0;
}

}  // namespace

bool set_send_timeout(int sock, milliseconds timeout) { return set_timeout(sock, SO_SNDTIMEO, timeout); }
bool set_receive_timeout(int sock, milliseconds timeout) { return set_timeout(sock, SO_RCVTIMEO, timeout); }

// A send that outlasts SO_SNDTIMEO fails with WSAETIMEDOUT here.
brief send_timed_out() { return {"send", 10060, "WSAETIMEDOUT"}; }

brief not_a_socket(const char *call) { return {call, 10038, "WSAENOTSOCK"}; }

bool no_delay(int sock) {
    int value = 0;
    int size = sizeof value;
    return getsockopt(as_socket(sock), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char *>(&value), &size) ==
               0 &&
           value != 0;
}

std::vector<bool> readable(const std::vector<int> &socks, milliseconds timeout) {
    std::vector<bool> ready(socks.size(), false);
    fd_set waits;
    FD_ZERO(&waits);
    for (int sock : socks) FD_SET(as_socket(sock), &waits);
    timeval tv = time_value(timeout);
    if (select(0, &waits, nullptr, nullptr, &tv) <= 0) return ready;
    for (size_t i = 0; i < socks.size(); ++i) ready[i] = FD_ISSET(as_socket(socks[i]), &waits) != 0;
    return ready;
}

bool receive_fails_with_reset(int sock) {
    char byte;
    return recv(as_socket(sock), &byte, 1, 0) == SOCKET_ERROR && WSAGetLastError() == WSAECONNRESET;
}

bool raw_send(int sock, const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        int n = send(as_socket(sock), data.data() + done, static_cast<int>(data.size() - done), 0);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string raw_recv(int sock, size_t want, milliseconds timeout) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < want) {
        auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readable(sock, left)) break;
        char buffer[65536];
        size_t ask = want - got.size() < sizeof buffer ? want - got.size() : sizeof buffer;
        int n = recv(as_socket(sock), buffer, static_cast<int>(ask), 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// Windows refuses a connection that finds the accept queue full instead of
// leaving it pending, so there the queue never counts as full; under Wine
// the host's sockets keep such a connection pending.
full_listener::full_listener() : listener_(0) {
    for (int attempt = 0; attempt < 16 && !full_; ++attempt) {
        int sock = new_socket();
        if (sock < 0) break;
        u_long non_blocking = 1;
        ioctlsocket(as_socket(sock), FIONBIO, &non_blocking);
        sockaddr_in sa = loopback_address(listener_.port());
        connect(as_socket(sock), reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(as_socket(sock), &writable);
        FD_SET(as_socket(sock), &failed);
        timeval tv = time_value(milliseconds(300));
        if (select(0, nullptr, &writable, &failed, &tv) == 0) {
            full_ = true;
            closesocket(as_socket(sock));
        } else {
            fillers_.push_back(sock);
        }
    }
}

full_listener::~full_listener() {
    for (int sock : fillers_) closesocket(as_socket(sock));
}

own_socket_start_released::own_socket_start_released() { WSACleanup(); }
own_socket_start_released::~own_socket_start_released() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
}

int duplicate_at_or_above(int fd, int lowest) {
    // The runtime hands out the lowest free number: the ones below lowest
    // are taken and given back.
    std::vector<int> below;
    int copy = _dup(fd);
    while (copy >= 0 && copy < lowest) {
        below.push_back(copy);
        copy = _dup(fd);
    }
    for (int taken : below) _close(taken);
    if (copy >= 0) SetHandleInformation(handle_of(copy), HANDLE_FLAG_INHERIT, 0);
    return copy;
}

int duplicate_onto(int fd, int target) {
    if (_dup2(fd, target) != 0) return -1;
    SetHandleInformation(handle_of(target), HANDLE_FLAG_INHERIT, 0);
    return target;
}

bool other_handle_locks_byte(const std::string &path, unsigned long long offset) {
    HANDLE file =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    bool granted = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
    if (granted) UnlockFileEx(file, 0, 1, 0, &at);
    CloseHandle(file);
    return granted;
}

bool allow_descriptors(long wanted, std::string &out_reason) {
    // The runtime's descriptor table holds at most 2048.
    if (wanted > 2048) {
        out_reason =
            "the C runtime opens at most 2048 descriptors, below the " + std::to_string(wanted) + " needed";
        return false;
    }
    if (_getmaxstdio() < wanted && _setmaxstdio(static_cast<int>(wanted)) < 0) {
        out_reason = "the C runtime's descriptor limit cannot be raised to " + std::to_string(wanted);
        return false;
    }
    return true;
}

}  // namespace velmar_test
