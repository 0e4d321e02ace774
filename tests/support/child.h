// A forked child process with a pipe back to the parent.  The child runs a
// function and ends with _exit, writing what it wants to say to the pipe;
// the parent reads lines from it with a bounded wait.
#ifndef VELMAR_TEST_CHILD_H
#define VELMAR_TEST_CHILD_H

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace velmar_test {

class child {
public:
    // body gets the write end of the pipe; its result is the exit status.
    explicit child(const std::function<int(int out)> &body) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            int status = body(fds[1]);
            close(fds[1]);
            _exit(status);
        }
        close(fds[1]);
        from_child_ = fds[0];
    }
    ~child() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (from_child_ >= 0) close(from_child_);
    }
    child(const child &) = delete;
    child &operator=(const child &) = delete;

    pid_t pid() const { return pid_; }

    // Next line the child wrote (without "\n"), or "" after timeout.
    std::string read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd p{from_child_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char buffer[256];
            ssize_t n = read(from_child_, buffer, sizeof buffer);
            if (n <= 0) return {};
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }

    // Exit status of the child (waits at most timeout; -1 if it did not end).
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(2000);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int from_child_ = -1;
    bool reaped_ = false;
    std::string pending_;
};

// Writes line and "\n" to the parent.
inline void tell_parent(int out, const std::string &line) {
    std::string text = line + "\n";
    ssize_t ignored = write(out, text.data(), text.size());
    (void)ignored;
}

}  // namespace velmar_test

#endif
