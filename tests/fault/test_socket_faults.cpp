// Sockets when system calls or allocations fail, and how the whole-buffer
// send hands its bytes to the system.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fault.h"
#include "fds.h"
#include "loopback.h"
#include "platform.h"
#include "trace.h"

using namespace velmar_test;

namespace {

std::string pattern(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 13 + 1);
    return text;
}

const unsigned char *bytes(const std::string &text) {
    return reinterpret_cast<const unsigned char *>(text.data());
}

unsigned char abc_bytes[] = {'a', 'b', 'c'};

struct failing_case {
    const char *what;
    call fault;
    int err;
    std::function<int()> make;
    std::vector<brief> records;
};

// Runs each case with its call failing from the first time on: -1, the
// records, and the descriptors of the process as they were.
void expect_failures(const std::vector<failing_case> &cases) {
    for (const failing_case &c : cases) {
        SCOPED_TRACE(c.what);
        fault_scope faults;
        std::set<int> before = open_fds();
        prm_fault_call_fail_at(c.fault, 1, c.err, 1);
        EXPECT_EQ(c.make(), -1);
        prm_fault_reset();
        EXPECT_EQ(open_fds(), before);
        EXPECT_EQ(fetch_briefs(), c.records);
    }
}

}  // namespace

TEST(SocketFault, FailedSocketCallsLeaveRecordsAndNoDescriptor) {
    trace_scope trace;
    raw_listener listener;
    full_listener pending;
    const brief no_socket{"socket", 10024, "WSAEMFILE"};
    const brief unreachable{"connect", 10051, "WSAENETUNREACH"};
    std::vector<failing_case> cases = {
        {"client socket",
         call::socket,
         EMFILE,
         [&] { return PRM_Socket_Client("127.0.0.1", listener.port()); },
         {no_socket, {"PRM_Socket_Client", -1, "error"}}},
        {"client-ex socket",
         call::socket,
         EMFILE,
         [&] { return PRM_Socket_ClientEx("127.0.0.1", listener.port(), 1); },
         {no_socket, {"PRM_Socket_ClientEx", -1, "error"}}},
        {"server socket",
         call::socket,
         EMFILE,
         [&] { return PRM_Socket_Server(nullptr, 0); },
         {no_socket, {"PRM_Socket_Server", -1, "error"}}},
        {"bind socket", call::socket, EMFILE, [&] { return PRM_Bind("127.0.0.1", listener.port()); }, {}},
        {"client connect",
         call::connect,
         ENETUNREACH,
         [&] { return PRM_Socket_Client("127.0.0.1", listener.port()); },
         {unreachable, {"PRM_Socket_Client", -1, "error"}}},
        // A connection that fails at once is not waited for.
        {"client-ex connect",
         call::connect,
         ENETUNREACH,
         [&] { return PRM_Socket_ClientEx("127.0.0.1", listener.port(), 1); },
         {unreachable, {"PRM_Socket_ClientEx", -1, "error"}}},
        {"bind connect",
         call::connect,
         ENETUNREACH,
         [&] { return PRM_Bind("127.0.0.1", listener.port()); },
         {}},
        {"accept",
         call::accept,
         ECONNABORTED,
         [&] { return PRM_Socket_Accept(listener.fd(), nullptr); },
         {{"accept", 10053, "WSAECONNABORTED"}, {"PRM_Socket_Accept", -1, "error"}}},
    };
    // Told "interrupted" although nothing started: the socket turns ready
    // unconnected and is refused rather than handed out.
    if (missing(capability::interrupted_connect) == nullptr)
        cases.push_back({"client-ex connect never started",
                         call::connect,
                         EINTR,
                         [&] { return PRM_Socket_ClientEx("127.0.0.1", listener.port(), 1); },
                         {{"connect", 10057, "WSAENOTCONN"}, {"PRM_Socket_ClientEx", -1, "error"}}});
    if (pending.full())
        cases.push_back({"client-ex wait",
                         call::poll,
                         ENOMEM,
                         [&] { return PRM_Socket_ClientEx("127.0.0.1", pending.port(), 1); },
                         {{"timeOut", 10055, "WSAENOBUFS"}, {"PRM_Socket_ClientEx", -1, "error"}}});
    expect_failures(cases);
    EXPECT_EQ(PRM_Close(0), 0);  // the two PRM_Bind starts
    EXPECT_EQ(PRM_Close(0), 0);

    // The listener whose accept failed still works.
    fd_holder client(raw_connect(listener.port()));
    fd_holder accepted(PRM_Socket_Accept(listener.fd(), nullptr));
    EXPECT_GE(accepted.get(), 0);
}

// A call interrupted by a signal is made again, with no record.
TEST(SocketFault, InterruptedCallsAreMadeAgain) {
    trace_scope trace;
    fault_scope faults;
    int server = PRM_Socket_Server(nullptr, 0);
    ASSERT_GE(server, 0);
    fd_holder keep_server(server);
    fd_holder client(PRM_Socket_Client("127.0.0.1", local_port(server)));
    ASSERT_GE(client.get(), 0);
    prm_fault_call_fail_at(call::accept, 1, EINTR, 0);
    fd_holder accepted(PRM_Socket_Accept(server, nullptr));
    ASSERT_GE(accepted.get(), 0);

    unsigned char buf[8];
    prm_fault_call_fail_at(call::send, 1, EINTR, 0);
    EXPECT_EQ(PRM_Socket_SendAll(client.get(), bytes("abc"), 3), 0);
    prm_fault_call_fail_at(call::poll, 1, EINTR, 0);
    prm_fault_call_fail_at(call::recv, 1, EINTR, 0);
    EXPECT_EQ(PRM_Socket_RecvAllEx(accepted.get(), buf, 3, 5), 0);
    EXPECT_EQ(bytes_of(buf, 3), "abc");
    EXPECT_EQ(prm_fault_call_count(call::poll), 2);
    EXPECT_EQ(prm_fault_call_count(call::recv), 2);
    EXPECT_TRUE(fetch_records().empty());
}

// Pieces of at most 2048 bytes: the count of send calls shows where a
// buffer is cut.  Up to four pieces go one send a piece; a longer buffer
// goes up to 64 pieces a send.
TEST(SocketFault, SendAllHandsOverPiecesOfAtMost2048Bytes) {
    fault_scope faults;
    loopback_pair pair;
    ASSERT_TRUE(pair.ok());
    struct piece_case {
        int length;
        long sends;
    };
    for (piece_case c : {piece_case{1, 1},
                         {2048, 1},
                         {2049, 2},
                         {4096, 2},
                         {5000, 3},
                         {8192, 4},
                         {8193, 1},
                         {100000, 1},
                         {64 * 2048, 1},
                         {64 * 2048 + 1, 2}}) {
        SCOPED_TRACE(c.length);
        std::string sent = pattern(static_cast<size_t>(c.length));
        std::string got;
        std::thread reader([&] { got = raw_recv(pair.accepted, sent.size()); });
        prm_fault_call_fail_at(call::send, 0, 0, 0);
        int status = PRM_Socket_SendAll(pair.client, bytes(sent), c.length);
        long sends = prm_fault_call_count(call::send);
        reader.join();
        ASSERT_EQ(status, 0);
        // A blocking send may return early when the system has less room
        // than asked for; it then sends the rest in further calls.
        if (c.length <= 8192) EXPECT_EQ(sends, c.sends);
        else EXPECT_GE(sends, c.sends);
        EXPECT_EQ(got, sent);
    }
}

// A gathering send cut short by the system goes on from where it stopped,
// and one that fails part way leaves the bytes sent before it on the wire
// and the same records as a single failed send.
TEST(SocketFault, GatheredSendsGoOnAfterShortCountsAndFailPartWayAsOneSend) {
    trace_scope trace;
    fault_scope faults;
    loopback_pair pair;
    ASSERT_TRUE(pair.ok());
    std::string payload = pattern(50000);
    PRM_BIN bin{50000, const_cast<unsigned char *>(bytes(payload))};
    const std::string wire = std::string{0, 0, static_cast<char>(0xC3), 0x51, 6} + payload;

    for (int limit : {7, 2048, 2049, 30000}) {
        SCOPED_TRACE(limit);
        std::string got;
        // Seven bytes a call is some 7000 sends: under Wine on a busy
        // machine that takes seconds, so the reader waits generously.
        std::thread reader([&] { got = raw_recv(pair.accepted, wire.size(), std::chrono::seconds(60)); });
        prm_fault_io_limit(limit);
        EXPECT_EQ(PRM_Socket_SendRecord(pair.client, 6, &bin), 0);
        prm_fault_io_limit(0);
        reader.join();
        EXPECT_EQ(got, wire);
    }
    EXPECT_TRUE(fetch_records().empty());

    std::string got;
    std::thread reader([&] { got = raw_recv(pair.accepted, 30000, std::chrono::milliseconds(2000)); });
    prm_fault_io_limit(30000);
    prm_fault_call_fail_at(call::send, 2, EPIPE, 0);
    EXPECT_EQ(PRM_Socket_SendRecord(pair.client, 6, &bin), -1);
    reader.join();
    EXPECT_EQ(got, wire.substr(0, 30000));
    EXPECT_EQ(fetch_briefs(), (std::vector<brief>{{"send", 10053, "WSAECONNABORTED"},
                                                  {"PRM_Socket_Send", -1, "error"},
                                                  {"PRM_Socket_SendAll", -1, "error"},
                                                  {"PRM_Socket_SendRecord", -1, "error"}}));
}

// When the system moves only a few bytes per call, records still arrive
// whole.
TEST(SocketFault, ShortTransfersStillMoveWholeRecords) {
    fault_scope faults;
    loopback_pair pair;
    ASSERT_TRUE(pair.ok());
    prm_fault_io_limit(7);
    std::string sent = pattern(5000);
    int send_result = -2;
    std::thread sender([&] {
        PRM_BIN bin{5000, const_cast<unsigned char *>(bytes(sent))};
        send_result = PRM_Socket_SendRecord(pair.client, 4, &bin);
    });
    unsigned char type = 0;
    PRM_BIN got{};
    int code = PRM_Socket_RecvRecordEx(pair.accepted, &type, &got, 10);
    if (code != 0) shutdown_both(pair.accepted);  // frees the sender
    sender.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(send_result, 0);
    EXPECT_EQ(type, 4);
    ASSERT_EQ(got.length, 5000);
    EXPECT_EQ(bytes_of(got.data, 5000), sent);
    PRM_BIN_Reset(&got);
}

TEST(SocketFault, SendFailureIsReportedByEveryLayer) {
    trace_scope trace;
    fault_scope faults;
    loopback_pair pair;
    ASSERT_TRUE(pair.ok());
    PRM_BIN bin{3, abc_bytes};
    prm_fault_call_fail_at(call::send, 1, EPIPE, 0);
    EXPECT_EQ(PRM_Socket_SendRecord(pair.client, 1, &bin), -1);
    EXPECT_EQ(fetch_briefs(), (std::vector<brief>{{"send", 10053, "WSAECONNABORTED"},
                                                  {"PRM_Socket_Send", -1, "error"},
                                                  {"PRM_Socket_SendAll", -1, "error"},
                                                  {"PRM_Socket_SendRecord", -1, "error"}}));
}

TEST(SocketFault, AllocationFailuresKeepOutputsEmpty) {
    trace_scope trace;
    fault_scope faults;
    loopback_pair pair;
    ASSERT_TRUE(pair.ok());
    PRM_BIN abc{3, abc_bytes};

    // A record goes out from where its payload is: sending allocates nothing.
    prm_fault_alloc_fail_at(1, 1);
    ASSERT_EQ(PRM_Socket_SendRecord(pair.client, 7, &abc), 0);
    EXPECT_EQ(prm_fault_alloc_count(), 0);
    prm_fault_alloc_fail_at(0, 0);
    unsigned char type = 0;
    PRM_BIN got{};
    ASSERT_EQ(PRM_Socket_RecvRecord(pair.accepted, &type, &got), 0);
    EXPECT_EQ(PRM_BIN_Cmp(&got, &abc), 0);
    PRM_BIN_Reset(&got);

    ASSERT_EQ(PRM_Socket_SendRecord(pair.client, 7, &abc), 0);
    type = 0;
    prm_fault_alloc_fail_at(1, 0);
    EXPECT_EQ(PRM_Socket_RecvRecord(pair.accepted, &type, &got), PRM_ERR_MALLOC_FAILED);
    EXPECT_EQ(type, 7);
    EXPECT_EQ(got.data, nullptr);
    EXPECT_EQ(got.length, 0);
    EXPECT_EQ(fetch_briefs(), (std::vector<brief>{{"PRM_Socket_RecvRecord", 8003, "malloc failed"}}));
    EXPECT_EQ(raw_recv(pair.accepted, 3), "abc");  // the payload was left unread

    ASSERT_TRUE(raw_send(pair.client, "xyz"));
    unsigned char sentinel = 0;
    unsigned char *out = &sentinel;
    int size = -5;
    prm_fault_alloc_fail_at(1, 1);
    EXPECT_EQ(PRM_RecvData(pair.accepted, &out, 10), -1);
    EXPECT_EQ(PRM_ReadRawData(pair.accepted, &out, 3), PRM_ERR_MALLOC_FAILED);
    prm_fault_reset();
    EXPECT_EQ(out, &sentinel);
    EXPECT_TRUE(fetch_records().empty());
    EXPECT_EQ(raw_recv(pair.accepted, 3), "xyz");  // nothing was taken from the stream

    ASSERT_EQ(PRM_SendData(pair.client, 2, abc.data, 3), 0);
    prm_fault_alloc_fail_at(1, 0);
    EXPECT_EQ(PRM_ReadData(pair.accepted, &out, &size), PRM_ERR_MALLOC_FAILED);
    EXPECT_EQ(out, &sentinel);
    EXPECT_EQ(size, -5);
}

// The length field is checked before anything is allocated: a refused
// header costs no allocation, and a record at the limit exactly one.
TEST(SocketFault, RefusedHeadersAllocateNothing) {
    fault_scope faults;  // the trace is off: it allocates nothing either
    loopback_pair pair;
    ASSERT_TRUE(pair.ok());
    auto header = [](uint32_t field) {
        std::string h(5, '\x01');
        for (int i = 0; i < 4; ++i) h[i] = static_cast<char>(field >> (24 - 8 * i));
        return h;
    };
    struct header_case {
        uint32_t field;
        int code;
        long allocations;
    };
    for (header_case c : {header_case{0, -1, 0}, {100002, -1, 0}, {0xFFFFFFFFu, -1, 0}, {1, 0, 0}}) {
        SCOPED_TRACE(c.field);
        ASSERT_TRUE(raw_send(pair.client, header(c.field)));
        unsigned char type = 0;
        PRM_BIN got{};
        prm_fault_alloc_fail_at(0, 0);
        EXPECT_EQ(PRM_Socket_RecvRecord(pair.accepted, &type, &got), c.code);
        EXPECT_EQ(prm_fault_alloc_count(), c.allocations);
    }
    std::string payload = pattern(100000);
    std::thread sender([&] { raw_send(pair.client, header(100001) + payload); });
    unsigned char type = 0;
    PRM_BIN got{};
    prm_fault_alloc_fail_at(0, 0);
    int code = PRM_Socket_RecvRecordEx(pair.accepted, &type, &got, 10);
    long allocations = prm_fault_alloc_count();
    if (code != 0) shutdown_both(pair.accepted);  // frees the sender
    sender.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(allocations, 1);
    EXPECT_EQ(got.length, 100000);
    PRM_BIN_Reset(&got);
}

// Where the socket layer's start and stop are calls of the system, their
// failures are the family's records with the Winsock number; a failed stop
// leaves the layer started, and the next stop ends that start.
TEST(SocketFault, AFailedStartOrStopIsRecordedWithItsNumber) {
    if (!prm::sys::call_made_here[static_cast<int>(call::socket_start)])
        GTEST_SKIP() << "the socket layer here needs no start: it counts its starts, and no call can fail";
    trace_scope trace;
    fault_scope faults;
    prm_fault_call_fail_at(call::socket_start, 1, ENOBUFS, 0);
    EXPECT_EQ(PRM_Socket_Initialize(), -1);
    EXPECT_EQ(fetch_briefs(), (std::vector<brief>{{"WSAStartup", 10055, "WSAENOBUFS"},
                                                  {"PRM_Socket_Initialize", -1, "error"}}));

    prm_fault_reset();
    ASSERT_EQ(PRM_Socket_Initialize(), 0);
    prm_fault_call_fail_at(call::socket_stop, 1, ENETDOWN, 0);
    EXPECT_EQ(PRM_Socket_Finalize(), -1);
    EXPECT_EQ(fetch_briefs(), (std::vector<brief>{{"WSACleanup", 10050, "WSAENETDOWN"},
                                                  {"PRM_Socket_Finalize", -1, "error"}}));
    prm_fault_reset();
    EXPECT_EQ(PRM_Socket_Finalize(), 0);
    EXPECT_TRUE(fetch_records().empty());
}
