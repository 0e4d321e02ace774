// The error trace: eight slots of 32 records for the whole process, one lock.
// A thread's slot is (process id + thread id) mod 8, so two threads may share
// one and see each other's records.
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/error.h"
#include "platform/ids.h"
#include "platform/trace_lock.h"
#include "velmar_io.h"

namespace prm {
namespace {

constexpr int slot_count = 8;
constexpr int slot_capacity = 32;

struct slot {
    char *records[slot_capacity];
    int count;
};

struct trace_table {
    // Read without the lock at the start of every operation; changed only
    // under it.
    std::atomic<int> working;
    slot slots[slot_count];
};

// Constant-initialised: loading the library runs no code of its own.
constinit trace_table trace{};

class locked {
public:
    locked() { sys::trace_lock(); }
    ~locked() { sys::trace_unlock(); }
    locked(const locked &) = delete;
    locked &operator=(const locked &) = delete;
};

slot &own_slot() {
    unsigned int key = sys::process_id() + sys::thread_id();  // 32-bit wrap-around
    return trace.slots[key % slot_count];
}

void clear(slot &s) {
    for (int i = 0; i < s.count; ++i) PRM_free(s.records[i]);
    std::memset(&s, 0, sizeof s);
}

// The file name of a source path: what follows its last '\' or '/'.
const char *file_name(const char *path) {
    if (path == nullptr) return "";
    const char *name = path;
    for (const char *p = path; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    return name;
}

// Signed decimal of value at out; returns the number of characters.
int put_decimal(char *out, int value) {
    char digits[12];
    int n = 0;
    unsigned int magnitude =
        value < 0 ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int length = 0;
    if (value < 0) out[length++] = '-';
    while (n > 0) out[length++] = digits[--n];
    return length;
}

// A zero-filled block for a text of size bytes, or null: a size the
// allocator's 32-bit count cannot hold fails as an exhausted heap would.
char *new_text(size_t size) {
    if (size > UINT_MAX) return nullptr;
    return static_cast<char *>(PRM_calloc(static_cast<unsigned int>(size), 1));
}

char *put_text(char *out, const char *text, size_t length) {
    std::memcpy(out, text, length);
    return out + length;
}

// "pid:tid:func:code:reason:file:line" in a new block, or null.
char *make_record(const char *func, int code, const char *reason, const char *source, int line) {
    char numbers[4][12];
    int number_length[4] = {
        put_decimal(numbers[0], static_cast<int>(sys::process_id())),
        put_decimal(numbers[1], static_cast<int>(sys::thread_id())),
        put_decimal(numbers[2], code),
        put_decimal(numbers[3], line),
    };
    const char *name = file_name(source);
    size_t func_length = func ? std::strlen(func) : 0;
    size_t reason_length = reason ? std::strlen(reason) : 0;
    size_t name_length = std::strlen(name);
    size_t size = func_length + reason_length + name_length + 6 /* colons */ + 1;
    for (int length : number_length) size += static_cast<size_t>(length);

    char *record = new_text(size);
    if (record == nullptr) return nullptr;
    char *out = record;
    out = put_text(out, numbers[0], static_cast<size_t>(number_length[0]));
    *out++ = ':';
    out = put_text(out, numbers[1], static_cast<size_t>(number_length[1]));
    *out++ = ':';
    out = put_text(out, func ? func : "", func_length);
    *out++ = ':';
    out = put_text(out, numbers[2], static_cast<size_t>(number_length[2]));
    *out++ = ':';
    out = put_text(out, reason ? reason : "", reason_length);
    *out++ = ':';
    out = put_text(out, name, name_length);
    *out++ = ':';
    put_text(out, numbers[3], static_cast<size_t>(number_length[3]));
    return record;
}

}  // namespace
}  // namespace prm

using prm::trace;

extern "C" {

void PRM_Trace_Initialize(void) {
    prm::locked hold;
    if (trace.working.load(std::memory_order_relaxed)) return;
    for (auto &s : trace.slots) std::memset(&s, 0, sizeof s);
    trace.working.store(1, std::memory_order_release);
}

void PRM_Trace_Finalize(void) {
    if (!trace.working.load(std::memory_order_acquire)) return;
    prm::sys::errno_guard keep;
    prm::locked hold;
    if (!trace.working.load(std::memory_order_relaxed)) return;
    for (auto &s : trace.slots) prm::clear(s);
    trace.working.store(0, std::memory_order_release);
}

void PRM_Trace_PutError(const char *func, int code, const char *reason, const char *source, int line) {
    if (!trace.working.load(std::memory_order_acquire)) return;
    prm::sys::errno_guard keep;
    prm::locked hold;
    if (!trace.working.load(std::memory_order_relaxed)) return;
    prm::slot &s = prm::own_slot();
    if (s.count == prm::slot_capacity) return;  // a full slot keeps its first 32 records
    // A failed allocation still takes a place: it reads back as an empty line.
    s.records[s.count++] = prm::make_record(func, code, reason, source, line);
}

void PRM_Trace_GetError(char **out) {
    if (!trace.working.load(std::memory_order_acquire)) return;
    prm::sys::errno_guard keep;
    prm::locked hold;
    if (!trace.working.load(std::memory_order_relaxed)) return;
    prm::slot &s = prm::own_slot();
    if (s.count == 0) return;

    size_t lengths[prm::slot_capacity];
    size_t size = 1;
    for (int i = 0; i < s.count; ++i) {
        lengths[i] = s.records[i] ? std::strlen(s.records[i]) : 0;
        size += lengths[i] + 1;
    }
    char *joined = prm::new_text(size);
    *out = joined;
    if (joined == nullptr) return;  // the records stay for a later fetch
    char *at = joined;
    for (int i = 0; i < s.count; ++i) {
        if (s.records[i]) at = prm::put_text(at, s.records[i], lengths[i]);
        *at++ = '\n';
    }
    prm::clear(s);
}

void PRM_Trace_ClearError(void) {
    if (!trace.working.load(std::memory_order_acquire)) return;
    prm::sys::errno_guard keep;
    prm::locked hold;
    if (!trace.working.load(std::memory_order_relaxed)) return;
    prm::clear(prm::own_slot());
}

}  // extern "C"

// ---- Trace output ---------------------------------------------------------
// Both fetch the calling thread's records, so each record is output once; the
// joined text already ends every record with "\n".

extern "C" {

void PRM_Trace_PrintError(void) {
    char *joined = nullptr;
    PRM_Trace_GetError(&joined);
    if (joined == nullptr) return;
    std::fputs(joined, stdout);  // the same bytes as printf's "%s", and no int count to overflow
    PRM_free(joined);
}

void PRM_Trace_WriteError(int fd) {
    char *joined = nullptr;
    PRM_Trace_GetError(&joined);
    if (joined == nullptr) return;
    // A failed write leaves its own records in the slot just emptied.  A
    // text longer than one write's count goes out in pieces.
    const auto *text = reinterpret_cast<const unsigned char *>(joined);
    size_t remaining = std::strlen(joined);
    do {
        int piece = remaining > INT_MAX ? INT_MAX : static_cast<int>(remaining);
        if (PRM_File_Write(fd, text, piece) != 0) break;
        text += piece;
        remaining -= static_cast<size_t>(piece);
    } while (remaining > 0);
    PRM_free(joined);
}

}  // extern "C"
