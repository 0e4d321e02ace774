// Texts of several GiB for the size checks, without the memory: one block of
// one letter mapped again and again, then a last block holding the rest and
// the terminating zero.  A 4 GiB text costs 1 MiB of memory and some four
// thousand mappings.  Also what the machine can spare for the tests that
// need real memory.
#ifndef VELMAR_TEST_LONG_TEXT_H
#define VELMAR_TEST_LONG_TEXT_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace velmar_test {

class long_text {
public:
    explicit long_text(size_t length, char letter = 'x') {
        size_ = (length / block + 1) * block;
        void *area = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (area == MAP_FAILED) return;
        base_ = static_cast<char *>(area);
        int fd = memfd_create("velmar-long-text", MFD_CLOEXEC);
        bool made = fd >= 0 && ftruncate(fd, block) == 0;
        if (made) {
            void *letters = mmap(nullptr, block, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            made = letters != MAP_FAILED;
            if (made) {
                std::memset(letters, letter, block);
                munmap(letters, block);
            }
        }
        const size_t full = length / block;
        for (size_t i = 0; made && i < full; ++i)
            made = mmap(base_ + i * block, block, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED;
        if (fd >= 0) close(fd);
        char *last = base_ + full * block;
        made = made && mmap(last, block, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
                            0) != MAP_FAILED;
        if (made) {
            std::memset(last, letter, length - full * block);  // the zero after it is the mapping's
            text_ = base_;
        }
    }
    ~long_text() {
        if (base_ != nullptr) munmap(base_, size_);
    }
    long_text(const long_text &) = delete;
    long_text &operator=(const long_text &) = delete;

    // The text, or null when the mappings could not be made.
    const char *c_str() const { return text_; }

private:
    static constexpr size_t block = 1 << 20;
    char *base_ = nullptr;
    size_t size_ = 0;
    const char *text_ = nullptr;
};

// The memory the system could give without swapping, in bytes (0 if unknown).
inline unsigned long long available_memory() {
    std::FILE *info = std::fopen("/proc/meminfo", "re");
    if (info == nullptr) return 0;
    unsigned long long kib = 0;
    char line[256];
    while (std::fgets(line, sizeof line, info) != nullptr)
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) break;
    std::fclose(info);
    return kib * 1024;
}

// Whether the tests run under a sanitizer, whose shadow memory and
// quarantine would multiply what a test of several GiB costs.
constexpr bool sanitized_build() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

}  // namespace velmar_test

#endif
