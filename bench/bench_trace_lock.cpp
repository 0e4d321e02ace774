// The error trace: one record put and fetched again, by 1 and by 8 threads
// at once (which share the trace's one lock).  File locks: one lock-and-clear
// cycle on an open descriptor, beside the same cycle on the system calls
// (open-file-description lock over the file's size) and beside flock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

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

// What the library's cycle is made of: the position to 0, the file's size,
// the lock over that size, and the same again for the clear.
void lock_ofd(benchmark::State &state) {
    locked_file file;
    bool ok = file.fd >= 0;
    for (auto _ : state) {
        if (!ok) break;
        struct stat st;
        struct flock lock{};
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

}  // namespace

void register_trace_and_locks() {
    benchmark::RegisterBenchmark("trace/1thread/velmario", trace_put_fetch);
    benchmark::RegisterBenchmark("trace/8threads/velmario", trace_put_fetch)
        ->Threads(8)
        ->UseRealTime();
    benchmark::RegisterBenchmark("lock_cycle/velmario", lock_library);
    benchmark::RegisterBenchmark("lock_cycle/ofd_reference", lock_ofd);
    benchmark::RegisterBenchmark("lock_cycle/flock", lock_flock);
}

}  // namespace velmar_bench
