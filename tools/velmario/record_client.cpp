// velmario record send: one record sent, and the reply received and told.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "record.h"

namespace velmario {
namespace {

bool has_call(const std::vector<velmar::trace_record> &records, const char *function, int code = 0) {
    for (const auto &record : records)
        if (record.function == function && (code == 0 || record.code == code)) return true;
    return false;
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

}  // namespace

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

}  // namespace velmario
