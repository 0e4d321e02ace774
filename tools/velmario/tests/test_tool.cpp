// The velmario tool end to end: each test runs the built binary.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

using namespace std::chrono_literals;
using velmar_test::temp_dir;

namespace {

struct outcome {
    int status = -1;  // exit status; -1 when the tool had to be killed
    std::string out, err;
};

// The tool running as a child process with pipes on its three streams.
class tool {
public:
    explicit tool(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
            for (const std::string &setting : env) putenv(const_cast<char *>(setting.c_str()));
            std::vector<char *> argv{const_cast<char *>(VELMARIO_BINARY)};
            for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
            argv.push_back(nullptr);
            execv(VELMARIO_BINARY, argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        to_ = in[1];
        from_out_ = out[0];
        from_err_ = err[0];
    }
    ~tool() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {to_, from_out_, from_err_})
            if (fd >= 0) close(fd);
    }
    tool(const tool &) = delete;
    tool &operator=(const tool &) = delete;

    void input(const std::string &bytes) {
        for (size_t sent = 0; sent < bytes.size();) {
            ssize_t n = write(to_, bytes.data() + sent, bytes.size() - sent);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        close(to_);
        to_ = -1;
    }

    // The next line of standard output, or "" when none comes within limit.
    std::string read_line(std::chrono::milliseconds limit = 20s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            size_t end = out_.find('\n', taken_);
            if (end != std::string::npos) {
                std::string line = out_.substr(taken_, end - taken_);
                taken_ = end + 1;
                return line;
            }
            if (!pump(deadline)) return {};
        }
    }

    // Waits for the tool to end (killing it after limit) and returns what it
    // wrote; standard output from where read_line stopped.
    outcome finish(std::chrono::milliseconds limit = 90s) {
        if (to_ >= 0) input("");
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (pump(deadline)) {
        }
        outcome o;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            usleep(2000);
        }
        o.out = out_.substr(taken_);
        o.err = err_;
        return o;
    }

private:
    // Reads what is ready on either stream; false once both ended or the
    // deadline passed.
    bool pump(std::chrono::steady_clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (from_out_ < 0 && from_err_ < 0)) return false;
        pollfd watch[2] = {{from_out_, POLLIN, 0}, {from_err_, POLLIN, 0}};
        if (poll(watch, 2, static_cast<int>(left.count())) <= 0) return false;
        int *fds[2] = {&from_out_, &from_err_};
        std::string *into[2] = {&out_, &err_};
        for (int i = 0; i < 2; ++i) {
            if (*fds[i] < 0 || watch[i].revents == 0) continue;
            char buffer[4096];
            ssize_t n = read(*fds[i], buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(*fds[i]);
                *fds[i] = -1;
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    int to_ = -1, from_out_ = -1, from_err_ = -1;
    std::string out_, err_;
    size_t taken_ = 0;
};

outcome run(const std::vector<std::string> &args, const std::string &input = "",
            const std::vector<std::string> &env = {}) {
    tool t(args, env);
    t.input(input);
    return t.finish();
}

std::string first_line(const std::string &text) { return text.substr(0, text.find('\n')); }

int count_lines(const std::string &text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

}  // namespace

TEST(Demo, ExchangesRecordsAndDrawsDistinctNumbers) {
    outcome o = run({"demo"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("request of type 1"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("reply of type 2"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(":PRM_Socket_RecvAll:8040:socket closed:suite_io_socket:"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(":PRM_Socket_RecvRecord:8040:socket closed:suite_io_socket:"), std::string::npos);
    EXPECT_NE(o.out.find("1000 distinct: every value from 0 to 999 exactly once"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("demo passed:"), std::string::npos);
    EXPECT_NE(o.out.find("all distinct; total"), std::string::npos);
    EXPECT_EQ(o.err, "");
}

TEST(Serial, InitNextShowSetRoundTrip) {
    temp_dir dir;
    std::string file = dir.file("counter");
    ASSERT_EQ(run({"serial", "init", file}).status, 0);
    outcome again = run({"serial", "init", file});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(first_line(again.err).find("--force"), std::string::npos) << again.err;
    EXPECT_EQ(run({"serial", "init", file, "--force"}).status, 0);

    outcome drawn = run({"serial", "next", file, "--count", "3"});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_EQ(drawn.out, "0000000000000000\n0000000001000000\n0000000002000000\n");
    EXPECT_EQ(run({"serial", "show", file}).out, "0000000003000000\n");
    EXPECT_EQ(run({"serial", "show", file, "--bytes", "12"}).out, "000000000300000000000000\n");

    ASSERT_EQ(run({"serial", "set", file, "00000000FFFFFFFF"}).status, 0);
    EXPECT_EQ(run({"serial", "next", file}).out, "00000000ffffffff\n");
    EXPECT_EQ(run({"serial", "show", file}).out, "0100000000000000\n");  // the carry went into word 0

    // A longer number grows the file; piped output lists every number, no progress.
    ASSERT_EQ(run({"serial", "set", file, "000000000000000005000000"}).status, 0);
    outcome many = run({"serial", "next", file, "--bytes", "12", "--count", "1200"});
    ASSERT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(count_lines(many.out), 1200);
    EXPECT_EQ(many.out.find('\r'), std::string::npos);
    EXPECT_EQ(first_line(many.out), "000000000000000005000000");
    EXPECT_EQ(run({"serial", "show", file}).out, "0000000000000000b5040000\n");  // 5 + 1200 = 0x4b5
}

TEST(Serial, RefusesBadInputWithOneLineAndTheTrace) {
    temp_dir dir;
    std::string missing = dir.file("missing");
    std::string file = dir.file("counter");
    ASSERT_EQ(run({"serial", "init", file}).status, 0);
    struct {
        std::vector<std::string> args;
        int status;
        const char *first_line_has;
        const char *trace_has;
    } cases[] = {
        {{"serial", "next", missing}, 1, "8170", ":PRM_File_Open:"},
        {{"serial", "show", missing}, 1, "8032", ":PRM_File_ReadBin:8032:"},
        {{"serial", "set", missing, "01000000"}, 1, "8240", ":PRM_File_Open:"},
        {{"serial", "set", file, "12g4"}, 1, "no hexadecimal text", ":PRM_HexToBin:8002:"},
        {{"serial", "set", file, "010000"}, 1, "whole 32-bit words", ""},
        {{"serial", "next", file, "--bytes", "40"}, 1, "8160", ""},
        {{"serial", "init", dir.file("odd"), "--bytes", "6"}, 2, "multiple of 4", ""},
        {{"serial", "next"}, 2, "FILE", ""},
    };
    for (const auto &c : cases) {
        outcome o = run(c.args);
        std::string line = first_line(o.err);
        EXPECT_EQ(o.status, c.status) << c.args[1] << " " << o.err;
        EXPECT_NE(line.find(c.first_line_has), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(c.trace_has), std::string::npos) << o.err;
        if (c.status == 1) {
            EXPECT_EQ(line.rfind("velmario: ", 0), 0u) << o.err;
        }
    }
    EXPECT_EQ(run({"serial", "show", file}).out, "0000000000000000\n");  // nothing above changed it
}

TEST(Record, ListenAndSendBetweenTwoToolProcesses) {
    tool listener({"record", "listen", "--port", "0", "--echo", "--count", "2"});
    std::string first = listener.read_line();
    ASSERT_EQ(first.rfind("listening on port ", 0), 0u) << first;
    std::string port = first.substr(sizeof "listening on port " - 1);

    outcome text = run({"record", "send", "127.0.0.1", port, "--text", "hello"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("reply type 1, 5 bytes, text: hello"), std::string::npos) << text.out;
    outcome hex = run({"record", "send", "127.0.0.1", port, "--type", "9", "--hex", "00ff"});
    EXPECT_EQ(hex.status, 0) << hex.err;
    EXPECT_NE(hex.out.find("reply type 9, 2 bytes, hex: 00ff"), std::string::npos) << hex.out;

    outcome served = listener.finish(30s);
    EXPECT_EQ(served.status, 0) << served.err;
    EXPECT_NE(served.out.find("record type 1, 5 bytes, text: hello"), std::string::npos) << served.out;
    EXPECT_NE(served.out.find("record type 9, 2 bytes, hex: 00ff"), std::string::npos) << served.out;
    EXPECT_NE(served.out.find("connection closed by the client"), std::string::npos) << served.out;
    EXPECT_EQ(served.err, "");
}

TEST(Record, RefusedConnectionGivesOneLineAndTheTrace) {
    // A bound socket that does not listen: connections to its port are refused.
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr *>(&address), &length), 0);
    std::string port = std::to_string(ntohs(address.sin_port));

    outcome o = run({"record", "send", "127.0.0.1", port, "--text", "x", "--timeout", "2"});
    close(holder);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(first_line(o.err), "velmario: cannot connect to 127.0.0.1 port " + port) << o.err;
    EXPECT_NE(o.err.find(":PRM_Socket_ClientEx:-1:error:suite_io_socket:"), std::string::npos) << o.err;

    EXPECT_EQ(run({"record", "send", "127.0.0.1", port}).status, 2);  // no payload given
    EXPECT_EQ(run({"record", "send", "127.0.0.1", port, "--text", "a", "--hex", "00"}).status, 2);
}

TEST(Hex, EncodesAndDecodesBackBetweenTheStandardStreams) {
    const std::string bytes("\x00\xab" "hello\xff", 8);
    outcome lower = run({"hex", "encode"}, bytes);
    ASSERT_EQ(lower.status, 0) << lower.err;
    EXPECT_EQ(lower.out, "00ab68656c6c6fff\n");
    outcome upper = run({"hex", "encode", "--upper"}, bytes);
    EXPECT_EQ(upper.out, "00AB68656C6C6FFF\n");
    EXPECT_EQ(run({"hex", "decode"}, upper.out).out, bytes);
    EXPECT_EQ(run({"hex", "decode"}, "00ab 6865\n6c6c6fFF\n").out, bytes);
    EXPECT_EQ(run({"hex", "encode"}, "").out, "\n");

    outcome bad = run({"hex", "decode"}, "12g4\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(first_line(bad.err).rfind("velmario: ", 0), 0u);
    EXPECT_NE(bad.err.find(":PRM_HexToBin:8002:internal:suite_io_huge:"), std::string::npos) << bad.err;
    EXPECT_EQ(bad.out, "");
    outcome odd = run({"hex", "decode"}, "abc");
    EXPECT_EQ(odd.status, 1);
    EXPECT_EQ(odd.out, "");
}

TEST(Time, ShowsEveryFormInSeoul) {
    const std::vector<std::string> seoul{"TZ=Asia/Seoul", "LC_ALL=C.UTF-8"};
    outcome en = run({"time", "1015358589"}, "", seoul);
    ASSERT_EQ(en.status, 0) << en.err;
    for (const char *line : {"time value          1015358589\n", "day first, local    Wed, 06 Mar 2002 05:03:09\n",
                             "year first, UTC     2002 Mar 05 Tue, 20:03:09\n",
                             "UTC                 2002-03-05 Tue PM 08:03:09\n",
                             "local               2002-03-06 Wed AM 05:03:09\n",
                             "14 digits, local    20020306050309\n", "+32400 seconds from UTC"})
        EXPECT_NE(en.out.find(line), std::string::npos) << line << "\n" << en.out;

    outcome ko = run({"time", "1015358589", "--lang", "ko"}, "", seoul);
    ASSERT_EQ(ko.status, 0) << ko.err;
    EXPECT_NE(ko.out.find("day first, local    \xec\x88\x98, 06 3\xec\x9b\x94 2002 05:03:09\n"), std::string::npos)
        << ko.out;  // 수, 06 3월 in UTF-8
    EXPECT_NE(ko.out.find("year first, UTC     2002 3\xec\x9b\x94 05 \xed\x99\x94, 20:03:09\n"), std::string::npos)
        << ko.out;  // 3월 ... 화
    EXPECT_NE(ko.out.find("UTC                 2002-03-05 Tue PM 08:03:09\n"), std::string::npos);

    EXPECT_NE(run({"time", "20020306050309"}, "", seoul).out.find("time value          1015358589\n"),
              std::string::npos);
    for (const char *bad : {"abc", "2147483648", "2002030605030"}) EXPECT_EQ(run({"time", bad}).status, 2) << bad;
    EXPECT_EQ(run({"time", "--lang", "fr"}).status, 2);
}

TEST(Tool, VersionErrorsUsageAndHelp) {
    EXPECT_EQ(run({"version"}).out, "2.0.0.0\n");
    outcome en = run({"errors"});
    ASSERT_EQ(en.status, 0);
    EXPECT_NE(en.out.find(" 8040  socket closed\n"), std::string::npos) << en.out;
    EXPECT_NE(en.out.find("   -1  error\n"), std::string::npos) << en.out;
    outcome ko = run({"errors", "--lang", "ko"}, "", {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(ko.status, 0);
    EXPECT_EQ(count_lines(ko.out), count_lines(en.out));

    EXPECT_EQ(run({}).status, 2);
    EXPECT_EQ(run({"frobnicate"}).status, 2);
    for (std::vector<std::string> command :
         std::vector<std::vector<std::string>>{{}, {"demo"}, {"serial"}, {"serial", "init"}, {"serial", "next"},
                                               {"serial", "show"}, {"serial", "set"}, {"record"},
                                               {"record", "listen"}, {"record", "send"}, {"hex"},
                                               {"hex", "encode"}, {"hex", "decode"}, {"time"}, {"errors"},
                                               {"version"}}) {
        command.push_back("--help");
        outcome help = run(command);
        EXPECT_EQ(help.status, 0) << command.front();
        EXPECT_NE(help.out.find("Usage"), std::string::npos) << help.out;
    }
}
