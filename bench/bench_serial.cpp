// Serial numbers drawn from one counter by 1 and by 8 processes: the
// library's PRM_GetNewBinNum on an 8-byte counter file; the reference draw
// on the same file (open, open-file-description lock with the kernel's own
// wait, read, write, unlock, close); SQLite with one counter row, WAL,
// synchronous=NORMAL, a busy time-out and one transaction per draw.
//
// Worker processes draw in batches on the parent's word, write every number
// they drew into shared memory, and the parent checks afterwards that no
// number came twice and that the counter moved by exactly the draws made.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "velmar_io.h"

#ifdef VELMAR_BENCH_SQLITE
#include <sqlite3.h>
#endif

namespace velmar_bench {
namespace {

constexpr unsigned int counter_length = 8;
constexpr int batch = 50;  // draws per worker per iteration

// The counter file holds two 32-bit words, most significant first, each in
// the machine's byte order.
uint64_t counter_value(const unsigned char *bytes) {
    uint32_t high, low;
    std::memcpy(&high, bytes, 4);
    std::memcpy(&low, bytes + 4, 4);
    return (static_cast<uint64_t>(high) << 32) | low;
}

void store_counter(unsigned char *bytes, uint64_t value) {
    uint32_t high = static_cast<uint32_t>(value >> 32), low = static_cast<uint32_t>(value);
    std::memcpy(bytes, &high, 4);
    std::memcpy(bytes + 4, &low, 4);
}

// One kind of draw, made in a worker process: open() once per worker,
// draw() per number (false on failure).
class drawer {
public:
    virtual ~drawer() = default;
    virtual bool open() { return true; }
    virtual bool draw(uint64_t *number) = 0;
};

class library_drawer : public drawer {
public:
    explicit library_drawer(std::string path) : path_(std::move(path)) {}
    bool draw(uint64_t *number) override {
        PRM_BIN out{};
        int status = PRM_GetNewBinNum(path_.c_str(), counter_length, &out);
        bool ok = status == 0 && out.length == static_cast<int>(counter_length);
        if (ok) *number = counter_value(out.data);
        PRM_BIN_Reset(&out);
        return ok;
    }

private:
    std::string path_;
};

class ofd_drawer : public drawer {
public:
    explicit ofd_drawer(std::string path) : path_(std::move(path)) {}
    bool draw(uint64_t *number) override {
        int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return false;
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        bool ok = fcntl(fd, F_OFD_SETLKW, &lock) == 0;
        unsigned char bytes[counter_length] = {};
        if (ok) ok = pread(fd, bytes, counter_length, 0) >= 0;
        if (ok) {
            *number = counter_value(bytes);
            store_counter(bytes, *number + 1);
            ok = pwrite(fd, bytes, counter_length, 0) == counter_length;
        }
        lock.l_type = F_UNLCK;
        fcntl(fd, F_OFD_SETLK, &lock);
        close(fd);
        return ok;
    }

private:
    std::string path_;
};

#ifdef VELMAR_BENCH_SQLITE
class sqlite_drawer : public drawer {
public:
    explicit sqlite_drawer(std::string path) : path_(std::move(path)) {}
    ~sqlite_drawer() override {
        sqlite3_finalize(draw_);
        sqlite3_close(db_);
    }
    bool open() override {
        return sqlite3_open(path_.c_str(), &db_) == SQLITE_OK &&
               sqlite3_busy_timeout(db_, 10000) == SQLITE_OK &&
               sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(db_, "UPDATE counter SET value = value + 1 RETURNING value - 1", -1, &draw_,
                                  nullptr) == SQLITE_OK;
    }
    bool draw(uint64_t *number) override {
        // One statement in autocommit: one write transaction per draw.
        bool ok = sqlite3_step(draw_) == SQLITE_ROW;
        if (ok) *number = static_cast<uint64_t>(sqlite3_column_int64(draw_, 0));
        ok = sqlite3_step(draw_) == SQLITE_DONE && ok;
        sqlite3_reset(draw_);
        return ok;
    }

    static bool create(const std::string &path) {
        sqlite3 *db = nullptr;
        bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db,
                               "PRAGMA journal_mode=WAL;"
                               "CREATE TABLE counter(value INTEGER NOT NULL);"
                               "INSERT INTO counter VALUES(0);",
                               nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ok;
    }

    static bool read(const std::string &path, uint64_t *value) {
        sqlite3 *db = nullptr;
        sqlite3_stmt *query = nullptr;
        bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                  sqlite3_prepare_v2(db, "SELECT value FROM counter", -1, &query, nullptr) == SQLITE_OK &&
                  sqlite3_step(query) == SQLITE_ROW;
        if (ok) *value = static_cast<uint64_t>(sqlite3_column_int64(query, 0));
        sqlite3_finalize(query);
        sqlite3_close(db);
        return ok;
    }

private:
    std::string path_;
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *draw_ = nullptr;
};
#endif

enum class kind { library, ofd, sqlite };

bool create_counter(kind k, const std::string &path) {
#ifdef VELMAR_BENCH_SQLITE
    if (k == kind::sqlite) return sqlite_drawer::create(path);
#endif
    unsigned char zero[counter_length] = {};
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = write_exact(fd, zero, sizeof zero);
    close(fd);
    return ok;
}

bool read_counter(kind k, const std::string &path, uint64_t *value) {
#ifdef VELMAR_BENCH_SQLITE
    if (k == kind::sqlite) return sqlite_drawer::read(path, value);
#endif
    unsigned char bytes[counter_length] = {};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = read_exact(fd, bytes, sizeof bytes);
    close(fd);
    *value = counter_value(bytes);
    return ok;
}

std::unique_ptr<drawer> make_drawer(kind k, const std::string &path) {
    switch (k) {
    case kind::library: return std::make_unique<library_drawer>(path);
    case kind::ofd: return std::make_unique<ofd_drawer>(path);
    case kind::sqlite:
#ifdef VELMAR_BENCH_SQLITE
        return std::make_unique<sqlite_drawer>(path);
#endif
        break;
    }
    return nullptr;
}

// A worker: waits for a batch count on its command pipe (0 ends it), draws
// that many numbers into its slice of the shared record, reports one byte.
int work(kind k, const std::string &path, int commands, int reports, uint64_t *slice, size_t capacity) {
    std::unique_ptr<drawer> d = make_drawer(k, path);
    bool ok = d && d->open();
    size_t drawn = 0;
    int count = 0;
    while (read_exact(commands, &count, sizeof count) && count > 0) {
        for (int i = 0; ok && i < count; ++i) {
            ok = drawn < capacity && d->draw(&slice[drawn]);
            if (ok) ++drawn;
        }
        char report = ok ? 'y' : 'n';
        if (!write_exact(reports, &report, 1)) break;
    }
    PRM_Trace_ClearError();
    return ok ? 0 : 1;
}

void draws(benchmark::State &state, kind k, int processes) {
    scratch_dir dir;
    std::string path = dir.file(k == kind::sqlite ? "counter.db" : "counter.bin");
    uint64_t start = 0;
    if (!dir.ok() || !create_counter(k, path) || !read_counter(k, path, &start)) {
        state.SkipWithError("cannot make the counter");
        return;
    }
    size_t capacity = static_cast<size_t>(state.max_iterations) * batch;
    size_t slots = capacity * static_cast<size_t>(processes);
    auto *numbers = static_cast<uint64_t *>(shared_block(slots * sizeof(uint64_t)));
    if (numbers == nullptr) {
        state.SkipWithError("no shared memory");
        return;
    }

    pipe_pair reports;
    std::vector<std::unique_ptr<pipe_pair>> commands;
    std::vector<std::unique_ptr<process>> workers;
    for (int w = 0; w < processes; ++w) {
        commands.push_back(std::make_unique<pipe_pair>());
        int command_end = commands.back()->read_end;
        uint64_t *slice = numbers + static_cast<size_t>(w) * capacity;
        workers.push_back(std::make_unique<process>([&, command_end, slice] {
            return work(k, path, command_end, reports.write_end, slice, capacity);
        }));
    }

    bool ok = true;
    int count = batch;
    for (auto _ : state) {
        for (auto &c : commands) ok = write_exact(c->write_end, &count, sizeof count) && ok;
        for (int w = 0; w < processes; ++w) {
            char report = 'n';
            ok = read_exact_within(reports.read_end, &report, 1, 60000) && report == 'y' && ok;
        }
        if (!ok) break;
    }
    int stop = 0;
    for (auto &c : commands) write_exact(c->write_end, &stop, sizeof stop);
    for (auto &w : workers) ok = w->finish() && ok;

    // Every number drawn exactly once, and the counter moved by the draws.
    uint64_t end = 0;
    std::vector<uint64_t> all(numbers, numbers + slots);
    release_shared_block(numbers, slots * sizeof(uint64_t));
    std::sort(all.begin(), all.end());
    bool distinct = std::adjacent_find(all.begin(), all.end()) == all.end();
    if (!ok) {
        state.SkipWithError("a draw failed");
    } else if (!distinct) {
        state.SkipWithError("a number was handed out twice");
    } else if (!read_counter(k, path, &end) || end - start != slots) {
        state.SkipWithError("the counter did not move by the draws made");
    } else {
        state.SetItemsProcessed(static_cast<int64_t>(slots));
    }
}

}  // namespace

void register_serial() {
    for (int processes : {1, 8}) {
        std::string prefix = "serial/" + std::to_string(processes) + "proc/";
        auto add_one = [&](kind k, const char *impl) {
            benchmark::RegisterBenchmark((prefix + impl).c_str(), draws, k, processes)->UseRealTime();
        };
        add_one(kind::library, library_name);
        add_one(kind::ofd, "ofd_reference");
#ifdef VELMAR_BENCH_SQLITE
        add_one(kind::sqlite, "sqlite");
#endif
    }
}

}  // namespace velmar_bench
