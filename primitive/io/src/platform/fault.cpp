// The countdown injector of the test build.  Tests drive it through the
// prm_fault_* functions, which only the test build of the library exports.
#include "platform/fault.h"

#include "platform/lock_system.h"
#include "velmar_io.h"

#if defined(PRM_FAULT_INJECTION)

#include <atomic>

namespace prm::sys {

namespace {

struct countdown {
    std::atomic<long> made{0};     // events since the last reset
    std::atomic<long> fail_at{0};  // 1-based event that fails; 0: none
    std::atomic<bool> and_after{false};
    std::atomic<int> error{0};

    bool next() {
        long n = made.fetch_add(1) + 1;
        long at = fail_at.load();
        return at > 0 && (n == at || (and_after.load() && n > at));
    }
    void reset() {
        made = 0;
        fail_at = 0;
        and_after = false;
        error = 0;
    }
};

countdown allocations;
countdown calls[static_cast<int>(call::count)];
std::atomic<int> limit{0};

// The stream receives read while set: one thread sets it and receives.
struct memory_stream {
    const unsigned char *bytes = nullptr;
    long length = 0;
    long at = 0;
    const int *cuts = nullptr;  // the most bytes of each receive in turn
    int cut_count = 0;
    int next_cut = 0;
};

memory_stream stream;
std::atomic<bool> stream_set{false};

std::atomic<bool> hold_checks{false};
std::atomic<int> checks_held{0};

std::atomic<int> held_point{0};
std::atomic<bool> point_taken{false};  // by the call that waits there
std::atomic<int> calls_paused{0};

// Waits while held() says so, at most 10 seconds, counted in waiting.
template <typename Held>
void wait_while(Held held, std::atomic<int> &waiting) {
    ++waiting;
    for (int waited_ms = 0; held() && waited_ms < 10000; ++waited_ms) pause_thread(1000);
    --waiting;
}

}  // namespace

void holder_check_pause() {
    if (hold_checks.load()) wait_while([] { return hold_checks.load(); }, checks_held);
}

void pause_at(pause_point point) {
    const int at = static_cast<int>(point);
    if (held_point.load() != at || point_taken.exchange(true)) return;
    wait_while([at] { return held_point.load() == at; }, calls_paused);
}

bool memory_stream_set() { return stream_set.load(std::memory_order_relaxed); }

bool recv_from_memory(unsigned char *buf, int len, int &out_count) {
    if (!memory_stream_set()) return false;
    long take = stream.length - stream.at;
    if (take > len) take = len;
    if (stream.next_cut < stream.cut_count) {
        int cut = stream.cuts[stream.next_cut++];
        if (cut > 0 && take > cut) take = cut;
    }
    for (long i = 0; i < take; ++i) buf[i] = stream.bytes[stream.at + i];
    stream.at += take;
    out_count = static_cast<int>(take);
    return true;
}

bool alloc_fails() { return allocations.next(); }

bool call_fails(call which, int &out_errno) {
    countdown &c = calls[static_cast<int>(which)];
    if (!c.next()) return false;
    out_errno = c.error.load();
    return true;
}

int io_limit() { return limit.load(); }

}  // namespace prm::sys

using prm::sys::allocations;
using prm::sys::calls;

extern "C" {

PRM_EXPORT void prm_fault_reset(void) {
    allocations.reset();
    for (auto &c : calls) c.reset();
    prm::sys::limit = 0;
    prm::sys::stream_set = false;
    prm::sys::stream = {};
    prm::sys::hold_checks = false;
    prm::sys::held_point = 0;
    prm::sys::point_taken = false;
}

// Receives read bytes (length of them; null: the socket again), each at
// most the next of the cut_count cuts, then what is asked.  The arrays stay
// the caller's and must outlive the stream.
PRM_EXPORT void prm_fault_recv_memory(const unsigned char *bytes, long length, const int *cuts,
                                      int cut_count) {
    prm::sys::stream_set = false;
    prm::sys::stream = {};
    if (bytes == nullptr) return;
    prm::sys::stream = {bytes, length < 0 ? 0 : length, 0, cuts, cuts == nullptr ? 0 : cut_count, 0};
    prm::sys::stream_set = true;
}

PRM_EXPORT void prm_fault_alloc_fail_at(long k, int and_after) {
    allocations.made = 0;
    allocations.and_after = and_after != 0;
    allocations.fail_at = k;
}

PRM_EXPORT long prm_fault_alloc_count(void) { return allocations.made.load(); }

PRM_EXPORT void prm_fault_call_fail_at(int which, long k, int err, int and_after) {
    if (which < 0 || which >= static_cast<int>(prm::sys::call::count)) return;
    auto &c = calls[which];
    c.made = 0;
    c.error = err;
    c.and_after = and_after != 0;
    c.fail_at = k;
}

PRM_EXPORT long prm_fault_call_count(int which) {
    if (which < 0 || which >= static_cast<int>(prm::sys::call::count)) return 0;
    return calls[which].made.load();
}

// While on is not 0, every check of a lock's recorded holder waits (at most
// 10 seconds); prm_fault_holder_checks_held says how many wait now.
PRM_EXPORT void prm_fault_hold_holder_checks(int on) { prm::sys::hold_checks = on != 0; }

PRM_EXPORT int prm_fault_holder_checks_held(void) { return prm::sys::checks_held.load(); }

PRM_EXPORT void prm_fault_io_limit(int bytes) { prm::sys::limit = bytes; }

// While point is not 0 (none), the first call that reaches that step (1:
// locked, 2: closing, 3: in_table; platform/fault.h) waits there, at most
// 10 seconds, and later calls pass; prm_fault_calls_paused says whether it
// waits now.
PRM_EXPORT void prm_fault_pause_at(int point) {
    prm::sys::point_taken = false;
    prm::sys::held_point = point;
}

PRM_EXPORT int prm_fault_calls_paused(void) { return prm::sys::calls_paused.load(); }

}  // extern "C"

#endif
