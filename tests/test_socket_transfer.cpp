// Single-call and whole-buffer transfer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "platform.h"
#include "trace.h"

using namespace velmar_test;

namespace {

std::string pattern(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 7 + 3);
    return text;
}

const unsigned char *bytes(const std::string &text) {
    return reinterpret_cast<const unsigned char *>(text.data());
}

}  // namespace

TEST(SocketTransfer, WholeBufferOf5000BytesArrivesIntact) {
    trace_scope trace;
    loopback_pair pair;
    ASSERT_TRUE(pair.ok());
    std::string sent = pattern(5000);
    ASSERT_EQ(PRM_Socket_SendAll(pair.client, bytes(sent), 5000), 0);
    std::vector<unsigned char> got(5000);
    ASSERT_EQ(PRM_Socket_RecvAll(pair.accepted, got.data(), 5000), 0);
    EXPECT_EQ(bytes_of(got.data(), got.size()), sent);
    EXPECT_TRUE(fetch_records().empty());
}

TEST(SocketTransfer, WholeBufferReceiveReportsAnEarlyCloseOnce) {
    trace_scope trace;
    struct form {
        const char *name;
        int (*receive)(int sock, unsigned char *buf, int len);
    };
    const form forms[] = {
        {"PRM_Socket_RecvAll", PRM_Socket_RecvAll},
        {"PRM_Socket_RecvAllEx",
         [](int sock, unsigned char *buf, int len) { return PRM_Socket_RecvAllEx(sock, buf, len, 5); }},
    };
    for (const form &f : forms) {
        SCOPED_TRACE(f.name);
        loopback_pair pair;
        ASSERT_TRUE(pair.ok());
        ASSERT_EQ(PRM_Socket_SendAll(pair.client, bytes("abcd"), 4), 0);
        pair.close_client();
        unsigned char buf[10] = {};
        EXPECT_EQ(f.receive(pair.accepted, buf, 10), PRM_ERR_SOCKET_CLOSED);
        EXPECT_EQ(bytes_of(buf, 4), "abcd");
        EXPECT_EQ(fetch_briefs(), (std::vector<brief>{{f.name, 8040, "socket closed"}}));
    }
}

// A null buffer is refused even with nothing to move; nothing to move with
// a real buffer is done at once and leaves the stream alone.
TEST(SocketTransfer, WholeBufferCallsCheckTheBufferAndSkipEmptyLengths) {
    trace_scope trace;
    loopback_pair pair;
    ASSERT_TRUE(pair.ok());
    unsigned char buf[4] = {};
    EXPECT_EQ(PRM_Socket_SendAll(pair.client, nullptr, 0), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_Socket_RecvAll(pair.accepted, nullptr, 0), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_Socket_RecvAllEx(pair.accepted, nullptr, 0, 1), PRM_ERR_INVALID_INPUT);
    ASSERT_TRUE(raw_send(pair.client, "z"));
    for (int len : {0, -1}) {
        EXPECT_EQ(PRM_Socket_SendAll(pair.client, buf, len), 0);
        EXPECT_EQ(PRM_Socket_RecvAll(pair.accepted, buf, len), 0);
        EXPECT_EQ(PRM_Socket_RecvAllEx(pair.accepted, buf, len, 1), 0);
    }
    EXPECT_TRUE(fetch_records().empty());
    EXPECT_EQ(PRM_Socket_RecvAll(pair.accepted, buf, 1), 0);
    EXPECT_EQ(buf[0], 'z');
}

// The single calls do not check their arguments; the socket layer refuses a
// null buffer or a negative count at once instead of waiting for data.
TEST(SocketTransfer, SingleCallsRefuseBadBuffersAtOnce) {
    trace_scope trace;
    loopback_pair pair;
    ASSERT_TRUE(pair.ok());
    // A receive that waited would fail instead of hanging.
    set_receive_timeout(pair.accepted, milliseconds(2000));
    unsigned char buf[4];
    struct bad_call {
        const char *what;
        int result;
        brief call_record;
        brief own_record;
    };
    const bad_call calls[] = {
        {"recv null",
         PRM_Socket_Recv(pair.accepted, nullptr, 4),
         {"recv", 10014, "WSAEFAULT"},
         {"PRM_Socket_Recv", -1, "error"}},
        {"recv negative",
         PRM_Socket_Recv(pair.accepted, buf, -1),
         {"recv", 10022, "WSAEINVAL"},
         {"PRM_Socket_Recv", -1, "error"}},
        {"send null",
         PRM_Socket_Send(pair.client, nullptr, 4),
         {"send", 10014, "WSAEFAULT"},
         {"PRM_Socket_Send", -1, "error"}},
        {"send negative",
         PRM_Socket_Send(pair.client, buf, -1),
         {"send", 10022, "WSAEINVAL"},
         {"PRM_Socket_Send", -1, "error"}},
    };
    std::vector<brief> records = fetch_briefs();
    ASSERT_EQ(records.size(), 2 * std::size(calls));
    for (size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(calls[i].what);
        EXPECT_EQ(calls[i].result, -1);
        EXPECT_EQ(records[2 * i], calls[i].call_record);
        EXPECT_EQ(records[2 * i + 1], calls[i].own_record);
    }
}

TEST(SocketTransfer, RecvExPollsWaitsAndRefusesNegativeTimeOuts) {
    trace_scope trace;
    loopback_pair pair;
    ASSERT_TRUE(pair.ok());
    unsigned char buf[8];
    EXPECT_EQ(PRM_Socket_RecvEx(pair.accepted, buf, 8, 0), -1);
    EXPECT_EQ(fetch_briefs(),
              (std::vector<brief>{{"timeout", 10060, "WSAETIMEDOUT"}, {"PRM_Socket_RecvEx", -1, "error"}}));
    ASSERT_TRUE(raw_send(pair.client, "abc"));
    EXPECT_EQ(PRM_Socket_RecvEx(pair.accepted, buf, 8, -1), -1);
    EXPECT_EQ(fetch_briefs(),
              (std::vector<brief>{{"timeout", 10022, "WSAEINVAL"}, {"PRM_Socket_RecvEx", -1, "error"}}));
    EXPECT_EQ(PRM_Socket_RecvEx(pair.accepted, buf, 8, 2147483647), 3);
    EXPECT_EQ(bytes_of(buf, 3), "abc");
    // 4294968 seconds in 32-bit milliseconds would wrap to 704 ms: the wait
    // must still be there when the data comes after a second.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        raw_send(pair.client, "late");
    });
    int got = PRM_Socket_RecvEx(pair.accepted, buf, 8, 4294968);
    late.join();
    EXPECT_EQ(got, 4);
    pair.close_client();
    EXPECT_EQ(PRM_Socket_RecvEx(pair.accepted, buf, 8, 5), 0);
    EXPECT_TRUE(fetch_records().empty());
}

TEST(SocketTransfer, ResetPeerFailsTheReceive) {
    VELMAR_REQUIRE(reset_seen_by_recv);
    trace_scope trace;
    loopback_pair pair;
    ASSERT_TRUE(pair.ok());
    reset_close(pair.client);
    pair.client = -1;
    unsigned char buf[8];
    EXPECT_EQ(PRM_Socket_Recv(pair.accepted, buf, 8), -1);
    EXPECT_EQ(fetch_briefs(),
              (std::vector<brief>{{"recv", 10054, "WSAECONNRESET"}, {"PRM_Socket_Recv", -1, "error"}}));
}

// The process survives sends to a peer that has gone (no SIGPIPE); the
// failure comes back as records.
TEST(SocketTransfer, SendToAGonePeerFailsWithoutASignal) {
    trace_scope trace;
    loopback_pair pair;
    ASSERT_TRUE(pair.ok());
    pair.close_accepted();
    std::string block = pattern(65536);
    int result = 0;
    for (int attempt = 0; attempt < 100 && result == 0; ++attempt)
        result = PRM_Socket_SendAll(pair.client, bytes(block), static_cast<int>(block.size()));
    ASSERT_EQ(result, -1);
    std::vector<brief> records = fetch_briefs();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].func, "send");
    EXPECT_TRUE(records[0] == (brief{"send", 10053, "WSAECONNABORTED"}) ||
                records[0] == (brief{"send", 10054, "WSAECONNRESET"}))
        << records[0];
    EXPECT_EQ(records[1], (brief{"PRM_Socket_Send", -1, "error"}));
    EXPECT_EQ(records[2], (brief{"PRM_Socket_SendAll", -1, "error"}));
}
