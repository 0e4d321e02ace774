// velmario explain end to end: records the library really leaves, made by
// failing calls in this process, are handed to the built tool, and what it
// says of each is checked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback.h"
#include "temp_dir.h"
#include "tool_process.h"
#include "velmar_io.h"

using namespace std::chrono_literals;
using velmar_test::raw_listener;
using velmar_test::refused_port;
using velmar_test::temp_dir;

namespace {

using velmar_test::outcome;

// Runs the tool with input on its standard input, bounded by a deadline.
outcome run_tool(const std::vector<std::string> &args, const std::string &input = "") {
    return velmar_test::run_tool(args, {.input = input, .how = {}, .limit = 60s});
}

std::vector<nlohmann::json> json_lines(const std::string &text) {
    std::vector<nlohmann::json> objects;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
    return objects;
}

// The calling thread's records, as PRM_Trace_WriteError would write them.
std::string take_records() {
    velmar::text joined;
    PRM_Trace_GetError(joined.out());
    return joined.str();
}

// What the tool must say of one record of a failure.
struct expected {
    std::string function;  // the record's function
    std::string name;      // the code's name
    std::string cause;     // words the cause holds; "" when it has none
};

struct failure_case {
    const char *title;
    std::function<bool(const temp_dir &)> fail;  // makes the failing call; false if it did not fail
    std::vector<expected> says;
};

int file_of(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return open(path.c_str(), O_RDWR);
}

const std::vector<failure_case> &failing_calls() {
    static const std::vector<failure_case> cases = {
        {"a file that does not exist",
         [](const temp_dir &d) {
             velmar::bin got;
             return PRM_File_ReadBin(got.out(), d.file("missing").c_str()) == PRM_ERR_FILE_NOT_FOUND;
         },
         {{"access", "ENOENT", "does not exist"},
          {"PRM_File_ReadBin", "PRM_ERR_FILE_NOT_FOUND", "does not exist"}}},
        {"an empty file read whole",
         [](const temp_dir &d) {
             std::ofstream(d.file("empty"));
             velmar::bin got;
             errno = 0;  // the read's record carries errno as it stood
             return PRM_File_ReadBin(got.out(), d.file("empty").c_str()) == PRM_ERR_FILE_EOF;
         },
         {{"read", "", "no system error"},
          {"PRM_File_Read", "PRM_ERR_FILE_EOF", "end of the file"},
          {"PRM_File_ReadBin", "PRM_ERR_FILE_EOF", "the file is empty"}}},
        {"a draw of 8 bytes from a counter of 2",
         [](const temp_dir &d) {
             std::ofstream(d.file("short"), std::ios::binary) << std::string("\x07\x00", 2);
             velmar::bin got;
             return PRM_GetNewBinNum(d.file("short").c_str(), 8, got.out()) == PRM_ERR_FILE_LOCK_CLEAR;
         },
         {{"_locking", "ENOLCK", "nothing to clear"},
          {"PRM_File_ClearLock", "PRM_ERR_GENERIC", "shorter than the length asked for"}}},
        {"a lock another descriptor holds",
         [](const temp_dir &d) {
             int holder = file_of(d.file("held"), std::string(8, '\0'));
             int other = open(d.file("held").c_str(), O_RDWR);
             bool refused = PRM_File_SetWriteLock(holder) == 0 && PRM_File_SetWriteLockNB(other) == -1;
             PRM_File_Close(other);
             PRM_File_Close(holder);
             return refused;
         },
         {{"_locking", "EAGAIN", "another descriptor holds it"},
          {"PRM_File_SetWriteLockNB", "PRM_ERR_GENERIC", "another descriptor holds the file's lock"}}},
        {"a closed descriptor locked",
         [](const temp_dir &d) {
             int fd = file_of(d.file("closed"), "x");
             close(fd);
             return PRM_File_SetReadLockNB(fd) == -1;
         },
         {{"_fstat", "EBADF", "not open"}, {"PRM_File_SetReadLockNB", "PRM_ERR_GENERIC", "not open"}}},
        {"a port where nothing listens",
         [](const temp_dir &) {
             refused_port port;
             int sock = PRM_Socket_Client("127.0.0.1", port.port());
             if (sock >= 0) PRM_Socket_Close(sock);
             return sock == -1;
         },
         {{"connect", "WSAECONNREFUSED", "nothing listens on that port"},
          {"PRM_Socket_Client", "PRM_ERR_GENERIC", "nothing listens on that port"}}},
        {"a port in use",
         [](const temp_dir &) {
             raw_listener taken;
             int sock = PRM_Socket_Server(nullptr, taken.port());
             if (sock >= 0) PRM_Socket_Close(sock);
             return sock == -1;
         },
         {{"bind", "WSAEADDRINUSE", "listens on that port already"},
          {"PRM_Socket_Server", "PRM_ERR_GENERIC", "the port is in use"}}},
        {"a peer that sends nothing in time",
         [](const temp_dir &) {
             velmar_test::loopback_pair pair;
             unsigned char type = 0;
             velmar::bin got;
             return pair.ok() && PRM_Socket_RecvRecordEx(pair.accepted, &type, got.out(), 1) == -1;
         },
         {{"timeout", "WSAETIMEDOUT", "sent nothing within the time-out"},
          {"PRM_Socket_RecvEx", "PRM_ERR_GENERIC", ""},
          {"PRM_Socket_RecvAllEx", "PRM_ERR_GENERIC", ""},
          {"PRM_Socket_RecvRecordEx", "PRM_ERR_GENERIC", ""}}},
        {"a peer that closes before its record",
         [](const temp_dir &) {
             velmar_test::loopback_pair pair;
             if (!pair.ok()) return false;
             pair.close_client();
             unsigned char type = 0;
             velmar::bin got;
             return PRM_Socket_RecvRecord(pair.accepted, &type, got.out()) == PRM_ERR_SOCKET_CLOSED;
         },
         {{"PRM_Socket_RecvAll", "PRM_ERR_SOCKET_CLOSED", "closed the connection"},
          {"PRM_Socket_RecvRecord", "PRM_ERR_SOCKET_CLOSED", "closed the connection"}}},
        {"a peer that speaks another protocol",
         [](const temp_dir &) {
             velmar_test::loopback_pair pair;
             if (!pair.ok() || !velmar_test::raw_send(pair.client, std::string("GET / HTTP/1.0\r\n\r\n")))
                 return false;
             unsigned char type = 0;
             velmar::bin got;
             return PRM_Socket_RecvRecord(pair.accepted, &type, got.out()) == -1;
         },
         {{"PRM_Socket_RecvRecord", "PRM_ERR_GENERIC", "length field is outside 1 to 100001"}}},
        {"a text that is no hexadecimal",
         [](const temp_dir &) {
             unsigned char *bytes = nullptr;
             int count = 0;
             int code = PRM_HexToBin("zz", &bytes, &count);
             PRM_free(bytes);
             return code == PRM_ERR_INTERNAL;
         },
         {{"PRM_HexToBin", "PRM_ERR_INTERNAL", "no hexadecimal text"}}},
    };
    return cases;
}

// Checks what the tool said (its JSON objects, from first) against says.
void check_says(const std::vector<nlohmann::json> &objects, size_t first, const std::vector<expected> &says,
                const std::string &records) {
    ASSERT_GE(objects.size(), first + says.size()) << records;
    for (size_t i = 0; i < says.size(); ++i) {
        const nlohmann::json &o = objects[first + i];
        const expected &want = says[i];
        SCOPED_TRACE(o.dump());
        EXPECT_EQ(o["is_record"], true);
        EXPECT_EQ(o["function"], want.function);
        if (want.name.empty()) EXPECT_TRUE(o["name"].is_null());
        else EXPECT_EQ(o["name"], want.name);
        if (want.cause.empty()) continue;
        ASSERT_TRUE(o["cause"].is_string());
        EXPECT_NE(o["cause"].get<std::string>().find(want.cause), std::string::npos);
    }
}

// Every failure above, its records taken from the trace as the library left
// them and explained all in one input, so that each record is read in the
// company of the failures before and after it.
TEST(Explain, RecordsOfRealFailuresAreExplained) {
    velmar::trace_scope trace;
    ASSERT_EQ(PRM_Socket_Initialize(), 0);
    temp_dir dir;
    std::string all;
    std::vector<size_t> counts;
    for (const failure_case &c : failing_calls()) {
        PRM_Trace_ClearError();
        ASSERT_TRUE(c.fail(dir)) << c.title;
        std::string records = take_records();
        EXPECT_EQ(static_cast<size_t>(std::count(records.begin(), records.end(), '\n')), c.says.size())
            << c.title << ":\n"
            << records;
        all += records;
    }
    PRM_Socket_Finalize();

    outcome json = run_tool({"explain", "--json"}, all);
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.err, "");
    std::vector<nlohmann::json> objects = json_lines(json.out);
    size_t first = 0;
    for (const failure_case &c : failing_calls()) {
        SCOPED_TRACE(c.title);
        check_says(objects, first, c.says, all);
        first += c.says.size();
    }
    EXPECT_EQ(objects.size(), first);

    // The same in words: each record shown, then what, cause and fix.
    outcome words = run_tool({"explain"}, all);
    ASSERT_EQ(words.status, 0) << words.err;
    EXPECT_NE(words.out.find("errno 2, ENOENT (No such file or directory)"), std::string::npos) << words.out;
    EXPECT_NE(words.out.find("Winsock error 10061, WSAECONNREFUSED"), std::string::npos) << words.out;
    EXPECT_NE(words.out.find("  cause: nothing listens on that port"), std::string::npos) << words.out;
    EXPECT_NE(words.out.find("  fix:   start the server"), std::string::npos) << words.out;
}

// Records the header documents that take long to make (a lock's wait of
// about 10 seconds) or come only from Windows or a name server.
TEST(Explain, DocumentedRecordsOfSlowAndWindowsFailures) {
    const struct {
        std::vector<std::string> records;
        std::vector<expected> says;
    } cases[] = {
        // A draw that waited for the counter's lock in vain (8180).
        {{"40:41:_locking:35:Resource deadlock avoided:suite_io_file:55",
          "40:41:PRM_File_SetWriteLock:-1:error:suite_io_file:56"},
         {{"_locking", "EDEADLK", "not granted within about 10 seconds"},
          {"PRM_File_SetWriteLock", "PRM_ERR_GENERIC", "another process holds the counter"}}},
        // The same on Windows, whose runtime numbers EDEADLOCK 36.
        {{"4:8:_locking:36:Resource deadlock avoided:suite_io_file:55",
          "4:8:PRM_File_SetWriteLock:-1:error:suite_io_file:56"},
         {{"_locking", "EDEADLOCK", "not granted within about 10 seconds"},
          {"PRM_File_SetWriteLock", "PRM_ERR_GENERIC", "8180"}}},
        // A draw whose counter kept being replaced (8180 with EAGAIN).
        {{"40:41:_locking:11:Resource temporarily unavailable:suite_io_file:89",
          "40:41:PRM_File_SetWriteLock:-1:error:suite_io_file:90"},
         {{"_locking", "EAGAIN", "refused"},
          {"PRM_File_SetWriteLock", "PRM_ERR_GENERIC", "kept being replaced"}}},
        // A short counter's clear on Windows (EACCES there).
        {{"4:8:_locking:13:Permission denied:suite_io_file:81",
          "4:8:PRM_File_ClearLock:-1:error:suite_io_file:82"},
         {{"_locking", "EACCES", "refused"},
          {"PRM_File_ClearLock", "PRM_ERR_GENERIC", "shorter than the length"}}},
        // A name that does not resolve: the number has no name in the record.
        {{"40:41:gethostbyname:11001::suite_io_socket:80",
          "40:41:PRM_Socket_Client:-1:error:suite_io_socket:81"},
         {{"gethostbyname", "WSAHOST_NOT_FOUND", "does not resolve"},
          {"PRM_Socket_Client", "PRM_ERR_GENERIC", ""}}},
        // One finalize too many.
        {{"4:8:WSACleanup:10093:WSANOTINITIALISED:suite_io_socket:200",
          "4:8:PRM_Socket_Finalize:-1:error:suite_io_socket:201"},
         {{"WSACleanup", "WSANOTINITIALISED", "more finalizes than initializes"},
          {"PRM_Socket_Finalize", "PRM_ERR_GENERIC", "more PRM_Socket_Finalize than"}}},
        // Two failures of one thread: a file's open, then a foreign record
        // on a socket, which the open does not explain.
        {{"40:41:open:2:No such file or directory:suite_io_file:25",
          "40:41:PRM_File_Open:-1:error:suite_io_file:26",
          "40:41:PRM_Socket_RecvRecord:-1:error:suite_io_socket:310"},
         {{"open", "ENOENT", "does not exist"},
          {"PRM_File_Open", "PRM_ERR_GENERIC", "8170"},
          {"PRM_Socket_RecvRecord", "PRM_ERR_GENERIC", "length field is outside"}}},
        // An errno the socket layer has no Winsock number for.
        {{"40:41:recv:5::suite_io_socket:300"}, {{"recv", "EIO", "input or output error"}}},
        // A reset, and a record of another thread between a call and its
        // function's record: the function is not given that thread's cause.
        {{"40:41:recv:10054:WSAECONNRESET:suite_io_socket:300",
          "40:42:PRM_Socket_RecvRecord:-1:error:suite_io_socket:310"},
         {{"recv", "WSAECONNRESET", "reset"},
          {"PRM_Socket_RecvRecord", "PRM_ERR_GENERIC", "length field is outside"}}},
    };
    for (const auto &c : cases) {
        std::string input;
        for (const std::string &record : c.records) input += record + "\n";
        SCOPED_TRACE(input);
        outcome from_input = run_tool({"explain", "--json"}, input);
        ASSERT_EQ(from_input.status, 0) << from_input.err;
        check_says(json_lines(from_input.out), 0, c.says, input);
        // Arguments are read as the lines of standard input are.
        std::vector<std::string> args{"explain", "--json"};
        args.insert(args.end(), c.records.begin(), c.records.end());
        outcome from_args = run_tool(args);
        EXPECT_EQ(from_args.status, 0) << from_args.err;
        EXPECT_EQ(from_args.out, from_input.out);
    }
}

// Lines that hold no record are said, in order, and the rest is still
// explained; the end says how many there were, with exit status 1.
TEST(Explain, LinesThatAreNoRecords) {
    std::string control = std::string("1:2:open:2:No such\x1b[2J file\xc2\x9b") + '\0' + ":suite_io_file:3";
    std::string input =
        "velmario: cannot open counter\n"
        "1:2:open:2:No such file or directory:suite_io_file:25\r\n"  // a Windows line end
        "\n"
        "-1:2:open:2:x:f.cpp:3\n"
        "1:2:open file:2:x:f.cpp:3\n"
        "1:2:open:0x2:x:f.cpp:3\n" +
        std::string(100000, 'a') + "\n" + control + "\n" +
        "1:2:PRM_File_Open:-1:error:suite_io_file:26";  // no line end at the end
    outcome json = run_tool({"explain", "--json"}, input);
    EXPECT_EQ(json.status, 1);
    EXPECT_NE(json.err.find("6 lines of 9 were no trace record"), std::string::npos) << json.err;
    EXPECT_EQ(json.out.find('\x1b'), std::string::npos);
    std::vector<nlohmann::json> objects = json_lines(json.out);
    ASSERT_EQ(objects.size(), 9u) << json.out;
    std::vector<bool> records;
    for (size_t i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(objects[i]["position"], i + 1);
        records.push_back(objects[i]["is_record"].get<bool>());
    }
    EXPECT_EQ(records, (std::vector<bool>{false, true, false, false, false, false, false, true, true}));
    EXPECT_EQ(objects[1]["file"], "suite_io_file");
    EXPECT_EQ(objects[1]["line"], 25);
    EXPECT_NE(objects[6]["error"].get<std::string>().find("100000 bytes"), std::string::npos) << objects[6];
    EXPECT_LE(objects[6]["text"].get<std::string>().size(), 200u);
    EXPECT_EQ(objects[7]["reason"], std::string("No such\x1b[2J file\xc2\x9b") + '\0');
    EXPECT_NE(objects[8]["what"].get<std::string>().find("the cause is the record of open"),
              std::string::npos);

    // In words, the escape, the C1 control and the NUL are shown, not written.
    outcome words = run_tool({"explain"}, input);
    EXPECT_EQ(words.status, 1);
    EXPECT_EQ(words.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(words.out.find('\0'), std::string::npos);
    EXPECT_NE(words.out.find("line 1: \"velmario: cannot open counter\" is no trace record"),
              std::string::npos)
        << words.out;
    EXPECT_NE(words.out.find("\\x1b[2J file\\xc2\\x9b\\x00"), std::string::npos) << words.out;
    EXPECT_EQ(words.out.find("\xc2\x9b"), std::string::npos);
    EXPECT_NE(words.out.find("line 3: \"\" is no trace record: an empty line"), std::string::npos);

    // A line that is no record ends the failure before it: the function
    // record after it is not given the call's cause.
    outcome argument =
        run_tool({"explain", "1:2:open:2:x:f.cpp:3", "no record", "1:2:PRM_File_Open:-1:error:f.cpp:4"});
    EXPECT_EQ(argument.status, 1);
    EXPECT_NE(argument.out.find("argument 2: \"no record\" is no trace record"), std::string::npos)
        << argument.out;
    EXPECT_NE(argument.out.find("PRM_File_Open failed with -1"), std::string::npos) << argument.out;
    EXPECT_EQ(argument.out.find("the cause is the record"), std::string::npos) << argument.out;
}

TEST(Explain, UsageAndEmptyInput) {
    outcome none = run_tool({"explain"});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"explain", "--frob"}, {"explain", "-x", "1:2:f:1:x:y:3"}}) {
        outcome wrong = run_tool(args);
        EXPECT_EQ(wrong.status, 2) << args[1];
        EXPECT_EQ(wrong.out, "");
    }
    outcome help = run_tool({"explain", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--json"), std::string::npos);
}

}  // namespace
