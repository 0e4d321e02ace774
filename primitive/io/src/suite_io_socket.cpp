// Sockets: start-up and the socket error names, connections, transfer,
// records, the older entry points and byte order.
#include <bit>
#include <climits>
#include <cstring>

#include "platform/socket.h"
#include "platform/wipe.h"
#include "report.h"
#include "velmar_io.h"

namespace {

constexpr prm::reporter report{"suite_io_socket"};

struct socket_error_name {
    int number;
    const char *name;
};

constexpr socket_error_name socket_error_names[] = {
    {10004, "WSAEINTR"},           {10009, "WSAEBADF"},        {10013, "WSAEACCES"},
    {10014, "WSAEFAULT"},          {10022, "WSAEINVAL"},       {10024, "WSAEMFILE"},
    {10035, "WSAEWOULDBLOCK"},     {10036, "WSAEINPROGRESS"},  {10037, "WSAEALREADY"},
    {10038, "WSAENOTSOCK"},        {10039, "WSAEDESTADDRREQ"}, {10040, "WSAEMSGSIZE"},
    {10041, "WSAEPROTOTYPE"},      {10042, "WSAENOPROTOOPT"},  {10043, "WSAEPROTONOSUPPORT"},
    {10044, "WSAESOCKTNOSUPPORT"}, {10045, "WSAEOPNOTSUPP"},   {10046, "WSAEPFNOSUPPORT"},
    {10047, "WSAEAFNOSUPPORT"},    {10048, "WSAEADDRINUSE"},   {10049, "WSAEADDRNOTAVAIL"},
    {10050, "WSAENETDOWN"},        {10051, "WSAENETUNREACH"},  {10052, "WSAENETRESET"},
    {10053, "WSAECONNABORTED"},    {10054, "WSAECONNRESET"},   {10055, "WSAENOBUFS"},
    {10056, "WSAEISCONN"},         {10057, "WSAENOTCONN"},     {10058, "WSAESHUTDOWN"},
    {10059, "WSAETOOMANYREFS"},    {10060, "WSAETIMEDOUT"},    {10061, "WSAECONNREFUSED"},
    {10062, "WSAELOOP"},           {10063, "WSAENAMETOOLONG"}, {10064, "WSAEHOSTDOWN"},
    {10065, "WSAEHOSTUNREACH"},    {10066, "WSAENOTEMPTY"},    {10067, "WSAEPROCLIM"},
    {10068, "WSAEUSERS"},          {10069, "WSAEDQUOT"},       {10070, "WSAESTALE"},
    {10071, "WSAEREMOTE"},         {10091, "WSASYSNOTREADY"},  {10092, "WSAVERNOTSUPPORTED"},
    {10093, "WSANOTINITIALISED"},  {10101, "WSAEDISCON"},
};
static_assert(sizeof socket_error_names / sizeof socket_error_names[0] == 47);

constexpr int send_piece_limit = 2048;
constexpr int listen_backlog = 10;
constexpr int record_header_size = 5;
constexpr unsigned int record_payload_limit = 100000;

// The name of a Winsock error number, or "" for a number without one.
const char *winsock_error_name(int number) {
    for (const socket_error_name &entry : socket_error_names)
        if (entry.number == number) return entry.name;
    return "";
}

// The record of a failed socket-layer call (or wait), named from the table.
void report_socket(const char *call, int number, int line = __builtin_LINE()) {
    report.socket(call, number, winsock_error_name(number), line);
}

// A socket that failed half-way is closed whatever its handle, 0 included.
void discard(int sock) {
    if (sock >= 0) prm::sys::close_socket(sock);
}

// A socket for a client and the address of its host: the socket, with the
// address in out_address, or -1 after the record of the step that failed.
int client_socket(const char *host, unsigned int &out_address) {
    int sock = prm::sys::tcp_socket();
    if (sock < 0) {
        report_socket("socket", prm::sys::socket_error());
        return -1;
    }
    if (int lookup = prm::sys::host_address(host, out_address); lookup != 0) {
        report_socket("gethostbyname", lookup);
        discard(sock);
        return -1;
    }
    return sock;
}

}  // namespace

extern "C" {

// ---- Start-up --------------------------------------------------------------

int PRM_Socket_Initialize(void) {
    if (int failed = prm::sys::socket_start(); failed != 0) {
        report_socket("WSAStartup", failed);
        report.own("PRM_Socket_Initialize", PRM_ERR_GENERIC);
        return PRM_ERR_GENERIC;
    }
    return 0;
}

int PRM_Socket_Finalize(void) {
    int failed = prm::sys::socket_stop();
    if (failed == 0) return 0;
    report_socket("WSACleanup", failed);
    report.own("PRM_Socket_Finalize", PRM_ERR_GENERIC);
    return PRM_ERR_GENERIC;
}

// ---- Connections -----------------------------------------------------------

int PRM_Socket_Client(const char *host, int port) {
    unsigned int address = 0;
    int sock = client_socket(host, address);
    if (sock >= 0) {
        if (prm::sys::connect_blocking(sock, address, port) == 0) {
            prm::sys::set_no_delay(sock);
            return sock;
        }
        report_socket("connect", prm::sys::socket_error());
        discard(sock);
    }
    report.own("PRM_Socket_Client", PRM_ERR_GENERIC);
    return -1;
}

int PRM_Socket_ClientEx(const char *host, int port, int timeout) {
    unsigned int address = 0;
    int sock = client_socket(host, address);
    if (sock >= 0) {
        prm::sys::set_non_blocking(sock);
        prm::sys::set_reset_on_close(sock);
        prm::sys::set_reuse_address(sock);
        prm::sys::set_no_delay(sock);
        int started = prm::sys::connect_start(sock, address, port);
        if (started == 0) return sock;
        if (started < 0) {
            // Failed before any wait: waiting could not tell it from success.
            report_socket("connect", prm::sys::socket_error());
        } else if (prm::sys::wait_socket(sock, prm::sys::wait_for::read_or_write, timeout) <= 0) {
            report_socket("timeOut", prm::sys::socket_error());
        } else if (int failed = prm::sys::connect_error(sock); failed != 0) {
            // A refused or failed attempt also makes the socket ready.
            report_socket("connect", failed);
        } else {
            return sock;
        }
        discard(sock);
    }
    report.own("PRM_Socket_ClientEx", PRM_ERR_GENERIC);
    return -1;
}

int PRM_Socket_Server(const char *host, int port) {
    (void)host;
    int sock = prm::sys::tcp_socket();
    if (sock < 0) {
        report_socket("socket", prm::sys::socket_error());
    } else {
        // A restarted server can take its port back while old connections
        // on it wait out TIME_WAIT; two listeners on one port still clash.
        prm::sys::prepare_listener(sock);
        if (prm::sys::bind_any(sock, port) < 0) {
            report_socket("bind", prm::sys::socket_error());
        } else if (prm::sys::listen_socket(sock, listen_backlog) < 0) {
            report_socket("listen", prm::sys::socket_error());
        } else {
            return sock;
        }
    }
    report.own("PRM_Socket_Server", PRM_ERR_GENERIC);
    discard(sock);
    return -1;
}

int PRM_Socket_Accept(int listener, char *peer) {
    char peer_text[16];
    int sock = prm::sys::accept_connection(listener, peer_text);
    if (sock < 0) {
        report_socket("accept", prm::sys::socket_error());
        report.own("PRM_Socket_Accept", PRM_ERR_GENERIC);
        return -1;
    }
    prm::sys::set_no_delay(sock);
    if (peer != nullptr) std::memcpy(peer, peer_text, std::strlen(peer_text) + 1);
    return sock;
}

void PRM_Socket_Close(int sock) {
    if (sock > 0) prm::sys::close_socket(sock);
}

}  // extern "C"

// ---- Transfer --------------------------------------------------------------

namespace {

// A send's count, or -1 after the records of its failure, made as
// PRM_Socket_Send.
int recorded_send(int sent) {
    if (sent < 0) {
        report_socket("send", prm::sys::socket_error());
        report.own("PRM_Socket_Send", PRM_ERR_GENERIC);
        return -1;
    }
    return sent;
}

// One send recorded as PRM_Socket_Send; more marks a piece that further
// pieces follow at once.
int send_once(int sock, const unsigned char *buf, int len, bool more) {
    return recorded_send(prm::sys::send_bytes(sock, buf, len, more));
}

// One receive, its failure recorded under own_name: the count, 0 when the
// peer has ended the connection, or -1.
int receive_once(int sock, unsigned char *buf, int len, const char *own_name) {
    int got = prm::sys::recv_bytes(sock, buf, len);
    if (got < 0) {
        report_socket("recv", prm::sys::socket_error());
        report.own(own_name, PRM_ERR_GENERIC);
        return -1;
    }
    return got;
}

// One gathering send of count pieces, recorded as PRM_Socket_Send.
int send_pieces_once(int sock, const prm::sys::send_piece *pieces, int count, bool more) {
    return recorded_send(prm::sys::send_pieces(sock, pieces, count, more));
}

// A stream of head_length bytes of head followed by length bytes of body,
// cut into pieces of at most 2048 bytes.  Only the piece that holds part of
// the head is put together, in joined; every other piece is taken from
// where it is in the body.
struct piece_source {
    const unsigned char *head;
    int head_length;
    const unsigned char *body;
    int total;

    // The piece of length bytes at offset, and in joined_length the bytes
    // of joined it uses (0: none).
    const unsigned char *at(int offset, int length, unsigned char (&joined)[send_piece_limit],
                            int &joined_length) const {
        if (offset >= head_length) return body + (offset - head_length);
        int from_head = head_length - offset < length ? head_length - offset : length;
        std::memcpy(joined, head + offset, static_cast<size_t>(from_head));
        if (length > from_head)
            std::memcpy(joined + from_head, body, static_cast<size_t>(length - from_head));
        joined_length = length;
        return joined;
    }
};

// Longer streams go out several pieces a call; up to this length, one
// plain send a piece, which costs the system less per call.
constexpr int gather_above = 4 * send_piece_limit;

// The whole-buffer send of a stream: the bytes are exactly those of one
// buffer holding head and body, handed to the system in pieces of at most
// 2048 bytes, every piece but the last with "more to come", so that the
// system joins the pieces into full segments instead of sending each small
// one on its own and waiting for its acknowledgement.  A stream longer than
// a few pieces hands over up to 64 pieces in one gathering send.
int send_stream(int sock, const unsigned char *head, int head_length, const unsigned char *body, int length) {
    const piece_source source{head, head_length, body, head_length + length};
    int offset = 0;
    while (offset < source.total) {
        const int remaining = source.total - offset;
        unsigned char joined[send_piece_limit];
        int joined_length = 0;
        int sent;
        if (remaining > gather_above) {
            prm::sys::send_piece pieces[prm::sys::send_pieces_limit];
            int count = 0;
            int end = offset;
            for (; count < prm::sys::send_pieces_limit && end < source.total; ++count) {
                int piece = source.total - end < send_piece_limit ? source.total - end : send_piece_limit;
                pieces[count] = {source.at(end, piece, joined, joined_length), piece};
                end += piece;
            }
            sent = send_pieces_once(sock, pieces, count, end < source.total);
        } else {
            int piece = remaining < send_piece_limit ? remaining : send_piece_limit;
            sent = send_once(sock, source.at(offset, piece, joined, joined_length), piece, remaining > piece);
        }
        if (joined_length > 0)
            prm::sys::wipe(joined, static_cast<unsigned int>(joined_length));  // it may hold key material
        if (sent <= 0) {
            report.own("PRM_Socket_SendAll", PRM_ERR_GENERIC);
            return PRM_ERR_GENERIC;
        }
        offset += sent;
    }
    return 0;
}

}  // namespace

extern "C" {

int PRM_Socket_Send(int sock, const unsigned char *buf, int len) { return send_once(sock, buf, len, false); }

int PRM_Socket_Recv(int sock, unsigned char *buf, int len) {
    return receive_once(sock, buf, len, "PRM_Socket_Recv");
}

int PRM_Socket_RecvEx(int sock, unsigned char *buf, int len, int timeout) {
    if (prm::sys::wait_socket(sock, prm::sys::wait_for::read, timeout) <= 0) {
        report_socket("timeout", prm::sys::socket_error());
        report.own("PRM_Socket_RecvEx", PRM_ERR_GENERIC);
        return -1;
    }
    return receive_once(sock, buf, len, "PRM_Socket_RecvEx");
}

int PRM_Socket_SendAll(int sock, const unsigned char *buf, int len) {
    if (buf == nullptr) return PRM_ERR_INVALID_INPUT;
    if (len <= 0) return 0;
    return send_stream(sock, nullptr, 0, buf, len);
}

}  // extern "C"

namespace {

// What tells the plain and the time-out forms of the whole-buffer and
// record receives apart.
struct receive_form {
    bool bounded;  // each wait for data bounded by timeout
    int timeout;
    const char *all_name;
    const char *record_name;
};

receive_form plain_form() { return {false, 0, "PRM_Socket_RecvAll", "PRM_Socket_RecvRecord"}; }

receive_form bounded_form(int timeout) {
    return {true, timeout, "PRM_Socket_RecvAllEx", "PRM_Socket_RecvRecordEx"};
}

int receive_all(int sock, unsigned char *buf, int len, const receive_form &form) {
    if (buf == nullptr) return PRM_ERR_INVALID_INPUT;
    int offset = 0;
    while (offset < len) {
        int got = form.bounded ? PRM_Socket_RecvEx(sock, buf + offset, len - offset, form.timeout)
                               : PRM_Socket_Recv(sock, buf + offset, len - offset);
        if (got == 0) {
            report.own(form.all_name, PRM_ERR_SOCKET_CLOSED);
            return PRM_ERR_SOCKET_CLOSED;
        }
        if (got < 0) {
            report.own(form.all_name, PRM_ERR_GENERIC);
            return PRM_ERR_GENERIC;
        }
        offset += got;
    }
    return 0;
}

// Receives one record.  The length field is checked before anything is
// allocated, so one record never makes the receiver allocate more than the
// payload limit.
int receive_record(int sock, unsigned char *type, PRM_BIN *bin, const receive_form &form) {
    if (type == nullptr || bin == nullptr) return PRM_ERR_INVALID_INPUT;
    bin->length = 0;
    bin->data = nullptr;
    unsigned char header[record_header_size] = {};
    int code = receive_all(sock, header, record_header_size, form);
    if (code == 0) {
        unsigned int field = (static_cast<unsigned int>(header[0]) << 24) |
                             (static_cast<unsigned int>(header[1]) << 16) |
                             (static_cast<unsigned int>(header[2]) << 8) | header[3];
        if (field < 1 || field - 1 > record_payload_limit) {
            code = PRM_ERR_GENERIC;
        } else {
            *type = header[4];
            int payload_length = static_cast<int>(field - 1);
            if (payload_length > 0) {
                bin->data =
                    static_cast<unsigned char *>(PRM_calloc(static_cast<unsigned int>(payload_length), 1));
                if (bin->data == nullptr) {
                    code = PRM_ERR_MALLOC_FAILED;
                } else {
                    bin->length = payload_length;
                    code = receive_all(sock, bin->data, payload_length, form);
                }
            }
        }
    }
    if (code != 0) {
        report.own(form.record_name, code);
        PRM_BIN_Reset(bin);
    }
    return code;
}

}  // namespace

extern "C" {

int PRM_Socket_RecvAll(int sock, unsigned char *buf, int len) {
    return receive_all(sock, buf, len, plain_form());
}

int PRM_Socket_RecvAllEx(int sock, unsigned char *buf, int len, int timeout) {
    return receive_all(sock, buf, len, bounded_form(timeout));
}

// ---- Records ---------------------------------------------------------------

// The header and the payload leave as one whole-buffer send, the header
// never alone ahead of its payload; only the first piece is put together,
// the rest of the payload is sent from where it is.
int PRM_Socket_SendRecord(int sock, int type, const PRM_BIN *bin) {
    if (bin == nullptr || bin->length < 0 || (bin->length > 0 && bin->data == nullptr))
        return PRM_ERR_INVALID_INPUT;
    if (bin->length > INT_MAX - record_header_size) {  // the record's size would not fit 32 bits
        report.own("PRM_Socket_SendRecord", PRM_ERR_MALLOC_FAILED);
        return PRM_ERR_MALLOC_FAILED;
    }
    unsigned int field = static_cast<unsigned int>(bin->length) + 1;
    const unsigned char header[record_header_size] = {
        static_cast<unsigned char>(field >> 24), static_cast<unsigned char>(field >> 16),
        static_cast<unsigned char>(field >> 8), static_cast<unsigned char>(field),
        static_cast<unsigned char>(type & 0xFF)};
    if (send_stream(sock, header, record_header_size, bin->data, bin->length) != 0) {
        report.own("PRM_Socket_SendRecord", PRM_ERR_GENERIC);
        return PRM_ERR_GENERIC;
    }
    return 0;
}

int PRM_Socket_RecvRecord(int sock, unsigned char *type, PRM_BIN *bin) {
    return receive_record(sock, type, bin, plain_form());
}

int PRM_Socket_RecvRecordEx(int sock, unsigned char *type, PRM_BIN *bin, int timeout) {
    return receive_record(sock, type, bin, bounded_form(timeout));
}

// ---- Older entry points ----------------------------------------------------

// Starts the socket layer, which stays started also when the connection
// fails, until PRM_Close.  No name lookup and no records.
int PRM_Bind(const char *host, int port) {
    PRM_Socket_Initialize();
    int sock = prm::sys::tcp_socket();
    if (sock < 0) return -1;
    unsigned int address = prm::sys::dotted_address(host);
    // Text that is not a dotted address cannot be connected to.
    if (address == prm::sys::no_address || prm::sys::connect_blocking(sock, address, port) < 0) {
        discard(sock);
        return -1;
    }
    prm::sys::set_no_delay(sock);
    return sock;
}

int PRM_SendRawData(int sock, const unsigned char *buf, int len) {
    return PRM_Socket_SendAll(sock, buf, len);
}

int PRM_SendData(int sock, int type, const unsigned char *data, int len) {
    PRM_BIN payload{len, const_cast<unsigned char *>(data)};
    return PRM_Socket_SendRecord(sock, type, &payload);
}

// The receives below refuse a null output before reading anything, so no
// data is taken from the connection and then lost.

int PRM_RecvData(int sock, unsigned char **out, int len) {
    if (out == nullptr || len < 0) return -1;
    auto *buffer = static_cast<unsigned char *>(PRM_calloc(static_cast<unsigned int>(len) + 1, 1));
    if (buffer == nullptr) return -1;
    int got = PRM_Socket_Recv(sock, buffer, len);
    if (got <= 0) {
        PRM_free(buffer);
        return -1;
    }
    *out = buffer;
    return got;
}

int PRM_ReadRawData(int sock, unsigned char **out, int len) {
    if (out == nullptr) return PRM_ERR_INVALID_INPUT;
    // A negative count leaves nothing to allocate, as a failed allocation.
    if (len < 0) return PRM_ERR_MALLOC_FAILED;
    auto *buffer = static_cast<unsigned char *>(PRM_calloc(static_cast<unsigned int>(len) + 1, 1));
    if (buffer == nullptr) return PRM_ERR_MALLOC_FAILED;
    if (PRM_Socket_RecvAll(sock, buffer, len) != 0) {
        PRM_free(buffer);
        return PRM_ERR_GENERIC;
    }
    *out = buffer;
    return 0;
}

int PRM_ReadData(int sock, unsigned char **out, int *size) {
    if (out == nullptr || size == nullptr) return PRM_ERR_INVALID_INPUT;
    unsigned char type = 0;
    PRM_BIN payload{};
    int code = PRM_Socket_RecvRecord(sock, &type, &payload);
    if (code != 0) return code;
    *out = payload.data;
    *size = payload.length;
    return 0;
}

int PRM_Close(int sock) {
    PRM_Socket_Close(sock);
    return prm::sys::socket_stop() == 0 ? 0 : PRM_ERR_GENERIC;
}

// ---- Byte order ------------------------------------------------------------

unsigned int PRM_Socket_htonl(unsigned int value) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(value);
    return value;
}

unsigned short PRM_Socket_htons(unsigned short value) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap16(value);
    return value;
}

// Network to host order is the same exchange of bytes.
unsigned int PRM_Socket_ntohl(unsigned int value) { return PRM_Socket_htonl(value); }

unsigned short PRM_Socket_ntohs(unsigned short value) { return PRM_Socket_htons(value); }

unsigned int PRM_htonl(unsigned int value) PRM_SAME_FUNCTION("PRM_Socket_htonl");
unsigned short PRM_htons(unsigned short value) PRM_SAME_FUNCTION("PRM_Socket_htons");
unsigned int PRM_ntohl(unsigned int value) PRM_SAME_FUNCTION("PRM_Socket_ntohl");
unsigned short PRM_ntohs(unsigned short value) PRM_SAME_FUNCTION("PRM_Socket_ntohs");

}  // extern "C"
