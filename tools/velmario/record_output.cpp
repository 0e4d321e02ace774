// velmario record listen's output: stream_writer, a writer thread for each
// standard stream, so that a reader that stops reading stalls only it.
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "record.h"

namespace velmario {

// Queues output lines in memory and writes them to a descriptor from one detached thread, so that
// posting does not wait for a slow reader. post adds a line or, when the queue is over its limit,
// counts it as lost; run takes lines out in order and reports the losses in a line of its own once
// a write returns. All of it shares one mutex, which is released only around the write and while
// waiting. A caller that needs the lines out must call drain before destroying the writer.
struct stream_writer::state {
    using clock = std::chrono::steady_clock;

    int fd = -1;
    // queued counts bytes, newlines included, and still holds the line being written until its
    // write returns.
    std::size_t limit = 0, queued = 0;
    report_line report;
    mutable std::mutex mutex;
    // Signals both ways, new work to the thread and finished work to drain, hence notify_all
    // throughout.
    std::condition_variable wake;
    std::deque<std::string> queue;
    long long lost_records = 0, lost_others = 0;
    // A zero time point means no write under way, or no line lost since the last report.
    clock::time_point writing_since{}, blocked_since{};
    // Once set, the thread has ended and post refuses every line.
    int error = 0;
    bool ending = false;

    // Writes all of text; errno on a failure, else 0.
    int write_all(const std::string &text) {
        for (std::size_t done = 0; done < text.size();) {
            ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // A write that returns 0 is taken as an error, since retrying it could loop for ever.
            if (n <= 0) return n < 0 ? errno : EIO;
            done += static_cast<std::size_t>(n);
        }
        return 0;
    }

    void run() {
        std::unique_lock<std::mutex> hold(mutex);
        for (;;) {
            wake.wait(hold, [this] { return ending || !queue.empty() || lost_records + lost_others != 0; });
            // Tested after the wait, so that lines queued before the end are still written.
            if (queue.empty() && lost_records + lost_others == 0) return;  // ending, all written
            std::string text;
            bool line_of_report = false;
            if (lost_records + lost_others != 0 && writing_since == clock::time_point{} &&
                blocked_since != clock::time_point{}) {
                double seconds = std::chrono::duration<double>(clock::now() - blocked_since).count();
                text = report(lost_records, lost_others, seconds) + "\n";
                // Cleared before the lock is released: lines lost while the report itself is being
                // written start a new count.
                lost_records = lost_others = 0;
                blocked_since = {};
                line_of_report = true;
            } else {
                text = std::move(queue.front());
                queue.pop_front();
            }
            // Set before unlocking, so that drain does not take an empty queue for finished while
            // its last line is still being written.
            writing_since = clock::now();
            hold.unlock();
            int failed = write_all(text);
            hold.lock();
            writing_since = {};
            // The report was never added to queued, so subtracting it would make the unsigned
            // count wrong.
            if (!line_of_report) queued -= text.size();
            if (failed != 0) {
                error = failed;
                queue.clear();
                queued = 0;
                wake.notify_all();
                return;
            }
            wake.notify_all();
        }
    }
};

stream_writer::stream_writer(int fd, std::size_t limit, report_line report)
    : state_(std::make_shared<state>()) {
    state_->fd = fd;
    state_->limit = limit;
    state_->report = std::move(report);
    // The thread keeps the state alive: a write that never returns (a
    // reader that never reads again) does not keep the tool from ending.
    std::thread([s = state_] { s->run(); }).detach();
}

stream_writer::~stream_writer() {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->ending = true;
    state_->wake.notify_all();
}

bool stream_writer::post(std::string line, bool record) {
    using clock = state::clock;
    std::lock_guard<std::mutex> hold(state_->mutex);
    state *s = state_.get();
    if (s->error != 0 || s->ending) return false;
    line += '\n';
    // An empty queue takes a line of any size, so one longer than the limit can still get through.
    // Otherwise, with a limit of 100 and 90 queued, a line of 20 is lost.
    if (!s->queue.empty() && s->queued + line.size() > s->limit) {
        (record ? s->lost_records : s->lost_others) += 1;
        // Only the first loss sets the start, dated back to the write that is holding things up.
        if (s->blocked_since == clock::time_point{})
            s->blocked_since = s->writing_since != clock::time_point{} ? s->writing_since : clock::now();
        return false;
    }
    s->queued += line.size();
    s->queue.push_back(std::move(line));
    s->wake.notify_all();
    return true;
}

bool stream_writer::drain(std::chrono::milliseconds limit) {
    using clock = state::clock;
    std::unique_lock<std::mutex> hold(state_->mutex);
    state *s = state_.get();
    // A failure ends the wait early but answers false. Success needs the report of lost lines
    // written too.
    return s->wake.wait_for(hold, limit, [s] {
        return s->error != 0 || (s->queue.empty() && s->writing_since == clock::time_point{} &&
                                 s->lost_records + s->lost_others == 0);
    }) && s->error == 0;
}

int stream_writer::error() const {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->error;
}

long long stream_writer::unprinted() const {
    std::lock_guard<std::mutex> hold(state_->mutex);
    // A line already handed to the write has left the queue and is not counted.
    return static_cast<long long>(state_->queue.size()) + state_->lost_records + state_->lost_others;
}

double stream_writer::blocked_seconds() const {
    using clock = state::clock;
    std::lock_guard<std::mutex> hold(state_->mutex);
    // The stall that lost lines counts first, then a write still under way; with neither the
    // answer is 0.
    clock::time_point since =
        state_->blocked_since != clock::time_point{} ? state_->blocked_since : state_->writing_since;
    if (since == clock::time_point{}) return 0;
    return std::chrono::duration<double>(clock::now() - since).count();
}

}  // namespace velmario
