// The named time forms when the heap runs out.
#include <gtest/gtest.h>

#include "fault.h"
#include "trace.h"

using namespace velmar_test;

TEST(TimeAlloc, NamedFormsAnswerNullWithoutRecords) {
    trace_scope trace;
    fault_scope faults;
    prm_fault_alloc_fail_at(1, 1);
    EXPECT_EQ(PRM_GetTimeRFCType(1015358589, PRM_LANG_ENGLISH), nullptr);
    EXPECT_EQ(PRM_GetTimeStr(1015358589, PRM_LANG_KOREAN), nullptr);
    prm_fault_alloc_fail_at(0, 0);
    EXPECT_TRUE(fetch_records().empty());
}
