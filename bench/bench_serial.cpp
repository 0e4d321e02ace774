// Serial numbers drawn per second from one counter file by 1 and by 8
// processes at once.  Under contention the rate should stay close to the
// single-process rate: a waiting process takes the lock as soon as it is free.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "velmar_io.h"

namespace {

constexpr int draws_per_process = 500;

std::string counter_path() {
    char pattern[] = "/tmp/velmario-bench-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd >= 0) {
        const unsigned char zero[8] = {};
        if (write(fd, zero, sizeof zero) != static_cast<ssize_t>(sizeof zero)) std::abort();
        close(fd);
    }
    return pattern;
}

void draw(const char *path) {
    for (int i = 0; i < draws_per_process; ++i) {
        PRM_BIN number{};
        if (PRM_GetNewBinNum(path, 8, &number) != 0) _exit(1);
        PRM_BIN_Reset(&number);
    }
}

void BM_DrawSerialNumbers(benchmark::State &state) {
    const int processes = static_cast<int>(state.range(0));
    std::string path = counter_path();
    for (auto _ : state) {
        pid_t children[64];
        for (int p = 0; p < processes; ++p) {
            children[p] = fork();
            if (children[p] == 0) {
                draw(path.c_str());
                _exit(0);
            }
        }
        for (int p = 0; p < processes; ++p) {
            int status = 0;
            waitpid(children[p], &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("a draw failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * processes * draws_per_process);
    std::remove(path.c_str());
}

BENCHMARK(BM_DrawSerialNumbers)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
