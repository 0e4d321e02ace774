// Socket start-up and connections.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "fds.h"
#include "loopback.h"
#include "platform.h"
#include "trace.h"

using namespace velmar_test;

namespace {

const brief client_error{"PRM_Socket_Client", -1, "error"};
const brief client_ex_error{"PRM_Socket_ClientEx", -1, "error"};
const brief refused_connect{"connect", 10061, "WSAECONNREFUSED"};
const brief unknown_host{"gethostbyname", 11001, ""};

}  // namespace

TEST(SocketStartup, CountsStartsAndRefusesAnUnmatchedStop) {
    trace_scope trace;
    own_socket_start_released library_starts_only;
    EXPECT_EQ(PRM_Socket_Initialize(), 0);
    EXPECT_EQ(PRM_Socket_Initialize(), 0);
    EXPECT_EQ(PRM_Socket_Finalize(), 0);
    EXPECT_EQ(PRM_Socket_Finalize(), 0);
    EXPECT_TRUE(fetch_records().empty());
    EXPECT_EQ(PRM_Socket_Finalize(), -1);
    std::vector<record> records = fetch_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text.substr(records[0].text.find("WSACleanup")),
              "WSACleanup:10093:WSANOTINITIALISED:suite_io_socket:" + std::to_string(records[0].line));
    EXPECT_EQ((brief{records[1].function, records[1].code, records[1].reason}),
              (brief{"PRM_Socket_Finalize", -1, "error"}));
}

TEST(SocketConnect, ClientServerAndAcceptMeetOnLoopback) {
    trace_scope trace;
    loopback_pair pair;
    ASSERT_TRUE(pair.ok());
    EXPECT_STREQ(pair.peer, "127.0.0.1");
    EXPECT_EQ(PRM_Socket_Send(pair.client, reinterpret_cast<const unsigned char *>("ping"), 4), 4);
    EXPECT_EQ(raw_recv(pair.accepted, 4), "ping");
    EXPECT_TRUE(fetch_records().empty());
}

TEST(SocketConnect, AcceptWithoutPeerBufferStillAccepts) {
    int server = PRM_Socket_Server("ignored", 0);
    ASSERT_GE(server, 0);
    fd_holder keep_server(server);
    fd_holder client(raw_connect(local_port(server)));
    ASSERT_GE(client.get(), 0);
    fd_holder accepted(PRM_Socket_Accept(server, nullptr));
    ASSERT_GE(accepted.get(), 0);
    ASSERT_TRUE(raw_send(client.get(), "x"));
    EXPECT_EQ(raw_recv(accepted.get(), 1), "x");
}

// Every socket the library makes is close-on-exec; the connected ones send
// small writes at once (no Nagle delay).
TEST(SocketConnect, MadeSocketsAreCloseOnExecAndConnectedOnesSendAtOnce) {
    loopback_pair pair;
    ASSERT_TRUE(pair.ok());
    EXPECT_TRUE(socket_is_cloexec(pair.server));
    EXPECT_TRUE(socket_is_cloexec(pair.client));
    EXPECT_TRUE(socket_is_cloexec(pair.accepted));
    EXPECT_TRUE(no_delay(pair.client));
    EXPECT_TRUE(no_delay(pair.accepted));

    fd_holder ex(PRM_Socket_ClientEx("127.0.0.1", pair.port, 5));
    ASSERT_GE(ex.get(), 0);
    EXPECT_TRUE(socket_is_cloexec(ex.get()));
    EXPECT_TRUE(no_delay(ex.get()));

    fd_holder bound(PRM_Bind("127.0.0.1", pair.port));
    ASSERT_GE(bound.get(), 0);
    EXPECT_TRUE(socket_is_cloexec(bound.get()));
    EXPECT_TRUE(no_delay(bound.get()));
    EXPECT_EQ(PRM_Close(-1), 0);  // balances PRM_Bind's start
}

// Each failing call returns -1, leaves its records and leaves the process
// with the descriptors it had before.
TEST(SocketConnect, FailuresLeaveRecordsAndNoDescriptor) {
    trace_scope trace;
    refused_port refused;
    raw_listener taken;
    fd_holder not_listening(raw_bound_socket(-1));
    int server = PRM_Socket_Server(nullptr, 0);
    ASSERT_GE(server, 0);
    fd_holder keep_server(server);
    int in_use = local_port(server);

    struct failing_case {
        const char *what;
        std::function<int()> call;
        std::vector<brief> records;
    };
    const failing_case cases[] = {
        {"client refused",
         [&] { return PRM_Socket_Client("127.0.0.1", refused.port()); },
         {refused_connect, client_error}},
        {"client unknown host",
         [&] { return PRM_Socket_Client("no..such.invalid", 80); },
         {unknown_host, client_error}},
        {"client empty host", [&] { return PRM_Socket_Client("", 80); }, {unknown_host, client_error}},
        {"client null host", [&] { return PRM_Socket_Client(nullptr, 80); }, {unknown_host, client_error}},
        {"client-ex refused",
         [&] { return PRM_Socket_ClientEx("127.0.0.1", refused.port(), 5); },
         {refused_connect, client_ex_error}},
        {"client-ex unknown host",
         [&] { return PRM_Socket_ClientEx("no..such.invalid", 80, 5); },
         {unknown_host, client_ex_error}},
        {"server port in use",
         [&] { return PRM_Socket_Server(nullptr, in_use); },
         {{"bind", 10048, "WSAEADDRINUSE"}, {"PRM_Socket_Server", -1, "error"}}},
        {"accept on a socket not listening",
         [&] { return PRM_Socket_Accept(not_listening.get(), nullptr); },
         {{"accept", 10022, "WSAEINVAL"}, {"PRM_Socket_Accept", -1, "error"}}},
        {"accept on no socket",
         [&] { return PRM_Socket_Accept(-1, nullptr); },
         {not_a_socket("accept"), {"PRM_Socket_Accept", -1, "error"}}},
        {"bind refused", [&] { return PRM_Bind("127.0.0.1", refused.port()); }, {}},
        {"bind given a host name", [&] { return PRM_Bind("localhost", taken.port()); }, {}},
    };
    for (const failing_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::set<int> before = open_fds();
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(open_fds(), before);
        EXPECT_EQ(fetch_briefs(), c.records);
    }
    own_socket_start_released library_starts_only;
    EXPECT_EQ(PRM_Close(0), 0);  // the two PRM_Bind starts
    EXPECT_EQ(PRM_Close(0), 0);
    EXPECT_EQ(PRM_Close(0), -1);
    EXPECT_TRUE(fetch_records().empty());
}

TEST(SocketConnect, ClientExGivesUpOnAConnectionThatNeverCompletes) {
    trace_scope trace;
    full_listener listener;
    if (!listener.full()) GTEST_SKIP() << "the loopback listener's queue never filled";

    struct wait_case {
        int timeout;
        brief wait_record;
        long at_least_ms;
    };
    const wait_case cases[] = {
        {1, {"timeOut", 10060, "WSAETIMEDOUT"}, 900},
        {0, {"timeOut", 10060, "WSAETIMEDOUT"}, 0},
        {-1, {"timeOut", 10022, "WSAEINVAL"}, 0},
    };
    for (const wait_case &c : cases) {
        SCOPED_TRACE(c.timeout);
        std::set<int> before = open_fds();
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(PRM_Socket_ClientEx("127.0.0.1", listener.port(), c.timeout), -1);
        long elapsed = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count());
        EXPECT_GE(elapsed, c.at_least_ms);
        EXPECT_LT(elapsed, c.at_least_ms + 4000);
        EXPECT_EQ(open_fds(), before);
        EXPECT_EQ(fetch_briefs(), (std::vector<brief>{c.wait_record, client_ex_error}));
    }
}

TEST(SocketConnect, ClientExSocketIsNonBlockingAndResetsOnClose) {
    trace_scope trace;
    raw_listener listener;
    int sock = PRM_Socket_ClientEx("127.0.0.1", listener.port(), 5);
    ASSERT_GE(sock, 0);
    fd_holder peer(listener.accept_one());
    ASSERT_GE(peer.get(), 0);

    unsigned char buf[8];
    EXPECT_EQ(PRM_Socket_Recv(sock, buf, sizeof buf), -1);
    EXPECT_EQ(fetch_briefs(),
              (std::vector<brief>{{"recv", 10035, "WSAEWOULDBLOCK"}, {"PRM_Socket_Recv", -1, "error"}}));
    EXPECT_EQ(PRM_Socket_RecvAll(sock, buf, 2), -1);
    EXPECT_EQ(fetch_briefs().back(), (brief{"PRM_Socket_RecvAll", -1, "error"}));

    ASSERT_TRUE(raw_send(peer.get(), "hi"));
    EXPECT_EQ(PRM_Socket_RecvAllEx(sock, buf, 2, 5), 0);
    EXPECT_EQ(bytes_of(buf, 2), "hi");

    ASSERT_TRUE(raw_send(peer.get(), "unread"));  // unread data also makes close reset
    PRM_Socket_Close(sock);
    ASSERT_TRUE(readable(peer.get(), milliseconds(5000)));
    VELMAR_REQUIRE(reset_seen_by_recv);
    EXPECT_TRUE(receive_fails_with_reset(peer.get()));
}

// A restarted server takes its port back while the connection it closed
// first still waits out TIME_WAIT on it.
TEST(SocketServer, RestartedServerTakesBackItsPort) {
    int port = 0;
    {
        loopback_pair pair;
        ASSERT_TRUE(pair.ok());
        port = pair.port;
        pair.close_accepted();  // the server ends first: its side goes to TIME_WAIT
        EXPECT_EQ(raw_recv(pair.client, 1), "");
    }
    int again = PRM_Socket_Server(nullptr, port);
    EXPECT_GE(again, 0);
    if (again >= 0) close_socket(again);
}
