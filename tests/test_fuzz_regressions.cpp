// Every seed and every kept crash input of the fuzz targets, run through
// the same checks the fuzzer makes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define VELMAR_FUZZ_REPLAY 1
#include "fuzz_target.h"
#include "platform.h"
#include "trace.h"

namespace {

std::string current_input;

std::vector<std::filesystem::path> inputs_of(const std::string &name) {
    std::vector<std::filesystem::path> paths;
    for (const char *kind : {"corpus", "regressions"}) {
        std::filesystem::path dir = std::filesystem::path(VELMAR_FUZZ_DIR) / kind / name;
        std::error_code ignored;
        for (const auto &entry : std::filesystem::directory_iterator(dir, ignored)) {
            const std::string file = entry.path().filename().string();
            if (entry.is_regular_file() && file[0] != '.' && file != "README.md")
                paths.push_back(entry.path());
        }
    }
    return paths;
}

// The time target reads its texts in a zone without daylight saving.
struct utc_zone : velmar_test::zone_scope {
    utc_zone() : zone_scope("UTC0") {}
};

}  // namespace

void velmar_fuzz_failed(const char *check, const char *file, int line) {
    ADD_FAILURE_AT(file, line) << "check failed: " << check << "\n  input: " << current_input;
}

// The fault tests replay the targets that drive the test build under a
// name of their own.
#if !defined(VELMAR_FUZZ_SUITE)
#define VELMAR_FUZZ_SUITE FuzzRegressions
#endif

TEST(VELMAR_FUZZ_SUITE, EveryKeptInputPassesItsTargetsChecks) {
    velmar_test::trace_scope trace;
    utc_zone zone;
    ASSERT_FALSE(velmar_fuzz::targets().empty());
    for (const velmar_fuzz::target &target : velmar_fuzz::targets()) {
        const auto paths = inputs_of(target.name);
        EXPECT_FALSE(paths.empty()) << "no seeds for " << target.name;
        for (const auto &path : paths) {
            std::ifstream in(path, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            current_input = path.string();
            target.run(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        }
    }
}
