// The test support's system side on Linux.
#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <mutex>
#include <thread>

#include "child.h"
#include "fds.h"
#include "loopback.h"
#include "platform.h"

extern char **environ;

namespace velmar_test {

std::string child_option_for(const child_body &body);

namespace {

std::string self_path;

}  // namespace

void finish_process() {}

void prepare_process(int, char **) {
    // The program's own file, as a debugger or valgrind reports it.
    char link[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
    self_path = n > 0 ? std::string(link, static_cast<size_t>(n)) : "/proc/self/exe";
}

// ---- Platform ---------------------------------------------------------------

long process_id() { return static_cast<long>(getpid()); }
long thread_id() { return static_cast<long>(syscall(SYS_gettid)); }
bool under_wine() { return false; }

#if defined(__SANITIZE_ADDRESS__)
#define VELMAR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMAR_ADDRESS_SANITIZER 1
#endif
#endif

const char *missing(capability c) {
    if (c == capability::byte_range_locks)
        return "the whole-file lock is flock, which has no byte ranges for another handle to probe";
#ifdef VELMAR_ADDRESS_SANITIZER
    if (c == capability::allocate_after_fork)
        return "AddressSanitizer's allocator is not held across fork: a child made while another thread "
               "allocates may wait for ever on the allocator's lock";
#endif
    return nullptr;
}

struct signal_storm::state {
    pthread_t target;
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::thread sender;
    struct sigaction old_action {};
};

namespace {
std::atomic<void (*)()> storm_handler{nullptr};
void run_storm_handler(int) {
    const int saved = errno;
    if (auto handler = storm_handler.load()) handler();
    errno = saved;
}
}  // namespace

signal_storm::signal_storm(void (*handler)(), unsigned int interval_us) : state_(new state) {
    storm_handler = handler;
    struct sigaction action {};
    action.sa_handler = run_storm_handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &state_->old_action);
    state_->target = pthread_self();
    state_->sender = std::thread([s = state_, interval_us] {
        while (!s->stop) {
            pthread_kill(s->target, SIGUSR1);
            ++s->sent;
            std::this_thread::sleep_for(std::chrono::microseconds(interval_us));
        }
    });
}

signal_storm::~signal_storm() {
    state_->stop = true;
    state_->sender.join();
    sigaction(SIGUSR1, &state_->old_action, nullptr);
    storm_handler = nullptr;
    delete state_;
}

long signal_storm::sent() const { return state_->sent; }

void on_fork_prepare(void (*prepare)()) { pthread_atfork(prepare, nullptr, nullptr); }

bool make_sparse_file(const std::string &path, long long size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool made = ftruncate(fd, static_cast<off_t>(size)) == 0;
    close(fd);
    return made;
}

long long size_of(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

int lock_error(lock_failure f) {
    switch (f) {
    case lock_failure::refused: return EAGAIN;
    case lock_failure::gave_up: return EDEADLK;
    default: return ENOLCK;
    }
}

int mutex_error(mutex_failure f) {
    switch (f) {
    case mutex_failure::not_owner: return EPERM;
    case mutex_failure::busy: return EBUSY;
    case mutex_failure::no_memory: return ENOMEM;
    }
    return 0;
}

const void *exported_function(const char *name) { return dlsym(RTLD_DEFAULT, name); }

std::string cp949(const std::string &utf8) {
    iconv_t cd = iconv_open("CP949", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<no CP949 converter>";
    std::string out(utf8.size() * 2 + 4, '\0');
    char *in = const_cast<char *>(utf8.data());
    size_t in_left = utf8.size();
    char *to = out.data();
    size_t out_left = out.size();
    size_t done = iconv(cd, &in, &in_left, &to, &out_left);
    iconv_close(cd);
    if (done == static_cast<size_t>(-1)) return "<conversion failed>";
    out.resize(out.size() - out_left);
    return out;
}

zone_scope::zone_scope(const char *name, const char *rule) {
    const char *old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    struct stat info;
    const bool known =
        name != nullptr && stat((std::string("/usr/share/zoneinfo/") + name).c_str(), &info) == 0;
    setenv("TZ", known ? name : rule, 1);
    tzset();
}

zone_scope::~zone_scope() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

// ---- Descriptors ------------------------------------------------------------

std::set<int> open_fds() {
    std::set<int> fds;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return fds;
    int own = dirfd(dir);
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        int fd = std::atoi(entry->d_name);
        if (fd != own) fds.insert(fd);
    }
    closedir(dir);
    return fds;
}

int socket_entry(int sock) { return sock; }

std::string fd_target(int fd) {
    char link[PATH_MAX] = {};
    std::string name = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(name.c_str(), link, sizeof link - 1);
    return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string("?");
}

// Through /proc, never through a call on the descriptor: the link there
// leads to the open file itself, also one that no name leads to any more.
bool fd_is_file(int fd, const std::string &path) {
    struct stat of_fd, of_path;
    return stat(("/proc/self/fd/" + std::to_string(fd)).c_str(), &of_fd) == 0 &&
           stat(path.c_str(), &of_path) == 0 && of_fd.st_dev == of_path.st_dev &&
           of_fd.st_ino == of_path.st_ino;
}

// From /proc, never through a call on the descriptor: its "flags:" line
// (octal) carries O_CLOEXEC for a close-on-exec descriptor.
unsigned long long handle_value(int) { return 0; }

bool is_cloexec(int fd) {
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    std::string key;
    while (info >> key)
        if (key == "flags:") {
            unsigned long flags = 0;
            info >> std::oct >> flags;
            return (flags & O_CLOEXEC) != 0;
        }
    return false;
}

bool socket_is_cloexec(int sock) { return is_cloexec(sock); }

int open_access(int fd) {
    int status = fcntl(fd, F_GETFL);
    if (status < 0) return -1;
    switch (status & O_ACCMODE) {
    case O_RDONLY: return PRM_O_RDONLY;
    case O_WRONLY: return PRM_O_WRONLY;
    case O_RDWR: return PRM_O_RDWR;
    default: return -1;
    }
}

std::optional<bool> opened_for_append(int fd) {
    int status = fcntl(fd, F_GETFL);
    if (status < 0) return std::nullopt;
    return (status & O_APPEND) != 0;
}

bool owner_only_read_write(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600;
}

void close_fd(int fd) { close(fd); }
long seek_to(int fd, long offset) { return static_cast<long>(lseek(fd, offset, SEEK_SET)); }
long file_position(int fd) { return static_cast<long>(lseek(fd, 0, SEEK_CUR)); }

bool make_fifo(const std::string &path) { return mkfifo(path.c_str(), 0600) == 0; }

int open_fifo_reader(const std::string &path) {
    return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

long read_fifo(int fd, char *buffer, unsigned long size, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, timeout_ms);
    ssize_t n = read(fd, buffer, size);
    return n >= 0 ? static_cast<long>(n) : -1;
}

// ---- Child processes ----------------------------------------------------------

child::child(const child_body &body, const child_args &args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> words{self_path, child_option_for(body)};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    int failed = posix_spawn(&pid, self_path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (failed != 0) {
        close(fds[0]);
        return;
    }
    started_ = true;
    id_ = pid;
    process_ = pid;
    from_ = fds[0];
}

std::unique_ptr<child> child::forked(const std::function<int()> &body) {
    std::unique_ptr<child> c(new child);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return c;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        _exit(body());
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return c;
    }
    c->started_ = true;
    c->id_ = pid;
    c->process_ = pid;
    c->from_ = fds[0];
    return c;
}

child::~child() {
    if (started_ && !reaped_) {
        kill();
        waitpid(static_cast<pid_t>(process_), nullptr, 0);
    }
    close_pipe();
}

void child::close_pipe() {
    if (from_ >= 0) close(static_cast<int>(from_));
    from_ = -1;
}

long child::read_raw(char *buffer, size_t size, std::chrono::milliseconds timeout) {
    pollfd p{static_cast<int>(from_), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return -1;
    ssize_t n = read(static_cast<int>(from_), buffer, size);
    return n < 0 ? 0 : static_cast<long>(n);
}

void child::kill() {
    if (started_ && !reaped_) ::kill(static_cast<pid_t>(process_), SIGKILL);
}

int child::wait(std::chrono::milliseconds timeout) {
    if (!started_) return -1;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t done = waitpid(static_cast<pid_t>(process_), &status, WNOHANG);
        if (done == process_) {
            reaped_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
}

static_assert(tell_atomic_max <= PIPE_BUF, "a pipe write of this size is atomic");

void tell_parent(const std::string &line) {
    std::string text = line + "\n";
    tell_parent_bytes(text.data(), text.size());
}

bool tell_parent_bytes(const void *data, size_t size) {
    return write(STDOUT_FILENO, data, size) == static_cast<ssize_t>(size);
}

// ---- Sockets ------------------------------------------------------------------

namespace {

sockaddr_in loopback_address(int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

}  // namespace

int local_port(int sock) {
    sockaddr_in sa{};
    socklen_t size = sizeof sa;
    if (getsockname(sock, reinterpret_cast<sockaddr *>(&sa), &size) != 0) return -1;
    return ntohs(sa.sin_port);
}

int raw_bound_socket(int backlog) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = loopback_address(0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        (backlog >= 0 && listen(fd, backlog) != 0)) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

int raw_accept(int listener, milliseconds timeout) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

int raw_connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = loopback_address(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

bool raw_socket_pair(int &one, int &other) {
    int fds[2];
    one = other = -1;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    one = fds[0];
    other = fds[1];
    return true;
}

void close_socket(int sock) { close(sock); }

void set_reset_on_close(int sock) {
    linger option{1, 0};
    setsockopt(sock, SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

void reset_close(int sock) {
    set_reset_on_close(sock);
    close(sock);
}

void shutdown_both(int sock) { shutdown(sock, SHUT_RDWR); }
void shutdown_send(int sock) { shutdown(sock, SHUT_WR); }

void set_send_buffer(int sock, int bytes) { setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes); }
void set_receive_buffer(int sock, int bytes) {
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

namespace {

bool set_timeout(int sock, int option, milliseconds timeout) {
    timeval tv{static_cast<time_t>(timeout.count() / 1000),
               static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    return setsockopt(sock, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

}  // namespace

bool set_send_timeout(int sock, milliseconds timeout) { return set_timeout(sock, SO_SNDTIMEO, timeout); }
bool set_receive_timeout(int sock, milliseconds timeout) { return set_timeout(sock, SO_RCVTIMEO, timeout); }

// A timed-out send fails with EAGAIN here.
brief send_timed_out() { return {"send", 10035, "WSAEWOULDBLOCK"}; }

// A number that is no descriptor at all is EBADF here.
brief not_a_socket(const char *call) { return {call, 10009, "WSAEBADF"}; }

bool no_delay(int sock) {
    int value = 0;
    socklen_t size = sizeof value;
    return getsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &value, &size) == 0 && value != 0;
}

std::vector<bool> readable(const std::vector<int> &socks, milliseconds timeout) {
    std::vector<pollfd> waits;
    for (int sock : socks) waits.push_back({sock, POLLIN, 0});
    std::vector<bool> ready(socks.size(), false);
    if (poll(waits.data(), waits.size(), static_cast<int>(timeout.count())) <= 0) return ready;
    for (size_t i = 0; i < waits.size(); ++i) ready[i] = waits[i].revents != 0;
    return ready;
}

bool receive_fails_with_reset(int sock) {
    char byte;
    return recv(sock, &byte, 1, 0) == -1 && errno == ECONNRESET;
}

bool raw_send(int sock, const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = send(sock, data.data() + done, data.size() - done, MSG_NOSIGNAL);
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
        pollfd p{sock, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) break;
        char buffer[65536];
        size_t ask = want - got.size() < sizeof buffer ? want - got.size() : sizeof buffer;
        ssize_t n = recv(sock, buffer, ask, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

full_listener::full_listener() : listener_(0) {
    for (int attempt = 0; attempt < 16 && !full_; ++attempt) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        sockaddr_in sa = loopback_address(listener_.port());
        connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 300) == 0) {
            full_ = true;
            close(fd);
        } else {
            fillers_.push_back(fd);
        }
    }
}

full_listener::~full_listener() {
    for (int fd : fillers_) close(fd);
}

own_socket_start_released::own_socket_start_released() {}
own_socket_start_released::~own_socket_start_released() {}

int duplicate_at_or_above(int fd, int lowest) { return fcntl(fd, F_DUPFD_CLOEXEC, lowest); }

int duplicate_onto(int fd, int target) { return dup3(fd, target, O_CLOEXEC); }

bool other_handle_locks_byte(const std::string &, unsigned long long) { return false; }

bool allow_descriptors(long wanted, std::string &out_reason) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        out_reason = "the descriptor limit cannot be read";
        return false;
    }
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < static_cast<rlim_t>(wanted)) {
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < static_cast<rlim_t>(wanted)) {
            out_reason = "the hard descriptor limit is " + std::to_string(limit.rlim_max) + ", below the " +
                         std::to_string(wanted) + " needed";
            return false;
        }
        limit.rlim_cur = static_cast<rlim_t>(wanted);
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            out_reason = "the soft descriptor limit cannot be raised to " + std::to_string(wanted);
            return false;
        }
    }
    return true;
}

}  // namespace velmar_test
