// Descriptor hygiene: every test of the suite is watched for descriptors it
// leaves open, and the descriptors the library opens for itself are
// close-on-exec.  The library's own descriptors live only inside a call, so
// these tests hold the call up (a lock someone else holds, a pipe nobody
// reads) and look at the descriptor from outside meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "fd_guard.h"
#include "files.h"
#include "platform.h"
#include "temp_dir.h"
#include "velmar_io.h"

using namespace velmar_test;

namespace {

const bool guard_registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new fd_guard);
    return true;
}();

// The library's descriptor is another thread's, so it is looked at from
// outside only (fd_is_file, is_cloexec), never through a call on it.

// A descriptor other than own open on path, as soon as one appears (-1
// after five seconds).
int other_descriptor_of(const std::string &path, int own) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = descriptor_of(path, own);
        if (fd >= 0) return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}

}  // namespace

// The counter file's descriptor, seen while the draw waits for a lock that
// another descriptor holds.
TEST(FdHygiene, CounterDescriptorIsCloseOnExec) {
    temp_dir dir;
    std::string path = dir.file("serial");
    put_file(path, std::string(8, '\0'));
    int holder = PRM_OpenFile(path.c_str());
    ASSERT_GE(holder, 0);
    ASSERT_EQ(PRM_File_SetWriteLock(holder), 0);

    int drawn = -2;
    PRM_BIN number{};
    std::thread draw([&] { drawn = PRM_GetNewBinNum(path.c_str(), 8, &number); });
    int counter = other_descriptor_of(path, holder);
    bool cloexec = counter >= 0 && is_cloexec(counter);
    PRM_File_Close(holder);  // lets the draw go on
    draw.join();
    ASSERT_GE(counter, 0) << "the draw's descriptor never appeared";
    EXPECT_TRUE(cloexec);
    EXPECT_EQ(drawn, 0);
    PRM_BIN_Reset(&number);
}

// The whole-file write's descriptor, seen while it writes into a pipe that
// is not read yet.
TEST(FdHygiene, WholeFileWriteDescriptorIsCloseOnExec) {
    VELMAR_REQUIRE(fifo);
    temp_dir dir;
    std::string path = dir.file("fifo");
    ASSERT_TRUE(make_fifo(path));
    int reader = open_fifo_reader(path);
    ASSERT_GE(reader, 0);

    std::string bytes(1 << 20, 'x');  // far more than the pipe holds
    PRM_BIN bin{static_cast<int>(bytes.size()), reinterpret_cast<unsigned char *>(bytes.data())};
    int written = -2;
    std::thread write([&] { written = PRM_File_WriteBin(path.c_str(), &bin); });
    int writer = other_descriptor_of(path, reader);
    bool cloexec = writer >= 0 && is_cloexec(writer);

    // Drain the pipe until the writer has closed its end (bounded).
    size_t drained = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        char buffer[65536];
        long n = read_fifo(reader, buffer, sizeof buffer, 100);
        if (n > 0) drained += static_cast<size_t>(n);
        if (n == 0 && drained > 0) break;  // end of file: the writer is gone
    }
    write.join();
    close_fd(reader);
    ASSERT_GE(writer, 0) << "the write's descriptor never appeared";
    EXPECT_TRUE(cloexec);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(drained, bytes.size());
}
