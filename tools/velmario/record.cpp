// velmario record: typed, length-prefixed records over TCP.
#include <sys/socket.h>
#include <sys/time.h>

#include <fcntl.h>

#include <cstdio>
#include <memory>

#include "tool.h"

namespace velmario {
namespace {

struct listen_options {
    std::string host = "0.0.0.0";
    int port = 0;
    bool echo = false;
    long long count = 0;  // 0: serve until stopped
    int timeout = 60;
};

struct send_options {
    std::string host;
    int port = 0;
    int type = 1;
    std::optional<std::string> text, hex, file;
    int timeout = 5;
};

// Serves one connection; answers false when the connection failed (its
// records are then on standard error).  seen counts the records received.
bool serve(int conn, const listen_options &o, long long &seen) {
    while (o.count == 0 || seen < o.count) {
        unsigned char type = 0;
        velmar::bin payload;
        int code = PRM_Socket_RecvRecordEx(conn, &type, payload.out(), o.timeout);
        if (code == PRM_ERR_SOCKET_CLOSED) {
            PRM_Trace_ClearError();  // the client ending is no failure
            std::printf("connection closed by the client\n");
            return true;
        }
        if (code != 0) {
            fail("receiving a record failed: " + describe(code) + "; dropping the connection");
            return false;
        }
        ++seen;
        std::printf("record type %u, %zu bytes%s%s\n", type, payload.size(), payload.empty() ? "" : ", ",
                    payload.empty() ? "" : show_payload(payload.bytes()).c_str());
        std::fflush(stdout);
        if (o.echo) {
            code = PRM_Socket_SendRecord(conn, type, payload.get());
            if (code != 0) {
                fail("sending the record back failed: " + describe(code) + "; dropping the connection");
                return false;
            }
        }
    }
    return true;
}

int run_listen(const listen_options &o) {
    if (PRM_Socket_Initialize() != 0) return fail("the socket layer did not start");
    int listener = PRM_Socket_Server(o.host.c_str(), o.port);
    if (listener < 0) {
        int status = fail("cannot listen on port " + std::to_string(o.port));
        PRM_Socket_Finalize();
        return status;
    }
    std::printf("listening on port %d\n", bound_port(listener));
    std::fflush(stdout);
    int status = exit_ok;
    long long seen = 0;
    while (o.count == 0 || seen < o.count) {
        char peer[16] = "";
        int conn = PRM_Socket_Accept(listener, peer);
        if (conn < 0) {
            status = fail("accepting a connection failed");
            break;
        }
        std::printf("connection from %s\n", peer);
        std::fflush(stdout);
        serve(conn, o, seen);
        PRM_Socket_Close(conn);
    }
    PRM_Socket_Close(listener);
    PRM_Socket_Finalize();
    return status;
}

bool load_payload(const send_options &o, velmar::bin &payload, std::string *why) {
    if (o.text) {
        if (payload.assign(*o.text) == 0) return true;
        *why = "no memory for the payload";
        return false;
    }
    if (o.hex) return from_hex(*o.hex, payload, why);
    int code = PRM_File_ReadBin(payload.out(), o.file->c_str());
    if (code == 0) return true;
    *why = "cannot read " + *o.file + ": " + describe(code);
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

int run_send(const send_options &o) {
    velmar::bin payload;
    std::string why;
    if (!load_payload(o, payload, &why)) return fail(why);
    if (PRM_Socket_Initialize() != 0) return fail("the socket layer did not start");
    std::string where = o.host + " port " + std::to_string(o.port);
    int status = exit_ok;
    int sock = PRM_Socket_ClientEx(o.host.c_str(), o.port, o.timeout);
    if (sock < 0) {
        status = fail("cannot connect to " + where);
    } else {
        make_plain(sock, o.timeout);
        int code = PRM_Socket_SendRecord(sock, o.type, payload.get());
        if (code != 0) {
            status = fail("sending the record to " + where + " failed: " + describe(code));
        } else {
            std::printf("sent record type %d, %zu bytes to %s\n", o.type & 0xff, payload.size(), where.c_str());
            std::fflush(stdout);
            unsigned char type = 0;
            velmar::bin reply;
            code = PRM_Socket_RecvRecordEx(sock, &type, reply.out(), o.timeout);
            std::vector<velmar::trace_record> records = velmar::fetch_trace();
            bool timed_out = false;
            for (const auto &record : records) timed_out = timed_out || record.function == "timeout";
            if (code == 0) {
                std::printf("reply type %u, %zu bytes%s%s\n", type, reply.size(), reply.empty() ? "" : ", ",
                            reply.empty() ? "" : show_payload(reply.bytes()).c_str());
            } else if (code == PRM_ERR_SOCKET_CLOSED) {
                std::printf("no reply: the server closed the connection\n");
            } else if (timed_out) {
                std::printf("no reply within %d seconds\n", o.timeout);
            } else {
                status = fail("receiving the reply failed: " + describe(code), records);
            }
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
        "listen", "Accept connections and print each record received (port 0: the system picks one "
                  "and the first line names it)");
    listen->add_option("--host", l->host,
                       "accepted for symmetry with send; the library listens on every interface");
    listen->add_option("--port", l->port, "TCP port")->required()->check(CLI::Range(0, 65535));
    listen->add_flag("--echo", l->echo, "send each record back to its sender");
    listen->add_option("--count", l->count, "stop after this many records (default: serve until stopped)")
        ->check(CLI::Range(1LL, 1000000000LL));
    listen->add_option("--timeout", l->timeout,
                       "drop a connection that sends nothing for this many seconds (default 60)")
        ->check(CLI::Range(1, 86400));
    listen->callback([l, &result] { result = run_listen(*l); });

    auto s = std::make_shared<send_options>();
    CLI::App *send = record->add_subcommand("send", "Send one record and print the reply when one comes");
    send->add_option("HOST", s->host, "server address or name")->required();
    send->add_option("PORT", s->port, "server port")->required()->check(CLI::Range(1, 65535));
    send->add_option("--type", s->type, "record type, 0 to 255 (default 1)")->check(CLI::Range(0, 255));
    CLI::Option_group *what = send->add_option_group("payload", "what the record carries (give one)");
    what->add_option("--text", s->text, "the payload as text");
    what->add_option("--hex", s->hex, "the payload as hexadecimal text");
    what->add_option("--file", s->file, "the payload is this file's content");
    what->require_option(1);
    send->add_option("--timeout", s->timeout,
                     "seconds to wait for the connection, each send and the reply (default 5)")
        ->check(CLI::Range(1, 3600));
    send->callback([s, &result] { result = run_send(*s); });
}

}  // namespace velmario
