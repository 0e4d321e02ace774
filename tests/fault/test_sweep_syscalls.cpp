// Every system call the platform layer makes for an operation, failed in
// turn: the operation answers a failure, leaves only whole records and the
// process keeps exactly the descriptors it had.  An EINTR once at each call
// site, and reads and writes of one byte at a time, give the clean result.
#include <gtest/gtest.h>
#include <errno.h>

#include <atomic>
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
    long counts[PRM_FAULT_CALL_COUNT] = {};

    // Runs the operation with the disturbance armed; set-up and clean-up
    // around it are not disturbed.
    template <typename Operation>
    std::string call_with(Operation &&operation) {
        prm_fault_reset();
        for (int c = 0; c < PRM_FAULT_CALL_COUNT; ++c) prm_fault_call_fail_at(c, c == call ? at : 0, error, 0);
        prm_fault_io_limit(io_limit);
        std::string outcome = operation();
        for (int c = 0; c < PRM_FAULT_CALL_COUNT; ++c) counts[c] = prm_fault_call_count(c);
        prm_fault_reset();
        return outcome;
    }
};

struct operation {
    const char *name;
    std::string (*run)(disturbance &);
    int unchecked = -1;  // a call whose failure the operation rightly ignores
};

const char *const call_names[] = {"open", "read",    "write",  "lseek", "fstat", "lock",
                                  "socket", "connect", "accept", "send",  "recv",  "poll"};

bool succeeded(const std::string &outcome) { return outcome.rfind("0:", 0) == 0; }

std::string bytes_of(const PRM_BIN &b) {
    return b.data ? std::string(reinterpret_cast<const char *>(b.data), static_cast<size_t>(b.length)) : "";
}

std::string outcome(int status, const std::string &produced = "") { return std::to_string(status) + ":" + produced; }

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
    int status = std::stoi(d.call_with([&] { return std::to_string(PRM_File_WriteBin(path.c_str(), &content)); }));
    PRM_BIN back{};
    PRM_File_ReadBin(&back, path.c_str());
    std::string result = outcome(status, bytes_of(back));
    PRM_BIN_Reset(&back);
    return result;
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
    PRM_BIN after{};
    PRM_File_ReadBin(&after, path.c_str());
    result += "|" + bytes_of(after);
    PRM_BIN_Reset(&after);
    return result;
}

std::string set_serial(disturbance &d) {
    temp_dir dir;
    const std::string path = dir.file("serial");
    PRM_BIN content = text_bin("........");
    PRM_File_WriteBin(path.c_str(), &content);
    unsigned int words[2] = {0x41424344, 0x45464748};
    std::string result = d.call_with([&] { return outcome(PRM_SetBinNumber(path.c_str(), words, 2)); });
    PRM_BIN after{};
    PRM_File_ReadBin(&after, path.c_str());
    result += "|" + bytes_of(after);
    PRM_BIN_Reset(&after);
    return result;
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
        int got = Ex ? PRM_Socket_RecvRecordEx(pair.far, &type, &in, 5) : PRM_Socket_RecvRecord(pair.far, &type, &in);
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
            for (int i = 0; i < 10000 && !received.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sender_records = fetch_records();
        });
        int got = Ex ? PRM_Socket_RecvRecordEx(pair.far, &type, &in, 5) : PRM_Socket_RecvRecord(pair.far, &type, &in);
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

const std::vector<operation> &operations() {
    static const std::vector<operation> all = {
        {"FileReadBin", read_bin<file_text>},
        {"FileReadBinEmpty", read_bin<no_text>},
        {"FileWriteBin", write_bin},
        {"FileLockAndClear", lock_and_clear, PRM_FAULT_LSEEK},  // the rewind's result is not tested
        {"GetNewBinNum", draw_serial, PRM_FAULT_LSEEK},  // the lock and clear rewinds
        {"SetBinNumber", set_serial, PRM_FAULT_LSEEK},
        {"RecordExchange", record_exchange<false>},
        {"RecordExchangeEx", record_exchange<true>},
        {"LargeRecordExchange", large_record_exchange<false>},
        {"LargeRecordExchangeEx", large_record_exchange<true>},
    };
    return all;
}

void PrintTo(const operation &op, std::ostream *os) { *os << op.name; }

class SweepSyscalls : public ::testing::TestWithParam<operation> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SweepSyscalls);

}  // namespace

TEST_P(SweepSyscalls, EachFailedCallFailsCleanlyAndInterruptionsChangeNothing) {
    const operation &op = GetParam();
    trace_scope trace;
    fault_scope faults;
    const auto fds_before = open_fds();

    disturbance clean;
    const std::string expected = op.run(clean);
    ASSERT_TRUE(succeeded(expected)) << expected << "\n" << fetch_text();
    fetch_records();

    long sites = 0;
    for (int c = 0; c < PRM_FAULT_CALL_COUNT; ++c) {
        for (long k = 1; k <= clean.counts[c]; ++k) {
            ++sites;
            SCOPED_TRACE(std::string(call_names[c]) + " #" + std::to_string(k));
            disturbance failing{c, k, c >= PRM_FAULT_SOCKET ? ECONNRESET : EIO};
            const std::string got = op.run(failing);
            if (c != op.unchecked) {
                EXPECT_NE(got, expected) << "a failed " << call_names[c] << " went unnoticed";
            }
            EXPECT_TRUE(whole_records(fetch_records(), false));
            EXPECT_EQ(open_fds(), fds_before);

            disturbance interrupted{c, k, EINTR};
            EXPECT_EQ(op.run(interrupted), expected) << "EINTR";
            fetch_records();
        }
    }
    RecordProperty("call_sites", static_cast<int>(sites));
    disturbance one_byte;
    one_byte.io_limit = 1;
    const std::string cut = op.run(one_byte);
    EXPECT_EQ(cut, expected) << "one byte at a time\n" << fetch_text();
    EXPECT_EQ(open_fds(), fds_before);
}

INSTANTIATE_TEST_SUITE_P(Operations, SweepSyscalls, ::testing::ValuesIn(operations()),
                         [](const ::testing::TestParamInfo<operation> &info) { return std::string(info.param.name); });
