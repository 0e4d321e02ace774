// velmario record, shared by its parts: the options of listen and send,
// the receive of one record, the texts of what became of it, the writer of
// the listener's output, and the two commands.  The parts:
// record_framing.cpp (receiving a record and its texts), record_output.cpp
// (stream_writer), record_server.cpp (listen), record_client.cpp (send),
// record_options.cpp (the command line).
#ifndef VELMARIO_RECORD_H
#define VELMARIO_RECORD_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tool.h"

namespace velmario {

// The most clients that wait for a free connection, in the listener's own
// queue; the kernel's queue ahead of it is emptied at once.
constexpr std::size_t waiting_limit = 64;
// The most bytes of a payload shown unless more are asked for.
constexpr int default_print_bytes = 256;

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

// velmario record listen and velmario record send: the exit status.
int run_listen(listen_options o);
int run_send(const send_options &o);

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

inline constexpr std::size_t record_header = 5;  // length field and type byte

// "2 of 15 bytes", or "3 of the 5 bytes of its header".
std::string progress_text(const received &r);
// What is wrong with a refused length field: "length field of 0 ...".
std::string refused_length_text(std::uint32_t length);

// Receives one record through the library's single receives, the whole
// record by deadline.  The socket is blocking: each receive follows a
// poll that found it readable, so none of them waits.
received receive_record(int sock, std::chrono::steady_clock::time_point deadline);

// The calling thread's own trace records.  Another thread whose slot is
// the same may have fetched them first, and records of other threads
// fetched here are not this thread's: neither ever decides a verdict, and
// only these are printed under a message.
std::vector<velmar::trace_record> own_records();

// "Too many open files (EMFILE)": the system's text and name of an errno.
std::string errno_text(int error);

// A payload for a line: at most print_bytes of it (-1: all), the rest
// counted; "" for an empty payload.
std::string payload_part(std::span<const unsigned char> bytes, int print_bytes);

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

    stream_writer(int fd, std::size_t limit, report_line report);
    ~stream_writer();
    stream_writer(const stream_writer &) = delete;
    stream_writer &operator=(const stream_writer &) = delete;

    // Queues a line (its line end added); false when it was counted as not
    // printed instead.
    bool post(std::string line, bool record);
    // Waits at most limit for everything queued to be written; true when
    // it was (and nothing was lost since the last report).
    bool drain(std::chrono::milliseconds limit);
    // errno of the failed write; 0 while every write went.
    int error() const;
    // What could not be printed and is not reported yet (queued or lost).
    long long unprinted() const;
    // How long the stream has been blocked: 0 while it moves.
    double blocked_seconds() const;

private:
    // The queue and the counts, shared with the writer thread.
    struct state;
    std::shared_ptr<state> state_;
};

}  // namespace velmario

#endif
