// velmario record: typed, length-prefixed records over TCP.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "tool.h"

namespace velmario {
namespace {

constexpr int listen_backlog = 64;
// How often the accepting loop looks whether the server is to stop.
constexpr int accept_poll_ms = 200;

struct listen_options {
    std::string host = "0.0.0.0";
    int port = 0;
    bool echo = false;
    long long count = 0;  // 0: serve until stopped
    int timeout = 60;
    int connections = 16;
};

struct send_options {
    std::string host;
    int port = 0;
    int type = 1;
    std::optional<std::string> text, hex, file;
    int timeout = 5;
    bool no_reply = false;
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
        if (looked == EAI_NONAME)
            *why += "the host name was not found";
        else if (looked == EAI_AGAIN)
            *why += "the name could not be looked up now (no name server answered); try again";
        else
            *why += gai_strerror(looked);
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

bool timed_out(const std::vector<velmar::trace_record> &records) { return has_call(records, "timeout"); }

// A send that waited SO_SNDTIMEO without the peer taking a byte fails with
// EAGAIN, which the library records as 10035 (WSAEWOULDBLOCK).
bool send_timed_out(const std::vector<velmar::trace_record> &records) { return has_call(records, "send", 10035); }

// A receive of a record whose length field the library refuses leaves its
// own record alone; a failed receive leaves the system call's before it.
bool length_refused(int code, const std::vector<velmar::trace_record> &records, const char *receive) {
    return code == PRM_ERR_GENERIC && records.size() == 1 && records[0].function == receive;
}

std::string length_field_refused() {
    return "length field announces more than " + std::to_string(record_payload_limit) +
           " payload bytes, or not even the type byte";
}

// Serves the connections of one listener, each in a thread of its own, at
// most o.connections at once: further clients wait in the listen queue
// until a connection ends.  Output lines of the connections never mix,
// and each names its connection.
class record_server {
public:
    record_server(const listen_options &o, int listener) : o_(o), listener_(listener) {}

    int run() {
        int status = exit_ok;
        for (;;) {
            reap(false);
            {
                std::unique_lock<std::mutex> hold(mutex_);
                changed_.wait(hold, [this] { return stopping_ || open_.size() < static_cast<size_t>(o_.connections); });
                if (stopping_) break;
            }
            pollfd ready{listener_, POLLIN, 0};
            int polled = poll(&ready, 1, accept_poll_ms);
            if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
            char peer[16] = "";
            int conn = polled > 0 ? PRM_Socket_Accept(listener_, peer) : -1;
            if (conn < 0) {
                // A client that gave up before it was accepted, or no
                // descriptor left: the server goes on after a pause.
                std::lock_guard<std::mutex> hold(mutex_);
                fail("accepting a connection failed");
                if (polled < 0) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            sockaddr_in address{};
            socklen_t length = sizeof address;
            getpeername(conn, reinterpret_cast<sockaddr *>(&address), &length);
            std::lock_guard<std::mutex> hold(mutex_);
            if (stopping_) {
                PRM_Socket_Close(conn);
                break;
            }
            // The echo's sends wait at most the time-out for the client to
            // take something: one that neither reads nor sends meanwhile is
            // dropped, and its slot serves the next client.
            timeval limit{o_.timeout, 0};
            setsockopt(conn, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            long long id = ++accepted_;
            open_[id] = conn;
            say("connection " + std::to_string(id) + " from " + address_text(address));
            workers_.push_back({std::thread([this, id, conn] { serve(id, conn); }), false});
        }
        stop();
        reap(true);
        if (!output_ok_) status = finish_output(exit_ok, "the records received");
        return status;
    }

private:
    struct worker {
        std::thread thread;
        bool done;
    };

    // With mutex_ held: a line of the server's output.  A failed write stops
    // the server, which then reports it.
    void say(const std::string &line) {
        if (out_line(line) && out_flush()) return;
        output_ok_ = false;
        stop_locked();
    }

    void stop() {
        std::lock_guard<std::mutex> hold(mutex_);
        stop_locked();
    }
    // Ends every connection still open: their receives return at once.
    void stop_locked() {
        stopping_ = true;
        for (const auto &[id, sock] : open_) shutdown(sock, SHUT_RDWR);
        changed_.notify_all();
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

    void serve(long long id, int conn) {
        std::string me = "connection " + std::to_string(id) + ": ";
        for (;;) {
            unsigned char type = 0;
            velmar::bin payload;
            int code = PRM_Socket_RecvRecordEx(conn, &type, payload.out(), o_.timeout);
            std::vector<velmar::trace_record> records = velmar::fetch_trace();
            std::unique_lock<std::mutex> hold(mutex_);
            if (stopping_) break;  // ended by the server, which says why
            if (code == PRM_ERR_SOCKET_CLOSED) {
                say(me + "closed by the client");
                break;
            }
            if (code != 0 && timed_out(records)) {
                say(me + "nothing received for " + counted(o_.timeout, "second") + "; dropped");
                break;
            }
            if (length_refused(code, records, "PRM_Socket_RecvRecordEx")) {
                fail(me + "a record's " + length_field_refused() + "; dropping the connection", records);
                break;
            }
            if (code != 0) {
                fail(me + "receiving a record failed: " + describe(code) + "; dropping the connection", records);
                break;
            }
            ++taken_;
            say(format("%srecord type %u, %s%s%s", me.c_str(), type,
                       counted(static_cast<long long>(payload.size()), "byte").c_str(), payload.empty() ? "" : ", ",
                       payload.empty() ? "" : show_payload(payload.bytes()).c_str()));
            bool last = o_.count != 0 && taken_ >= o_.count;
            hold.unlock();
            if (o_.echo) {
                code = PRM_Socket_SendRecord(conn, type, payload.get());
                records = velmar::fetch_trace();
                hold.lock();
                if (code != 0 && !stopping_ && send_timed_out(records))
                    say(me + "the echo was not taken for " + counted(o_.timeout, "second") + "; dropped");
                else if (code != 0 && !stopping_)
                    fail(me + "sending the record back failed: " + describe(code) + "; dropping the connection",
                         records);
                hold.unlock();
                if (code != 0) break;
            }
            if (last) {
                stop();
                break;
            }
        }
        std::lock_guard<std::mutex> hold(mutex_);
        // Closed under the lock, so that stop_locked() never shuts down a
        // descriptor number that another connection has taken meanwhile.
        PRM_Socket_Close(conn);
        open_.erase(id);
        for (worker &w : workers_)
            if (w.thread.get_id() == std::this_thread::get_id()) w.done = true;
        changed_.notify_all();
    }

    const listen_options &o_;
    int listener_;
    std::mutex mutex_;  // guards what follows, and standard output
    std::condition_variable changed_;
    bool stopping_ = false;
    bool output_ok_ = true;
    long long accepted_ = 0;
    long long taken_ = 0;
    std::map<long long, int> open_;  // connection number: its socket
    std::list<worker> workers_;
};

int run_listen(const listen_options &o) {
    std::string where, why;
    int listener = listen_on(o.host, o.port, &where, &why);
    if (listener < 0) return fail(why);
    if (PRM_Socket_Initialize() != 0) {
        close(listener);
        return fail("the socket layer did not start");
    }
    out_line("listening on " + where);
    int status = exit_ok;
    if (!out_flush()) {
        status = finish_output(exit_ok, "the address listened on");
    } else {
        record_server server(o, listener);
        status = server.run();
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

// Waits for the reply and says what became of it.
int receive_reply(int sock, const send_options &o, const std::string &where) {
    // Whether anything comes at all, told apart from a reply cut short.
    pollfd ready{sock, POLLIN, 0};
    int polled;
    do {
        polled = poll(&ready, 1, o.timeout * 1000);
    } while (polled < 0 && errno == EINTR);
    if (polled == 0) return fail("no reply from " + where + " within " + counted(o.timeout, "second"));
    char first = 0;
    ssize_t peeked = recv(sock, &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0) return fail(where + " closed the connection without a reply");

    unsigned char type = 0;
    velmar::bin reply;
    int code = PRM_Socket_RecvRecordEx(sock, &type, reply.out(), o.timeout);
    std::vector<velmar::trace_record> records = velmar::fetch_trace();
    if (code == 0) {
        out_line(format("reply type %u, %s%s%s", type, counted(static_cast<long long>(reply.size()), "byte").c_str(),
                        reply.empty() ? "" : ", ", reply.empty() ? "" : show_payload(reply.bytes()).c_str()));
        return finish_output(exit_ok, "the reply");
    }
    if (code == PRM_ERR_SOCKET_CLOSED)
        return fail("the reply from " + where + " was cut off: the server closed the connection in the middle of it",
                    records);
    if (timed_out(records))
        return fail("the reply from " + where + " stopped: nothing more came within " +
                        counted(o.timeout, "second"),
                    records);
    if (length_refused(code, records, "PRM_Socket_RecvRecordEx"))
        return fail("the reply from " + where + " was refused: its " + length_field_refused(), records);
    return fail("receiving the reply from " + where + " failed: " + describe(code), records);
}

int run_send(const send_options &o) {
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
            status = fail("the host name " + o.host +
                              " could not be looked up now (no name server answered); try again; nothing was sent",
                          records);
        else if (has_call(records, "gethostbyname"))
            status = fail("the host name " + o.host + " could not be looked up; nothing was sent", records);
        else
            status = fail("cannot connect to " + where, records);
    } else {
        make_plain(sock, o.timeout);
        int code = PRM_Socket_SendRecord(sock, o.type, payload.get());
        if (code != 0) {
            status = fail("sending the record to " + where + " failed: " + describe(code));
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

void add_record_commands(CLI::App &app, int &result) {
    CLI::App *record = app.add_subcommand("record", "Typed records over TCP (length, type byte, payload)");
    record->require_subcommand(1);

    auto l = std::make_shared<listen_options>();
    CLI::App *listen = record->add_subcommand(
        "listen", "Accept connections and print each record received; the first line names the address "
                  "and port listened on (port 0: one the system picks)");
    listen->add_option("--host", l->host, "listen on this address only (default 0.0.0.0: every interface)");
    listen->add_option("--port", l->port, "TCP port")->required()->check(whole_number(0, 65535));
    listen->add_flag("--echo", l->echo, "send each record back to its sender");
    listen->add_option("--count", l->count, "stop after this many records (default: serve until stopped)")
        ->check(whole_number(1, 1000000000));
    listen->add_option("--timeout", l->timeout,
                       "drop a connection that sends nothing, or with --echo takes none of its records back, "
                       "for this many seconds (default 60)")
        ->check(whole_number(1, 86400));
    listen->add_option("--connections", l->connections,
                       "serve at most this many connections at once; others wait (default 16)")
        ->check(whole_number(1, 1024));
    listen->callback([l, &result] { result = run_listen(*l); });

    auto s = std::make_shared<send_options>();
    CLI::App *send = record->add_subcommand("send", "Send one record and print the reply");
    send->add_option("HOST", s->host, "server address or name")->required();
    send->add_option("PORT", s->port, "server port")->required()->check(whole_number(1, 65535));
    send->add_option("--type", s->type, "record type, 0 to 255 (default 1)")->check(whole_number(0, 255));
    CLI::Option_group *what = send->add_option_group("payload", "what the record carries (give one)");
    what->add_option("--text", s->text, "the payload as text");
    what->add_option("--hex", s->hex, "the payload as hexadecimal text");
    what->add_option("--file", s->file, "the payload is this file's content; - for standard input");
    what->require_option(1);
    send->add_option("--timeout", s->timeout,
                     "seconds to wait for the connection, each send and the reply (default 5)")
        ->check(whole_number(1, 3600));
    send->add_flag("--no-reply", s->no_reply, "expect no reply: end once the record is sent");
    send->callback([s, &result] { result = run_send(*s); });
}

}  // namespace velmario
