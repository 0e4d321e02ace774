// velmario demo: the library's typical exchange, on defaults of its own (a
// temporary directory, a loopback port the system picks).  Every wait is
// bounded, so the demo ends even when a step fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "tool.h"

namespace velmario {
namespace {

constexpr int wait_seconds = 10;  // for any one step of the exchange
constexpr int drawers = 4;
constexpr int draws_each = 250;
constexpr int number_bytes = 8;
constexpr int counter_seconds = 60;  // for all the draws together

using steady = std::chrono::steady_clock;

class work_dir {
public:
    work_dir() {
        std::error_code error;
        std::string pattern = (std::filesystem::temp_directory_path(error) / "velmario-demo-XXXXXX").string();
        if (error) pattern = "/tmp/velmario-demo-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~work_dir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    work_dir(const work_dir &) = delete;
    work_dir &operator=(const work_dir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

void say(const std::string &line) {
    out_line(line);
    out_flush();
}

// Exit status of pid, waiting at most limit; a process still running then
// is killed and counts as failed.
int reap(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = steady::now() + limit;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0 && errno != EINTR) return -1;
        if (steady::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -1;
        }
        usleep(2000);
    }
}

// A plain receive of the library waits as long as the socket does; this
// bounds it.
void limit_receives(int sock) {
    timeval limit{wait_seconds, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

std::string quoted(const velmar::bin &b) { return "\"" + std::string(b.view()) + "\""; }

// The client process: a request, the reply, then an early end in the middle
// of the next record's header.
int client_process(int port) {
    std::string me = "  client (pid " + std::to_string(getpid()) + "): ";
    if (PRM_Socket_Initialize() != 0) return fail("client: the socket layer did not start");
    int sock = PRM_Socket_Client("127.0.0.1", port);
    if (sock < 0) return fail("client: cannot connect to 127.0.0.1 port " + std::to_string(port));
    limit_receives(sock);
    int status = exit_failed;
    velmar::bin request, reply;
    unsigned char type = 0;
    request.assign("hello from the client");
    say(me + "connected; sends a request, record type 1: " + quoted(request));
    int code = PRM_Socket_SendRecord(sock, 1, request.get());
    if (code == 0) code = PRM_Socket_RecvRecord(sock, &type, reply.out());
    if (code != 0) {
        fail("client: the request or its reply failed: " + describe(code));
    } else {
        say(me + "reply of type " + std::to_string(type) + ", " + std::to_string(reply.size()) +
            " bytes: " + quoted(reply));
        const unsigned char partial_header[3] = {0, 0, 0};
        say(me + "sends 3 of the 5 header bytes of another record and closes early");
        if (PRM_Socket_SendAll(sock, partial_header, 3) == 0) status = exit_ok;
        else fail("client: sending the partial header failed");
    }
    PRM_Socket_Close(sock);
    PRM_Socket_Finalize();
    return status;
}

// A listening socket on 127.0.0.1 only, at a port the system picks.  The
// library's PRM_Socket_Server listens on every interface whatever host it
// is given, so the demo binds its own socket and hands it to
// PRM_Socket_Accept.  -1 with why in *why.
int loopback_listener(std::string *why) {
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (sock < 0 || bind(sock, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        listen(sock, 1) != 0) {
        *why = std::string("server: cannot listen on 127.0.0.1: ") + std::strerror(errno);
        if (sock >= 0) close(sock);
        return -1;
    }
    return sock;
}

// "127.0.0.1 port 40123": where sock is bound, as the system says.
std::string bound_address(int sock) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    char dotted[INET_ADDRSTRLEN] = "?";
    if (getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length) != 0) return "an unknown address";
    inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof dotted);
    return std::string(dotted) + " port " + std::to_string(ntohs(address.sin_port));
}

bool has_record(const std::vector<velmar::trace_record> &records, const char *function, int code) {
    for (const auto &r : records)
        if (r.function == function && r.code == code) return true;
    return false;
}

bool exchange_records() {
    say("1. Records: a server and a client process exchange typed records over loopback TCP");
    std::string why;
    int listener = loopback_listener(&why);
    if (listener < 0) return fail(why) == exit_ok;
    int port = bound_port(listener);
    std::string me = "  server (pid " + std::to_string(getpid()) + "): ";
    say(me + "listening on " + bound_address(listener) + " (loopback only; the port picked by the system)");

    std::fflush(stdout);
    std::fflush(stderr);
    pid_t client = fork();
    if (client == 0) {
        close(listener);
        int status = client_process(port);
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(status);
    }
    if (client < 0) {
        close(listener);
        return fail("cannot start the client process") == exit_ok;
    }

    bool ok = false;
    pollfd ready{listener, POLLIN, 0};
    int conn = -1;
    if (poll(&ready, 1, wait_seconds * 1000) <= 0) {
        fail("server: no client came within " + std::to_string(wait_seconds) + " seconds");
    } else if ((conn = PRM_Socket_Accept(listener, nullptr)) < 0) {
        fail("server: accepting the client failed");
    } else {
        limit_receives(conn);
        unsigned char type = 0;
        velmar::bin request, reply, next;
        int code = PRM_Socket_RecvRecord(conn, &type, request.out());
        if (code != 0) {
            fail("server: receiving the request failed: " + describe(code));
        } else {
            say(me + "request of type " + std::to_string(type) + ", " + std::to_string(request.size()) +
                " bytes: " + quoted(request));
            reply.assign("hello back from the server");
            say(me + "replies with record type 2: " + quoted(reply));
            code = PRM_Socket_SendRecord(conn, 2, reply.get());
            if (code != 0) {
                fail("server: sending the reply failed: " + describe(code));
            } else {
                code = PRM_Socket_RecvRecord(conn, &type, next.out());
                std::vector<velmar::trace_record> records = velmar::fetch_trace();
                say(me + "the next receive answers " + describe(code) + "; the server's trace holds:");
                for (const auto &r : records) say("      " + r.text);
                ok = code == PRM_ERR_SOCKET_CLOSED && has_record(records, "PRM_Socket_RecvAll", 8040) &&
                     has_record(records, "PRM_Socket_RecvRecord", 8040);
                if (!ok) fail("server: expected the receive to answer 8040 with its two records", records);
            }
        }
    }
    PRM_Socket_Close(conn);
    close(listener);
    int status = reap(client, std::chrono::seconds(wait_seconds));
    if (status != 0) {
        fail("the client process ended with status " + std::to_string(status));
        ok = false;
    }
    return ok;
}

// The value of a number as the store lays it out: 32-bit words, most
// significant first, each word's bytes least significant first.
unsigned long long value_of(const std::string &hex) {
    unsigned long long value = 0;
    for (size_t word = 0; word + 8 <= hex.size(); word += 8) {
        unsigned long long w = 0;
        for (int byte = 3; byte >= 0; --byte)
            w = (w << 8) |
                std::strtoul(hex.substr(word + static_cast<size_t>(byte) * 2, 2).c_str(), nullptr, 16);
        value = (value << 32) | w;
    }
    return value;
}

// A number as serial next shows it: its hexadecimal text and, after a
// space, its value in decimal.
std::string both_forms(const std::string &hex) {
    velmar::bin bytes;
    std::string why;
    if (!from_hex(hex, bytes, &why)) return hex;
    return hex + " " + counter_decimal(bytes.bytes());
}

void drawer_process(const std::string &path, int out) {
    std::string lines;
    for (int i = 0; i < draws_each; ++i) {
        velmar::bin number;
        int code = PRM_GetNewBinNum(path.c_str(), number_bytes, number.out());
        std::optional<std::string> hex = code == 0 ? to_hex(number.bytes()) : std::nullopt;
        if (!hex) {
            std::string report = "! draw " + std::to_string(i + 1) + " failed: " + describe(code) + "\n";
            for (const auto &r : velmar::fetch_trace()) report += "!     " + r.text + "\n";
            lines += report;
            break;
        }
        lines += *hex + "\n";
        if (lines.size() > 4096 || i + 1 == draws_each) {
            for (size_t sent = 0; sent < lines.size();) {
                ssize_t n = write(out, lines.data() + sent, lines.size() - sent);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) _exit(exit_failed);
                sent += static_cast<size_t>(n);
            }
            lines.clear();
        }
    }
    if (!lines.empty() && write(out, lines.data(), lines.size()) < 0) _exit(exit_failed);
}

struct drawer {
    pid_t pid = -1;
    int from = -1;
    std::string received;
};

bool draw_from_counter(const std::string &dir) {
    say("2. Counter: " + std::to_string(drawers) + " processes draw " + std::to_string(draws_each) +
        " serial numbers each from one counter file");
    std::string path = dir + "/counter";
    std::string why;
    if (!make_counter(path, number_bytes, false, &why)) return fail(why) == exit_ok;
    say("  counter file " + path + " holds " + std::string(number_bytes * 2, '0') + " 0 (" +
        std::to_string(number_bytes) + " bytes)");

    std::fflush(stdout);
    std::fflush(stderr);
    std::vector<drawer> drawers_started;
    for (int i = 0; i < drawers; ++i) {
        int fds[2];
        if (pipe(fds) != 0) break;
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            for (const drawer &d : drawers_started) close(d.from);
            drawer_process(path, fds[1]);
            close(fds[1]);
            _exit(exit_ok);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            break;
        }
        drawers_started.push_back({pid, fds[0], {}});
    }

    auto deadline = steady::now() + std::chrono::seconds(counter_seconds);
    size_t open_pipes = drawers_started.size();
    while (open_pipes > 0 && steady::now() < deadline) {
        std::vector<pollfd> watch;
        for (const drawer &d : drawers_started)
            if (d.from >= 0) watch.push_back({d.from, POLLIN, 0});
        if (poll(watch.data(), watch.size(), 200) < 0 && errno != EINTR) break;
        for (drawer &d : drawers_started) {
            if (d.from < 0) continue;
            pollfd one{d.from, POLLIN, 0};
            if (poll(&one, 1, 0) <= 0) continue;
            char buffer[8192];
            ssize_t n = read(d.from, buffer, sizeof buffer);
            if (n > 0) {
                d.received.append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(d.from);
                d.from = -1;
                --open_pipes;
            }
        }
    }

    bool ok = drawers_started.size() == static_cast<size_t>(drawers) && open_pipes == 0;
    std::map<unsigned long long, int> seen;
    size_t total = 0;
    for (size_t i = 0; i < drawers_started.size(); ++i) {
        drawer &d = drawers_started[i];
        if (d.from >= 0) close(d.from);
        int status = reap(d.pid, std::chrono::seconds(wait_seconds));
        std::vector<std::string> numbers;
        size_t start = 0;
        for (size_t end; (end = d.received.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = d.received.substr(start, end - start);
            if (!line.empty() && line[0] == '!') {
                std::fprintf(stderr, "velmario: process %zu %s\n", i + 1, line.substr(2).c_str());
                ok = false;
            } else {
                numbers.push_back(line);
                ++seen[value_of(line)];
            }
        }
        total += numbers.size();
        ok = ok && status == 0 && numbers.size() == static_cast<size_t>(draws_each);
        say("  process " + std::to_string(i + 1) + " (pid " + std::to_string(d.pid) +
            "): " + std::to_string(numbers.size()) + " numbers, first " +
            (numbers.empty() ? "-" : both_forms(numbers.front())) + ", last " +
            (numbers.empty() ? "-" : both_forms(numbers.back())) +
            (status == 0 ? "" : ", ended with status " + std::to_string(status)));
    }

    size_t expected = static_cast<size_t>(drawers) * draws_each;
    bool distinct = seen.size() == total;
    bool no_gap = distinct && total == expected && !seen.empty() && seen.begin()->first == 0 &&
                  seen.rbegin()->first == expected - 1;
    say("  " + std::to_string(total) + " numbers drawn, " + std::to_string(seen.size()) + " distinct: " +
        (no_gap
             ? "every value from 0 to " + std::to_string(expected - 1) + " exactly once"
             : std::string(distinct ? "but not every value from 0 on" : "SOME NUMBER WAS HANDED OUT TWICE")));

    velmar::bin content;
    if (PRM_File_ReadBin(content.out(), path.c_str()) == 0) {
        std::string hex = to_hex(content.bytes()).value_or("?");
        say("  the counter file now holds " + hex + " " + counter_decimal(content.bytes()));
        ok = ok && value_of(hex) == expected;
    } else {
        ok = fail("cannot read the counter file back") == exit_ok;
    }
    return ok && no_gap;
}

int run_demo() {
    auto start = steady::now();
    work_dir dir;
    if (dir.path().empty()) return fail("cannot make a temporary directory");
    say(std::string("velmario demo: libVelmarIO_v20 ") + PRM_IO_GetVersion() + ", working in " + dir.path());
    if (PRM_Socket_Initialize() != 0) return fail("the socket layer did not start");

    auto records_start = steady::now();
    bool records_ok = exchange_records();
    double records_ms = elapsed_ms(records_start);

    auto counter_start = steady::now();
    bool counter_ok = draw_from_counter(dir.path());
    double counter_ms = elapsed_ms(counter_start);
    PRM_Socket_Finalize();

    char summary[256];
    std::snprintf(
        summary, sizeof summary,
        "demo %s: records exchanged in %.1f ms%s; %d serial numbers from %d processes in %.1f ms%s; "
        "total %.1f ms",
        records_ok && counter_ok ? "passed" : "FAILED", records_ms, records_ok ? "" : " (failed)",
        drawers * draws_each, drawers, counter_ms, counter_ok ? ", all distinct" : " (failed)",
        elapsed_ms(start));
    say(summary);
    return finish_output(records_ok && counter_ok ? exit_ok : exit_failed, "the demo's report");
}

}  // namespace

void add_demo_command(CLI::App &app, int &result) {
    CLI::App *demo = app.add_subcommand(
        "demo", "Show the library at work: two processes exchange records, four draw from one counter file");
    demo->callback([&result] { result = run_demo(); });
}

}  // namespace velmario
