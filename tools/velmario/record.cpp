// velmario record: typed, length-prefixed records over TCP.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tool.h"

namespace velmario {
namespace {

constexpr int listen_backlog = 64;
// The most clients that wait for a free connection, in the listener's own
// queue; the kernel's queue ahead of it is emptied at once.
constexpr std::size_t waiting_limit = 64;
// The most bytes of a payload shown unless more are asked for.
constexpr int default_print_bytes = 256;
// How often the accepting loop looks whether the server is to stop.
constexpr int accept_poll_ms = 200;

struct listen_options {
    std::string host = "0.0.0.0";
    int port = 0;
    bool echo = false;
    long long count = 0;  // 0: serve until stopped
    int timeout = 60;
    int connections = 16;
    std::size_t waiting = waiting_limit;  // the most clients waiting for a connection
    bool json = false;
    int print_bytes = default_print_bytes;  // -1: every byte of a payload
};

struct send_options {
    std::string host;
    int port = 0;
    int type = 1;
    std::optional<std::string> text, hex, file;
    int timeout = 5;
    bool no_reply = false;
    int print_bytes = default_print_bytes;  // -1: every byte of the reply
};

// "127.0.0.1 port 7000" for a socket's own or its peer's address.
std::string address_text(const sockaddr_in &address) {
    char dotted[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof dotted);
    return std::string(dotted) + " port " + std::to_string(ntohs(address.sin_port));
}

// A listening socket on host and port only.  The tool makes it itself: the
// library's PRM_Socket_Server always listens on every interface.  Answers
// the socket, with its address in *where, or -1 with why in *why.
int listen_on(const std::string &host, int port, std::string *where, std::string *why) {
    addrinfo hints{};
    hints.ai_family = AF_INET;  // the library's connections are IPv4
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo *found = nullptr;
    int looked = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (looked != 0) {
        *why = "cannot listen on " + host + ": ";
        if (looked == EAI_NONAME) *why += "the host name was not found";
        else if (looked == EAI_AGAIN)
            *why += "the name could not be looked up now (no name server answered); try again";
        else *why += gai_strerror(looked);
        return -1;
    }
    sockaddr_in address = *reinterpret_cast<const sockaddr_in *>(found->ai_addr);
    freeaddrinfo(found);
    address.sin_port = htons(static_cast<uint16_t>(port));

    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // A restarted server takes its port back while old connections wait out
    // TIME_WAIT; two listeners on one port still clash.
    if (sock < 0 || setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(sock, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        listen(sock, listen_backlog) != 0) {
        *why = "cannot listen on " + address_text(address) + ": " + std::strerror(errno);
        if (sock >= 0) close(sock);
        return -1;
    }
    socklen_t length = sizeof address;
    getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length);
    *where = address_text(address);
    return sock;
}

bool has_call(const std::vector<velmar::trace_record> &records, const char *function, int code = 0) {
    for (const auto &record : records)
        if (record.function == function && (code == 0 || record.code == code)) return true;
    return false;
}

// The calling thread's own trace records.  Another thread whose slot is
// the same may have fetched them first, and records of other threads
// fetched here are not this thread's: neither ever decides a verdict, and
// only these are printed under a message.
std::vector<velmar::trace_record> own_records() {
    std::vector<velmar::trace_record> records = velmar::fetch_trace();
    const long pid = static_cast<long>(getpid()), tid = static_cast<long>(gettid());
    std::vector<velmar::trace_record> own;
    for (auto &record : records)
        if (record.pid == pid && record.tid == tid) own.push_back(std::move(record));
    return own;
}

// What became of one record's receive.  The verdict comes from the
// receives' return codes, their errno and the deadline alone.
struct received {
    enum outcome_t { whole, stalled, closed, reset, refused, failed } outcome = failed;
    unsigned char type = 0;
    velmar::bin payload;
    std::size_t got = 0;                        // bytes of the record received
    std::size_t size = 0;                       // the record's size (0 while its header is not whole)
    std::uint32_t length = 0;                   // the length field, once its 4 bytes came
    int error = 0;                              // errno of a failed receive
    std::vector<velmar::trace_record> records;  // left by the failed call
};

constexpr std::size_t record_header = 5;  // length field and type byte

// "2 of 15 bytes", or "3 of the 5 bytes of its header".
std::string progress_text(const received &r) {
    if (r.size == 0) return format("%zu of the %zu bytes of its header", r.got, record_header);
    return format("%zu of %zu bytes", r.got, r.size);
}

std::string refused_length_text(std::uint32_t length) {
    if (length == 0) return "length field of 0 announces not even the type byte";
    return format("length field of %u announces %u payload bytes, more than the %zu a record may carry",
                  length, length - 1, record_payload_limit);
}

// Receives one record through the library's single receives, the whole
// record by deadline.  The socket is blocking: each receive follows a
// poll that found it readable, so none of them waits.
received receive_record(int sock, std::chrono::steady_clock::time_point deadline) {
    received r;
    unsigned char header[record_header];
    std::vector<unsigned char> body;
    for (;;) {
        const bool in_header = r.got < record_header;
        if (!in_header && r.got == r.size) break;
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) {
            r.outcome = received::stalled;
            return r;
        }
        pollfd ready{sock, POLLIN, 0};
        int polled = poll(&ready, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
        unsigned char *into = in_header ? header + r.got : body.data() + (r.got - record_header);
        std::size_t want = in_header ? record_header - r.got : r.size - r.got;
        errno = 0;
        int n = PRM_Socket_Recv(sock, into, static_cast<int>(std::min<std::size_t>(want, 1u << 20)));
        int error = errno;
        if (n == 0) {
            r.outcome = received::closed;
            return r;
        }
        if (n < 0) {
            r.records = own_records();
            r.error = error;
            r.outcome = error == ECONNRESET ? received::reset : received::failed;
            return r;
        }
        r.got += static_cast<std::size_t>(n);
        if (in_header && r.got >= 4 && r.size == 0) {
            r.length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                       (std::uint32_t{header[2]} << 8) | header[3];
            if (r.length == 0 || r.length > record_payload_limit + 1) {
                r.outcome = received::refused;
                return r;
            }
            r.size = 4 + r.length;
            body.resize(r.length - 1);
        }
    }
    r.type = header[4];
    if (r.payload.assign(std::span<const unsigned char>(body.data(), body.size())) != 0) {
        r.records = own_records();
        r.outcome = received::failed;
        r.error = ENOMEM;
        return r;
    }
    r.outcome = received::whole;
    return r;
}

// One stream of the listener's output (standard output or standard error)
// with a writer thread of its own.  Lines are queued, never waited for: a
// reader that stops reading stalls only this thread, while the connections
// are served and dropped on time.  When the queue is full a line is not
// printed but counted, and once the stream moves again a line says how many
// were lost and for how long the stream was blocked.  A failed write (a
// closed pipe, a full disk) ends the writing for good and is reported to
// the owner, who asks for it with error().
class stream_writer {
public:
    // report makes the line that tells of lines not printed.
    using report_line = std::function<std::string(long long records, long long others, double seconds)>;

    stream_writer(int fd, std::size_t limit, report_line report) : state_(std::make_shared<state>()) {
        state_->fd = fd;
        state_->limit = limit;
        state_->report = std::move(report);
        // The thread keeps the state alive: a write that never returns (a
        // reader that never reads again) does not keep the tool from ending.
        std::thread([s = state_] { s->run(); }).detach();
    }
    ~stream_writer() {
        std::lock_guard<std::mutex> hold(state_->mutex);
        state_->ending = true;
        state_->wake.notify_all();
    }
    stream_writer(const stream_writer &) = delete;
    stream_writer &operator=(const stream_writer &) = delete;

    // Queues a line (its line end added); false when it was counted as not
    // printed instead.
    bool post(std::string line, bool record) {
        std::lock_guard<std::mutex> hold(state_->mutex);
        state *s = state_.get();
        if (s->error != 0 || s->ending) return false;
        line += '\n';
        if (!s->queue.empty() && s->queued + line.size() > s->limit) {
            (record ? s->lost_records : s->lost_others) += 1;
            if (s->blocked_since == clock::time_point{})
                s->blocked_since = s->writing_since != clock::time_point{} ? s->writing_since : clock::now();
            return false;
        }
        s->queued += line.size();
        s->queue.push_back(std::move(line));
        s->wake.notify_all();
        return true;
    }

    // Waits at most limit for everything queued to be written; true when
    // it was (and nothing was lost since the last report).
    bool drain(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> hold(state_->mutex);
        state *s = state_.get();
        return s->wake.wait_for(hold, limit, [s] {
            return s->error != 0 || (s->queue.empty() && s->writing_since == clock::time_point{} &&
                                     s->lost_records + s->lost_others == 0);
        }) && s->error == 0;
    }
    // errno of the failed write; 0 while every write went.
    int error() const {
        std::lock_guard<std::mutex> hold(state_->mutex);
        return state_->error;
    }
    // What could not be printed and is not reported yet (queued or lost).
    long long unprinted() const {
        std::lock_guard<std::mutex> hold(state_->mutex);
        return static_cast<long long>(state_->queue.size()) + state_->lost_records + state_->lost_others;
    }
    double blocked_seconds() const {
        std::lock_guard<std::mutex> hold(state_->mutex);
        clock::time_point since =
            state_->blocked_since != clock::time_point{} ? state_->blocked_since : state_->writing_since;
        if (since == clock::time_point{}) return 0;
        return std::chrono::duration<double>(clock::now() - since).count();
    }

private:
    using clock = std::chrono::steady_clock;
    struct state {
        int fd = -1;
        std::size_t limit = 0, queued = 0;
        report_line report;
        mutable std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::string> queue;
        long long lost_records = 0, lost_others = 0;
        clock::time_point writing_since{}, blocked_since{};
        int error = 0;
        bool ending = false;

        // Writes all of text; errno on a failure, else 0.
        int write_all(const std::string &text) {
            for (std::size_t done = 0; done < text.size();) {
                ssize_t n = ::write(fd, text.data() + done, text.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return n < 0 ? errno : EIO;
                done += static_cast<std::size_t>(n);
            }
            return 0;
        }

        void run() {
            std::unique_lock<std::mutex> hold(mutex);
            for (;;) {
                wake.wait(hold,
                          [this] { return ending || !queue.empty() || lost_records + lost_others != 0; });
                if (queue.empty() && lost_records + lost_others == 0) return;  // ending, all written
                std::string text;
                bool line_of_report = false;
                if (lost_records + lost_others != 0 && writing_since == clock::time_point{} &&
                    blocked_since != clock::time_point{}) {
                    double seconds = std::chrono::duration<double>(clock::now() - blocked_since).count();
                    text = report(lost_records, lost_others, seconds) + "\n";
                    lost_records = lost_others = 0;
                    blocked_since = {};
                    line_of_report = true;
                } else {
                    text = std::move(queue.front());
                    queue.pop_front();
                }
                writing_since = clock::now();
                hold.unlock();
                int failed = write_all(text);
                hold.lock();
                writing_since = {};
                if (!line_of_report) queued -= text.size();
                if (failed != 0) {
                    error = failed;
                    queue.clear();
                    queued = 0;
                    wake.notify_all();
                    return;
                }
                wake.notify_all();
            }
        }
    };
    std::shared_ptr<state> state_;
};

// How often the watchdog looks at the connections, and the grace an echo
// gets for the time between a byte's move and the look that sees it.
constexpr auto watch_interval = std::chrono::milliseconds(100);
constexpr auto echo_slack = std::chrono::milliseconds(250);

// The most bytes of lines that wait for a stream.
constexpr std::size_t output_queue_limit = 1u << 20;

// The descriptors the tool keeps for itself beyond its connections: the
// standard streams, the listener, the wake-up, the library's own.
constexpr long spare_descriptors = 16;

// Set by SIGINT and SIGTERM: the listener stops, prints what it holds and
// ends by the signal.
volatile std::sig_atomic_t stop_signal = 0;
extern "C" void on_stop_signal(int number) { stop_signal = number; }

// Bytes of the echo the peer acknowledged (which it can only do while it
// reads); the send queue's length where the system does not tell that.
std::uint64_t echo_progress(int sock) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(sock, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
        length >= offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return info.tcpi_bytes_acked;
    int queued = 0;
    if (ioctl(sock, SIOCOUTQ, &queued) == 0) return static_cast<std::uint64_t>(queued);
    return 0;
}

// "Too many open files (EMFILE)": the system's text and name of an errno.
std::string errno_text(int error) {
    if (error == 0) return "no cause given by the system";
    const char *name = strerrorname_np(error);
    return std::string(std::strerror(error)) + (name != nullptr ? std::string(" (") + name + ")" : "");
}

// A payload for a line: at most print_bytes of it (-1: all), the rest
// counted; "" for an empty payload.
std::string payload_part(std::span<const unsigned char> bytes, int print_bytes) {
    std::size_t shown = bytes.size();
    if (print_bytes >= 0) shown = std::min(shown, static_cast<std::size_t>(print_bytes));
    std::size_t more = bytes.size() - shown;
    std::string line;
    if (shown != 0) line += ", " + show_payload(bytes.first(shown));
    if (more != 0 && shown == 0) line += " (not shown)";
    if (more != 0 && shown != 0)
        line += format(" ... (%s not shown)", counted(static_cast<long long>(more), "more byte").c_str());
    return line;
}

// Serves the connections of one listener, each in a thread of its own, at
// most o.connections at once.  Every client is accepted at once: one that
// finds the connections in use waits in the listener's own queue, as long
// as it keeps its connection, and is served when one ends.  No address holds more than three
// quarters of the connections (all of them when there are fewer than 4),
// nor more than three quarters of the queue, so that clients from other
// addresses find a place however many one address opens.  Each output line
// names its connection; output goes through writers of its own, so that
// nothing here waits for a reader.  A whole record must arrive within the
// time-out of the wait for it, and a watchdog holds an echo to its
// progress: bytes taken back at least once a time-out.
class record_server {
public:
    record_server(const listen_options &o, int listener)
        : o_(o),
          listener_(listener),
          share_(o.connections - o.connections / 4),
          out_(STDOUT_FILENO, output_queue_limit,
               [json = o.json](long long records, long long others, double seconds) {
                   return unprinted_line(json, records, others, seconds);
               }),
          err_(STDERR_FILENO, output_queue_limit, [](long long records, long long others, double seconds) {
              return format("velmario: %s not shown: standard error was blocked for %.1f seconds",
                            counted(records + others, "line").c_str(), seconds);
          }) {
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    ~record_server() {
        if (wake_ >= 0) close(wake_);
    }
    record_server(const record_server &) = delete;
    record_server &operator=(const record_server &) = delete;

    int run() {
        std::thread watchdog([this] { watch(); });
        for (;;) {
            reap(false);
            {
                std::lock_guard<std::mutex> hold(mutex_);
                // A failed write of standard output stops the server too.
                if (stop_signal != 0 || out_.error() != 0) stop_locked();
                if (stopping_) break;
                admit_locked();
            }
            pollfd ready[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
            int polled = poll(ready, wake_ >= 0 ? 2 : 1, accept_poll_ms);
            if (polled < 0 && errno != EINTR) {
                error(0, "waiting for connections failed: " + errno_text(errno), {});
                break;
            }
            if (polled > 0 && (ready[1].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] ssize_t drained = read(wake_, &count, sizeof count);
            }
            if (polled <= 0 || ready[0].revents == 0) continue;
            errno = 0;
            int conn = PRM_Socket_Accept(listener_, nullptr);
            int failed = errno;
            if (conn < 0) {
                // A client that gave up before it was accepted, or no
                // descriptor left: the server goes on after a pause, and
                // says so once a second at most.
                std::vector<velmar::trace_record> records = own_records();
                long long quiet = 0;
                std::lock_guard<std::mutex> hold(mutex_);
                if (may_say(accept_failures_, &quiet))
                    error(0,
                          "accepting a connection failed: " + errno_text(failed) +
                              (quiet != 0 ? format(" (and %lld times more in the last second)", quiet) : ""),
                          records, true);
            } else {
                take(conn);
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        stop();
        reap(true);
        {
            std::lock_guard<std::mutex> hold(mutex_);
            watching_ = false;
        }
        changed_.notify_all();
        watchdog.join();
        return finish();
    }

private:
    using clock = std::chrono::steady_clock;
    struct worker {
        std::thread thread;
        bool done;
    };
    // What the watchdog knows of a connection; guarded by mutex_.
    struct connection {
        connection(int s, const sockaddr_in &a) : sock(s), address(a) {}
        enum phase_t { idle, echoing };
        int sock;
        sockaddr_in address;
        phase_t phase = idle;
        std::uint64_t progress = 0;  // echoing: the last progress seen
        clock::time_point moved{};   // echoing: when it was seen
        bool cut = false;            // shut down by the watchdog
    };
    struct waiting {
        long long id;
        std::shared_ptr<connection> c;
    };
    // Lines said at most once a second, with the count of those not said.
    struct limited {
        clock::time_point last{};
        long long quiet = 0;
    };

    static bool may_say(limited &l, long long *quiet) {
        clock::time_point now = clock::now();
        if (l.last != clock::time_point{} && now - l.last < std::chrono::seconds(1)) {
            ++l.quiet;
            return false;
        }
        *quiet = l.quiet;
        l.quiet = 0;
        l.last = now;
        return true;
    }

    static std::string unprinted_line(bool json, long long records, long long others, double seconds) {
        if (json)
            return nlohmann::json{{"event", "unprinted"},
                                  {"records", records},
                                  {"lines", others},
                                  {"seconds", std::round(seconds * 10) / 10}}
                .dump();
        std::string what = counted(records, "record");
        if (others != 0) what += " and " + counted(others, "other line");
        return format("%s not printed: standard output was blocked for %.1f seconds", what.c_str(), seconds);
    }

    static std::string dotted(const sockaddr_in &address) {
        char text[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
        return text;
    }

    // A line (or JSON object) of the server's output; never waits.
    void say(const std::string &line, bool record = false) { out_.post(line, record); }
    void say(const nlohmann::json &event, bool record = false) {
        out_.post(event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), record);
    }

    // An error of a connection (0: of the server): its line and the trace
    // records the failed call left on standard error, with --json an error
    // event as well.  With expected, a failed call that left none (another
    // thread of the same trace slot took them) is said to have none.
    void error(long long id, const std::string &message, const std::vector<velmar::trace_record> &records,
               bool expected = false) {
        std::string text =
            "velmario: " + (id != 0 ? "connection " + std::to_string(id) + ": " : "") + message;
        err_.post(text, false);
        for (const velmar::trace_record &record : records) err_.post(record.text, false);
        if (expected && records.empty()) err_.post("velmario: (no trace records of this call)", false);
        if (o_.json) {
            nlohmann::json trace = nlohmann::json::array();
            for (const velmar::trace_record &record : records) trace.push_back(record.text);
            nlohmann::json event{{"event", "error"}, {"message", message}, {"trace", trace}};
            if (id != 0) event["connection"] = id;
            say(event);
        }
    }

    // A connection dropped by the server, with the line that says why.
    void drop(long long id, const char *reason, const std::string &text) {
        if (o_.json)
            say(nlohmann::json{
                {"event", "drop"}, {"connection", id}, {"reason", reason}, {"timeout", o_.timeout}});
        else say("connection " + std::to_string(id) + ": " + text);
    }

    void stop() {
        std::lock_guard<std::mutex> hold(mutex_);
        stop_locked();
    }
    // Ends every connection still open: their receives and sends return at
    // once; the clients still waiting are let go.
    void stop_locked() {
        stopping_ = true;
        for (const auto &[id, c] : open_) shutdown(c->sock, SHUT_RDWR);
        for (const waiting &w : waiting_) PRM_Socket_Close(w.c->sock);
        waiting_.clear();
        changed_.notify_all();
    }

    long long served_from(const sockaddr_in &address) const {
        long long n = 0;
        for (const auto &[id, c] : open_) n += c->address.sin_addr.s_addr == address.sin_addr.s_addr;
        return n;
    }
    long long waiting_from(const sockaddr_in &address) const {
        long long n = 0;
        for (const waiting &w : waiting_) n += w.c->address.sin_addr.s_addr == address.sin_addr.s_addr;
        return n;
    }

    // A connection just accepted: served, queued, or refused with a line.
    void take(int conn) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getpeername(conn, reinterpret_cast<sockaddr *>(&address), &length);
        std::lock_guard<std::mutex> hold(mutex_);
        if (stopping_) {
            PRM_Socket_Close(conn);
            return;
        }
        bool slot = open_.size() < static_cast<std::size_t>(o_.connections) && served_from(address) < share_;
        bool queue = !slot && waiting_.size() < o_.waiting &&
                     waiting_from(address) < static_cast<long long>(o_.waiting - o_.waiting / 4);
        std::shared_ptr<connection> c;
        if (slot || queue) {
            try {
                c = std::make_shared<connection>(conn, address);
                if (queue) waiting_.push_back({accepted_ + 1, c});
            } catch (const std::bad_alloc &) {
                slot = queue = false;
            }
        }
        if (!slot && !queue) {
            PRM_Socket_Close(conn);
            long long quiet = 0;
            if (!may_say(refusals_, &quiet)) return;
            std::string why =
                open_.size() < static_cast<std::size_t>(o_.connections)
                    ? format(
                          "this address holds %lld of the %d connections, its most, and %lld of "
                          "its clients wait already",
                          served_from(address), o_.connections, waiting_from(address))
                    : format("all %d connections are in use and %zu clients wait already", o_.connections,
                             waiting_.size());
            if (o_.json)
                say(nlohmann::json{{"event", "refused"},
                                   {"address", dotted(address)},
                                   {"port", ntohs(address.sin_port)},
                                   {"reason", why},
                                   {"not_said", quiet}});
            else
                say("refused a connection from " + address_text(address) + ": " + why +
                    (quiet != 0 ? format(" (and %lld more refused in the last second)", quiet) : ""));
            return;
        }
        long long id = ++accepted_;
        if (o_.json)
            say(nlohmann::json{{"event", "connection"},
                               {"connection", id},
                               {"address", dotted(address)},
                               {"port", ntohs(address.sin_port)}});
        else say("connection " + std::to_string(id) + " from " + address_text(address));
        if (slot) {
            start_locked(id, c);
            return;
        }
        std::string why = open_.size() < static_cast<std::size_t>(o_.connections)
                              ? format("its address holds %lld of the %d connections, its most",
                                       served_from(address), o_.connections)
                              : format("all %d connections are in use", o_.connections);
        if (o_.json) say(nlohmann::json{{"event", "waiting"}, {"connection", id}, {"reason", why}});
        else say("connection " + std::to_string(id) + ": waiting for a free connection: " + why);
    }

    // Serves a connection in a thread of its own; a thread that cannot be
    // started refuses this one connection.
    void start_locked(long long id, const std::shared_ptr<connection> &c) {
        std::string why;
        try {
            open_[id] = c;
            workers_.push_back({std::thread(), false});
            try {
                workers_.back().thread = std::thread([this, id, c] { serve(id, c); });
                return;
            } catch (...) {
                workers_.pop_back();
                throw;
            }
        } catch (const std::system_error &e) {
            why = errno_text(e.code().value());
        } catch (const std::bad_alloc &) {
            why = errno_text(ENOMEM);
        }
        open_.erase(id);
        PRM_Socket_Close(c->sock);
        if (o_.json)
            say(nlohmann::json{
                {"event", "drop"}, {"connection", id}, {"reason", "no thread"}, {"timeout", o_.timeout}});
        else
            say("connection " + std::to_string(id) + ": refused: no thread could be started for it: " + why +
                "; the server goes on");
    }

    // Lets go of waiting clients that closed or reset their connection,
    // then serves the longest waiting ones while connections are free.
    void admit_locked() {
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            char byte = 0;
            ssize_t peeked = recv(it->c->sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (peeked > 0 || (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))) {
                ++it;
                continue;
            }
            PRM_Socket_Close(it->c->sock);
            if (o_.json) say(nlohmann::json{{"event", "closed"}, {"connection", it->id}, {"waiting", true}});
            else say("connection " + std::to_string(it->id) + ": closed by the client while it waited");
            it = waiting_.erase(it);
        }
        for (auto it = waiting_.begin();
             it != waiting_.end() && open_.size() < static_cast<std::size_t>(o_.connections);) {
            if (served_from(it->c->address) >= share_) {
                ++it;
                continue;
            }
            waiting w = *it;
            it = waiting_.erase(it);
            start_locked(w.id, w.c);
        }
    }

    // Joins the threads whose connections ended (all of them when everything).
    void reap(bool everything) {
        std::list<worker> ended;
        {
            std::unique_lock<std::mutex> hold(mutex_);
            if (everything) changed_.wait(hold, [this] { return open_.empty(); });
            for (auto it = workers_.begin(); it != workers_.end();) {
                auto here = it++;
                if (here->done) ended.splice(ended.end(), workers_, here);
            }
        }
        for (worker &w : ended) w.thread.join();
    }

    // Ten times a second: a connection whose echo moved no byte for the
    // time-out is shut down; its own thread then finds it cut and says why.
    void watch() {
        std::unique_lock<std::mutex> hold(mutex_);
        while (watching_) {
            changed_.wait_for(hold, watch_interval);
            clock::time_point now = clock::now();
            for (const auto &[id, c] : open_) {
                if (c->cut || c->phase != connection::echoing) continue;
                std::uint64_t progress = echo_progress(c->sock);
                if (progress != c->progress) {
                    c->progress = progress;
                    c->moved = now;
                }
                // A change is seen only at a look, up to a tenth of a
                // second after it happened: that much more is allowed.
                if (now - c->moved < std::chrono::seconds(o_.timeout) + echo_slack) continue;
                c->cut = true;
                shutdown(c->sock, SHUT_RDWR);
            }
        }
    }

    std::string record_line(long long id, unsigned type, const velmar::bin &payload) {
        std::span<const unsigned char> bytes = payload.bytes();
        if (o_.json) {
            std::size_t shown = bytes.size();
            if (o_.print_bytes >= 0) shown = std::min(shown, static_cast<std::size_t>(o_.print_bytes));
            std::span<const unsigned char> part = bytes.first(shown);
            nlohmann::json event{
                {"event", "record"}, {"connection", id}, {"type", type}, {"bytes", bytes.size()}};
            std::string form = show_payload(part);
            if (!part.empty()) event[form.substr(0, form.find(':'))] = form.substr(form.find(':') + 2);
            if (shown != bytes.size()) event["not_shown"] = bytes.size() - shown;
            return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
        return format("connection %lld: record type %u, %s", id, type,
                      counted(static_cast<long long>(bytes.size()), "byte").c_str()) +
               payload_part(bytes, o_.print_bytes);
    }

    // Says what ended a connection whose record did not come whole.
    void report(long long id, const received &r) {
        const std::string seconds = counted(o_.timeout, "second");
        switch (r.outcome) {
        case received::stalled:
            if (r.got == 0) drop(id, "idle", "nothing received for " + seconds + "; dropped");
            else
                drop(id, "slow record",
                     "a record did not arrive whole within " + seconds + " (" + progress_text(r) +
                         " came); dropped");
            return;
        case received::closed:
            if (o_.json) {
                nlohmann::json event{{"event", "closed"}, {"connection", id}};
                if (r.got != 0) {
                    event["in_record"] = true;
                    event["received"] = r.got;
                    if (r.size != 0) event["record_bytes"] = r.size;
                }
                say(event);
            } else if (r.got == 0) {
                say("connection " + std::to_string(id) + ": closed by the client");
            } else {
                say("connection " + std::to_string(id) + ": closed in the middle of a record (" +
                    progress_text(r) + ")");
            }
            return;
        case received::reset:
            error(id,
                  std::string("the client reset the connection ") +
                      (r.got == 0 ? "between records"
                                  : "in the middle of a record (" + progress_text(r) + ")") +
                      ": " + errno_text(r.error),
                  r.records, true);
            return;
        case received::refused:
            error(id, "a record's " + refused_length_text(r.length) + "; dropping the connection", {});
            return;
        case received::failed:
        case received::whole:
            error(id, "receiving a record failed: " + errno_text(r.error) + "; dropping the connection",
                  r.records, true);
            return;
        }
    }

    void serve(long long id, std::shared_ptr<connection> c) {
        int conn = c->sock;
        const auto limit = std::chrono::seconds(o_.timeout);
        for (;;) {
            // The whole record, its wait included, within the time-out.
            received r = receive_record(conn, clock::now() + limit);
            std::unique_lock<std::mutex> hold(mutex_);
            if (stopping_) break;  // ended by the server, which says why
            if (r.outcome != received::whole) {
                report(id, r);
                break;
            }
            ++taken_;
            say(record_line(id, r.type, r.payload), true);
            bool last = o_.count != 0 && taken_ >= o_.count;
            if (o_.echo) {
                c->phase = connection::echoing;
                c->progress = echo_progress(conn);
                c->moved = clock::now();
                hold.unlock();
                errno = 0;
                int code = PRM_Socket_SendRecord(conn, r.type, r.payload.get());
                int failed = errno;
                std::vector<velmar::trace_record> records =
                    code != 0 ? own_records() : std::vector<velmar::trace_record>{};
                hold.lock();
                c->phase = connection::idle;
                if (code != 0 && !stopping_ && c->cut)
                    drop(id, "echo not taken",
                         "the echo was not taken for " + counted(o_.timeout, "second") + "; dropped");
                else if (code != 0 && !stopping_)
                    error(id,
                          "sending the record back failed: " +
                              (code == PRM_ERR_GENERIC ? errno_text(failed) + "; library code "
                                                       : std::string()) +
                              describe(code) + "; dropping the connection",
                          records, true);
                if (code != 0) break;
            }
            if (last) {
                stop_locked();
                break;
            }
        }
        std::lock_guard<std::mutex> hold(mutex_);
        // Closed under the lock, so that neither stop_locked() nor the
        // watchdog ever shuts down a descriptor number that another
        // connection has taken meanwhile.
        PRM_Socket_Close(conn);
        open_.erase(id);
        for (worker &w : workers_)
            if (w.thread.get_id() == std::this_thread::get_id()) w.done = true;
        changed_.notify_all();
        // The accepting loop serves a waiting client now, not at its next look.
        if (wake_ >= 0) {
            std::uint64_t one = 1;
            [[maybe_unused]] ssize_t woken = write(wake_, &one, sizeof one);
        }
    }

    // Waits for standard output while it moves: up to the time-out in all
    // (a second after a signal), and never a second without progress.
    bool drain_output() {
        clock::time_point limit =
            clock::now() + (stop_signal != 0 ? std::chrono::seconds(1) : std::chrono::seconds(o_.timeout));
        long long before = out_.unprinted();
        for (;;) {
            if (out_.drain(std::chrono::milliseconds(1000))) return true;
            long long left = out_.unprinted();
            if (out_.error() != 0 || clock::now() >= limit || left >= before) return false;
            before = left;
        }
    }

    // Once every connection ended: what is still to print gets a bounded
    // time, and the status.  The closing line goes through the writer of
    // standard error as well: a blocked standard error holds the end up
    // for a second at most.
    int finish() {
        bool printed = drain_output();
        std::string message;
        if (int failed = out_.error(); failed != 0)
            message = std::string("cannot write the records received to standard output: ") +
                      std::strerror(failed) + "; the listener stopped";
        else if (!printed)
            message =
                format("%s not printed: standard output was blocked for %.1f seconds when the listener ended",
                       counted(out_.unprinted(), "line").c_str(), out_.blocked_seconds());
        if (!message.empty()) err_.post("velmario: " + message, false);
        err_.drain(std::chrono::milliseconds(1000));
        return message.empty() ? exit_ok : exit_failed;
    }

    const listen_options &o_;
    int listener_;
    int wake_ = -1;          // written when a connection ends
    const long long share_;  // the most connections of one address
    std::mutex mutex_;       // guards what follows
    std::condition_variable changed_;
    bool stopping_ = false;
    bool watching_ = true;
    long long accepted_ = 0;
    long long taken_ = 0;
    std::map<long long, std::shared_ptr<connection>> open_;  // by connection number
    std::deque<waiting> waiting_;                            // oldest first
    std::list<worker> workers_;
    limited accept_failures_, refusals_;
    stream_writer out_, err_;
};

// The descriptors --connections needs, the listener's queue and its own
// included, within the limit of open files: the soft limit is raised as far
// as the hard one allows, and where that is not enough the connections and
// the queue are lowered, with a line.
void fit_descriptor_limit(listen_options &o) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const long long wanted = o.connections + static_cast<long long>(waiting_limit) + spare_descriptors;
    if (limit.rlim_cur != RLIM_INFINITY && static_cast<long long>(limit.rlim_cur) < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY || static_cast<long long>(limit.rlim_max) >= wanted
                              ? static_cast<rlim_t>(wanted)
                              : limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || static_cast<long long>(limit.rlim_cur) >= wanted) return;
    const long long room = static_cast<long long>(limit.rlim_cur) - spare_descriptors;
    // The queue takes at most half of what is left, the connections the
    // rest, and there is always one.
    const long long queue =
        std::min<long long>(static_cast<long long>(waiting_limit), std::max<long long>(0, room / 2));
    int fitted = static_cast<int>(std::max<long long>(1, std::min<long long>(o.connections, room - queue)));
    std::fprintf(
        stderr,
        "velmario: only %lld descriptors may be open (ulimit -n); serving at most %d connections at once "
        "instead of %d, with fewer clients waiting\n",
        static_cast<long long>(limit.rlim_cur), fitted, o.connections);
    std::fflush(stderr);
    o.connections = fitted;
    o.waiting = static_cast<std::size_t>(queue);
}

int run_listen(listen_options o) {
    if (standard_stream_was_closed(STDOUT_FILENO))
        return fail(
            "standard output is closed: the records received would go nowhere (give >/dev/null to "
            "discard them)",
            {});
    fit_descriptor_limit(o);
    // A reader that goes away must not end the listener unheard: the failed
    // write stops it with a line instead.
    std::signal(SIGPIPE, SIG_IGN);
    std::string where, why;
    int listener = listen_on(o.host, o.port, &where, &why);
    if (listener < 0) return fail(why);
    if (PRM_Socket_Initialize() != 0) {
        close(listener);
        return fail("the socket layer did not start");
    }
    if (o.json) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
        char dotted[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof dotted);
        out_json({{"event", "listening"}, {"address", dotted}, {"port", ntohs(address.sin_port)}});
    } else {
        out_line("listening on " + where);
    }
    int status = exit_ok;
    if (!out_flush()) {
        status = finish_output(exit_ok, "the address listened on");
    } else {
        struct sigaction on_stop {};
        on_stop.sa_handler = on_stop_signal;
        sigemptyset(&on_stop.sa_mask);
        struct sigaction old_int {
        }, old_term{};
        sigaction(SIGINT, &on_stop, &old_int);
        sigaction(SIGTERM, &on_stop, &old_term);
        try {
            record_server server(o, listener);
            status = server.run();
        } catch (const std::system_error &e) {
            // The server's own threads (the writers, the watchdog) could
            // not be started.
            status = fail("cannot start the listener's threads: " + errno_text(e.code().value()), {});
        }
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGTERM, &old_term, nullptr);
        if (stop_signal != 0) {
            close(listener);
            PRM_Socket_Finalize();
            std::fflush(stdout);
            std::fflush(stderr);
            // Ends as the signal would have ended it.
            std::raise(stop_signal);
        }
    }
    close(listener);
    PRM_Socket_Finalize();
    return status;
}

// The payload, refused before anything connects when a receiver of the
// library would refuse it.  A file or standard input is read only up to
// just past the limit.
bool load_payload(const send_options &o, velmar::bin &payload, std::string *why) {
    std::string bytes;
    std::string source;
    if (o.text) {
        bytes = *o.text;
        source = "the text";
    } else if (o.hex) {
        velmar::bin decoded;
        if (!from_hex(*o.hex, decoded, why)) return false;
        bytes = decoded.view();
        source = "the hexadecimal text";
    } else {
        input in(*o.file);
        if (!in.is_open() || !in.read_up_to(record_payload_limit, bytes)) {
            *why = in.error();
            return false;
        }
        source = in.name();
    }
    if (bytes.size() > record_payload_limit) {
        *why = source + " holds more than " + std::to_string(record_payload_limit) +
               " bytes, the most a record may carry (a receiver refuses more); nothing was sent";
        return false;
    }
    if (payload.assign(bytes) == 0) return true;
    *why = "no memory for the payload";
    return false;
}

// The connection the library makes within a time-out is non-blocking and
// resets when closed.  The tool wants a plain connection whose sends are
// bounded by the same time-out and whose close ends it in order, so that a
// listener sees the client finish rather than a reset.
void make_plain(int sock, int timeout) {
    int flags = fcntl(sock, F_GETFL);
    if (flags >= 0) fcntl(sock, F_SETFL, flags & ~O_NONBLOCK);
    linger in_order{0, 0};
    setsockopt(sock, SOL_SOCKET, SO_LINGER, &in_order, sizeof in_order);
    timeval limit{timeout, 0};
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Waits for the reply, the whole of it within the time-out, and says what
// became of it.
int receive_reply(int sock, const send_options &o, const std::string &where) {
    received r = receive_record(sock, std::chrono::steady_clock::now() + std::chrono::seconds(o.timeout));
    const std::string seconds = counted(o.timeout, "second");
    switch (r.outcome) {
    case received::whole:
        out_line(format("reply type %u, %s", r.type,
                        counted(static_cast<long long>(r.payload.size()), "byte").c_str()) +
                 payload_part(r.payload.bytes(), o.print_bytes));
        return finish_output(exit_ok, "the reply");
    case received::stalled:
        if (r.got == 0) return fail("no reply from " + where + " within " + seconds, {});
        return fail("the reply from " + where + " did not arrive whole within " + seconds + " (" +
                        progress_text(r) + " came)",
                    {});
    case received::closed:
        if (r.got == 0) return fail(where + " closed the connection without a reply", {});
        return fail("the reply from " + where +
                        " was cut off: the server closed the connection in the middle of it (" +
                        progress_text(r) + ")",
                    {});
    case received::reset:
        if (r.got == 0)
            return fail(where + " reset the connection without a reply (" + std::strerror(r.error) + ")",
                        r.records);
        return fail("the reply from " + where +
                        " was cut off: the server reset the connection in the middle of it (" +
                        progress_text(r) + "; " + std::strerror(r.error) + ")",
                    r.records);
    case received::refused:
        return fail("the reply from " + where + " was refused: its " + refused_length_text(r.length), {});
    case received::failed: break;
    }
    return fail("receiving the reply from " + where + " failed: " + errno_text(r.error), r.records);
}

int run_send(const send_options &o) {
    // A connection would take the place of a closed standard output, and
    // the status line would go into it.
    if (standard_stream_was_closed(STDOUT_FILENO))
        return fail("standard output is closed: the reply would go nowhere; nothing was sent", {});
    velmar::bin payload;
    std::string why;
    if (!load_payload(o, payload, &why)) return fail(why);
    if (PRM_Socket_Initialize() != 0) return fail("the socket layer did not start");
    std::string where = o.host + " port " + std::to_string(o.port);
    int status = exit_ok;
    int sock = PRM_Socket_ClientEx(o.host.c_str(), o.port, o.timeout);
    if (sock < 0) {
        std::vector<velmar::trace_record> records = velmar::fetch_trace();
        if (has_call(records, "gethostbyname", 11001))
            status = fail("the host name " + o.host + " was not found; nothing was sent", records);
        else if (has_call(records, "gethostbyname", 11002))
            status =
                fail("the host name " + o.host +
                         " could not be looked up now (no name server answered); try again; nothing was sent",
                     records);
        else if (has_call(records, "gethostbyname"))
            status = fail("the host name " + o.host + " could not be looked up; nothing was sent", records);
        else
            status = fail("cannot connect to " + where +
                              (system_cause(records).empty() ? "" : ": " + system_cause(records)),
                          records);
    } else {
        make_plain(sock, o.timeout);
        int code = PRM_Socket_SendRecord(sock, o.type, payload.get());
        if (code != 0) {
            std::vector<velmar::trace_record> records = velmar::fetch_trace();
            std::string cause = has_call(records, "send", 10054) ? "the server reset the connection"
                                : has_call(records, "send", 10035)
                                    ? "the server took nothing for " + counted(o.timeout, "second")
                                    : system_cause(records);
            status = fail("sending the record to " + where + " failed: " + with_cause(cause) + describe(code),
                          records);
        } else {
            out_line(format("sent record type %d, %s to %s", o.type & 0xff,
                            counted(static_cast<long long>(payload.size()), "byte").c_str(), where.c_str()));
            status = finish_output(exit_ok, "what was sent");
            if (status == exit_ok && !o.no_reply) status = receive_reply(sock, o, where);
        }
        PRM_Socket_Close(sock);
    }
    PRM_Socket_Finalize();
    return status;
}

}  // namespace

namespace {
// A host named on the command line: an empty one names nothing.
CLI::Validator not_empty(const std::string &what) {
    return CLI::Validator(
        [what](std::string &value) -> std::string {
            return value.empty() ? what + " is empty; give an address or a host name" : std::string();
        },
        "TEXT");
}

// --print-bytes: a count of bytes, or "all" (kept as -1).
CLI::Validator print_bytes_value() {
    const CLI::Validator count = whole_number(0, static_cast<long long>(record_payload_limit));
    return CLI::Validator(
        [count](std::string &value) -> std::string {
            if (value == "all") {
                value = "-1";
                return {};
            }
            std::string why = count(value);
            return why.empty() ? why : why + ", or all";
        },
        "N|all");
}
}  // namespace

void add_record_commands(CLI::App &app, int &result) {
    CLI::App *record = app.add_subcommand("record", "Typed records over TCP (length, type byte, payload)");
    record->require_subcommand(1);

    auto l = std::make_shared<listen_options>();
    CLI::App *listen = record->add_subcommand(
        "listen",
        "Accept connections and print each record received; the first line names the address "
        "and port listened on (port 0: one the system picks)");
    listen->add_option("--host", l->host, "listen on this address only (default 0.0.0.0: every interface)")
        ->check(not_empty("--host"));
    listen->add_option("--port", l->port, "TCP port")->required()->transform(whole_number(0, 65535));
    listen->add_flag("--echo", l->echo, "send each record back to its sender");
    listen->add_option("--count", l->count, "stop after this many records (default: serve until stopped)")
        ->transform(whole_number(1, 1000000000));
    listen
        ->add_option("--timeout", l->timeout,
                     "seconds a connection has for each record, its wait included, and with --echo to take "
                     "some of each record sent back; a connection that misses one is dropped (default 60)")
        ->transform(whole_number(1, 86400));
    listen
        ->add_option("--connections", l->connections,
                     "serve at most this many connections at once, of one address at most three quarters; "
                     "others wait up to the time-out (default 16)")
        ->transform(whole_number(1, 1024));
    listen->add_flag(
        "--json", l->json,
        "one JSON object a line for each event: listening, connection, waiting, refused, record, "
        "closed, drop, error, unprinted");
    listen
        ->add_option(
            "--print-bytes", l->print_bytes,
            "print at most this many bytes of each payload, or all; the rest is counted (default 256)")
        ->transform(print_bytes_value());
    listen->callback([l, &result] { result = run_listen(*l); });

    auto s = std::make_shared<send_options>();
    CLI::App *send = record->add_subcommand("send", "Send one record and print the reply");
    send->add_option("HOST", s->host, "server address or name")->required()->check(not_empty("HOST"));
    send->add_option("PORT", s->port, "server port")->required()->transform(whole_number(1, 65535));
    send->add_option("--type", s->type, "record type, 0 to 255 (default 1)")->transform(whole_number(0, 255));
    CLI::Option_group *what = send->add_option_group("payload", "what the record carries (give one)");
    // Payloads given on the command line are checked as it is read: a
    // payload no receiver takes, or no hexadecimal text, is a usage error.
    const CLI::Validator payload_size(
        [](std::string &value) -> std::string {
            if (value.size() <= record_payload_limit) return {};
            return "the text holds more than " + std::to_string(record_payload_limit) +
                   " bytes, the most a record may carry (a receiver refuses more); nothing was sent";
        },
        "TEXT");
    const CLI::Validator payload_hex(
        [](std::string &value) -> std::string {
            for (size_t i = 0; i < value.size(); ++i)
                if (!is_hex_digit(static_cast<unsigned char>(value[i])))
                    return "\"" + value.substr(0, 40) + (value.size() > 40 ? "..." : "") +
                           "\" is no hexadecimal text: " + shown_byte(static_cast<unsigned char>(value[i])) +
                           " at offset " + std::to_string(i) + " is no hexadecimal digit";
            if (value.size() % 2 != 0)
                return "a hexadecimal text needs two digits a byte; this one has " +
                       counted(static_cast<long long>(value.size()), "digit");
            if (value.size() / 2 > record_payload_limit)
                return "the hexadecimal text holds more than " + std::to_string(record_payload_limit) +
                       " bytes, the most a record may carry (a receiver refuses more); nothing was sent";
            return {};
        },
        "HEX");
    what->add_option("--text", s->text, "the payload as text")->check(payload_size);
    what->add_option("--hex", s->hex, "the payload as hexadecimal text")->check(payload_hex);
    what->add_option("--file", s->file, "the payload is this file's content; - for standard input");
    what->require_option(1);
    send->add_option("--timeout", s->timeout,
                     "seconds to wait for the connection, for each send, and for the whole reply (default 5)")
        ->transform(whole_number(1, 3600));
    send->add_flag("--no-reply", s->no_reply, "expect no reply: end once the record is sent");
    send->add_option("--print-bytes", s->print_bytes,
                     "print at most this many bytes of the reply, or all; the rest is counted (default 256)")
        ->transform(print_bytes_value());
    send->callback([s, &result] { result = run_send(*s); });
}

}  // namespace velmario
