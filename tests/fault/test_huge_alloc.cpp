// Hexadecimal text and huge numbers when the heap runs out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault.h"
#include "trace.h"

using namespace velmar_test;

namespace {

const unsigned char abc[] = {0x0a, 0x0b, 0x0c};
const brief bin_to_hex{"PRM_BinToHex", 8003, "malloc failed"};

brief failed(const char *func) { return {func, 8003, "malloc failed"}; }

}  // namespace

TEST(HexAlloc, EncodersAndDecoderLeaveNullOutputsAndTheirRecords) {
    trace_scope trace;
    fault_scope faults;
    char *text = reinterpret_cast<char *>(0x1);
    prm_fault_alloc_fail_at(1, 0);
    EXPECT_EQ(PRM_BinToHex(abc, 3, &text), PRM_ERR_MALLOC_FAILED);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(fetch_briefs(), (std::vector<brief>{bin_to_hex}));

    text = reinterpret_cast<char *>(0x1);
    prm_fault_alloc_fail_at(1, 0);
    EXPECT_EQ(PRM_BinToHEX(abc, 3, &text), PRM_ERR_MALLOC_FAILED);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(fetch_briefs(), (std::vector<brief>{bin_to_hex, failed("PRM_BinToHEX")}));

    unsigned char *bytes = reinterpret_cast<unsigned char *>(0x1);
    int count = -7;
    prm_fault_alloc_fail_at(1, 0);
    EXPECT_EQ(PRM_HexToBin("0a0b", &bytes, &count), PRM_ERR_MALLOC_FAILED);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(count, -7);
    EXPECT_EQ(fetch_briefs(), (std::vector<brief>{failed("PRM_HexToBin")}));
}

TEST(HexAlloc, NumberTextKeepsTheCallersOutputs) {
    trace_scope trace;
    fault_scope faults;
    char text[9] = "keep";
    prm_fault_alloc_fail_at(1, 0);
    EXPECT_EQ(PRM_NumToHex(255, text), PRM_ERR_MALLOC_FAILED);
    EXPECT_STREQ(text, "keep");
    EXPECT_EQ(fetch_briefs(), (std::vector<brief>{bin_to_hex, failed("PRM_NumToHex")}));

    int value = 12345;
    prm_fault_alloc_fail_at(1, 0);
    EXPECT_EQ(PRM_HexToNum("ff", &value), PRM_ERR_MALLOC_FAILED);
    EXPECT_EQ(value, 12345);
    EXPECT_EQ(fetch_briefs(), (std::vector<brief>{failed("PRM_HexToBin"), failed("PRM_HexToNum")}));
}

// Each operation of both twins, with the records of the table of failures.
template <typename Huge>
struct huge_ops {
    int (*to_hex)(const Huge *, char **);
    int (*to_upper_hex)(const Huge *, char **);
    int (*from_hex)(const char *, Huge *);
    int (*from_num)(unsigned int, Huge *);
    int (*from_str)(const char *, Huge *);
    int (*dup)(const Huge *, Huge *);
    const char *suffix;
};

template <typename Huge>
void check_huge_exhaustion(const huge_ops<Huge> &ops) {
    const std::string x = ops.suffix;
    trace_scope trace;
    fault_scope faults;
    unsigned char bytes[] = {0x00, 0xff};
    const Huge source{2, bytes};

    char *text = reinterpret_cast<char *>(0x1);
    prm_fault_alloc_fail_at(1, 0);
    EXPECT_EQ(ops.to_hex(&source, &text), PRM_ERR_MALLOC_FAILED);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(fetch_briefs(), (std::vector<brief>{bin_to_hex, failed(("PRM_HugeToHex" + x).c_str())}));

    prm_fault_alloc_fail_at(1, 0);
    EXPECT_EQ(ops.to_upper_hex(&source, &text), PRM_ERR_MALLOC_FAILED);
    EXPECT_EQ(fetch_briefs(), (std::vector<brief>{bin_to_hex, failed("PRM_BinToHEX"),
                                                  failed(("PRM_HugeToHEX" + x).c_str())}));

    Huge h{9, reinterpret_cast<unsigned char *>(0x1)};
    prm_fault_alloc_fail_at(1, 0);
    EXPECT_EQ(ops.from_hex("00ff", &h), PRM_ERR_MALLOC_FAILED);
    EXPECT_EQ(h.length, 9);
    EXPECT_EQ(h.data, nullptr);
    EXPECT_EQ(fetch_briefs(),
              (std::vector<brief>{failed("PRM_HexToBin"), failed(("PRM_HexToHuge" + x).c_str())}));

    h = {9, reinterpret_cast<unsigned char *>(0x1)};
    prm_fault_alloc_fail_at(1, 0);
    EXPECT_EQ(ops.from_num(7, &h), PRM_ERR_MALLOC_FAILED);
    EXPECT_EQ(h.length, 0);
    EXPECT_EQ(h.data, nullptr);
    EXPECT_EQ(fetch_briefs(), (std::vector<brief>{failed(("PRM_NumToHuge" + x).c_str())}));

    h = {9, reinterpret_cast<unsigned char *>(0x1)};
    prm_fault_alloc_fail_at(1, 0);
    EXPECT_EQ(ops.from_str("-1", &h), PRM_ERR_MALLOC_FAILED);
    EXPECT_EQ(h.length, 0);
    EXPECT_EQ(h.data, nullptr);
    EXPECT_EQ(fetch_briefs(), (std::vector<brief>{failed(("PRM_NumToHuge" + x).c_str()),
                                                  failed(("PRM_StrToHuge" + x).c_str())}));

    h = {9, reinterpret_cast<unsigned char *>(0x1)};
    prm_fault_alloc_fail_at(1, 0);
    EXPECT_EQ(ops.dup(&source, &h), PRM_ERR_MALLOC_FAILED);
    EXPECT_EQ(h.length, 2);  // the source's length, no data
    EXPECT_EQ(h.data, nullptr);
    EXPECT_EQ(fetch_briefs(), (std::vector<brief>{failed(("PRM_DupHuge" + x).c_str())}));
}

TEST(HugeAlloc, EachOperationLeavesItsRecordsAndASafeRecord) {
    check_huge_exhaustion<PRM_HUGE>(
        {PRM_HugeToHex, PRM_HugeToHEX, PRM_HexToHuge, PRM_NumToHuge, PRM_StrToHuge, PRM_DupHuge, ""});
}

TEST(HugeAlloc, TheExTwinsNameThemselves) {
    check_huge_exhaustion<PRM_HUGE_EX>({PRM_HugeToHexEx, PRM_HugeToHEXEx, PRM_HexToHugeEx, PRM_NumToHugeEx,
                                        PRM_StrToHugeEx, PRM_DupHugeEx, "Ex"});
}
