// The mutex object when its platform calls fail: each failure leaves the
// record of the call, under the name the family gives it, with the number
// the call failed with, and the function's own; the mutex stays usable.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "fault.h"
#include "platform.h"
#include "trace.h"

using namespace velmar_test;

namespace {

const brief failed_create{"PRM_Mutex_Create", 8050, "mutex function failed"};
const brief failed_lock{"PRM_Mutex_Lock", 8050, "mutex function failed"};
const brief failed_unlock{"PRM_Mutex_Unlock", 8050, "mutex function failed"};

}  // namespace

// Every call of a create (the platform may make several) fails it alike.
TEST(MutexCalls, EachCallOfACreateFailsItWithTheCreatesRecord) {
    trace_scope trace;
    fault_scope faults;
    PRM_MUTEX *clean = PRM_Mutex_Create();
    ASSERT_NE(clean, nullptr);
    const long calls = prm_fault_call_count(call::mutex_init);
    EXPECT_EQ(PRM_Mutex_Destroy(clean), 0);
    ASSERT_GT(calls, 0);

    const int no_memory = mutex_error(mutex_failure::no_memory);
    for (long k = 1; k <= calls; ++k) {
        SCOPED_TRACE(k);
        prm_fault_call_fail_at(call::mutex_init, k, no_memory, 0);
        EXPECT_EQ(PRM_Mutex_Create(), nullptr);
        EXPECT_EQ(fetch_briefs(), (std::vector<brief>{{"CreateMutex", no_memory, ""}, failed_create}));
    }
}

TEST(MutexCalls, AFailedLockUnlockOrDestroyIsRecordedAndTheMutexStaysUsable) {
    trace_scope trace;
    fault_scope faults;
    const int busy = mutex_error(mutex_failure::busy);
    const int not_owner = mutex_error(mutex_failure::not_owner);
    struct failing_step {
        const char *what;
        call fault;
        int err;
        int held;  // levels the thread holds before the step and after it
        std::function<int(PRM_MUTEX *)> step;
        std::vector<brief> records;
    };
    std::vector<failing_step> steps = {
        {"lock", call::mutex_lock, busy, 0, PRM_Mutex_Lock, {{"WaitForSingleObject", busy, ""}, failed_lock}},
        {"unlock",
         call::mutex_unlock,
         not_owner,
         1,
         PRM_Mutex_Unlock,
         {{"ReleaseMutex", not_owner, ""}, failed_unlock}},
        {"destroy", call::mutex_destroy, busy, 0, PRM_Mutex_Destroy, {{"CloseHandle", busy, ""}}},
    };
    // Where the destroy first asks the mutex whether another thread owns it
    // (a wait that does not wait), that wait's failure is the destroy's.
    PRM_MUTEX *probe = PRM_Mutex_Create();
    ASSERT_NE(probe, nullptr);
    prm_fault_reset();
    EXPECT_EQ(PRM_Mutex_Destroy(probe), 0);
    if (prm_fault_call_count(call::mutex_lock) > 0)
        steps.push_back(
            {"destroy's wait", call::mutex_lock, busy, 0, PRM_Mutex_Destroy, {{"CloseHandle", busy, ""}}});

    for (const failing_step &s : steps) {
        SCOPED_TRACE(s.what);
        PRM_MUTEX *m = PRM_Mutex_Create();
        ASSERT_NE(m, nullptr);
        for (int i = 0; i < s.held; ++i) ASSERT_EQ(PRM_Mutex_Lock(m), 0);
        prm_fault_reset();
        prm_fault_call_fail_at(s.fault, 1, s.err, 0);
        EXPECT_EQ(s.step(m), 8050);
        prm_fault_reset();
        EXPECT_EQ(fetch_briefs(), s.records);

        for (int i = 0; i < s.held; ++i) EXPECT_EQ(PRM_Mutex_Unlock(m), 0);
        EXPECT_EQ(PRM_Mutex_Lock(m), 0);
        EXPECT_EQ(PRM_Mutex_Unlock(m), 0);
        EXPECT_EQ(PRM_Mutex_Destroy(m), 0);
        EXPECT_TRUE(fetch_records().empty());
    }
}
