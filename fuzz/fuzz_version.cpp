// The version check: any text gives 0 or -1, and texts of four plain
// numbers compare as their weighed value against 2.0.0.0.
#include <cstdio>

#include "fuzz_target.h"
#include "velmar_io.h"

namespace {

// Four "%d" fields as sscanf reads them, missing ones 0; false when a field
// is too long to read without overflow.
bool reference_value(const std::string &text, unsigned int &value) {
    int fields[4] = {0, 0, 0, 0};
    int digits = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            if (++digits > 9) return false;
        } else {
            digits = 0;
        }
    }
    std::sscanf(text.c_str(), "%d.%d.%d.%d", &fields[0], &fields[1], &fields[2], &fields[3]);
    value = 0;
    for (int field : fields) value = value * 100u + static_cast<unsigned int>(field);
    return true;
}

}  // namespace

VELMAR_FUZZ_ENTRY(version) {
    const std::string text = velmar_fuzz::text_of(data, size, 256);
    const int result = PRM_IO_CheckVersion(text.c_str());
    FUZZ_CHECK(result == 0 || result == -1);
    unsigned int required = 0;
    if (reference_value(text, required)) {
        const int expected = 2000000 < static_cast<int>(required) ? -1 : 0;
        FUZZ_CHECK(result == expected);
    }
    FUZZ_CHECK(PRM_IO_CheckVersion(nullptr) == 0);
    return 0;
}
