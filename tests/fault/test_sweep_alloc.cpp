// Every exported operation that allocates, run once to count its
// allocations K, then K times with allocation k failing and K times with
// every allocation from k on failing.  Each failed run answers the
// operation's failure code (8003, or null for a pointer), leaves only whole
// records (its own last, where it writes one), leaks nothing (LeakSanitizer
// and valgrind check that), and the operation works again afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fault.h"
#include "fds.h"
#include "sweep.h"
#include "temp_dir.h"
#include "trace.h"

using namespace velmar_test;

namespace {

constexpr int null_result = -8003;  // a pointer result that came back null

// Arms the injector around the one call under test.
struct sweep {
    long fail_at = 0;
    bool from_then_on = false;
    long counted = 0;

    template <typename Call>
    int call(Call &&operation) {
        prm_fault_alloc_fail_at(fail_at, from_then_on ? 1 : 0);
        int status = operation();
        counted = prm_fault_alloc_count();
        prm_fault_alloc_fail_at(0, 0);
        return status;
    }
};

enum class records { none, own_last };

struct operation {
    const char *name;
    records leaves;
    std::vector<int> failures;  // the codes a failed allocation may give
    int (*run)(sweep &);
};

const unsigned char abc[] = {'a', 'b', 'c'};

int bin_new(sweep &s) {
    PRM_BIN *b = nullptr;
    int status = s.call([&] { return (b = PRM_BIN_New()) ? 0 : null_result; });
    PRM_BIN_Free(b);
    return status;
}

int bin_set(sweep &s) {
    PRM_BIN b{};
    int status = s.call([&] { return PRM_BIN_Set(&b, abc, 3); });
    PRM_BIN_Reset(&b);
    return status;
}

int bin_copy(sweep &s) {
    PRM_BIN src{}, dst{};
    PRM_BIN_Set(&src, abc, 3);
    int status = s.call([&] { return PRM_BIN_Copy(&dst, &src); });
    PRM_BIN_Reset(&dst);
    PRM_BIN_Reset(&src);
    return status;
}

int list_new(sweep &s) {
    PRM_BIN_LIST *n = nullptr;
    int status = s.call([&] { return (n = PRM_BIN_LIST_New()) ? 0 : null_result; });
    PRM_BIN_LIST_Free(n);
    return status;
}

int list_add(sweep &s) {
    PRM_BIN_LIST *list = PRM_BIN_LIST_New();
    PRM_BIN item{};
    PRM_BIN_Set(&item, abc, 3);
    PRM_BIN_LIST_Add(list, &item);
    int status = s.call([&] { return PRM_BIN_LIST_Add(list, &item); });
    PRM_BIN_LIST_Free(list);
    PRM_BIN_Reset(&item);
    return status;
}

int list_copy(sweep &s) {
    PRM_BIN_LIST *src = PRM_BIN_LIST_New();
    PRM_BIN item{};
    PRM_BIN_Set(&item, abc, 3);
    PRM_BIN_Set(&src->bin, abc, 3);
    for (int i = 0; i < 3; ++i) PRM_BIN_LIST_Add(src, &item);
    PRM_BIN_LIST dst{};
    int status = s.call([&] { return PRM_BIN_LIST_Copy(&dst, src); });
    PRM_BIN_LIST_Reset(&dst);
    PRM_BIN_LIST_Free(src);
    PRM_BIN_Reset(&item);
    return status;
}

const std::vector<operation> &operations() {
    static const std::vector<operation> all = {
        {"PRM_BIN_New", records::none, {null_result}, bin_new},
        {"PRM_BIN_Set", records::none, {8003}, bin_set},
        {"PRM_BIN_Copy", records::own_last, {8003}, bin_copy},
        {"PRM_BIN_LIST_New", records::none, {null_result}, list_new},
        {"PRM_BIN_LIST_Add", records::own_last, {8003}, list_add},
        {"PRM_BIN_LIST_Copy", records::own_last, {8003}, list_copy},
    };
    return all;
}

bool allowed(const operation &op, int status) {
    for (int code : op.failures)
        if (code == status) return true;
    return false;
}

class SweepAlloc : public ::testing::TestWithParam<operation> {};

}  // namespace

TEST_P(SweepAlloc, EveryFailedAllocationGivesItsCodeAndWholeRecords) {
    const operation &op = GetParam();
    trace_scope trace;
    fault_scope faults;
    const auto fds_before = open_fds();

    sweep clean;
    ASSERT_EQ(op.run(clean), 0) << fetch_text();
    const long allocations = clean.counted;
    ASSERT_GE(allocations, 1);
    EXPECT_TRUE(fetch_records().empty());

    for (int from_then_on = 0; from_then_on <= 1; ++from_then_on) {
        for (long k = 1; k <= allocations; ++k) {
            sweep failing{k, from_then_on != 0};
            const int status = op.run(failing);
            const auto left = fetch_records();
            SCOPED_TRACE(std::string(from_then_on ? "from allocation " : "allocation ") + std::to_string(k));
            EXPECT_TRUE(allowed(op, status)) << "status " << status;
            EXPECT_TRUE(whole_records(left, from_then_on != 0));
            if (op.leaves == records::none) {
                EXPECT_TRUE(left.empty()) << left.front();
            } else if (!from_then_on) {
                ASSERT_FALSE(left.empty());
                EXPECT_EQ(left.back().func, op.name);
                EXPECT_EQ(left.back().code, status);
            }
        }
    }
    sweep again;
    EXPECT_EQ(op.run(again), 0);
    EXPECT_EQ(again.counted, allocations);
    EXPECT_EQ(open_fds(), fds_before);
}

INSTANTIATE_TEST_SUITE_P(Operations, SweepAlloc, ::testing::ValuesIn(operations()),
                         [](const ::testing::TestParamInfo<operation> &info) {
                             std::string name = info.param.name;
                             name.erase(0, 4);  // "PRM_"
                             std::erase(name, '_');  // test names take letters and digits only
                             return name;
                         });
