// Buffer and list operations when the heap runs out.
#include <gtest/gtest.h>

#include <vector>

#include "fault.h"
#include "trace.h"

using namespace velmar_test;

namespace {

const unsigned char abc[] = {'a', 'b', 'c'};

// A list of n nodes, every buffer non-empty.
PRM_BIN_LIST *make_list(int n) {
    PRM_BIN_LIST *list = PRM_BIN_LIST_New();
    PRM_BIN_Set(&list->bin, abc, 3);
    PRM_BIN item{};
    PRM_BIN_Set(&item, abc, 3);
    for (int i = 1; i < n; ++i) PRM_BIN_LIST_Add(list, &item);
    PRM_BIN_Reset(&item);
    return list;
}

}  // namespace

TEST(BinAlloc, NewAndSetAnswerExhaustionWithoutRecords) {
    trace_scope trace;
    fault_scope faults;
    prm_fault_alloc_fail_at(1, 1);
    EXPECT_EQ(PRM_BIN_New(), nullptr);
    EXPECT_EQ(PRM_BIN_LIST_New(), nullptr);
    PRM_BIN b{};
    EXPECT_EQ(PRM_BIN_Set(&b, abc, 3), PRM_ERR_MALLOC_FAILED);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.length, 0);
    EXPECT_TRUE(fetch_records().empty());
}

TEST(BinAlloc, CopyLeavesItsRecordAndAnEmptyDestination) {
    trace_scope trace;
    fault_scope faults;
    PRM_BIN src{}, dst{};
    ASSERT_EQ(PRM_BIN_Set(&src, abc, 3), 0);
    prm_fault_alloc_fail_at(1, 0);
    EXPECT_EQ(PRM_BIN_Copy(&dst, &src), PRM_ERR_MALLOC_FAILED);
    EXPECT_EQ(dst.data, nullptr);
    EXPECT_EQ(dst.length, 0);
    EXPECT_EQ(fetch_briefs(), (std::vector<brief>{{"PRM_BIN_Copy", 8003, "malloc failed"}}));
    PRM_BIN_Reset(&src);
}

// Every allocation of a three-node copy, failed in turn: the records name
// the position of the failing node, and nothing stays attached.
TEST(BinAlloc, ListCopyLeavesOneRecordPerPositionBackToTheFirst) {
    trace_scope trace;
    fault_scope faults;
    PRM_BIN_LIST *src = make_list(3);
    PRM_BIN_LIST probe{};
    prm_fault_alloc_fail_at(0, 0);
    ASSERT_EQ(PRM_BIN_LIST_Copy(&probe, src), 0);
    const long allocations = prm_fault_alloc_count();
    PRM_BIN_LIST_Reset(&probe);
    ASSERT_EQ(allocations, 5);  // three buffers, two nodes

    for (long k = 1; k <= allocations; ++k) {
        PRM_BIN_LIST dst{};
        prm_fault_alloc_fail_at(k, 0);
        EXPECT_EQ(PRM_BIN_LIST_Copy(&dst, src), PRM_ERR_MALLOC_FAILED) << k;
        prm_fault_alloc_fail_at(0, 0);
        EXPECT_EQ(dst.next, nullptr);
        EXPECT_EQ(dst.bin.data, nullptr);
        auto records = fetch_briefs();
        // Allocations alternate buffer, node, buffer, node, buffer: the odd
        // ones are buffers (with PRM_BIN_Copy's own record first), and
        // allocation k belongs to position (k + 1) / 2.
        const bool buffer = k % 2 == 1;
        const size_t position = static_cast<size_t>((k + 1) / 2);
        std::vector<brief> expected;
        if (buffer) expected.push_back({"PRM_BIN_Copy", 8003, "malloc failed"});
        for (size_t i = 0; i < position; ++i) expected.push_back({"PRM_BIN_LIST_Copy", 8003, "malloc failed"});
        EXPECT_EQ(records, expected) << k;
    }
    PRM_BIN_LIST_Free(src);
}

TEST(BinAlloc, AddKeepsTheListOrLeavesAnEmptyNode) {
    trace_scope trace;
    fault_scope faults;
    PRM_BIN_LIST *list = PRM_BIN_LIST_New();
    PRM_BIN item{};
    ASSERT_EQ(PRM_BIN_Set(&item, abc, 3), 0);

    prm_fault_alloc_fail_at(1, 0);  // the node
    EXPECT_EQ(PRM_BIN_LIST_Add(list, &item), PRM_ERR_MALLOC_FAILED);
    EXPECT_EQ(list->next, nullptr);
    EXPECT_EQ(fetch_briefs(), (std::vector<brief>{{"PRM_BIN_LIST_Add", 8003, "malloc failed"}}));

    prm_fault_alloc_fail_at(2, 0);  // the buffer copy
    EXPECT_EQ(PRM_BIN_LIST_Add(list, &item), PRM_ERR_MALLOC_FAILED);
    ASSERT_NE(list->next, nullptr);
    EXPECT_EQ(list->next->bin.data, nullptr);
    EXPECT_EQ(fetch_briefs(), (std::vector<brief>{{"PRM_BIN_Copy", 8003, "malloc failed"},
                                                  {"PRM_BIN_LIST_Add", 8003, "malloc failed"}}));
    PRM_BIN_LIST_Free(list);
    PRM_BIN_Reset(&item);
}

TEST(TraceAlloc, AFailedRecordReadsAsAnEmptyLineAndAFailedFetchKeepsRecords) {
    trace_scope trace;
    fault_scope faults;
    prm_fault_alloc_fail_at(1, 0);
    PRM_Trace_PutError("lost", 1, "r", "s", 1);
    PRM_Trace_PutError("kept", 2, "r", "s", 2);
    prm_fault_alloc_fail_at(1, 0);
    char *out = reinterpret_cast<char *>(0x1);
    PRM_Trace_GetError(&out);
    EXPECT_EQ(out, nullptr);
    std::string text = fetch_text();
    EXPECT_EQ(text.substr(0, 1), "\n");
    EXPECT_NE(text.find(":kept:2:r:s:2\n"), std::string::npos);
}
