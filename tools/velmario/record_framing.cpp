// velmario record: one record received through the library, and the texts
// of what became of it, for the listener and the client alike.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "record.h"

namespace velmario {

// Reads one length-prefixed record from a socket against a deadline, and words each way that can
// end. receive_record fills a received as bytes come: got counts those in hand, size stays 0 until
// the length field is accepted, and outcome tells how it ended. The text functions then work from
// those fields alone. own_records gives a failed call its trace by keeping just the fetched
// records that carry the caller's process and thread, so it must run on the thread that made the
// call.
std::vector<velmar::trace_record> own_records() {
    std::vector<velmar::trace_record> records = velmar::fetch_trace();
    const long pid = static_cast<long>(getpid()), tid = static_cast<long>(gettid());
    std::vector<velmar::trace_record> own;
    for (auto &record : records)
        if (record.pid == pid && record.tid == tid) own.push_back(std::move(record));
    return own;
}

std::string progress_text(const received &r) {
    // Until the length is accepted the whole size is unknown: 3 bytes are told as part of the
    // header, but 4 bytes announcing a length of 11 as "4 of 15 bytes".
    if (r.size == 0) return format("%zu of the %zu bytes of its header", r.got, record_header);
    return format("%zu of %zu bytes", r.got, r.size);
}

std::string refused_length_text(std::uint32_t length) {
    // Zero is handled first, because length - 1 below would wrap round to 4294967295.
    if (length == 0) return "length field of 0 announces not even the type byte";
    return format("length field of %u announces %u payload bytes, more than the %zu a record may carry",
                  length, length - 1, record_payload_limit);
}

received receive_record(int sock, std::chrono::steady_clock::time_point deadline) {
    received r;
    unsigned char header[record_header];
    std::vector<unsigned char> body;
    for (;;) {
        const bool in_header = r.got < record_header;
        if (!in_header && r.got == r.size) break;
        // Taken anew on each turn, so that bytes trickling in do not extend the deadline; less
        // than a millisecond left truncates to 0 and counts as stalled.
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
        // Saved at once, since fetching the trace records may change errno before the outcome is
        // chosen from it.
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
        // The four big-endian length bytes are enough to judge a record; the test of size keeps a
        // header whose type byte comes later from being parsed twice.
        if (in_header && r.got >= 4 && r.size == 0) {
            r.length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                       (std::uint32_t{header[2]} << 8) | header[3];
            if (r.length == 0 || r.length > record_payload_limit + 1) {
                r.outcome = received::refused;
                return r;
            }
            // A length of 11 makes 15 bytes in all: 4 of length, 1 of type and 10 of body.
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

std::string errno_text(int error) {
    if (error == 0) return "no cause given by the system";
    const char *name = strerrorname_np(error);
    return std::string(std::strerror(error)) + (name != nullptr ? std::string(" (") + name + ")" : "");
}

std::string payload_part(std::span<const unsigned char> bytes, int print_bytes) {
    std::size_t shown = bytes.size();
    // A negative print_bytes shows everything. With 256, a payload of 300 bytes shows 256 and
    // counts 44 more; with 0 it is only said to be not shown.
    if (print_bytes >= 0) shown = std::min(shown, static_cast<std::size_t>(print_bytes));
    std::size_t more = bytes.size() - shown;
    std::string line;
    if (shown != 0) line += ", " + show_payload(bytes.first(shown));
    if (more != 0 && shown == 0) line += " (not shown)";
    if (more != 0 && shown != 0)
        line += format(" ... (%s not shown)", counted(static_cast<long long>(more), "more byte").c_str());
    return line;
}

}  // namespace velmario
