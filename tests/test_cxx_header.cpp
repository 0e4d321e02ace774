// The C++ wrappers of velmar_io.hpp.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <utility>

#include "long_text.h"
#include "velmar_io.hpp"

TEST(CxxBin, AssignsComparesAndMovesOwnership) {
    velmar::bin a;
    EXPECT_TRUE(a.empty());
    ASSERT_EQ(a.assign("abc"), 0);
    EXPECT_EQ(a.view(), "abc");

    velmar::bin b;
    ASSERT_EQ(b.copy_from(a), 0);
    EXPECT_TRUE(a == b);
    EXPECT_NE(a.data(), b.data());

    const unsigned char *held = a.data();
    velmar::bin moved(std::move(a));
    EXPECT_EQ(moved.data(), held);
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the source is left empty

    moved = std::move(b);  // the old bytes are wiped and released, b's taken over
    EXPECT_EQ(moved.view(), "abc");
    EXPECT_EQ(b.get()->data, nullptr);

    ASSERT_EQ(moved.assign(""), 0);
    EXPECT_TRUE(moved.empty());
}

// A record's length is signed 32-bit: more bytes than that are refused as
// a block that cannot be had, never cut to what the length would keep.
TEST(CxxBin, AssignRefusesMoreBytesThanARecordHolds) {
    constexpr size_t four_gib = size_t{1} << 32;
    velmar_test::long_text bytes(four_gib + 3);  // mapped, never copied
    ASSERT_NE(bytes.c_str(), nullptr);
    for (size_t size : {size_t{INT_MAX} + 1, four_gib + 3}) {
        velmar::bin b;
        EXPECT_EQ(b.assign(std::string_view(bytes.c_str(), size)), PRM_ERR_MALLOC_FAILED) << size;
        EXPECT_TRUE(b.empty());
    }
}

TEST(CxxBin, OutHandsAnEmptyRecordAndReleaseGivesUpOwnership) {
    velmar::bin a;
    ASSERT_EQ(a.assign("secret"), 0);
    PRM_BIN *rec = a.out();
    EXPECT_EQ(rec->length, 0);
    EXPECT_EQ(rec->data, nullptr);
    ASSERT_EQ(PRM_BIN_Set(rec, reinterpret_cast<const unsigned char *>("xy"), 2), 0);
    EXPECT_EQ(a.view(), "xy");

    PRM_BIN taken = a.release();
    EXPECT_TRUE(a.empty());
    velmar::bin again(taken);  // takes it back; taken is left empty
    EXPECT_EQ(taken.data, nullptr);
    EXPECT_EQ(again.view(), "xy");
}

TEST(CxxTrace, ScopeFetchesParsedRecordsAndEmptiesTheSlot) {
    velmar::trace_scope scope;
    PRM_Trace_PutError("PRM_Socket_RecvAll", PRM_ERR_SOCKET_CLOSED, "socket closed", "src\\suite_io_socket",
                       41);
    PRM_Trace_PutError("open", 2, "No such file: or directory", "suite_io_file", 7);
    PRM_Trace_PutError(nullptr, -1, nullptr, nullptr, 0);

    auto records = velmar::fetch_trace();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].function, "PRM_Socket_RecvAll");
    EXPECT_EQ(records[0].code, 8040);
    EXPECT_EQ(records[0].reason, "socket closed");
    EXPECT_EQ(records[0].file, "suite_io_socket");
    EXPECT_EQ(records[0].line, 41);
    EXPECT_GT(records[0].pid, 0);
    EXPECT_EQ(records[1].reason, "No such file: or directory");
    EXPECT_EQ(records[2].function, "");
    EXPECT_EQ(records[2].code, -1);
    EXPECT_EQ(records[2].text.substr(records[2].text.find("::")), "::-1:::0");

    EXPECT_TRUE(velmar::fetch_trace().empty());
}

// A helper's own scope inside its caller's, and scopes that end out of
// order: the trace works until the last of them ends, and its records stay.
TEST(CxxTrace, ScopesNestAndOverlapTheLastToEndStopsTheTrace) {
    auto functions = [] {
        std::string joined;
        for (const auto &record : velmar::fetch_trace()) joined += record.function + " ";
        return joined;
    };
    {
        velmar::trace_scope outer;
        {
            velmar::trace_scope inner;
            PRM_Trace_PutError("inner", 1, "r", "f", 1);
        }
        PRM_Trace_PutError("outer", 2, "r", "f", 2);
        EXPECT_EQ(functions(), "inner outer ");

        std::optional<velmar::trace_scope> first, second;
        first.emplace();
        second.emplace();
        first.reset();
        PRM_Trace_PutError("second", 3, "r", "f", 3);
        second.reset();
        PRM_Trace_PutError("outer", 4, "r", "f", 4);
        EXPECT_EQ(functions(), "second outer ");
    }
    PRM_Trace_PutError("after", 5, "r", "f", 5);
    EXPECT_EQ(functions(), "");

    {
        velmar::trace_scope again;  // the count is back at 0: a new scope starts the trace
        PRM_Trace_PutError("again", 6, "r", "f", 6);
        EXPECT_EQ(functions(), "again ");
    }
}

TEST(CxxTrace, ParseRefusesWhatIsNoRecord) {
    for (const char *line : {"", "1:2:f", "a:2:f:3:r:file:4", "1:2:f:3:r:file:x", "1:2:f:3x:r:file:4"})
        EXPECT_FALSE(velmar::parse_trace_record(line).has_value()) << line;
    auto r = velmar::parse_trace_record("-5:6:f:0::file:9");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->pid, -5);
    EXPECT_EQ(r->reason, "");
}

TEST(CxxText, OwnsTheJoinedTraceText) {
    velmar::trace_scope scope;
    velmar::text joined;
    PRM_Trace_GetError(joined.out());
    EXPECT_FALSE(joined);  // nothing recorded: the slot stays null
    EXPECT_STREQ(joined.c_str(), "");

    PRM_Trace_PutError("f", 1, "r", "s", 2);
    PRM_Trace_GetError(joined.out());
    ASSERT_TRUE(joined);
    EXPECT_TRUE(joined.view().ends_with(":f:1:r:s:2\n")) << joined.view();

    velmar::text moved(std::move(joined));
    EXPECT_FALSE(joined);  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(moved);
}

TEST(CxxHuge, OwnsWhatTheConversionsFillForBothRecords) {
    velmar::trace_scope scope;
    velmar::huge h;
    ASSERT_EQ(PRM_HexToHuge("00ff10", h.out()), 0);
    ASSERT_EQ(h.bytes().size(), 3u);
    EXPECT_EQ(h.bytes()[1], 0xff);
    velmar::text hex;
    ASSERT_EQ(PRM_HugeToHEX(h.get(), hex.out()), 0);
    EXPECT_EQ(hex.view(), "00FF10");

    ASSERT_EQ(PRM_NumToHuge(0x80, h.out()), 0);  // out() released the old bytes first
    ASSERT_EQ(PRM_HugeToHex(h.get(), hex.out()), 0);
    EXPECT_EQ(hex.view(), "0080");

    velmar::huge_ex e;
    ASSERT_EQ(PRM_StrToHugeEx("65536", e.out()), 0);
    unsigned int value = 0;
    ASSERT_EQ(PRM_HugeToNumEx(e.get(), &value), 0);
    EXPECT_EQ(value, 65536u);
    velmar::huge_ex moved(std::move(e));
    EXPECT_TRUE(e.bytes().empty());       // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved.bytes().size(), 3u);  // 01 00 00, the shortest form
}
