// Records between two processes over 127.0.0.1: request/reply round trips
// with payloads of 0, 100, 4096 and 100000 bytes, and one-way streaming of
// 100000-byte records.  Beside the library: the same bytes written on the
// socket calls directly (one send per record, the limit; 2048-byte pieces
// with MSG_MORE, one send a piece), both with exact reads and TCP_NODELAY
// on, the library's own record send as it was before it gathered pieces
// ("before"), and ZeroMQ (REQ/REP, PUSH/PULL) over tcp on loopback.
//
// The parent is the client; a forked child serves.  Round trips echo a reply
// of the request's size.  A stream ends with a record of type stop, which
// the child acknowledges over a pipe once it has received everything.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "velmar_io.h"

#ifdef VELMAR_BENCH_ZMQ
#include <zmq.h>
#endif

namespace velmar_bench {
namespace {

constexpr unsigned char data_type = 1;
constexpr unsigned char stop_type = 0xff;
constexpr size_t piece = 2048;
constexpr size_t payload_limit = 100000;

enum class exchange { round_trip, stream };

std::vector<unsigned char> payload_of(size_t size) {
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    return bytes;
}

// ---- the raw references ---------------------------------------------------

bool send_exact(int sock, const unsigned char *at, size_t length, int flags) {
    while (length > 0) {
        ssize_t put = send(sock, at, length, flags | MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += put;
        length -= static_cast<size_t>(put);
    }
    return true;
}

bool recv_exact(int sock, unsigned char *at, size_t length) {
    while (length > 0) {
        ssize_t got = recv(sock, at, length, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

struct raw_framer {
    bool pieces;
    std::vector<unsigned char> frame;

    bool send_record(int sock, unsigned char type, const std::vector<unsigned char> &payload) {
        size_t total = payload.size() + 5;
        frame.resize(total);
        uint32_t length = htonl(static_cast<uint32_t>(payload.size() + 1));
        std::memcpy(frame.data(), &length, 4);
        frame[4] = type;
        if (!payload.empty()) std::memcpy(frame.data() + 5, payload.data(), payload.size());
        if (!pieces) return send_exact(sock, frame.data(), total, 0);
        for (size_t sent = 0; sent < total; sent += piece) {
            size_t part = total - sent < piece ? total - sent : piece;
            bool last = sent + part == total;
            if (!send_exact(sock, frame.data() + sent, part, last ? 0 : MSG_MORE)) return false;
        }
        return true;
    }

    bool recv_record(int sock, unsigned char *type, std::vector<unsigned char> &payload) {
        unsigned char header[5];
        if (!recv_exact(sock, header, 5)) return false;
        uint32_t length;
        std::memcpy(&length, header, 4);
        length = ntohl(length);
        if (length < 1 || length - 1 > payload_limit) return false;
        *type = header[4];
        payload.resize(length - 1);
        return recv_exact(sock, payload.data(), payload.size());
    }
};

int serve_raw(int listener, bool pieces, exchange kind, int ack) {
    int sock = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (sock < 0) return 1;
    set_no_delay(sock);
    raw_framer framer{pieces, {}};
    std::vector<unsigned char> payload;
    unsigned char type = 0;
    while (framer.recv_record(sock, &type, payload) && type != stop_type)
        if (kind == exchange::round_trip && !framer.send_record(sock, type, payload)) return 1;
    if (kind == exchange::stream) {
        char done = type == stop_type ? 'y' : 'n';
        write_exact(ack, &done, 1);
    }
    close(sock);
    return 0;
}

// ---- the library's send before its gathering sends ------------------------

// The record send the library made before it gathered pieces: one send per
// piece of at most 2048 bytes, all but the last with MSG_MORE, only the
// first piece put together with the header; records are received through
// the library.  Kept as the reference for the library's own earlier speed.
bool send_record_before(int sock, unsigned char type, const unsigned char *data, size_t size) {
    uint32_t length = htonl(static_cast<uint32_t>(size + 1));
    unsigned char first[piece];
    std::memcpy(first, &length, 4);
    first[4] = type;
    const size_t total = size + 5;
    size_t from_body = total < piece ? size : piece - 5;
    if (from_body > 0) std::memcpy(first + 5, data, from_body);
    size_t first_length = 5 + from_body;
    if (!send_exact(sock, first, first_length, total > first_length ? MSG_MORE : 0)) return false;
    for (size_t sent = first_length; sent < total; sent += piece) {
        size_t part = total - sent < piece ? total - sent : piece;
        bool last = sent + part == total;
        if (!send_exact(sock, data + (sent - 5), part, last ? 0 : MSG_MORE)) return false;
    }
    return true;
}

// ---- the library ----------------------------------------------------------

// Serves records through the library; replies go out with send, the
// library's own record send or the earlier one.
using record_send = bool (*)(int sock, unsigned char type, const PRM_BIN &payload);

bool send_library(int sock, unsigned char type, const PRM_BIN &payload) {
    return PRM_Socket_SendRecord(sock, type, &payload) == 0;
}

bool send_before(int sock, unsigned char type, const PRM_BIN &payload) {
    return send_record_before(sock, type, payload.data, static_cast<size_t>(payload.length));
}

int serve_library(int listener, exchange kind, int ack, record_send send) {
    int sock = PRM_Socket_Accept(listener, nullptr);
    if (sock < 0) return 1;
    unsigned char type = 0;
    for (;;) {
        PRM_BIN payload{};
        if (PRM_Socket_RecvRecord(sock, &type, &payload) != 0) break;
        bool stop = type == stop_type;
        bool failed = !stop && kind == exchange::round_trip && !send(sock, type, payload);
        PRM_BIN_Reset(&payload);
        if (stop || failed) break;
    }
    if (kind == exchange::stream) {
        char done = type == stop_type ? 'y' : 'n';
        write_exact(ack, &done, 1);
    }
    PRM_Socket_Close(sock);
    PRM_Trace_ClearError();
    return 0;
}

// One client benchmark over a served connection; the server is started by
// the caller with the listener it made.
template <class Client>
void run_client(benchmark::State &state, exchange kind, size_t size, Client &client, int ack,
                process &server) {
    std::vector<unsigned char> request = payload_of(size);
    bool ok = true;
    bool stopped = false;
    benchmark::IterationCount sent = 0;
    for (auto _ : state) {
        if (!client.send(data_type, request)) {
            ok = false;
            break;
        }
        if (kind == exchange::round_trip && !client.receive(size)) {
            ok = false;
            break;
        }
        // A stream counts what has arrived: its last iteration sends the
        // stop record and waits for the server's acknowledgement.
        if (kind == exchange::stream && ++sent == state.max_iterations) {
            char done = 0;
            ok = client.send(stop_type, {}) && read_exact_within(ack, &done, 1, 30000) && done == 'y';
            stopped = true;
        }
    }
    // A stop record ends the server.
    if (ok && !stopped) ok = client.send(stop_type, {});
    client.close();
    if (!server.finish() || !ok) {
        state.SkipWithError("exchange failed");
        return;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    if (kind == exchange::stream) state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

struct raw_client {
    int sock;
    raw_framer framer;
    std::vector<unsigned char> reply;
    bool send(unsigned char type, const std::vector<unsigned char> &payload) {
        return framer.send_record(sock, type, payload);
    }
    bool receive(size_t size) {
        unsigned char type = 0;
        return framer.recv_record(sock, &type, reply) && reply.size() == size;
    }
    void close() { ::close(sock); }
};

struct library_client {
    int sock;
    record_send sender;
    bool send(unsigned char type, const std::vector<unsigned char> &payload) {
        PRM_BIN request{static_cast<int>(payload.size()), const_cast<unsigned char *>(payload.data())};
        return sender(sock, type, request);
    }
    bool receive(size_t size) {
        unsigned char type = 0;
        PRM_BIN reply{};
        bool ok =
            PRM_Socket_RecvRecord(sock, &type, &reply) == 0 && static_cast<size_t>(reply.length) == size;
        PRM_BIN_Reset(&reply);
        return ok;
    }
    void close() { PRM_Socket_Close(sock); }
};

void records_raw(benchmark::State &state, exchange kind, size_t size, bool pieces) {
    int port = 0;
    int listener = listen_loopback(&port);
    pipe_pair ack;
    process server([&] {
        ack.close_read();
        return serve_raw(listener, pieces, kind, ack.write_end);
    });
    close(listener);
    ack.close_write();
    raw_client client{connect_loopback(port), raw_framer{pieces, {}}, {}};
    if (client.sock < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    run_client(state, kind, size, client, ack.read_end, server);
}

void records_through_library(benchmark::State &state, exchange kind, size_t size, record_send send) {
    int port = 0;
    int listener = listen_loopback(&port);
    pipe_pair ack;
    process server([&] {
        ack.close_read();
        return serve_library(listener, kind, ack.write_end, send);
    });
    close(listener);
    ack.close_write();
    library_client client{PRM_Socket_Client("127.0.0.1", port), send};
    if (client.sock < 0) {
        PRM_Trace_ClearError();
        state.SkipWithError("PRM_Socket_Client failed");
        return;
    }
    run_client(state, kind, size, client, ack.read_end, server);
    PRM_Trace_ClearError();
}

void records_library(benchmark::State &state, exchange kind, size_t size) {
    records_through_library(state, kind, size, send_library);
}

void records_before(benchmark::State &state, exchange kind, size_t size) {
    records_through_library(state, kind, size, send_before);
}

#ifdef VELMAR_BENCH_ZMQ
// The child binds, the parent connects; the endpoint travels over a pipe.
int serve_zmq(exchange kind, int to_parent) {
    void *context = zmq_ctx_new();
    void *sock = zmq_socket(context, kind == exchange::round_trip ? ZMQ_REP : ZMQ_PULL);
    char endpoint[256] = {};
    size_t length = sizeof endpoint - 1;
    if (zmq_bind(sock, "tcp://127.0.0.1:*") != 0 ||
        zmq_getsockopt(sock, ZMQ_LAST_ENDPOINT, endpoint, &length) != 0)
        return 1;
    unsigned char endpoint_length = static_cast<unsigned char>(std::strlen(endpoint));
    write_exact(to_parent, &endpoint_length, 1);
    write_exact(to_parent, endpoint, endpoint_length);
    bool stopped = false;
    for (;;) {
        zmq_msg_t message;
        zmq_msg_init(&message);
        if (zmq_msg_recv(&message, sock, 0) < 0) break;
        stopped = zmq_msg_size(&message) == 1 &&
                  static_cast<unsigned char *>(zmq_msg_data(&message))[0] == stop_type;
        if (stopped) {
            zmq_msg_close(&message);
            break;
        }
        if (kind == exchange::round_trip) {
            if (zmq_msg_send(&message, sock, 0) < 0) break;
        } else {
            zmq_msg_close(&message);
        }
    }
    char done = stopped ? 'y' : 'n';
    write_exact(to_parent, &done, 1);
    zmq_close(sock);
    zmq_ctx_term(context);
    return 0;
}

struct zmq_client {
    void *context;
    void *sock;
    std::vector<unsigned char> reply;
    bool send(unsigned char type, const std::vector<unsigned char> &payload) {
        if (type == stop_type) return zmq_send(sock, &type, 1, 0) == 1;
        return zmq_send(sock, payload.data(), payload.size(), 0) == static_cast<int>(payload.size());
    }
    bool receive(size_t size) {
        zmq_msg_t message;
        zmq_msg_init(&message);
        bool ok = zmq_msg_recv(&message, sock, 0) == static_cast<int>(size);
        zmq_msg_close(&message);
        return ok;
    }
    void close() {
        int no_linger = 0;
        zmq_setsockopt(sock, ZMQ_LINGER, &no_linger, sizeof no_linger);
        zmq_close(sock);
        zmq_ctx_term(context);
    }
};

void records_zmq(benchmark::State &state, exchange kind, size_t size) {
    pipe_pair from_child;
    process server([&] {
        from_child.close_read();
        return serve_zmq(kind, from_child.write_end);
    });
    from_child.close_write();
    unsigned char endpoint_length = 0;
    char endpoint[256] = {};
    if (!read_exact_within(from_child.read_end, &endpoint_length, 1, 10000) ||
        !read_exact_within(from_child.read_end, endpoint, endpoint_length, 10000)) {
        state.SkipWithError("ZeroMQ server did not start");
        return;
    }
    zmq_client client{zmq_ctx_new(), nullptr, {}};
    client.sock = zmq_socket(client.context, kind == exchange::round_trip ? ZMQ_REQ : ZMQ_PUSH);
    if (zmq_connect(client.sock, endpoint) != 0) {
        client.close();
        state.SkipWithError("ZeroMQ connect failed");
        return;
    }
    run_client(state, kind, size, client, from_child.read_end, server);
}
#endif

void add(const std::string &name, void (*run)(benchmark::State &, exchange, size_t), exchange kind,
         size_t size) {
    benchmark::RegisterBenchmark(name.c_str(), run, kind, size)->UseRealTime();
}

void add_raw(const std::string &name, exchange kind, size_t size, bool pieces) {
    benchmark::RegisterBenchmark(name.c_str(), records_raw, kind, size, pieces)->UseRealTime();
}

void add_case(const std::string &case_name, exchange kind, size_t size) {
    add(case_name + "/" + library_name, records_library, kind, size);
    add(case_name + "/before", records_before, kind, size);
    add_raw(case_name + "/pieces", kind, size, true);
    add_raw(case_name + "/one_send", kind, size, false);
#ifdef VELMAR_BENCH_ZMQ
    add(case_name + "/zeromq", records_zmq, kind, size);
#endif
}

}  // namespace

void register_records() {
    for (size_t size : {size_t{0}, size_t{100}, size_t{4096}, size_t{100000}})
        add_case("record_rtt/" + std::to_string(size) + "B", exchange::round_trip, size);
    add_case("record_stream/100000B", exchange::stream, 100000);
}

}  // namespace velmar_bench
