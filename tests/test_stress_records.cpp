// One record server thread serving many client connections at once over
// 127.0.0.1.  Each client sends a record, waits for the reply and checks it
// against its request: the reply carries the request's payload reversed and
// its type flipped, and every payload names its client and sequence number,
// so a reply that went to the wrong connection, lost bytes or arrived out
// of order shows.  Full size (64 connections x 1000 records) with
// VELMAR_STRESS_FULL=1, as CI runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"

using namespace velmar_test;

namespace {

long stress_size(long full, long normal) { return std::getenv("VELMAR_STRESS_FULL") ? full : normal; }

constexpr int connections = 64;
constexpr unsigned char flip = 0x5A;

std::string contents(const PRM_BIN &bin) {
    return bin.data ? bytes_of(bin.data, static_cast<size_t>(bin.length)) : std::string();
}

PRM_BIN view(std::string &text) {
    return PRM_BIN{static_cast<int>(text.size()), reinterpret_cast<unsigned char *>(text.data())};
}

// Request number seq of client: empty now and then, a large one now and
// then, mostly a few hundred bytes; all but the empty ones start with the
// client and sequence number.
std::string request_payload(int client, long seq, std::mt19937 &random) {
    if (seq % 50 == 7) return {};
    size_t size = seq % 100 == 3 ? 60000 + random() % 40001 : 16 + random() % 1500;
    std::string text(size, '\0');
    for (char &c : text) c = static_cast<char>(random());
    std::string id = std::to_string(client) + ":" + std::to_string(seq) + ":";
    std::memcpy(text.data(), id.data(), std::min(id.size(), size));
    return text;
}

struct server_result {
    long served = 0;
    long failures = 0;
    long strangers = 0;  // connections not from 127.0.0.1
};

// Accepts the connections, then answers every record on any of them until
// all have ended.  Bounded: gives up when nothing arrives for 30 seconds.
void serve(int listener, server_result &out) {
    std::vector<int> open;
    for (int i = 0; i < connections; ++i) {
        if (!readable(listener, milliseconds(10000))) break;
        char peer[16] = {};
        int sock = PRM_Socket_Accept(listener, peer);
        if (sock < 0) break;
        if (std::string(peer) != "127.0.0.1") ++out.strangers;
        open.push_back(sock);
    }
    auto idle_since = std::chrono::steady_clock::now();
    while (!open.empty() && std::chrono::steady_clock::now() - idle_since < std::chrono::seconds(30)) {
        const std::vector<int> waited = open;
        const std::vector<bool> ready = readable(waited, milliseconds(200));
        if (std::find(ready.begin(), ready.end(), true) == ready.end()) continue;
        idle_since = std::chrono::steady_clock::now();
        for (size_t i = 0; i < waited.size(); ++i) {
            if (!ready[i]) continue;
            const int sock = waited[i];
            unsigned char type = 0;
            PRM_BIN request{};
            int code = PRM_Socket_RecvRecordEx(sock, &type, &request, 10);
            bool keep = code == 0;
            if (code == 0) {
                std::string reply = contents(request);
                std::reverse(reply.begin(), reply.end());
                PRM_BIN bin = view(reply);
                if (PRM_Socket_SendRecord(sock, type ^ flip, &bin) == 0) ++out.served;
                else keep = false;
            }
            if (code != 0 && code != PRM_ERR_SOCKET_CLOSED) ++out.failures;
            PRM_BIN_Reset(&request);
            if (!keep) {
                PRM_Socket_Close(sock);
                open.erase(std::find(open.begin(), open.end(), sock));
            }
        }
    }
    out.failures += static_cast<long>(open.size());  // still open after the idle limit
    for (int sock : open) PRM_Socket_Close(sock);
}

}  // namespace

TEST(StressRecords, SixtyFourConnectionsGetTheRepliesToTheirOwnRequests) {
    const long per_connection = stress_size(1000, 50);
    raw_listener listener(connections);
    ASSERT_GE(listener.fd(), 0);
    const int port = listener.port();

    server_result result;
    std::thread server(serve, listener.fd(), std::ref(result));
    std::atomic<long> answered{0}, mismatched{0}, failed{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < connections; ++c) {
        clients.emplace_back([&, c] {
            std::mt19937 random(static_cast<unsigned>(c) * 7919u + 1u);
            int sock = PRM_Socket_Client("127.0.0.1", port);
            if (sock < 0) {
                failed.fetch_add(1);
                return;
            }
            for (long seq = 0; seq < per_connection; ++seq) {
                std::string sent = request_payload(c, seq, random);
                const int type = static_cast<int>((c * 31 + seq) & 0xFF);
                PRM_BIN bin = view(sent);
                unsigned char reply_type = 0;
                PRM_BIN reply{};
                if (PRM_Socket_SendRecord(sock, type, &bin) != 0 ||
                    PRM_Socket_RecvRecordEx(sock, &reply_type, &reply, 30) != 0) {
                    failed.fetch_add(1);
                    PRM_BIN_Reset(&reply);
                    break;
                }
                std::string expected(sent.rbegin(), sent.rend());
                if (reply_type != (type ^ flip) || contents(reply) != expected) mismatched.fetch_add(1);
                answered.fetch_add(1);
                PRM_BIN_Reset(&reply);
            }
            PRM_Socket_Close(sock);
        });
    }
    for (auto &t : clients) t.join();
    server.join();

    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(mismatched.load(), 0);
    EXPECT_EQ(answered.load(), connections * per_connection);
    EXPECT_EQ(result.served, connections * per_connection);
    EXPECT_EQ(result.failures, 0);
    EXPECT_EQ(result.strangers, 0);
}
