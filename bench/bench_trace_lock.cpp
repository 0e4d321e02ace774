// The error trace: one record put and fetched again, by 1 and by 8 threads
// at once (which share the trace's one lock).  File locks: one lock-and-clear
// cycle on an open descriptor, beside the same cycle on the system calls
// (open-file-description lock over the file's size) and beside flock, and
// the library's cycle again while the process holds 1,000 other locks.
// Beside flock, the same flock on an open of its own per lock (the file
// opened again through /proc/self/fd): what a lock would cost that excludes
// a forked child, which shares its parent's open files.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "velmar_io.h"

namespace velmar_bench {
namespace {

void trace_put_fetch(benchmark::State &state) {
    for (auto _ : state) {
        PRM_Trace_PutError("PRM_Bench_Trace", PRM_ERR_INVALID_INPUT, "invalid input",
                           "bench\\bench_trace_lock", 42);
        char *text = nullptr;
        PRM_Trace_GetError(&text);
        benchmark::DoNotOptimize(text);
        PRM_free(text);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// A descriptor of a small file in a scratch directory, for one benchmark.
struct locked_file {
    scratch_dir dir;
    int fd = -1;
    locked_file() {
        if (!dir.ok()) return;
        fd = open(dir.file("lock.bin").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0 && !write_exact(fd, "0123456789abcdef", 16)) {
            close(fd);
            fd = -1;
        }
    }
    ~locked_file() {
        if (fd >= 0) close(fd);
    }
};

void lock_library(benchmark::State &state) {
    locked_file file;
    bool ok = file.fd >= 0;
    for (auto _ : state) {
        if (!ok) break;
        ok = PRM_File_SetWriteLockNB(file.fd) == 0;
        ok = PRM_File_ClearLock(file.fd) == 0 && ok;
    }
    PRM_Trace_ClearError();
    if (!ok) state.SkipWithError("lock or clear failed");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The same cycle on a descriptor opened after 1,000 others, each holding
// the library's lock on a file of its own.
constexpr int held_count = 1000;

// Whether this process may open the held descriptors and a few more.
bool allow_held_descriptors() {
    const rlim_t wanted = held_count + 64;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
    limit.rlim_cur = wanted;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

void lock_library_many_held(benchmark::State &state) {
    scratch_dir dir;
    std::vector<int> held;
    bool ok = dir.ok();
    for (int i = 0; ok && i < held_count; ++i) {
        int fd =
            open(dir.file(("held" + std::to_string(i)).c_str()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ok = fd >= 0 && PRM_File_SetWriteLockNB(fd) == 0;
        if (fd >= 0) held.push_back(fd);
    }
    locked_file file;
    ok = ok && file.fd >= 0;
    for (auto _ : state) {
        if (!ok) break;
        ok = PRM_File_SetWriteLockNB(file.fd) == 0;
        ok = PRM_File_ClearLock(file.fd) == 0 && ok;
    }
    for (int fd : held) {
        PRM_File_ClearLock(fd);
        PRM_File_Close(fd);
    }
    PRM_Trace_ClearError();
    if (!ok) state.SkipWithError("1,000 locks could not be held, or lock or clear failed");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// What the library's cycle is made of: the position to 0, the file's size,
// the lock over that size, and the same again for the clear.
void lock_ofd(benchmark::State &state) {
    locked_file file;
    bool ok = file.fd >= 0;
    for (auto _ : state) {
        if (!ok) break;
        struct stat st;
        struct flock lock {};
        lock.l_whence = SEEK_SET;
        lseek(file.fd, 0, SEEK_SET);
        ok = fstat(file.fd, &st) == 0;
        lock.l_type = F_WRLCK;
        lock.l_len = st.st_size;
        ok = ok && fcntl(file.fd, F_OFD_SETLK, &lock) == 0;
        lseek(file.fd, 0, SEEK_SET);
        ok = ok && fstat(file.fd, &st) == 0;
        lock.l_type = F_UNLCK;
        lock.l_len = st.st_size;
        ok = ok && fcntl(file.fd, F_OFD_SETLK, &lock) == 0;
    }
    if (!ok) state.SkipWithError("lock or clear failed");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void lock_flock(benchmark::State &state) {
    locked_file file;
    bool ok = file.fd >= 0;
    for (auto _ : state) {
        if (!ok) break;
        ok = flock(file.fd, LOCK_EX | LOCK_NB) == 0;
        ok = flock(file.fd, LOCK_UN) == 0 && ok;
    }
    if (!ok) state.SkipWithError("lock or clear failed");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// flock on a description of its own, opened for the lock and closed with
// the clear.
void lock_own_open(benchmark::State &state) {
    locked_file file;
    bool ok = file.fd >= 0;
    const std::string again = "/proc/self/fd/" + std::to_string(file.fd);
    for (auto _ : state) {
        if (!ok) break;
        int own = open(again.c_str(), O_RDONLY | O_CLOEXEC);
        ok = own >= 0 && flock(own, LOCK_EX | LOCK_NB) == 0;
        ok = own >= 0 && flock(own, LOCK_UN) == 0 && ok;
        if (own >= 0) close(own);
    }
    if (!ok) state.SkipWithError("open, lock or clear failed");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace

void register_trace_and_locks() {
    benchmark::RegisterBenchmark("trace/1thread/velmario", trace_put_fetch);
    benchmark::RegisterBenchmark("trace/8threads/velmario", trace_put_fetch)->Threads(8)->UseRealTime();
    benchmark::RegisterBenchmark("lock_cycle/velmario", lock_library);
    if (allow_held_descriptors())
        benchmark::RegisterBenchmark("lock_cycle_1000held/velmario", lock_library_many_held);
    else
        std::fprintf(stderr, "bench: lock_cycle_1000held left out, the descriptor limit is below %d\n",
                     held_count + 64);
    benchmark::RegisterBenchmark("lock_cycle/ofd_reference", lock_ofd);
    benchmark::RegisterBenchmark("lock_cycle/flock", lock_flock);
    benchmark::RegisterBenchmark("lock_cycle/flock_own_open", lock_own_open);
}

}  // namespace velmar_bench
