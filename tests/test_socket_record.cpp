// Length-prefixed records on a connection.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "platform.h"
#include "trace.h"

using namespace velmar_test;

namespace {

using namespace std::string_literals;

constexpr unsigned char untouched = 0xAA;

std::string header(uint32_t length_field, unsigned char type) {
    std::string h(5, '\0');
    for (int i = 0; i < 4; ++i) h[i] = static_cast<char>(length_field >> (24 - 8 * i));
    h[4] = static_cast<char>(type);
    return h;
}

std::string payload_of(int size) {
    std::string text(static_cast<size_t>(size), '\0');
    for (int i = 0; i < size; ++i) text[static_cast<size_t>(i)] = static_cast<char>(i % 251);
    return text;
}

PRM_BIN view(const std::string &text) {
    return PRM_BIN{static_cast<int>(text.size()),
                   reinterpret_cast<unsigned char *>(const_cast<char *>(text.data()))};
}

std::string contents(const PRM_BIN &bin) {
    return bin.data ? bytes_of(bin.data, static_cast<size_t>(bin.length)) : std::string();
}

}  // namespace

TEST(SocketRecord, PutsTheExactBytesOnTheWire) {
    raw_listener listener;
    fd_holder sock(PRM_Socket_Client("127.0.0.1", listener.port()));
    ASSERT_GE(sock.get(), 0);
    fd_holder peer(listener.accept_one());
    ASSERT_GE(peer.get(), 0);
    const std::string abc = "abc";
    PRM_BIN abc_bin = view(abc);
    PRM_BIN empty{};
    struct wire_case {
        const char *what;
        int result;
        std::string wire;
    };
    const wire_case cases[] = {
        {"type 7, abc", PRM_Socket_SendRecord(sock.get(), 7, &abc_bin),
         "\x00\x00\x00\x04\x07"
         "abc"s},
        {"empty payload", PRM_Socket_SendRecord(sock.get(), 7, &empty), "\x00\x00\x00\x01\x07"s},
        {"low 8 bits of the type", PRM_Socket_SendRecord(sock.get(), 0x1FE, &empty), "\x00\x00\x00\x01\xFE"s},
        {"older entry point", PRM_SendData(sock.get(), 7, abc_bin.data, 3),
         "\x00\x00\x00\x04\x07"
         "abc"s},
    };
    for (const wire_case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, 0);
        EXPECT_EQ(raw_recv(peer.get(), c.wire.size()), c.wire);
    }
    EXPECT_EQ(abc_bin.length, 3);  // the sender's buffer is not changed
}

TEST(SocketRecord, RoundTripsPayloadsUpToTheLimit) {
    trace_scope trace;
    loopback_pair pair;
    ASSERT_TRUE(pair.ok());
    for (int size : {0, 3, 5000, 100000}) {
        SCOPED_TRACE(size);
        std::string sent = payload_of(size);
        int send_result = -2;
        std::thread sender([&] {
            PRM_BIN bin = view(sent);
            send_result = PRM_Socket_SendRecord(pair.client, 9, &bin);
        });
        unsigned char type = untouched;
        PRM_BIN got{};
        int code = PRM_Socket_RecvRecordEx(pair.accepted, &type, &got, 10);
        EXPECT_EQ(code, 0);
        if (code != 0) shutdown_both(pair.accepted);  // frees the sender
        sender.join();
        EXPECT_EQ(send_result, 0);
        EXPECT_EQ(type, 9);
        EXPECT_EQ(got.length, size);
        EXPECT_EQ(contents(got), sent);
        if (size == 0) {
            EXPECT_EQ(got.data, nullptr);
        }
        PRM_BIN_Reset(&got);
    }
    EXPECT_TRUE(fetch_records().empty());
}

// A length field outside 1..100001 fails before the type is stored and
// before anything is allocated; the payload is left in the stream.
TEST(SocketRecord, RefusesLengthFieldsOutsideTheLimitWithoutStoringType) {
    trace_scope trace;
    loopback_pair pair;
    ASSERT_TRUE(pair.ok());
    for (uint32_t field : {0u, 100002u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(field);
        ASSERT_TRUE(raw_send(pair.client, header(field, 5)));
        unsigned char type = untouched;
        PRM_BIN got{};
        EXPECT_EQ(PRM_Socket_RecvRecord(pair.accepted, &type, &got), -1);
        EXPECT_EQ(type, untouched);
        EXPECT_EQ(got.data, nullptr);
        EXPECT_EQ(got.length, 0);
        EXPECT_EQ(fetch_briefs(), (std::vector<brief>{{"PRM_Socket_RecvRecord", -1, "error"}}));
    }

    // One byte over the limit goes out without complaint and is refused.
    std::string sent = payload_of(100001);
    int send_result = -2;
    std::thread sender([&] {
        PRM_BIN bin = view(sent);
        send_result = PRM_Socket_SendRecord(pair.client, 5, &bin);
    });
    unsigned char type = untouched;
    PRM_BIN got{};
    EXPECT_EQ(PRM_Socket_RecvRecordEx(pair.accepted, &type, &got, 10), -1);
    EXPECT_EQ(type, untouched);
    EXPECT_EQ(got.data, nullptr);
    EXPECT_EQ(raw_recv(pair.accepted, sent.size()), sent);  // the payload stayed in the stream
    sender.join();
    EXPECT_EQ(send_result, 0);
    EXPECT_EQ(fetch_briefs(), (std::vector<brief>{{"PRM_Socket_RecvRecordEx", -1, "error"}}));
}

TEST(SocketRecord, PeerClosingInsideARecordLeavesTheBufferEmpty) {
    trace_scope trace;
    struct cut_case {
        const char *what;
        std::string sent;
        unsigned char type_after;
    };
    const cut_case cases[] = {
        {"inside the header", "\x00\x00\x00"s, untouched},
        {"inside the payload", header(11, 7) + "abc", 7},
    };
    for (const cut_case &c : cases) {
        SCOPED_TRACE(c.what);
        loopback_pair pair;
        ASSERT_TRUE(pair.ok());
        ASSERT_TRUE(raw_send(pair.client, c.sent));
        pair.close_client();
        unsigned char type = untouched;
        PRM_BIN got{};
        EXPECT_EQ(PRM_Socket_RecvRecord(pair.accepted, &type, &got), PRM_ERR_SOCKET_CLOSED);
        EXPECT_EQ(type, c.type_after);
        EXPECT_EQ(got.data, nullptr);
        EXPECT_EQ(got.length, 0);
        EXPECT_EQ(fetch_briefs(), (std::vector<brief>{{"PRM_Socket_RecvAll", 8040, "socket closed"},
                                                      {"PRM_Socket_RecvRecord", 8040, "socket closed"}}));
    }
}

TEST(SocketRecord, ReceiveFailuresReadFromTheInnermostOutward) {
    trace_scope trace;
    {
        loopback_pair pair;
        ASSERT_TRUE(pair.ok());
        unsigned char type = untouched;
        PRM_BIN got{};
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(PRM_Socket_RecvRecordEx(pair.accepted, &type, &got, 1), -1);
        auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, std::chrono::milliseconds(900));
        EXPECT_LT(elapsed, std::chrono::seconds(5));
        EXPECT_EQ(fetch_briefs(), (std::vector<brief>{{"timeout", 10060, "WSAETIMEDOUT"},
                                                      {"PRM_Socket_RecvEx", -1, "error"},
                                                      {"PRM_Socket_RecvAllEx", -1, "error"},
                                                      {"PRM_Socket_RecvRecordEx", -1, "error"}}));
    }
    VELMAR_REQUIRE(reset_seen_by_recv);
    {
        loopback_pair pair;
        ASSERT_TRUE(pair.ok());
        reset_close(pair.client);
        pair.client = -1;
        unsigned char type = untouched;
        PRM_BIN got{};
        EXPECT_EQ(PRM_Socket_RecvRecord(pair.accepted, &type, &got), -1);
        EXPECT_EQ(fetch_briefs(), (std::vector<brief>{{"recv", 10054, "WSAECONNRESET"},
                                                      {"PRM_Socket_Recv", -1, "error"},
                                                      {"PRM_Socket_RecvAll", -1, "error"},
                                                      {"PRM_Socket_RecvRecord", -1, "error"}}));
    }
}

// Bad arguments are refused without a record and before anything is read.
TEST(SocketRecord, BadArgumentsAreRefusedBeforeReading) {
    trace_scope trace;
    loopback_pair pair;
    ASSERT_TRUE(pair.ok());
    ASSERT_TRUE(raw_send(pair.client, header(4, 3) + "xyz"));
    unsigned char type = untouched;
    PRM_BIN got{};
    EXPECT_EQ(PRM_Socket_RecvRecord(pair.accepted, nullptr, &got), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_Socket_RecvRecord(pair.accepted, &type, nullptr), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_Socket_RecvRecordEx(pair.accepted, nullptr, &got, 1), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_Socket_RecvRecordEx(pair.accepted, &type, nullptr, 1), PRM_ERR_INVALID_INPUT);
    PRM_BIN no_data{3, nullptr};
    PRM_BIN negative{-1, reinterpret_cast<unsigned char *>(&type)};
    EXPECT_EQ(PRM_Socket_SendRecord(pair.client, 1, nullptr), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_Socket_SendRecord(pair.client, 1, &no_data), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_Socket_SendRecord(pair.client, 1, &negative), PRM_ERR_INVALID_INPUT);
    EXPECT_TRUE(fetch_records().empty());
    EXPECT_EQ(PRM_Socket_RecvRecord(pair.accepted, &type, &got), 0);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(contents(got), "xyz");
    PRM_BIN_Reset(&got);
    EXPECT_EQ(raw_recv(pair.accepted, 1, std::chrono::milliseconds(50)), "");  // nothing else was sent
}

// Streams of arbitrary bytes, some shaped like records: every receive ends
// in a known code, never holds more than the limit, and the stream ends
// with 8040.
TEST(SocketRecord, GarbageStreamsNeverCrashOrExceedTheLimit) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        std::string stream;
        while (stream.size() < 300000) {
            switch (random() % 4) {
            case 0:  // a plausible record, possibly cut by the next piece
                stream += header(1 + random() % 3000, static_cast<unsigned char>(random()));
                stream += payload_of(static_cast<int>(random() % 3000));
                break;
            case 1:  // a large length field close to the limit
                stream += header(99990 + random() % 20, 1);
                break;
            default:  // raw noise
                for (int i = 0; i < 64; ++i) stream += static_cast<char>(random());
            }
        }
        loopback_pair pair;
        ASSERT_TRUE(pair.ok());
        std::thread sender([&] {
            raw_send(pair.client, stream);
            shutdown_send(pair.client);
        });
        int code = 0;
        bool sound = true;
        for (int receives = 0; sound && receives < 200000 && code != PRM_ERR_SOCKET_CLOSED; ++receives) {
            unsigned char type = 0;
            PRM_BIN got{};
            code = PRM_Socket_RecvRecordEx(pair.accepted, &type, &got, 10);
            sound = (code == 0 || code == -1 || code == PRM_ERR_SOCKET_CLOSED) && got.length <= 100000 &&
                    (code == 0 || got.data == nullptr);
            EXPECT_TRUE(sound) << "code " << code << ", length " << got.length;
            PRM_BIN_Reset(&got);
        }
        shutdown_both(pair.accepted);  // frees a sender left waiting by a failure
        sender.join();
        EXPECT_EQ(code, PRM_ERR_SOCKET_CLOSED);
    }
}
