// The built velmario run as a child process of a test (tool_process.h).
#include "tool_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace velmar_test {

// When a pipe or the fork fails, nothing is thrown: pid_ stays at or below 0 and the three
// descriptors stay -1, so pump returns false at once and exit_status keeps giving -1.
tool_process::tool_process(const std::vector<std::string> &args, const launch &how, const tool_setup &setup) {
    ::signal(SIGPIPE, SIG_IGN);
    // The test's ends are closed on exec: another tool started meanwhile
    // holds none of them (an input held open there would never end here).
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    // The pipes are made in turn, so a failure may leave earlier ones open; the -1 that the arrays
    // start with tells the loop below which descriptors exist.
    if ((setup.input_pipe && pipe2(in, O_CLOEXEC) != 0) || pipe2(out, O_CLOEXEC) != 0 ||
        pipe2(err, O_CLOEXEC) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            if (fd >= 0) close(fd);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // An ignored signal stays ignored across exec, so without this the tool would inherit the
        // SIG_IGN set above.
        if (setup.default_pipe_signal) ::signal(SIGPIPE, SIG_DFL);  // the default the test took away
        if (setup.input_pipe) dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(setup.merged ? out[1] : err[1], 2);
        if (!how.stdout_path.empty()) {
            int fd = open(how.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0) _exit(126);
            dup2(fd, 1);
            close(fd);
        }
        if (how.stderr_fd >= 0) dup2(how.stderr_fd, 2);
        if (how.stdout_fd >= 0) dup2(how.stdout_fd, 1);
        // The three streams stay open across exec whatever they were before.
        for (int fd = 0; fd <= 2; ++fd) fcntl(fd, F_SETFD, 0);
        // putenv keeps the pointer and copies nothing; the strings live in the child's copy of
        // how, which lasts until exec. Of two settings for one name the later wins.
        for (const std::string &setting : how.env) putenv(const_cast<char *>(setting.c_str()));
        if (setup.before_exec) setup.before_exec();
        std::vector<char *> argv{const_cast<char *>(VELMARIO_BINARY)};
        for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv(VELMARIO_BINARY, argv.data());
        // Reached only when execv failed. _exit runs none of the test's exit handlers and flushes
        // none of the buffers copied by fork, which would otherwise be written twice.
        _exit(127);
    }
    // The child's ends must be closed here: while the test itself held a write end, reading that
    // pipe would never come to its end.
    for (int fd : {in[0], out[1], err[1]})
        if (fd >= 0) close(fd);
    to_ = in[1];
    from_out_ = out[0];
    from_err_ = err[0];
    if (pid_ < 0) {
        drop(to_);
        drop(from_out_);
        drop(from_err_);
        return;
    }
    if (!how.stdout_path.empty() || how.stdout_fd >= 0) drop(from_out_);
    if (how.stderr_fd >= 0) drop(from_err_);
}

// A status_ other than -1 means the child was already reaped and its pid may belong to another
// process, so only an unreaped child is killed, then waited for so that no zombie stays.
tool_process::~tool_process() {
    if (pid_ > 0 && status_ == -1) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {to_, from_out_, from_err_})
        if (fd >= 0) close(fd);
}

// The -1 makes a second drop harmless and makes poll skip the entry.
void tool_process::drop(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

void tool_process::input(const std::string &bytes) {
    feed(bytes);
    end_input();
}

void tool_process::end_input() { drop(to_); }

void tool_process::feed(const std::string &bytes, std::chrono::milliseconds limit) {
    auto deadline = clock::now() + limit;
    for (size_t sent = 0; sent < bytes.size() && clock::now() < deadline;) {
        pollfd watch[3] = {{to_, POLLOUT, 0}, {from_out_, POLLIN, 0}, {from_err_, POLLIN, 0}};
        // Waiting in slices of 100 ms lets the loop look at its deadline again.
        if (poll(watch, 3, 100) <= 0) continue;
        if (watch[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
        if (watch[0].revents & POLLOUT) {
            ssize_t n = write(to_, bytes.data() + sent, std::min<size_t>(bytes.size() - sent, 65536));
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        // A deadline of now makes pump take only what is ready, without waiting.
        if ((watch[1].revents | watch[2].revents) != 0) pump(clock::now());
    }
}

bool tool_process::pump(clock::time_point deadline, std::size_t out_chunk) {
    // The cast cuts toward zero: a deadline missed by 0.3 ms counts as 0 and still gets one poll,
    // one missed by 1 ms or more gives false.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() < 0 || !reading()) return false;
    pollfd watch[2] = {{from_out_, POLLIN, 0}, {from_err_, POLLIN, 0}};
    if (poll(watch, 2, static_cast<int>(left.count())) <= 0) return false;
    int *fds[2] = {&from_out_, &from_err_};
    std::string *into[2] = {&out, &err};
    for (int i = 0; i < 2; ++i) {
        if (*fds[i] < 0 || watch[i].revents == 0) continue;
        char buffer[65536];
        ssize_t n = read(*fds[i], buffer, i == 0 ? std::min(out_chunk, sizeof buffer) : sizeof buffer);
        // End of stream and a read error are treated alike: the stream is dropped.
        if (n > 0) into[i]->append(buffer, static_cast<size_t>(n));
        else drop(*fds[i]);
    }
    return true;
}

bool tool_process::read_some(bool from_err, clock::time_point until) {
    int &fd = from_err ? from_err_ : from_out_;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count();
    pollfd ready{fd, POLLIN, 0};
    // A deadline already past becomes a poll that doesn't wait, so ready bytes are still taken.
    if (fd < 0 || poll(&ready, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) return false;
    char buffer[65536];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
        drop(fd);
        return false;
    }
    (from_err ? err : out).append(buffer, static_cast<size_t>(n));
    return true;
}

void tool_process::close_out() { drop(from_out_); }

// Lines stay in out and only taken_ moves: with "ab\ncd\n" the first call returns "ab" and sets
// taken_ to 3. An empty line gives "" just as a timeout does; a last line without a newline is
// left for finish.
std::string tool_process::read_line(std::chrono::milliseconds limit) {
    auto deadline = clock::now() + limit;
    for (;;) {
        size_t end = out.find('\n', taken_);
        if (end != std::string::npos) {
            std::string line = out.substr(taken_, end - taken_);
            taken_ = end + 1;
            return line;
        }
        if (!pump(deadline)) return {};
    }
}

int tool_process::exit_status() {
    int status = 0;
    // waitpid can reap the child only once, so the result is kept in status_. A tool ended by
    // SIGKILL (9) gives 137.
    if (status_ == -1 && pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_)
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
}

int tool_process::wait(clock::time_point deadline) {
    for (;;) {
        // The status is asked before the clock, so a tool that has ended is noticed even when the
        // deadline has passed.
        if (exit_status() != -1 || clock::now() >= deadline) return status_;
        usleep(2000);
    }
}

outcome tool_process::finish(std::chrono::milliseconds limit) {
    if (to_ >= 0) input("");
    auto deadline = clock::now() + limit;
    while (pump(deadline)) {}
    outcome o;
    o.status = wait(deadline);
    o.out = out.substr(taken_);
    o.err = err;
    return o;
}

void tool_process::send_signal(int number) {
    // The guard matters: kill with -1 would signal every process the test may signal.
    if (pid_ > 0) kill(pid_, number);
}

long tool_process::peak_memory_kb() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

outcome run_tool(const std::vector<std::string> &args, const run_options &options) {
    tool_process tool(args, options.how);
    tool.input(options.input);
    // The limit starts once the input is given; feeding it has its own limit.
    auto deadline = tool_process::clock::now() + options.limit;
    // A reader of N lines takes them one byte at a time, so that it holds
    // no more than it read when it goes away.
    const bool counting = options.lines_read >= 0;
    for (;;) {
        const size_t before = tool.out.size();
        if (!tool.pump(deadline, counting ? 1 : 65536)) break;
        // The check runs only after new bytes came, so with lines_read 0 the stream is closed
        // after the first byte, when the tool has begun to write. The loop then goes on for
        // standard error.
        if (counting && tool.out.size() > before &&
            std::count(tool.out.begin(), tool.out.end(), '\n') >= options.lines_read)
            tool.close_out();
    }
    outcome o;
    o.status = tool.wait(deadline);
    o.out = tool.out;
    o.err = tool.err;
    return o;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An existing file is emptied first. The temporary stream closes at the end of the statement, so a
// tool started next sees all the bytes.
void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace velmar_test
