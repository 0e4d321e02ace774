// Many threads writing and fetching trace records at once.  Threads share
// slots, so a fetch returns other threads' records too; each must still be
// one whole, well-formed record.  Full size (16 threads x 100000 records)
// with VELMAR_STRESS_FULL=1, as the thread-sanitizer stage of CI runs it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "trace.h"

using namespace velmar_test;

namespace {

long stress_size(long full, long normal) { return std::getenv("VELMAR_STRESS_FULL") ? full : normal; }

// "pid:tid:stress:n:busy:slot.cpp:n" from this process.
bool well_formed(const record &r) {
    const std::string expected_tail =
        ":stress:" + std::to_string(r.code) + ":busy:slot.cpp:" + std::to_string(r.code);
    return r.pid == process_id() && r.function == "stress" && r.reason == "busy" && r.file == "slot.cpp" &&
           r.line == r.code && r.text.size() > expected_tail.size() &&
           r.text.compare(r.text.size() - expected_tail.size(), std::string::npos, expected_tail) == 0;
}

}  // namespace

TEST(StressTrace, SixteenThreadsFetchOnlyWholeRecords) {
    trace_scope trace;
    const long per_thread = stress_size(100000, 4000);
    std::atomic<long> fetched{0}, malformed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&] {
            for (long i = 0; i < per_thread; ++i) {
                PRM_Trace_PutError("stress", static_cast<int>(i), "busy", "src\\trace\\slot.cpp",
                                   static_cast<int>(i));
                if (i % 16 != 15) continue;
                for (const record &r : fetch_records()) {
                    fetched.fetch_add(1);
                    if (!well_formed(r)) malformed.fetch_add(1);
                }
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(malformed.load(), 0);
    EXPECT_GT(fetched.load(), 0);
    // What is left in the slots is whole as well.
    for (const record &r : fetch_records()) EXPECT_TRUE(well_formed(r)) << r.text;
}
