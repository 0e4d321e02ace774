// The mutex object, with real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform.h"
#include "trace.h"

using namespace velmar_test;
using namespace std::chrono_literals;

namespace {

const int not_owner = mutex_error(mutex_failure::not_owner);
const int busy = mutex_error(mutex_failure::busy);

// Waits at most timeout for flag to become true.
bool becomes_true(const std::atomic<bool> &flag, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A thread that locks m, says so, and unlocks when told.
class other_locker {
public:
    // started, when given, turns true just before the lock call.
    explicit other_locker(PRM_MUTEX *m, std::atomic<bool> *started = nullptr)
        : thread_([this, m, started] {
              if (started != nullptr) *started = true;
              status_ = PRM_Mutex_Lock(m);
              locked_ = true;
              becomes_true(release_);
              PRM_Mutex_Unlock(m);
          }) {}
    ~other_locker() {
        release_ = true;
        thread_.join();
    }
    bool locked_within(std::chrono::milliseconds timeout) { return becomes_true(locked_, timeout); }
    int status() const { return status_; }
    void release() { release_ = true; }

private:
    std::atomic<bool> locked_{false}, release_{false};
    std::atomic<int> status_{-1};
    std::thread thread_;
};

}  // namespace

TEST(Mutex, OwnerLocksAgainAndOthersWaitForEveryUnlock) {
    PRM_MUTEX *m = PRM_Mutex_Create();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(PRM_Mutex_Lock(m), 0);
    ASSERT_EQ(PRM_Mutex_Lock(m), 0);
    {
        other_locker other(m);
        EXPECT_FALSE(other.locked_within(50ms));
        EXPECT_EQ(PRM_Mutex_Unlock(m), 0);
        EXPECT_FALSE(other.locked_within(50ms));  // one level still held
        EXPECT_EQ(PRM_Mutex_Unlock(m), 0);
        EXPECT_TRUE(other.locked_within(10s));
        EXPECT_EQ(other.status(), 0);
    }
    EXPECT_EQ(PRM_Mutex_Destroy(m), 0);
}

TEST(Mutex, UnlockByAThreadThatDoesNotOwnItFails) {
    trace_scope trace;
    PRM_MUTEX *m = PRM_Mutex_Create();
    ASSERT_NE(m, nullptr);
    const std::vector<brief> refused = {{"ReleaseMutex", not_owner, ""},
                                        {"PRM_Mutex_Unlock", 8050, "mutex function failed"}};
    EXPECT_EQ(PRM_Mutex_Unlock(m), PRM_ERR_MUTEX_FAILED);  // owned by no one
    auto records = fetch_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].file, "suite_io_mutex");
    EXPECT_EQ((std::vector<brief>{{records[0].function, records[0].code, records[0].reason},
                                  {records[1].function, records[1].code, records[1].reason}}),
              refused);

    ASSERT_EQ(PRM_Mutex_Lock(m), 0);
    int status = 0;
    std::vector<brief> others;
    std::thread([&] {
        status = PRM_Mutex_Unlock(m);
        others = fetch_briefs();
    }).join();
    EXPECT_EQ(status, PRM_ERR_MUTEX_FAILED);
    EXPECT_EQ(others, refused);
    EXPECT_EQ(PRM_Mutex_Unlock(m), 0);  // still the owner's
    EXPECT_EQ(PRM_Mutex_Destroy(m), 0);
}

// A robust mutex: the owner's end does not leave it locked for ever.
TEST(Mutex, LockAfterTheOwnerEndedHoldingItSucceedsAndOwns) {
    trace_scope trace;
    PRM_MUTEX *m = PRM_Mutex_Create();
    ASSERT_NE(m, nullptr);
    std::thread([m] {
        PRM_Mutex_Lock(m);
        PRM_Mutex_Lock(m);
    }).join();
    ASSERT_EQ(PRM_Mutex_Lock(m), 0);
    {
        other_locker other(m);
        EXPECT_FALSE(other.locked_within(50ms));  // the caller owns it now
        EXPECT_EQ(PRM_Mutex_Unlock(m), 0);        // one level, whatever the dead owner held
        EXPECT_TRUE(other.locked_within(10s));
        EXPECT_EQ(other.status(), 0);
    }
    EXPECT_TRUE(fetch_records().empty());
    EXPECT_EQ(PRM_Mutex_Destroy(m), 0);
}

// Releasing a mutex another thread holds would pull it from under that
// thread; the owner itself may destroy it while holding it.
TEST(Mutex, DestroyRefusesWhileAnotherThreadOwnsIt) {
    trace_scope trace;
    PRM_MUTEX *m = PRM_Mutex_Create();
    ASSERT_NE(m, nullptr);
    {
        other_locker other(m);
        ASSERT_TRUE(other.locked_within(10s));
        EXPECT_EQ(PRM_Mutex_Destroy(m), PRM_ERR_MUTEX_FAILED);
        EXPECT_EQ(fetch_briefs(), (std::vector<brief>{{"CloseHandle", busy, ""}}));
    }
    PRM_MUTEX *held = PRM_Mutex_Create();
    ASSERT_NE(held, nullptr);
    int status = -1;
    std::thread([&] {
        PRM_Mutex_Lock(held);
        PRM_Mutex_Lock(held);
        status = PRM_Mutex_Destroy(held);
    }).join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(PRM_Mutex_Destroy(m), 0);
    EXPECT_TRUE(fetch_records().empty());
}

// A thread waiting in PRM_Mutex_Lock would take the mutex from released
// memory: the owner's destroy refuses as it does for another owner, and
// the mutex goes on working.
TEST(Mutex, DestroyRefusesWhileAnotherThreadWaitsForIt) {
    trace_scope trace;
    PRM_MUTEX *m = PRM_Mutex_Create();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(PRM_Mutex_Lock(m), 0);
    std::atomic<bool> started{false};
    {
        other_locker other(m, &started);
        ASSERT_TRUE(becomes_true(started));
        // It cannot be seen from here when the waiter is inside the lock
        // call; it is there long before this pause ends.
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(other.locked_within(0ms));
        EXPECT_EQ(PRM_Mutex_Destroy(m), PRM_ERR_MUTEX_FAILED);
        EXPECT_EQ(fetch_briefs(), (std::vector<brief>{{"CloseHandle", busy, ""}}));
        EXPECT_EQ(PRM_Mutex_Unlock(m), 0);  // the caller still owned it
        EXPECT_TRUE(other.locked_within(10s));
        EXPECT_EQ(other.status(), 0);
        other.release();
    }
    ASSERT_EQ(PRM_Mutex_Lock(m), 0);
    EXPECT_EQ(PRM_Mutex_Unlock(m), 0);
    EXPECT_EQ(PRM_Mutex_Destroy(m), 0);
    EXPECT_TRUE(fetch_records().empty());
}

TEST(Mutex, NullArgumentsAreRefusedWithoutRecords) {
    trace_scope trace;
    EXPECT_EQ(PRM_Mutex_Lock(nullptr), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_Mutex_Unlock(nullptr), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_Mutex_Destroy(nullptr), PRM_ERR_INVALID_INPUT);
    EXPECT_TRUE(fetch_records().empty());
}
