// The counter's draw held at one of its steps by the test build while the
// test replaces the counter or forks: the interleavings in which a stale
// number could be handed out or a forked child could keep the lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "child.h"
#include "counter_replace.h"
#include "fault.h"
#include "fds.h"
#include "files.h"
#include "platform.h"
#include "temp_dir.h"
#include "trace.h"

using namespace velmar_test;

namespace {

constexpr int locked_step = 1;   // the lock taken, the path not yet checked
constexpr int closing_step = 2;  // the lock cleared, the descriptor not yet closed

struct serial_step_test : ::testing::Test {
    trace_scope trace;
    fault_scope faults;
    temp_dir dir;
    std::string path = dir.file("counter");
};

std::string number(unsigned char low) {
    return std::string(1, static_cast<char>(low)) + std::string(3, '\0');
}

// Waits (at most 5 seconds) until done() holds.
bool wait_for(const std::function<bool()> &done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A draw of a 4-byte number on a thread of its own.
struct background_draw {
    PRM_BIN drawn{};
    std::atomic<int> result{-1};
    std::thread thread;

    explicit background_draw(const std::string &path)
        : thread([this, path] { result = PRM_GetNewBinNum(path.c_str(), 4, &drawn); }) {}
    ~background_draw() {
        if (thread.joinable()) thread.join();
        PRM_BIN_Reset(&drawn);
    }
    std::string number() {
        thread.join();
        return bin_bytes(drawn);
    }
};

std::string draw_now(const std::string &path) {
    PRM_BIN drawn{};
    const int result = PRM_GetNewBinNum(path.c_str(), 4, &drawn);
    std::string bytes = result == 0 ? bin_bytes(drawn) : "failed " + std::to_string(result);
    PRM_BIN_Reset(&drawn);
    return bytes;
}

}  // namespace

// The interleaving both replacements below share.  A drawer opens the
// counter (the file current, holding 5) and waits for its lock, which the
// test holds while move puts the counter elsewhere; the drawer then takes
// the old file's lock and is held before it checks the path.  Meanwhile 5
// is drawn from the new counter and move_again replaces it once more.  Let
// go, the drawer hands out 6, the number the path's file holds, and leaves
// 7 in last.
void expect_a_replaced_draw_to_count_on(const std::string &path, const std::string &current,
                                        const std::function<void()> &move,
                                        const std::function<bool()> &move_again, const std::string &last) {
    put_file(current, number(5));
    const int holder = PRM_OpenFile(current.c_str());
    ASSERT_EQ(PRM_File_SetWriteLock(holder), 0);
    prm_fault_pause_at(locked_step);
    background_draw drawer(path);
    ASSERT_TRUE(wait_for([&] { return descriptor_of(current, holder) >= 0; }));
    move();
    EXPECT_EQ(PRM_File_ClearLock(holder), 0);
    PRM_File_Close(holder);
    ASSERT_TRUE(wait_for([] { return prm_fault_calls_paused() == 1; }));

    EXPECT_EQ(draw_now(path), number(5));
    EXPECT_TRUE(move_again());
    prm_fault_pause_at(0);
    EXPECT_EQ(drawer.number(), number(6));
    EXPECT_EQ(drawer.result, 0);
    EXPECT_EQ(file_bytes(last), number(7));
    EXPECT_TRUE(fetch_records().empty()) << fetch_text();
}

// The path renamed over twice: the drawer lets the old file go and draws
// from the newest one.  (The old file stays open in the drawer all the
// while, so no new file can carry its inode number.)
TEST_F(serial_step_test, ADrawLockedOnAReplacedFileDrawsFromTheFileThePathNamesNow) {
    VELMAR_REQUIRE(replace_open_file);
    expect_a_replaced_draw_to_count_on(
        path, path,
        [&] {
            put_file(path + ".copy", number(5));
            std::filesystem::rename(path + ".copy", path);
        },
        [&] { return replace_counter(path, 4); }, path);
}

// The path a symbolic link, turned from a to b under a's lock, and turned
// back to a (under b's lock, with b's number stored in a) while the drawer
// holds a's lock but has not yet checked the path.  a is the counter again
// by then, with the current number: the drawer hands out that one, never
// a's number from before.
TEST_F(serial_step_test, ADrawLockedOnAFileTheLinkLeftAndTurnedBackToDrawsItsCurrentNumber) {
    VELMAR_REQUIRE(symbolic_links);
    const std::string a = dir.file("a"), b = dir.file("b");
    std::filesystem::create_symlink(a, path);
    expect_a_replaced_draw_to_count_on(
        path, a,
        [&] {
            put_file(b, number(5));
            std::filesystem::create_symlink(b, path + ".turned");
            std::filesystem::rename(path + ".turned", path);
        },
        [&] { return turn_counter_link(path, a, b, 4); }, a);
}

// A fork made while a draw is between its clear and its close (the lock
// still held by its descriptor) waits for the close: the child has no
// descriptor of the counter, and draws from it at once.
TEST_F(serial_step_test, AForkDuringADrawsCloseLeavesTheChildNoCounterDescriptor) {
    VELMAR_REQUIRE(fork);
    put_file(path, number(5));
    prm_fault_pause_at(closing_step);
    background_draw drawer(path);
    ASSERT_TRUE(wait_for([] { return prm_fault_calls_paused() == 1; }));
    std::thread lift([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        prm_fault_pause_at(0);
    });
    auto forked = child::forked([&] {
        if (descriptor_of(path) >= 0) return 1;
        const auto start = std::chrono::steady_clock::now();
        if (draw_now(path) != number(6)) return 2;
        return std::chrono::steady_clock::now() - start < std::chrono::seconds(1) ? 0 : 3;
    });
    lift.join();
    ASSERT_TRUE(forked->started());
    EXPECT_EQ(forked->wait(), 0) << "1: a counter descriptor, 2: the draw failed, 3: it waited";
    EXPECT_EQ(drawer.number(), number(5));
    EXPECT_EQ(drawer.result, 0);
}
