// Reading and writing small test files directly, beside the library.
#ifndef VELMAR_TEST_FILES_H
#define VELMAR_TEST_FILES_H

#include <fstream>
#include <iterator>
#include <string>

namespace velmar_test {

inline void put_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes of a buffer ("" when empty).
template <typename Bin>
std::string bin_bytes(const Bin &b) {
    return b.data ? std::string(reinterpret_cast<const char *>(b.data), static_cast<size_t>(b.length))
                  : std::string();
}

}  // namespace velmar_test

#endif
