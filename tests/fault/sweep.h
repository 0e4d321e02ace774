// What the allocation and system-call sweeps share: the check that every
// record a failure leaves is whole, and small fixtures for the operations.
#ifndef VELMAR_TEST_SWEEP_H
#define VELMAR_TEST_SWEEP_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loopback.h"
#include "trace.h"

namespace velmar_test {

// A record written by the library: a function or call name and a source
// file of the library; a failed record allocation reads as an empty line,
// allowed only where allow_lost says so.
inline ::testing::AssertionResult whole_records(const std::vector<record> &records, bool allow_lost) {
    for (const record &r : records) {
        if (r.text.empty()) {
            if (allow_lost) continue;
            return ::testing::AssertionFailure() << "a lost record";
        }
        if (r.function.empty() || r.file.rfind("suite_io_", 0) != 0)
            return ::testing::AssertionFailure() << "malformed record: " << r.text;
    }
    return ::testing::AssertionSuccess();
}

// A connected stream pair, closed at the end of the scope.
struct stream_pair {
    int near = -1, far = -1;
    stream_pair() { raw_socket_pair(near, far); }
    ~stream_pair() {
        if (near >= 0) close_socket(near);
        if (far >= 0) close_socket(far);
    }
    stream_pair(const stream_pair &) = delete;
    stream_pair &operator=(const stream_pair &) = delete;
    void put(const std::string &bytes) const { raw_send(far, bytes); }
};

// The wire form of a record.
inline std::string record_bytes(unsigned char type, const std::string &payload) {
    const unsigned int field = static_cast<unsigned int>(payload.size()) + 1;
    std::string out = {static_cast<char>(field >> 24), static_cast<char>(field >> 16),
                       static_cast<char>(field >> 8), static_cast<char>(field), static_cast<char>(type)};
    return out + payload;
}

}  // namespace velmar_test

#endif
