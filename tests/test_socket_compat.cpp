// The older socket entry points and byte order.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "fds.h"
#include "loopback.h"
#include "trace.h"

using namespace velmar_test;

namespace {

unsigned char sentinel_byte;
unsigned char *const sentinel = &sentinel_byte;

}  // namespace

// Each PRM_Bind starts the socket layer once and each PRM_Close stops it
// once, so after the pair a further stop has nothing to match.
TEST(SocketCompat, BindAndCloseBalanceTheStartCount) {
    trace_scope trace;
    raw_listener listener;
    int sock = PRM_Bind("127.0.0.1", listener.port());
    ASSERT_GE(sock, 0);
    fd_holder peer(listener.accept_one());
    ASSERT_GE(peer.get(), 0);
    ASSERT_EQ(PRM_SendRawData(sock, reinterpret_cast<const unsigned char *>("raw"), 3), 0);
    EXPECT_EQ(raw_recv(peer.get(), 3), "raw");
    std::set<int> before = open_fds();
    EXPECT_EQ(PRM_Close(sock), 0);
    before.erase(socket_entry(sock));
    EXPECT_EQ(open_fds(), before);
    EXPECT_TRUE(fetch_records().empty());
    own_socket_start_released library_starts_only;
    EXPECT_EQ(PRM_Close(0), -1);  // no record from the older entry point
    EXPECT_TRUE(fetch_records().empty());
    EXPECT_EQ(PRM_Socket_Finalize(), -1);
    EXPECT_EQ(fetch_briefs(), (std::vector<brief>{{"WSACleanup", 10093, "WSANOTINITIALISED"},
                                                  {"PRM_Socket_Finalize", -1, "error"}}));
}

TEST(SocketCompat, RecvDataEndsTheBytesWithZeros) {
    loopback_pair pair;
    ASSERT_TRUE(pair.ok());
    ASSERT_TRUE(raw_send(pair.client, "abcd"));
    unsigned char *out = sentinel;
    ASSERT_EQ(PRM_RecvData(pair.accepted, &out, 10), 4);
    EXPECT_EQ(bytes_of(out, 11), std::string("abcd") + std::string(7, '\0'));
    PRM_free(out);

    out = sentinel;
    EXPECT_EQ(PRM_RecvData(pair.accepted, &out, 0), -1);  // a receive of nothing yields 0
    EXPECT_EQ(PRM_RecvData(pair.accepted, &out, -1), -1);
    pair.close_client();
    EXPECT_EQ(PRM_RecvData(pair.accepted, &out, 10), -1);
    EXPECT_EQ(out, sentinel);
}

TEST(SocketCompat, ReadRawDataReadsTheExactCountOrNothing) {
    trace_scope trace;
    loopback_pair pair;
    ASSERT_TRUE(pair.ok());
    unsigned char *out = sentinel;
    ASSERT_EQ(PRM_ReadRawData(pair.accepted, &out, 0), 0);
    ASSERT_NE(out, sentinel);
    EXPECT_EQ(out[0], 0);
    PRM_free(out);

    ASSERT_TRUE(raw_send(pair.client,
                         "xyz"
                         "12"));
    out = sentinel;
    ASSERT_EQ(PRM_ReadRawData(pair.accepted, &out, 3), 0);
    EXPECT_EQ(bytes_of(out, 4), std::string("xyz") + '\0');
    PRM_free(out);

    pair.close_client();
    out = sentinel;
    EXPECT_EQ(PRM_ReadRawData(pair.accepted, &out, 10), -1);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(fetch_briefs(), (std::vector<brief>{{"PRM_Socket_RecvAll", 8040, "socket closed"}}));
    EXPECT_EQ(PRM_ReadRawData(pair.accepted, &out, -1), PRM_ERR_MALLOC_FAILED);
}

TEST(SocketCompat, SendDataAndReadDataCarryARecord) {
    trace_scope trace;
    loopback_pair pair;
    ASSERT_TRUE(pair.ok());
    ASSERT_EQ(PRM_SendData(pair.client, 7, reinterpret_cast<const unsigned char *>("abc"), 3), 0);
    ASSERT_EQ(PRM_SendData(pair.client, 8, nullptr, 0), 0);
    unsigned char *out = sentinel;
    int size = -5;
    ASSERT_EQ(PRM_ReadData(pair.accepted, &out, &size), 0);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(bytes_of(out, 3), "abc");
    PRM_free(out);
    ASSERT_EQ(PRM_ReadData(pair.accepted, &out, &size), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0);

    pair.close_client();
    out = sentinel;
    size = -5;
    EXPECT_EQ(PRM_ReadData(pair.accepted, &out, &size), PRM_ERR_SOCKET_CLOSED);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(size, -5);
    EXPECT_EQ(fetch_briefs().back(), (brief{"PRM_Socket_RecvRecord", 8040, "socket closed"}));
}

// A null output is refused before anything is taken from the connection.
TEST(SocketCompat, NullOutputsAreRefusedBeforeReading) {
    trace_scope trace;
    loopback_pair pair;
    ASSERT_TRUE(pair.ok());
    ASSERT_EQ(PRM_SendData(pair.client, 7, reinterpret_cast<const unsigned char *>("abc"), 3), 0);
    unsigned char *out = sentinel;
    int size = 0;
    EXPECT_EQ(PRM_RecvData(pair.accepted, nullptr, 10), -1);
    EXPECT_EQ(PRM_ReadRawData(pair.accepted, nullptr, 2), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_ReadData(pair.accepted, nullptr, &size), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_ReadData(pair.accepted, &out, nullptr), PRM_ERR_INVALID_INPUT);
    EXPECT_TRUE(fetch_records().empty());
    ASSERT_EQ(PRM_ReadData(pair.accepted, &out, &size), 0);
    EXPECT_EQ(bytes_of(out, static_cast<size_t>(size)), "abc");
    PRM_free(out);
}

TEST(ByteOrder, NetworkOrderIsMostSignificantByteFirstUnderBothNames) {
    const unsigned char wire[4] = {0x01, 0x02, 0x03, 0x04};
    unsigned int as_read = 0;
    std::memcpy(&as_read, wire, 4);
    EXPECT_EQ(PRM_ntohl(as_read), 0x01020304u);
    unsigned short half_read = 0;
    std::memcpy(&half_read, wire, 2);
    EXPECT_EQ(PRM_Socket_ntohs(half_read), 0x0102);
    if (std::endian::native == std::endian::little) {
        EXPECT_EQ(PRM_htonl(0x01020304u), 0x04030201u);
        EXPECT_EQ(PRM_ntohs(0x0102), 0x0201);
    }
    for (unsigned int value : {0u, 1u, 0x01020304u, 0x80000001u, 0xFFFFFFFFu, 0xDEADBEEFu}) {
        SCOPED_TRACE(value);
        unsigned short half = static_cast<unsigned short>(value);
        EXPECT_EQ(PRM_htonl(value), PRM_Socket_htonl(value));
        EXPECT_EQ(PRM_ntohl(value), PRM_Socket_ntohl(value));
        EXPECT_EQ(PRM_htons(half), PRM_Socket_htons(half));
        EXPECT_EQ(PRM_ntohs(half), PRM_Socket_ntohs(half));
        EXPECT_EQ(PRM_Socket_ntohl(PRM_Socket_htonl(value)), value);
        EXPECT_EQ(PRM_Socket_ntohs(PRM_Socket_htons(half)), half);
    }
}
