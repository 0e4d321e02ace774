// Byte buffers and buffer lists.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"
#include "trace.h"

using namespace velmar_test;

namespace {

const unsigned char abc[] = {'a', 'b', 'c'};

std::string bytes(const PRM_BIN &b) {
    return b.data ? std::string(reinterpret_cast<const char *>(b.data), static_cast<size_t>(b.length))
                  : std::string();
}

// Buffers of a list, first node included.
std::vector<std::string> contents(const PRM_BIN_LIST *list) {
    std::vector<std::string> out;
    for (; list != nullptr; list = list->next) out.push_back(bytes(list->bin));
    return out;
}

}  // namespace

TEST(BinSet, CopiesBytesAndTerminatesThem) {
    PRM_BIN b{};
    ASSERT_EQ(PRM_BIN_Set(&b, abc, 3), 0);
    EXPECT_EQ(b.length, 3);
    EXPECT_EQ(bytes(b), "abc");
    EXPECT_EQ(b.data[3], 0);
    PRM_BIN_Reset(&b);
    EXPECT_EQ(b.length, 0);
    EXPECT_EQ(b.data, nullptr);
}

TEST(BinSet, RefusesBadArgumentsAndEmptiesOnZeroCount) {
    PRM_BIN b{};
    EXPECT_EQ(PRM_BIN_Set(nullptr, abc, 3), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_BIN_Set(&b, nullptr, 0), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_BIN_Set(&b, abc, -1), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_BIN_Set(&b, abc, 0), 0);
    EXPECT_EQ(b.length, 0);
    EXPECT_EQ(b.data, nullptr);
}

TEST(BinCopy, MakesAPrivateCopyOrStaysEmpty) {
    PRM_BIN src{}, dst{};
    EXPECT_EQ(PRM_BIN_Copy(&dst, &src), 0);
    EXPECT_EQ(dst.data, nullptr);
    ASSERT_EQ(PRM_BIN_Set(&src, abc, 3), 0);
    PRM_BIN garbage{77, reinterpret_cast<unsigned char *>(0x10)};  // not released: taken as empty
    ASSERT_EQ(PRM_BIN_Copy(&garbage, &src), 0);
    EXPECT_EQ(bytes(garbage), "abc");
    EXPECT_NE(garbage.data, src.data);
    EXPECT_EQ(PRM_BIN_Copy(nullptr, &src), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_BIN_Copy(&dst, nullptr), PRM_ERR_INVALID_INPUT);
    PRM_BIN_Reset(&garbage);
    PRM_BIN_Reset(&src);
}

TEST(BinCmp, ComparesForEqualityOnly) {
    unsigned char abd[] = {'a', 'b', 'd'};
    PRM_BIN empty1{}, empty2{0, const_cast<unsigned char *>(abc)};
    PRM_BIN x{3, const_cast<unsigned char *>(abc)}, y{3, const_cast<unsigned char *>(abc)};
    PRM_BIN z{3, abd}, shorter{2, const_cast<unsigned char *>(abc)}, no_data{3, nullptr};
    EXPECT_EQ(PRM_BIN_Cmp(&empty1, &empty2), 0);
    EXPECT_EQ(PRM_BIN_Cmp(&x, &y), 0);
    EXPECT_EQ(PRM_BIN_Cmp(&x, &z), 1);
    EXPECT_EQ(PRM_BIN_Cmp(&x, &shorter), 1);
    EXPECT_EQ(PRM_BIN_Cmp(&x, nullptr), 1);
    EXPECT_EQ(PRM_BIN_Cmp(nullptr, &x), 1);
    EXPECT_EQ(PRM_BIN_Cmp(&no_data, &x), 1);
    // A length below 0 holds no bytes: nothing is read, whatever data holds.
    PRM_BIN negative1{-1, const_cast<unsigned char *>(abc)}, negative2{-1, abd};
    PRM_BIN negative_no_data{-1, nullptr};
    EXPECT_EQ(PRM_BIN_Cmp(&negative1, &negative2), 0);
    EXPECT_EQ(PRM_BIN_Cmp(&negative1, &negative_no_data), 0);
    EXPECT_EQ(PRM_BIN_Cmp(&negative1, &empty1), 1);
}

// The library wipes through the C library's explicit_bzero; this test
// program's own definitions take its place and note each wipe.  Other
// tests wipe from several threads at once, so the notes are atomic.
namespace {
std::atomic<const void *> last_wiped{nullptr};
std::atomic<size_t> last_wiped_size{0};
}  // namespace

extern "C" void explicit_bzero(void *data, size_t size) {
    volatile unsigned char *p = static_cast<unsigned char *>(data);
    for (size_t i = 0; i < size; ++i) p[i] = 0;
    last_wiped = data;
    last_wiped_size = size;
}

// A library built with _FORTIFY_SOURCE calls the checked form instead.
extern "C" void __explicit_bzero_chk(void *data, size_t size, size_t) { explicit_bzero(data, size); }

TEST(BinReset, WipesBytesBeforeReleasingThem) {
    VELMAR_REQUIRE(wipe_replaceable);
    PRM_BIN *b = PRM_BIN_New();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(PRM_BIN_Set(b, abc, 3), 0);
    const void *data = b->data;
    PRM_FreeBin(b);  // contents only: the record stays
    EXPECT_EQ(last_wiped.load(), data);
    EXPECT_EQ(last_wiped_size.load(), 3u);
    EXPECT_EQ(b->length, 0);
    EXPECT_EQ(b->data, nullptr);
    last_wiped = nullptr;
    PRM_BIN_Reset(b);  // a second reset does nothing
    PRM_BIN_Reset(nullptr);
    EXPECT_EQ(last_wiped.load(), nullptr);
    PRM_BIN_Free(b);
    PRM_BIN_Free(nullptr);
}

TEST(BinList, AddAppendsPrivateCopiesAfterTheFirstNode) {
    PRM_BIN_LIST *list = PRM_BIN_LIST_New();
    ASSERT_NE(list, nullptr);
    PRM_BIN a{}, b{};
    ASSERT_EQ(PRM_BIN_Set(&a, reinterpret_cast<const unsigned char *>("a"), 1), 0);
    ASSERT_EQ(PRM_BIN_Set(&b, reinterpret_cast<const unsigned char *>("b"), 1), 0);
    EXPECT_EQ(PRM_BIN_LIST_Add(list, &a), 0);
    EXPECT_EQ(PRM_BIN_LIST_Add(list, &b), 0);
    EXPECT_EQ(contents(list), (std::vector<std::string>{"", "a", "b"}));
    EXPECT_NE(list->next->bin.data, a.data);

    PRM_BIN no_data{0, nullptr};
    EXPECT_EQ(PRM_BIN_LIST_Add(list, &no_data), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_BIN_LIST_Add(nullptr, &a), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_BIN_LIST_Add(list, nullptr), PRM_ERR_INVALID_INPUT);
    PRM_BIN empty_with_data{0, a.data};
    EXPECT_EQ(PRM_BIN_LIST_Add(list, &empty_with_data), 0);
    EXPECT_EQ(contents(list), (std::vector<std::string>{"", "a", "b", ""}));

    PRM_BIN_LIST_Reset(list);
    EXPECT_EQ(list->next, nullptr);
    EXPECT_EQ(list->bin.data, nullptr);
    PRM_BIN_LIST_Free(list);
    PRM_BIN_LIST_Free(nullptr);
    PRM_BIN_LIST_Reset(nullptr);
    PRM_BIN_Reset(&a);
    PRM_BIN_Reset(&b);
}

TEST(BinList, CopyIsDeepAndIndependent) {
    PRM_BIN_LIST *src = PRM_BIN_LIST_New();
    PRM_BIN one{}, two{};
    ASSERT_EQ(PRM_BIN_Set(&src->bin, reinterpret_cast<const unsigned char *>("head"), 4), 0);
    ASSERT_EQ(PRM_BIN_Set(&one, reinterpret_cast<const unsigned char *>("one"), 3), 0);
    ASSERT_EQ(PRM_BIN_Set(&two, reinterpret_cast<const unsigned char *>("two"), 3), 0);
    ASSERT_EQ(PRM_BIN_LIST_Add(src, &one), 0);
    ASSERT_EQ(PRM_BIN_LIST_Add(src, &two), 0);

    PRM_BIN_LIST copy;  // uninitialised on purpose: copy sets it empty first
    std::memset(&copy, 0xAB, sizeof copy);
    ASSERT_EQ(PRM_BIN_LIST_Copy(&copy, src), 0);
    EXPECT_EQ(contents(&copy), (std::vector<std::string>{"head", "one", "two"}));
    for (const PRM_BIN_LIST *a = src, *b = &copy; a && b; a = a->next, b = b->next) {
        EXPECT_EQ(PRM_BIN_Cmp(&a->bin, &b->bin), 0);
        EXPECT_NE(a->bin.data, b->bin.data);
    }
    PRM_BIN_LIST_Reset(&copy);
    EXPECT_EQ(contents(src), (std::vector<std::string>{"head", "one", "two"}));

    PRM_BIN_LIST single{};
    ASSERT_EQ(PRM_BIN_LIST_Copy(&copy, &single), 0);
    EXPECT_EQ(copy.next, nullptr);
    EXPECT_EQ(copy.bin.data, nullptr);
    EXPECT_EQ(PRM_BIN_LIST_Copy(nullptr, src), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_BIN_LIST_Copy(&copy, nullptr), PRM_ERR_INVALID_INPUT);

    PRM_BIN_LIST_Free(src);
    PRM_BIN_Reset(&one);
    PRM_BIN_Reset(&two);
}

TEST(BinList, LongListsCopyAndFreeWithoutDeepRecursion) {
    PRM_BIN_LIST *list = PRM_BIN_LIST_New();
    PRM_BIN item{};
    ASSERT_EQ(PRM_BIN_Set(&item, abc, 3), 0);
    // Append at the tail directly: Add walks the list each time.
    PRM_BIN_LIST *tail = list;
    for (int i = 0; i < 100000; ++i) {
        ASSERT_EQ(PRM_BIN_LIST_Add(tail, &item), 0);
        tail = tail->next;
    }
    PRM_BIN_LIST copy{};
    ASSERT_EQ(PRM_BIN_LIST_Copy(&copy, list), 0);
    int nodes = 0;
    for (const PRM_BIN_LIST *n = &copy; n; n = n->next) ++nodes;
    EXPECT_EQ(nodes, 100001);
    PRM_BIN_LIST_Reset(&copy);
    PRM_BIN_LIST_Free(list);
    PRM_BIN_Reset(&item);
}
