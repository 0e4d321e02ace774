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

// What a failed allocation leaves in the trace: nothing; the record of
// the function named last (the operation itself, or for an older entry
// point the function it forwards to) at the end; or whole records of any
// kind (a platform object that failed to be made).
enum class records { none, own_last, any };

struct operation {
    const char *name;
    records leaves;
    std::vector<int> failures;  // the codes a failed allocation may give
    int (*run)(sweep &);
    const char *last = nullptr;  // the function whose record ends the trace, if not name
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

int bin_to_hex(sweep &s) {
    char *text = nullptr;
    int status = s.call([&] { return PRM_BinToHex(abc, 3, &text); });
    PRM_free(text);
    return status;
}

int bin_to_hex_upper(sweep &s) {
    char *text = nullptr;
    int status = s.call([&] { return PRM_BinToHEX(abc, 3, &text); });
    PRM_free(text);
    return status;
}

int hex_to_bin(sweep &s) {
    unsigned char *bytes = nullptr;
    int count = 0;
    int status = s.call([&] { return PRM_HexToBin("00abff", &bytes, &count); });
    PRM_free(bytes);
    return status;
}

int num_to_hex(sweep &s) {
    char text[9] = {};
    return s.call([&] { return PRM_NumToHex(0x12345, text); });
}

int hex_to_num(sweep &s) {
    int value = 0;
    return s.call([&] { return PRM_HexToNum("7fff", &value); });
}

template <typename Huge>
Huge sample_huge() {
    static unsigned char bytes[] = {0x00, 0x80, 0x01};
    return Huge{3, bytes};
}

template <typename Huge, int (*To)(const Huge *, char **)>
int huge_to_hex(sweep &s) {
    Huge h = sample_huge<Huge>();
    char *text = nullptr;
    int status = s.call([&] { return To(&h, &text); });
    PRM_free(text);
    return status;
}

template <typename Huge, int (*Fill)(const char *, Huge *)>
int text_to_huge(sweep &s) {
    Huge h{};
    int status = s.call([&] { return Fill("00ff", &h); });
    PRM_free(h.data);
    return status;
}

template <typename Huge, int (*Fill)(unsigned int, Huge *)>
int num_to_huge(sweep &s) {
    Huge h{};
    int status = s.call([&] { return Fill(0x80000000u, &h); });
    PRM_free(h.data);
    return status;
}

template <typename Huge, int (*Dup)(const Huge *, Huge *)>
int dup_huge(sweep &s) {
    Huge src = sample_huge<Huge>(), dst{};
    int status = s.call([&] { return Dup(&src, &dst); });
    PRM_free(dst.data);
    return status;
}

// A file of a few bytes in a directory of its own.
struct small_file {
    temp_dir dir;
    std::string path = dir.file("data");
    small_file() {
        PRM_BIN b{3, const_cast<unsigned char *>(abc)};
        PRM_File_WriteBin(path.c_str(), &b);
    }
};

int file_read_bin(sweep &s) {
    small_file file;
    PRM_BIN b{};
    int status = s.call([&] { return PRM_File_ReadBin(&b, file.path.c_str()); });
    PRM_BIN_Reset(&b);
    return status;
}

int read_bin_from_fd(sweep &s) {
    small_file file;
    int fd = PRM_OpenFile(file.path.c_str());
    PRM_BIN b{};
    int status = s.call([&] { return PRM_ReadBinFromFd(fd, &b, 3); });
    PRM_BIN_Reset(&b);
    PRM_File_Close(fd);
    return status;
}

int inc_bin_number(sweep &s) {
    unsigned char bytes[8] = {0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
    PRM_BIN in{8, bytes}, out{};
    int status = s.call([&] { return PRM_IncBinNumber(&in, &out); });
    PRM_BIN_Reset(&out);
    return status;
}

int dec_bin_number(sweep &s) {
    unsigned char bytes[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    PRM_BIN in{8, bytes}, out{};
    int status = s.call([&] { return PRM_DecBinNumber(&in, &out); });
    PRM_BIN_Reset(&out);
    return status;
}

int get_new_bin_num(sweep &s) {
    temp_dir dir;
    const std::string path = dir.file("serial");
    unsigned int words[2] = {0, 5};
    PRM_BIN zero{8, const_cast<unsigned char *>(reinterpret_cast<const unsigned char *>("\0\0\0\0\0\0\0\0"))};
    PRM_File_WriteBin(path.c_str(), &zero);
    PRM_SetBinNumber(path.c_str(), words, 2);
    PRM_BIN out{};
    int status = s.call([&] { return PRM_GetNewBinNum(path.c_str(), 8, &out); });
    PRM_BIN_Reset(&out);
    return status;
}

int set_bin_number(sweep &s) {
    temp_dir dir;
    const std::string path = dir.file("serial");
    PRM_BIN zero{8, const_cast<unsigned char *>(reinterpret_cast<const unsigned char *>("\0\0\0\0\0\0\0\0"))};
    PRM_File_WriteBin(path.c_str(), &zero);
    unsigned int words[2] = {1, 2};
    return s.call([&] { return PRM_SetBinNumber(path.c_str(), words, 2); });
}

int mutex_create(sweep &s) {
    PRM_MUTEX *m = nullptr;
    int status = s.call([&] { return (m = PRM_Mutex_Create()) ? 0 : null_result; });
    if (m != nullptr) PRM_Mutex_Destroy(m);
    return status;
}

template <char *(*Form)(int, int)>
int time_text(sweep &s) {
    char *text = nullptr;
    int status = s.call([&] { return (text = Form(1015358589, PRM_LANG_ENGLISH)) ? 0 : null_result; });
    PRM_free(text);
    return status;
}

template <bool Ex>
int recv_record(sweep &s) {
    stream_pair pair;
    pair.put(record_bytes(7, "abc"));
    unsigned char type = 0;
    PRM_BIN b{};
    int status = s.call([&] {
        return Ex ? PRM_Socket_RecvRecordEx(pair.near, &type, &b, 5)
                  : PRM_Socket_RecvRecord(pair.near, &type, &b);
    });
    PRM_BIN_Reset(&b);
    return status;
}

int read_data(sweep &s) {
    stream_pair pair;
    pair.put(record_bytes(7, "abc"));
    unsigned char *out = nullptr;
    int size = 0;
    int status = s.call([&] { return PRM_ReadData(pair.near, &out, &size); });
    PRM_free(out);
    return status;
}

int recv_data(sweep &s) {
    stream_pair pair;
    pair.put("abcd");
    unsigned char *out = nullptr;
    int status = s.call([&] { return PRM_RecvData(pair.near, &out, 10) > 0 ? 0 : -1; });
    PRM_free(out);
    return status;
}

int read_raw_data(sweep &s) {
    stream_pair pair;
    pair.put("abcd");
    unsigned char *out = nullptr;
    int status = s.call([&] { return PRM_ReadRawData(pair.near, &out, 4); });
    PRM_free(out);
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
        {"PRM_BinToHex", records::own_last, {8003}, bin_to_hex},
        {"PRM_BinToHEX", records::own_last, {8003}, bin_to_hex_upper},
        {"PRM_HexToBin", records::own_last, {8003}, hex_to_bin},
        {"PRM_NumToHex", records::own_last, {8003}, num_to_hex},
        {"PRM_HexToNum", records::own_last, {8003}, hex_to_num},
        {"PRM_HugeToHex", records::own_last, {8003}, huge_to_hex<PRM_HUGE, PRM_HugeToHex>},
        {"PRM_HugeToHEX", records::own_last, {8003}, huge_to_hex<PRM_HUGE, PRM_HugeToHEX>},
        {"PRM_HugeToHexEx", records::own_last, {8003}, huge_to_hex<PRM_HUGE_EX, PRM_HugeToHexEx>},
        {"PRM_HugeToHEXEx", records::own_last, {8003}, huge_to_hex<PRM_HUGE_EX, PRM_HugeToHEXEx>},
        {"PRM_HexToHuge", records::own_last, {8003}, text_to_huge<PRM_HUGE, PRM_HexToHuge>},
        {"PRM_HexToHugeEx", records::own_last, {8003}, text_to_huge<PRM_HUGE_EX, PRM_HexToHugeEx>},
        {"PRM_StrToHuge", records::own_last, {8003}, text_to_huge<PRM_HUGE, PRM_StrToHuge>},
        {"PRM_StrToHugeEx", records::own_last, {8003}, text_to_huge<PRM_HUGE_EX, PRM_StrToHugeEx>},
        {"PRM_NumToHuge", records::own_last, {8003}, num_to_huge<PRM_HUGE, PRM_NumToHuge>},
        {"PRM_NumToHugeEx", records::own_last, {8003}, num_to_huge<PRM_HUGE_EX, PRM_NumToHugeEx>},
        {"PRM_DupHuge", records::own_last, {8003}, dup_huge<PRM_HUGE, PRM_DupHuge>},
        {"PRM_DupHugeEx", records::own_last, {8003}, dup_huge<PRM_HUGE_EX, PRM_DupHugeEx>},
        {"PRM_File_ReadBin", records::own_last, {8003}, file_read_bin},
        {"PRM_ReadBinFromFd", records::none, {8003}, read_bin_from_fd},
        {"PRM_IncBinNumber", records::none, {8003}, inc_bin_number},
        {"PRM_DecBinNumber", records::none, {8003}, dec_bin_number},
        {"PRM_GetNewBinNum", records::none, {8003}, get_new_bin_num},
        {"PRM_SetBinNumber", records::none, {8003}, set_bin_number},
        {"PRM_Mutex_Create", records::any, {null_result}, mutex_create},
        {"PRM_GetTimeRFCType", records::none, {null_result}, time_text<PRM_GetTimeRFCType>},
        {"PRM_GetTimeStr", records::none, {null_result}, time_text<PRM_GetTimeStr>},
        {"PRM_Socket_RecvRecord", records::own_last, {8003}, recv_record<false>},
        {"PRM_Socket_RecvRecordEx", records::own_last, {8003}, recv_record<true>},
        {"PRM_ReadData", records::own_last, {8003}, read_data, "PRM_Socket_RecvRecord"},
        {"PRM_RecvData", records::none, {-1}, recv_data},
        {"PRM_ReadRawData", records::none, {8003}, read_raw_data},
    };
    return all;
}

bool allowed(const operation &op, int status) {
    for (int code : op.failures)
        if (code == status) return true;
    return false;
}

void PrintTo(const operation &op, std::ostream *os) { *os << op.name; }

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
    RecordProperty("allocations", static_cast<int>(allocations));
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
                EXPECT_TRUE(left.empty()) << left.front().text;
            } else if (op.leaves == records::own_last && !from_then_on) {
                ASSERT_FALSE(left.empty());
                EXPECT_EQ(left.back().function, op.last ? op.last : op.name);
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
                             name.erase(0, 4);       // "PRM_"
                             std::erase(name, '_');  // test names take letters and digits only
                             return name;
                         });
