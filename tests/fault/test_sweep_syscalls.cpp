// Every system call the library makes on this platform (the list of
// platform/calls.h), one case each: in every operation that makes it, each
// time it is made is failed in turn.  The operation answers a failure,
// leaves only whole records and the process keeps exactly the descriptors
// it had; an EINTR once at each call site gives the clean result.  A call
// that no operation makes fails its case.  Apart from that, each operation
// is made with reads and writes of one byte at a time, which gives the
// clean result too.
#include <gtest/gtest.h>
#include <errno.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fault.h"
#include "fds.h"
#include "sweep.h"
#include "temp_dir.h"
#include "trace.h"

using namespace velmar_test;

namespace {

// How the one operation under test is disturbed.
struct disturbance {
    int call = -1;  // -1: none
    long at = 0;
    int error = 0;
    int io_limit = 0;
    long counts[call_count] = {};

    // Runs the operation with the disturbance armed; set-up and clean-up
    // around it are not disturbed.
    template <typename Operation>
    std::string call_with(Operation &&operation) {
        prm_fault_reset();
        for (int c = 0; c < call_count; ++c) prm_fault_call_fail_at(c, c == call ? at : 0, error, 0);
        prm_fault_io_limit(io_limit);
        std::string outcome = operation();
        for (int c = 0; c < call_count; ++c) counts[c] = prm_fault_call_count(c);
        prm_fault_reset();
        return outcome;
    }
};

struct operation {
    const char *name;
    std::string (*run)(disturbance &);
    // Calls whose failure the operation rightly passes over.
    std::vector<call> unchecked = {};
    bool checks(int c) const {
        for (call u : unchecked)
            if (static_cast<int>(u) == c) return false;
        return true;
    }
};

bool succeeded(const std::string &outcome) { return outcome.rfind("0:", 0) == 0; }

std::string bytes_of(const PRM_BIN &b) {
    return b.data ? std::string(reinterpret_cast<const char *>(b.data), static_cast<size_t>(b.length)) : "";
}

// What the file at path holds now, read undisturbed.
std::string contents_of(const std::string &path) {
    PRM_BIN b{};
    PRM_File_ReadBin(&b, path.c_str());
    std::string bytes = bytes_of(b);
    PRM_BIN_Reset(&b);
    return bytes;
}

std::string outcome(int status, const std::string &produced = "") {
    return std::to_string(status) + ":" + produced;
}

PRM_BIN text_bin(const char *text) {
    return PRM_BIN{static_cast<int>(std::char_traits<char>::length(text)),
                   const_cast<unsigned char *>(reinterpret_cast<const unsigned char *>(text))};
}

// Reads a file holding Text.  An empty file's clean result is 8030 with an
// empty buffer, counted as success here; a failed read of it may still hand
// out a buffer of length 0, which PRM_BIN_Reset releases like any other.
template <const char *Text>
std::string read_bin(disturbance &d) {
    temp_dir dir;
    const std::string path = dir.file("f");
    PRM_BIN content = text_bin(Text);
    PRM_File_WriteBin(path.c_str(), &content);
    PRM_BIN b{};
    std::string result = d.call_with([&] {
        int status = PRM_File_ReadBin(&b, path.c_str());
        if (status == PRM_ERR_FILE_EOF && b.data == nullptr && Text[0] == '\0') status = 0;
        return outcome(status, bytes_of(b));
    });
    PRM_BIN_Reset(&b);
    return result;
}
constexpr char file_text[] = "hello, file";
constexpr char no_text[] = "";

std::string write_bin(disturbance &d) {
    temp_dir dir;
    const std::string path = dir.file("f");
    PRM_BIN content = text_bin("hello, file");
    int status =
        std::stoi(d.call_with([&] { return std::to_string(PRM_File_WriteBin(path.c_str(), &content)); }));
    return outcome(status, contents_of(path));
}

std::string lock_and_clear(disturbance &d) {
    temp_dir dir;
    const std::string path = dir.file("f");
    PRM_BIN content = text_bin("locked");
    PRM_File_WriteBin(path.c_str(), &content);
    int fd = PRM_OpenFile(path.c_str());
    std::string result = d.call_with([&] {
        int locked = PRM_File_SetWriteLockNB(fd);
        int cleared = locked == 0 ? PRM_File_ClearLock(fd) : -1;
        return outcome(locked == 0 && cleared == 0 ? 0 : -1);
    });
    PRM_File_Close(fd);
    return result;
}

std::string draw_serial(disturbance &d) {
    temp_dir dir;
    const std::string path = dir.file("serial");
    unsigned char start[8] = {0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
    PRM_BIN content{8, start};
    PRM_File_WriteBin(path.c_str(), &content);
    PRM_BIN out{};
    std::string result = d.call_with([&] {
        int status = PRM_GetNewBinNum(path.c_str(), 8, &out);
        return outcome(status, bytes_of(out));
    });
    PRM_BIN_Reset(&out);
    return result + "|" + contents_of(path);
}

std::string set_serial(disturbance &d) {
    temp_dir dir;
    const std::string path = dir.file("serial");
    PRM_BIN content = text_bin("........");
    PRM_File_WriteBin(path.c_str(), &content);
    unsigned int words[2] = {0x41424344, 0x45464748};
    std::string result = d.call_with([&] { return outcome(PRM_SetBinNumber(path.c_str(), words, 2)); });
    return result + "|" + contents_of(path);
}

template <bool Ex>
std::string record_exchange(disturbance &d) {
    stream_pair pair;
    const std::string payload(100, 'r');  // small enough for the pair to hold even one byte per send
    PRM_BIN out{static_cast<int>(payload.size()),
                const_cast<unsigned char *>(reinterpret_cast<const unsigned char *>(payload.data()))};
    unsigned char type = 0;
    PRM_BIN in{};
    std::string result = d.call_with([&] {
        // The socket pair holds the whole record, so send and receive can
        // follow each other in one thread.
        int sent = PRM_Socket_SendRecord(pair.near, 9, &out);
        if (sent != 0) return outcome(sent);
        int got = Ex ? PRM_Socket_RecvRecordEx(pair.far, &type, &in, 5)
                     : PRM_Socket_RecvRecord(pair.far, &type, &in);
        return outcome(got, std::to_string(type) + "/" + bytes_of(in));
    });
    PRM_BIN_Reset(&in);
    return result;
}

// A record long enough to go out in a gathering send.  The sender runs in a
// thread of its own, since one byte at a time the pair cannot hold the
// record; a sender that fails ends its side, so the receiver sees the end
// instead of waiting.  The sender's slot is fetched and checked once both
// are done (two threads may share a slot).
template <bool Ex>
std::string large_record_exchange(disturbance &d) {
    stream_pair pair;
    std::string payload(10000, '\0');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 31 + 7);
    PRM_BIN out{static_cast<int>(payload.size()),
                const_cast<unsigned char *>(reinterpret_cast<const unsigned char *>(payload.data()))};
    unsigned char type = 0;
    PRM_BIN in{};
    std::vector<record> sender_records;
    std::string result = d.call_with([&] {
        int sent = -2;
        std::atomic<bool> received{false};
        std::thread sender([&] {
            sent = PRM_Socket_SendRecord(pair.near, 9, &out);
            if (sent != 0) shutdown_send(pair.near);
            for (int i = 0; i < 10000 && !received.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sender_records = fetch_records();
        });
        int got = Ex ? PRM_Socket_RecvRecordEx(pair.far, &type, &in, 5)
                     : PRM_Socket_RecvRecord(pair.far, &type, &in);
        if (got != 0) shutdown_both(pair.far);  // frees a sender still waiting for room
        received = true;
        sender.join();
        if (sent != 0) return outcome(sent);
        return outcome(got, std::to_string(type) + "/" + bytes_of(in));
    });
    EXPECT_TRUE(whole_records(sender_records, false));
    PRM_BIN_Reset(&in);
    return result;
}

std::string truncate_file(disturbance &d) {
    temp_dir dir;
    const std::string path = dir.file("f");
    PRM_BIN content = text_bin("hello, file");
    PRM_File_WriteBin(path.c_str(), &content);
    int fd = PRM_OpenFile(path.c_str());
    std::string result = d.call_with([&] { return outcome(PRM_File_Truncate(fd, 5)); });
    PRM_File_Close(fd);
    return result + "|" + contents_of(path);
}

// A client's connection to a loopback listener.
template <bool Ex>
std::string connect_client(disturbance &d) {
    raw_listener listener;
    const int port = listener.port();
    int sock = -1;
    std::string result = d.call_with([&] {
        sock = Ex ? PRM_Socket_ClientEx("127.0.0.1", port, 5) : PRM_Socket_Client("127.0.0.1", port);
        return outcome(sock >= 0 ? 0 : -1);
    });
    if (sock >= 0) PRM_Socket_Close(sock);
    return result;
}

// A name lookup, of a name that no lookup finds without asking anyone (an
// empty label): its clean result is the lookup's "not found", and the
// outcome is the number of the lookup's record.  The records are checked
// here, since they are taken to read it.
std::string look_up_name(disturbance &d) {
    return d.call_with([&] {
        int sock = PRM_Socket_Client("no..such.invalid", 80);
        if (sock >= 0) PRM_Socket_Close(sock);
        const std::vector<record> records = fetch_records();
        if (sock >= 0 || records.empty() || !whole_records(records, false)) return outcome(-1);
        return outcome(0, records.front().function + " " + std::to_string(records.front().code));
    });
}

// A server that takes one connection of a raw client.
std::string serve_one(disturbance &d) {
    int server = -1;
    int accepted = -1;
    int client = -1;
    std::string result = d.call_with([&] {
        server = PRM_Socket_Server(nullptr, 0);
        if (server < 0) return outcome(-1);
        client = raw_connect(local_port(server));
        accepted = PRM_Socket_Accept(server, nullptr);
        return outcome(accepted >= 0 ? 0 : -1);
    });
    for (int sock : {accepted, client, server})
        if (sock >= 0) close_socket(sock);
    return result;
}

// A mutex taken twice, given back twice and destroyed.  What a failure
// leaves held or alive is released undisturbed after.
std::string use_mutex(disturbance &d) {
    PRM_MUTEX *m = nullptr;
    int held = 0;
    std::string result = d.call_with([&] {
        m = PRM_Mutex_Create();
        if (m == nullptr) return outcome(-1);
        for (; held < 2; ++held)
            if (int locked = PRM_Mutex_Lock(m); locked != 0) return outcome(locked);
        for (; held > 0; --held)
            if (int unlocked = PRM_Mutex_Unlock(m); unlocked != 0) return outcome(unlocked);
        int destroyed = PRM_Mutex_Destroy(m);
        if (destroyed == 0) m = nullptr;
        return outcome(destroyed);
    });
    if (m != nullptr) {
        for (; held > 0; --held) PRM_Mutex_Unlock(m);
        PRM_Mutex_Destroy(m);
    }
    return result;
}

// The socket layer started and stopped; a stop that failed leaves the start
// standing, which an undisturbed stop ends.
std::string start_and_stop_sockets(disturbance &d) {
    bool started = false;
    std::string result = d.call_with([&] {
        if (int start = PRM_Socket_Initialize(); start != 0) return outcome(start);
        started = true;
        int stop = PRM_Socket_Finalize();
        if (stop == 0) started = false;
        return outcome(stop);
    });
    if (started) PRM_Socket_Finalize();
    return result;
}

const std::vector<operation> &operations() {
    static const std::vector<operation> all = {
        {"FileReadBin", read_bin<file_text>},
        {"FileReadBinEmpty", read_bin<no_text>},
        {"FileWriteBin", write_bin},
        {"FileTruncate", truncate_file},
        {"FileLockAndClear", lock_and_clear, {call::lseek}},  // the rewind's result is not tested
        {"GetNewBinNum", draw_serial},
        {"SetBinNumber", set_serial},
        {"Mutex", use_mutex},
        {"SocketStartAndStop", start_and_stop_sockets},
        // A client's and an accepted socket's options are wishes: the
        // connection serves without them.
        {"SocketClient", connect_client<false>, {call::setsockopt}},
        {"SocketLookUpName", look_up_name},
        {"SocketClientEx", connect_client<true>, {call::setsockopt}},
        {"SocketServerAccept", serve_one, {call::setsockopt}},
        {"RecordExchange", record_exchange<false>},
        {"RecordExchangeEx", record_exchange<true>},
        {"LargeRecordExchange", large_record_exchange<false>},
        {"LargeRecordExchangeEx", large_record_exchange<true>},
    };
    return all;
}

class SweepSyscalls : public ::testing::TestWithParam<int> {};
class OneByteAtATime : public ::testing::TestWithParam<operation> {};

void PrintTo(const operation &op, std::ostream *os) { *os << op.name; }

// A name of the list as a test's name: letters, digits and underscores.
std::string test_name(const char *name) {
    std::string out;
    for (const char *c = name; *c != '\0'; ++c)
        out += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return out;
}

}  // namespace

TEST_P(SweepSyscalls, EachTimeTheCallFailsTheOperationFailsCleanlyAndInterruptionsChangeNothing) {
    const int c = GetParam();
    trace_scope trace;
    fault_scope faults;
    const auto fds_before = open_fds();
    int operations_making_it = 0;
    for (const operation &op : operations()) {
        SCOPED_TRACE(op.name);
        disturbance clean;
        const std::string expected = op.run(clean);
        ASSERT_TRUE(succeeded(expected)) << expected << "\n" << fetch_text();
        fetch_records();
        if (clean.counts[c] > 0) ++operations_making_it;
        for (long k = 1; k <= clean.counts[c]; ++k) {
            SCOPED_TRACE(std::string(call_names[c]) + " #" + std::to_string(k));
            disturbance failing{c, k, c >= static_cast<int>(call::socket) ? ECONNRESET : EIO};
            const std::string got = op.run(failing);
            if (op.checks(c)) {
                EXPECT_NE(got, expected) << "a failed " << call_names[c] << " went unnoticed";
            }
            EXPECT_TRUE(whole_records(fetch_records(), false));
            EXPECT_EQ(open_fds(), fds_before);

            // A connect that a signal interrupts goes on in the background;
            // the injector's EINTR starts nothing, so only the refusal of
            // an unconnected socket can follow (tested on its own).
            if (c == static_cast<int>(call::connect)) continue;
            disturbance interrupted{c, k, EINTR};
            EXPECT_EQ(op.run(interrupted), expected) << "EINTR";
            fetch_records();
        }
    }
    EXPECT_GT(operations_making_it, 0) << "no operation makes " << call_names[c];
}

namespace {

// The calls this platform makes: the socket layer's start and stop are
// calls only where the system's socket layer needs them (platform/calls.h).
std::vector<int> calls_made_here() {
    std::vector<int> made;
    for (int c = 0; c < call_count; ++c)
        if (prm::sys::call_made_here[c]) made.push_back(c);
    return made;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Calls, SweepSyscalls, ::testing::ValuesIn(calls_made_here()),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return test_name(call_names[info.param]);
                         });

TEST_P(OneByteAtATime, GivesTheCleanResult) {
    const operation &op = GetParam();
    trace_scope trace;
    fault_scope faults;
    const auto fds_before = open_fds();
    disturbance clean;
    const std::string expected = op.run(clean);
    ASSERT_TRUE(succeeded(expected)) << expected << "\n" << fetch_text();
    disturbance one_byte;
    one_byte.io_limit = 1;
    EXPECT_EQ(op.run(one_byte), expected) << "one byte at a time\n" << fetch_text();
    EXPECT_EQ(open_fds(), fds_before);
}

INSTANTIATE_TEST_SUITE_P(Operations, OneByteAtATime, ::testing::ValuesIn(operations()),
                         [](const ::testing::TestParamInfo<operation> &info) {
                             return std::string(info.param.name);
                         });
