// velmario record listen and send as a network service: fairness between
// addresses, failures named under concurrency, limits of threads and
// descriptors, closed or blocked standard streams.  Each test runs the
// built binary on loopback only.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "tool_process.h"

using namespace std::chrono_literals;
using velmar_test::fd_holder;
using velmar_test::raw_recv;
using velmar_test::raw_send;

namespace {

using velmar_test::has;

using clock_type = std::chrono::steady_clock;

const bool pipe_signal_ignored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

std::string record_bytes(unsigned char type, const std::string &payload) {
    uint32_t length = static_cast<uint32_t>(payload.size() + 1);
    return std::string{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                       static_cast<char>(length >> 8), static_cast<char>(length), static_cast<char>(type)} +
           payload;
}

// A connection to 127.0.0.1:port from the loopback address from (127.0.0.2
// is loopback too on Linux, and another address to the listener).
int connect_from(const char *from, int port) {
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (sock < 0 || bind(sock, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        connect(sock, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        if (sock >= 0) close(sock);
        return -1;
    }
    return sock;
}

// The tool run with its standard output and error into pipes of the test's
// (both into one with merged), or as before_exec leaves them; its standard
// input is the test's.
class tool {
    velmar_test::tool_process process_;

public:
    explicit tool(const std::vector<std::string> &args, std::function<void()> before_exec = {},
                  bool merged = false)
        : process_(args, {},
                   {.input_pipe = false,
                    .merged = merged,
                    .default_pipe_signal = false,
                    .before_exec = std::move(before_exec)}) {}

    // Reads standard output until a line holds piece (true) or limit passes.
    bool wait_for(const std::string &piece, std::chrono::milliseconds limit = 10s) {
        for (auto until = clock_type::now() + limit; !has(said, piece);) {
            if (clock_type::now() >= until || !process_.read_some(false, until)) return has(said, piece);
        }
        return true;
    }
    // The port of "listening on 127.0.0.1 port N", or 0.
    int port() {
        if (!wait_for("\n")) return 0;
        std::smatch found;
        std::regex line("^listening on 127\\.0\\.0\\.1 port ([0-9]+)\n");
        return std::regex_search(said, found, line) ? std::stoi(found[1]) : 0;
    }
    void signal(int number) { process_.send_signal(number); }
    // The exit status (128 + the signal after one) once it ended within
    // limit, else -1; whatever it wrote is read meanwhile unless quiet.
    int finish(std::chrono::milliseconds limit = 10s, bool read = true) {
        for (auto until = clock_type::now() + limit; process_.exit_status() == -1;) {
            if (clock_type::now() >= until) return -1;
            if (read) {
                process_.read_some(false, clock_type::now() + 20ms);
                process_.read_some(true, clock_type::now() + 20ms);
            } else {
                std::this_thread::sleep_for(20ms);
            }
        }
        if (read) {
            while (process_.read_some(false, clock_type::now() + 1s)) {}
            while (process_.read_some(true, clock_type::now() + 1s)) {}
        }
        return process_.exit_status();
    }

    std::string &said = process_.out, &errors = process_.err;
};

const std::vector<std::string> listen_here{"record", "listen", "--host", "127.0.0.1", "--port", "0"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// How many tasks (threads) the processes of uid run now.
long tasks_of(uid_t uid) {
    long tasks = 0;
    DIR *proc = opendir("/proc");
    for (dirent *entry; proc != nullptr && (entry = readdir(proc)) != nullptr;) {
        std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
        long owner = -1, threads = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Uid:", 0) == 0) owner = std::stol(line.substr(4));
            if (line.rfind("Threads:", 0) == 0) threads = std::stol(line.substr(8));
        }
        if (owner == static_cast<long>(uid)) tasks += threads;
    }
    if (proc != nullptr) closedir(proc);
    return tasks;
}

}  // namespace

// With the defaults, one address that opens 16 idle connections, 16 that
// keep theirs with a small record every 2 s and 64 more leaves a client
// from another address served within 3 s; and a client that finds every
// connection in use is served once one ends.
TEST(RecordService, AnotherAddressIsServedWhileOneAddressFloods) {
    tool listener(with(listen_here, {"--echo"}));
    int port = listener.port();
    ASSERT_NE(port, 0) << listener.said;
    std::deque<fd_holder> flood;
    for (int i = 0; i < 16 + 16 + 64; ++i) flood.emplace_back(connect_from("127.0.0.1", port));
    const std::string small = record_bytes(1, "x");
    for (int i = 16; i < 32; ++i) ASSERT_TRUE(raw_send(flood[i].get(), small));
    ASSERT_TRUE(listener.wait_for("refused a connection from 127.0.0.1")) << listener.said.substr(0, 2000);
    for (int round = 0; round < 2; ++round) {
        auto start = clock_type::now();
        fd_holder other(connect_from("127.0.0.2", port));
        ASSERT_GE(other.get(), 0);
        ASSERT_TRUE(raw_send(other.get(), record_bytes(9, "other")));
        EXPECT_EQ(raw_recv(other.get(), 10, 5s), record_bytes(9, "other")) << round;
        EXPECT_LT(clock_type::now() - start, 3s) << round;
        for (int i = 16; i < 32; ++i) raw_send(flood[i].get(), small);  // the slot holders go on
    }
    flood.clear();

    // A client that waits for a free connection is served when one ends.
    tool one(with(listen_here, {"--echo", "--connections", "1"}));
    int one_port = one.port();
    ASSERT_NE(one_port, 0);
    fd_holder holder(connect_from("127.0.0.1", one_port));
    ASSERT_TRUE(one.wait_for("connection 1 from"));
    fd_holder waiting(connect_from("127.0.0.2", one_port));
    ASSERT_TRUE(raw_send(waiting.get(), record_bytes(2, "wait")));
    EXPECT_TRUE(one.wait_for("connection 2: waiting for a free connection: all 1 connections are in use\n"))
        << one.said;
    holder.reset();
    EXPECT_EQ(raw_recv(waiting.get(), 9, 5s), record_bytes(2, "wait"));
}

// Many connections that fail at once are each named for what they did,
// with under a message only the records of the call that failed; a record
// cut off says how much of it came.
TEST(RecordService, FailuresAreNamedForWhatEachConnectionDid) {
    tool listener(with(listen_here, {"--connections", "256"}));
    int port = listener.port();
    ASSERT_NE(port, 0);
    const std::string oversized("\x00\x03\x0d\x41\x01", 5);  // 200000 payload bytes
    std::vector<std::thread> clients;
    // Fewer at once than the listen queue holds: a client whose connection
    // overflowed the queue would not be seen at all.
    const int each = 30;
    for (int i = 0; i < 2 * each; ++i)
        clients.emplace_back([&, i] {
            // Spread over addresses, so that no address reaches its share.
            std::string from = "127.0.0." + std::to_string(2 + i % 4);
            int c = connect_from(from.c_str(), port);
            if (i % 2 == 0) {
                raw_send(c, oversized);
                raw_recv(c, 1, 10s);  // until the server closes it
                close(c);
            } else {
                raw_send(c, std::string("\x00\x00", 2));
                std::this_thread::sleep_for(200ms);
                velmar_test::reset_close(c);
            }
        });
    for (std::thread &t : clients) t.join();
    const struct {
        std::string bytes;
        const char *says;
    } cuts[] = {
        {std::string("\x00\x00", 3), "closed in the middle of a record (3 of the 5 bytes of its header)\n"},
        {record_bytes(1, "0123456789").substr(0, 7), "closed in the middle of a record (7 of 15 bytes)\n"},
        {"", "closed by the client\n"},
    };
    for (const auto &cut : cuts) {
        fd_holder c(connect_from("127.0.0.9", port));
        ASSERT_TRUE(cut.bytes.empty() || raw_send(c.get(), cut.bytes));
        c.reset();
        EXPECT_TRUE(listener.wait_for(cut.says)) << cut.says << "\n" << listener.said.substr(0, 3000);
    }
    listener.signal(SIGTERM);
    ASSERT_EQ(listener.finish(), 128 + SIGTERM);

    std::istringstream lines(listener.errors);
    int refused = 0, reset = 0;
    std::set<std::string> tids;  // of the records under each message
    std::string current, message;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("velmario: ", 0) == 0) {
            message = line;
            current.clear();
            if (has(line,
                    ": a record's length field of 200001 announces 200000 payload bytes, more than the "
                    "100000 a "
                    "record may carry; dropping the connection"))
                ++refused;
            else if (std::regex_search(line,
                                       std::regex(": the client reset the connection (in the middle of a "
                                                  "record \\(2 of the 5 bytes of its header\\)|between "
                                                  "records): Connection reset by peer \\(ECONNRESET\\)$")))
                ++reset;
            else if (line != "velmario: (no trace records of this call)") ADD_FAILURE() << line;
            continue;
        }
        // A record: pid:tid:function:...; one thread's records, under one message.
        std::string tid = line.substr(line.find(':') + 1);
        tid = tid.substr(0, tid.find(':'));
        if (current.empty()) {
            EXPECT_TRUE(tids.insert(tid).second) << "records of thread " << tid << " under two messages";
            current = tid;
        }
        EXPECT_EQ(tid, current) << message << "\n" << line;
        EXPECT_TRUE(has(message, "reset the connection")) << message << "\n" << line;
    }
    EXPECT_EQ(refused, each) << listener.errors.substr(0, 3000);
    // On a loaded machine the system may report a reset as an orderly end
    // (before or after the client's bytes): never as anything else.
    int closed = -1;  // the table's own clean close is not counted
    for (const char *end :
         {": closed by the client\n", ": closed in the middle of a record (2 of the 5 bytes"})
        for (size_t at = 0; (at = listener.said.find(end, at)) != std::string::npos; ++at) ++closed;
    EXPECT_GE(reset, each - 3) << listener.errors.substr(0, 3000);
    EXPECT_EQ(reset + closed, each) << listener.said.substr(0, 3000);
}

// A thread that cannot be started refuses that one connection; the server
// goes on and serves the next client once a connection ends.
TEST(RecordService, AConnectionWithoutAThreadIsRefusedAndTheServerGoesOn) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as nobody (root ignores the task limit)";
    // The tool's own threads (main, two writers, watchdog) and a few more,
    // beside the tasks nobody runs already (the limit counts them all).
    const rlim_t tasks = static_cast<rlim_t>(tasks_of(65534)) + 7;
    tool listener(with(listen_here, {"--echo"}), [tasks] {
        rlimit limit{tasks, tasks};
        if (setgid(65534) != 0 || setuid(65534) != 0 || setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(126);
    });
    int port = listener.port();
    if (port == 0 && listener.finish(5s) == 126)
        GTEST_SKIP() << "cannot run as nobody with a task limit here";
    ASSERT_NE(port, 0) << listener.said;
    std::deque<fd_holder> idle;
    for (int i = 0; i < 12; ++i) idle.emplace_back(connect_from("127.0.0.1", port));
    ASSERT_TRUE(listener.wait_for(": refused: no thread could be started for it: ")) << listener.said;
    idle.clear();
    // Served once the threads of the closed connections have ended.
    std::string echoed;
    for (int attempt = 0; attempt < 50 && echoed.empty(); ++attempt) {
        fd_holder later(connect_from("127.0.0.2", port));
        if (raw_send(later.get(), record_bytes(4, "later"))) echoed = raw_recv(later.get(), 10, 2s);
        if (echoed.empty()) std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(echoed, record_bytes(4, "later")) << listener.said;
    listener.signal(SIGTERM);
    EXPECT_EQ(listener.finish(), 128 + SIGTERM);
}

// More connections than descriptors may be open are lowered with a line.
TEST(RecordService, ConnectionsAreFittedToTheDescriptorLimit) {
    tool listener(with(listen_here, {"--connections", "1024", "--echo"}), [] {
        rlimit limit{120, 120};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    });
    int port = listener.port();
    ASSERT_NE(port, 0);
    fd_holder c(connect_from("127.0.0.1", port));
    ASSERT_TRUE(raw_send(c.get(), record_bytes(1, "x")));
    EXPECT_EQ(raw_recv(c.get(), 6, 5s), record_bytes(1, "x"));
    listener.signal(SIGTERM);
    EXPECT_EQ(listener.finish(), 128 + SIGTERM);
    EXPECT_TRUE(has(listener.errors,
                    "velmario: only 120 descriptors may be open (ulimit -n); serving at most 52 "
                    "connections at once instead of 1024"))
        << listener.errors;
}

// Standard output and error that nobody reads (2>&1 | sleep) hold up
// neither the end on SIGTERM nor the end after --count for more than a
// second or two.
TEST(RecordService, ABlockedStandardErrorDoesNotHoldUpTheEnd) {
    for (bool by_count : {false, true}) {
        // The smallest pipe the system gives, which a few lines fill.
        tool listener(
            with(listen_here,
                 by_count ? std::vector<std::string>{"--count", "1"} : std::vector<std::string>{}),
            [] { fcntl(1, F_SETPIPE_SZ, 4096); }, true);
        int port = listener.port();
        ASSERT_NE(port, 0);
        // Each refused length writes two lines; this fills the pipe.
        for (int i = 0; i < 150; ++i) {
            fd_holder c(connect_from("127.0.0.1", port));
            raw_send(c.get(), std::string("\x00\x00\x00\x00\x01", 5));
        }
        std::this_thread::sleep_for(300ms);
        auto start = clock_type::now();
        if (by_count) {
            fd_holder c(connect_from("127.0.0.2", port));
            raw_send(c.get(), record_bytes(1, "last"));
        } else {
            listener.signal(SIGTERM);
        }
        int status = listener.finish(10s, false);
        EXPECT_EQ(status, by_count ? 1 : 128 + SIGTERM) << by_count;
        EXPECT_LT(clock_type::now() - start, 4s) << by_count;
    }
}

// A closed standard output is refused before anything is sent or served;
// a closed standard error or input is opened on /dev/null.
TEST(RecordService, ClosedStandardStreams) {
    velmar_test::raw_listener server;
    std::string port = std::to_string(server.port());
    tool send({"record", "send", "127.0.0.1", port, "--text", "x"}, [] { close(1); });
    EXPECT_EQ(send.finish(), 1);
    EXPECT_EQ(send.errors,
              "velmario: standard output is closed: the reply would go nowhere; nothing was sent\n");
    EXPECT_LT(server.accept_one(200ms), 0);

    tool listen(listen_here, [] { close(1); });
    EXPECT_EQ(listen.finish(), 1);
    EXPECT_TRUE(
        has(listen.errors, "velmario: standard output is closed: the records received would go nowhere"))
        << listen.errors;

    // The connection takes no standard stream's number: the record goes
    // out whole and the status line to standard output.
    tool quiet({"record", "send", "127.0.0.1", port, "--text", "abc", "--no-reply"}, [] {
        close(0);
        close(2);
    });
    fd_holder conn(server.accept_one(5s));
    ASSERT_GE(conn.get(), 0);
    EXPECT_EQ(quiet.finish(), 0);
    EXPECT_EQ(raw_recv(conn.get(), 9, 5s), record_bytes(1, "abc"));
    EXPECT_EQ(quiet.said, "sent record type 1, 3 bytes to 127.0.0.1 port " + port + "\n");
}

// The reply is bounded as a whole: a server that drips it is given up on
// after the time-out, with how much of it came.
TEST(RecordService, SendGivesUpOnAReplyThatDrips) {
    velmar_test::raw_listener server;
    std::string port = std::to_string(server.port());
    tool send({"record", "send", "127.0.0.1", port, "--text", "x", "--timeout", "2"});
    fd_holder conn(server.accept_one(5s));
    ASSERT_GE(conn.get(), 0);
    ASSERT_EQ(raw_recv(conn.get(), 6, 5s).size(), 6u);
    auto start = clock_type::now();
    const std::string reply = record_bytes(1, std::string(50, 'r'));
    int status = -1;
    for (size_t i = 0; i < reply.size() && status < 0; ++i) {
        raw_send(conn.get(), reply.substr(i, 1));
        status = send.finish(250ms);
    }
    if (status < 0) status = send.finish(5s);
    EXPECT_EQ(status, 1);
    EXPECT_LT(clock_type::now() - start, 4s);
    EXPECT_TRUE(std::regex_search(
        send.errors, std::regex("^velmario: the reply from 127\\.0\\.0\\.1 port [0-9]+ did not arrive "
                                "whole within 2 seconds \\([0-9]+ of 55 bytes came\\)\n")))
        << send.errors;
}

// A payload's bytes are shown up to 256 by default, with the rest counted;
// --print-bytes all shows every one; the listener and send alike.
TEST(RecordService, PayloadsAreCappedByDefault) {
    const std::string payload(100000, 'p');
    const std::string shown = std::string(256, 'p') + " ... (99744 more bytes not shown)\n";
    for (bool all : {false, true}) {
        std::vector<std::string> more{"--echo"};
        if (all) more = {"--echo", "--print-bytes", "all"};
        tool listener(with(listen_here, more));
        int port = listener.port();
        ASSERT_NE(port, 0);
        std::vector<std::string> args{"record", "send", "127.0.0.1", std::to_string(port), "--file", "-"};
        if (all) args.insert(args.end(), {"--print-bytes", "all"});
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        tool send(args, [&in] {
            dup2(in[0], 0);
            close(in[1]);
        });
        close(in[0]);
        ASSERT_EQ(write(in[1], payload.data(), payload.size()), static_cast<ssize_t>(payload.size()));
        close(in[1]);
        EXPECT_EQ(send.finish(), 0) << send.errors;
        std::string reply_line = "reply type 1, 100000 bytes, text: " + (all ? payload + "\n" : shown);
        EXPECT_TRUE(has(send.said, reply_line)) << send.said.substr(0, 400);
        EXPECT_TRUE(listener.wait_for("connection 1: record type 1, 100000 bytes, text: " +
                                      (all ? payload + "\n" : shown)))
            << listener.said.substr(0, 400);
    }
}

// An empty host names nothing: a usage error.
TEST(RecordService, AnEmptyHostIsAUsageError) {
    for (const auto &args : {std::vector<std::string>{"record", "listen", "--host", "", "--port", "0"},
                             std::vector<std::string>{"record", "send", "", "7000", "--text", "x"}}) {
        tool t(args);
        EXPECT_EQ(t.finish(), 2) << args[1];
        EXPECT_TRUE(has(t.errors, " is empty; give an address or a host name")) << t.errors;
    }
}
