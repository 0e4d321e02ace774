// A caller of velmar_io.hpp, built as C++17 and as C++20 (here and against
// an installed copy): the wrappers, the span forms where the standard has
// them, the parsed trace, and the header's version against the library's.
#include <cstdio>
#include <cstring>
#include <vector>

#include "velmar_io.hpp"

int main() {
    velmar::trace_scope trace;
    int failures = 0;
    auto check = [&failures](bool ok, const char *what) {
        if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what);
            ++failures;
        }
    };

    velmar::bin bytes;
    check(bytes.assign("abc") == 0 && bytes.view() == "abc" && bytes.size() == 3, "bin::assign");
    velmar::text hex;
    check(
        PRM_BinToHex(bytes.data(), static_cast<int>(bytes.size()), hex.out()) == 0 && hex.view() == "616263",
        "text from PRM_BinToHex");
    velmar::huge number;
    check(PRM_NumToHuge(128, number.out()) == 0 && number.size() == 2 && number.data()[0] == 0x00 &&
              number.data()[1] == 0x80,
          "huge from PRM_NumToHuge");
#if VELMAR_IO_HPP_SPAN
    check(bytes.bytes().size() == 3 && number.bytes()[1] == 0x80, "span forms");
    std::vector<unsigned char> raw{1, 2};
    check(bytes.assign(raw) == 0 && bytes.size() == 2, "bin::assign of a span");
#endif

    int value = 0;
    check(PRM_HexToNum("12g4", &value) == PRM_ERR_INTERNAL, "a refused hex text");
    std::vector<velmar::trace_record> records = velmar::fetch_trace();
    check(records.size() == 2 && records[0].function == "PRM_HexToBin" &&
              records[1].function == "PRM_HexToNum" && records[1].code == PRM_ERR_INTERNAL &&
              records[1].file == "suite_io_huge",
          "fetch_trace");

    check(std::strcmp(PRM_IO_GetVersion(), PRM_VERSION_TEXT) == 0, "PRM_VERSION_TEXT");
    check(PRM_IO_CheckVersion(PRM_VERSION_TEXT) == 0, "PRM_IO_CheckVersion(PRM_VERSION_TEXT)");

    if (failures == 0)
        std::printf("velmar_io.hpp works as C++%ld%s\n", static_cast<long>(__cplusplus / 100 % 100),
                    VELMAR_IO_HPP_SPAN ? ", with the span forms" : "");
    return failures == 0 ? 0 : 1;
}
