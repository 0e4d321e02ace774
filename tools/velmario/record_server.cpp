// velmario record listen: the listening socket, the server of its
// connections, and the limit of open descriptors it needs.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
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
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "record.h"

namespace velmario {
namespace {

constexpr int listen_backlog = 64;
// How often the accepting loop looks whether the server is to stop.
constexpr int accept_poll_ms = 200;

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

}  // namespace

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

}  // namespace velmario
