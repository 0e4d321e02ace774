// velmar_io.hpp - owning C++ wrappers over the C interface of velmar_io.h.
//
// Header-only; nothing here is compiled into the library.  Each wrapper owns
// what a library function hands out and releases it the library's way when
// it goes out of scope:
//
//   velmar::bin         a PRM_BIN; its bytes are wiped and freed (PRM_BIN_Reset)
//   velmar::text        a char * text from PRM_calloc; freed with PRM_free
//   velmar::huge        a PRM_HUGE (velmar::huge_ex a PRM_HUGE_EX); data freed
//   velmar::trace_scope the trace working while the outermost of its scopes lasts
//   velmar::fetch_trace the calling thread's trace records, parsed (empties it)
//
// The wrappers move but do not copy: copying a buffer can fail, and the
// explicit copy_from() answers the library's code instead of throwing.
// Pass out() to a library function that fills a record or text: it releases
// what the wrapper held and hands over the empty record the library expects.
//
// C++17 or later.  The std::span forms (bin::assign of a span, bin::bytes,
// basic_huge::bytes) are there when the standard library has std::span
// (C++20); data() and size() serve the same in C++17.
#ifndef VELMAR_IO_HPP
#define VELMAR_IO_HPP

#if __cplusplus < 201703L && !(defined(_MSVC_LANG) && _MSVC_LANG >= 201703L)
#error "velmar_io.hpp needs C++17 or later (velmar_io.h alone serves older C++)"
#endif

#include <atomic>
#include <charconv>
#include <climits>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if __has_include(<version>)
#include <version>
#endif
#if defined(__cpp_lib_span) && __cpp_lib_span >= 202002L
#include <span>
#define VELMAR_IO_HPP_SPAN 1
#else
#define VELMAR_IO_HPP_SPAN 0
#endif

#include "velmar_io.h"

namespace velmar {

// A byte buffer that wipes its bytes before it releases them.
class bin {
public:
    bin() noexcept = default;
    // Takes over a record the library filled; rec is left empty.
    explicit bin(PRM_BIN &rec) noexcept : rec_(std::exchange(rec, PRM_BIN{0, nullptr})) {}
    ~bin() { PRM_BIN_Reset(&rec_); }
    bin(bin &&other) noexcept : rec_(other.release()) {}
    bin &operator=(bin &&other) noexcept {
        if (this != &other) {
            PRM_BIN_Reset(&rec_);
            rec_ = other.release();
        }
        return *this;
    }
    bin(const bin &) = delete;
    bin &operator=(const bin &) = delete;

    // Replaces the contents with a copy of count bytes: 0, 8001 or 8003
    // (also for more bytes than a record's signed 32-bit length holds).
    int assign(const unsigned char *bytes, std::size_t count) noexcept {
        PRM_BIN_Reset(&rec_);
        if (count > static_cast<std::size_t>(INT_MAX)) return PRM_ERR_MALLOC_FAILED;
        static const unsigned char none = 0;
        return PRM_BIN_Set(&rec_, count == 0 ? &none : bytes, static_cast<int>(count));
    }
    int assign(std::string_view bytes) noexcept {
        return assign(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    }
#if VELMAR_IO_HPP_SPAN
    int assign(std::span<const unsigned char> bytes) noexcept { return assign(bytes.data(), bytes.size()); }
#endif
    // Replaces the contents with a private copy of other's: 0 or 8003.
    int copy_from(const bin &other) noexcept {
        PRM_BIN_Reset(&rec_);
        return PRM_BIN_Copy(&rec_, &other.rec_);
    }

    // Wipes and releases the bytes, and returns the empty record for a
    // library function to fill.
    PRM_BIN *out() noexcept {
        PRM_BIN_Reset(&rec_);
        return &rec_;
    }
    void reset() noexcept { PRM_BIN_Reset(&rec_); }
    // Gives up ownership: the caller releases the returned record.
    PRM_BIN release() noexcept { return std::exchange(rec_, PRM_BIN{0, nullptr}); }

    PRM_BIN *get() noexcept { return &rec_; }
    const PRM_BIN *get() const noexcept { return &rec_; }
    const unsigned char *data() const noexcept { return rec_.data; }
    std::size_t size() const noexcept { return rec_.data ? static_cast<std::size_t>(rec_.length) : 0; }
    bool empty() const noexcept { return size() == 0; }
#if VELMAR_IO_HPP_SPAN
    std::span<const unsigned char> bytes() const noexcept { return {rec_.data, size()}; }
#endif
    std::string_view view() const noexcept { return {reinterpret_cast<const char *>(rec_.data), size()}; }
    bool operator==(const bin &other) const noexcept { return PRM_BIN_Cmp(&rec_, &other.rec_) == 0; }

private:
    PRM_BIN rec_{0, nullptr};
};

// A text the library allocated (a hexadecimal text, a time text, the joined
// trace); released with PRM_free.
class text {
public:
    text() noexcept = default;
    // Takes ownership of p, which must come from PRM_calloc or be null.
    explicit text(char *p) noexcept : p_(p) {}
    ~text() { PRM_free(p_); }
    text(text &&other) noexcept : p_(other.release()) {}
    text &operator=(text &&other) noexcept {
        if (this != &other) {
            PRM_free(p_);
            p_ = other.release();
        }
        return *this;
    }
    text(const text &) = delete;
    text &operator=(const text &) = delete;

    // Releases the text held and returns the slot for a library function's
    // char ** output, set to null.
    char **out() noexcept {
        PRM_free(p_);
        p_ = nullptr;
        return &p_;
    }
    char *release() noexcept { return std::exchange(p_, nullptr); }

    const char *c_str() const noexcept { return p_ ? p_ : ""; }
    std::string_view view() const noexcept { return p_ ? std::string_view(p_) : std::string_view(); }
    std::string str() const { return std::string(view()); }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    char *p_ = nullptr;
};

// A huge number record (PRM_HUGE or PRM_HUGE_EX) whose data is released
// with PRM_free.
template <class Record>
class basic_huge {
public:
    basic_huge() noexcept = default;
    explicit basic_huge(Record &rec) noexcept : rec_(std::exchange(rec, Record{0, nullptr})) {}
    ~basic_huge() { PRM_free(rec_.data); }
    basic_huge(basic_huge &&other) noexcept : rec_(other.release()) {}
    basic_huge &operator=(basic_huge &&other) noexcept {
        if (this != &other) {
            PRM_free(rec_.data);
            rec_ = other.release();
        }
        return *this;
    }
    basic_huge(const basic_huge &) = delete;
    basic_huge &operator=(const basic_huge &) = delete;

    Record *out() noexcept {
        PRM_free(rec_.data);
        rec_ = Record{0, nullptr};
        return &rec_;
    }
    Record release() noexcept { return std::exchange(rec_, Record{0, nullptr}); }

    Record *get() noexcept { return &rec_; }
    const Record *get() const noexcept { return &rec_; }
    const unsigned char *data() const noexcept { return rec_.data; }
    std::size_t size() const noexcept { return rec_.data ? static_cast<std::size_t>(rec_.length) : 0; }
#if VELMAR_IO_HPP_SPAN
    std::span<const unsigned char> bytes() const noexcept { return {rec_.data, size()}; }
#endif

private:
    Record rec_{0, nullptr};
};

using huge = basic_huge<PRM_HUGE>;
using huge_ex = basic_huge<PRM_HUGE_EX>;

// Makes the error trace work for the life of the scope.  Scopes may nest
// and overlap, in one thread or several: the first to open makes the trace
// work (PRM_Trace_Initialize) and the last to close stops it
// (PRM_Trace_Finalize), so a helper's own scope inside its caller's leaves
// the trace working for the caller.  The count is this module's: the trace
// is the process's, and a scope in another module (a DLL or shared object
// built with its own copy of this header) or a direct PRM_Trace_Finalize
// stops it for every scope.
namespace detail {
struct trace_scopes {
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
    long open = 0;
};
inline trace_scopes &module_trace_scopes() noexcept {
    static trace_scopes scopes;  // constant-initialised: no guard, no order
    return scopes;
}
// Held while a scope counts itself in or out and starts or stops the trace,
// so that one scope's stop never overtakes another's start.  Held for one
// library call at most; no mutex, which not every Windows toolchain's
// threads library has.
class trace_scopes_hold {
public:
    trace_scopes_hold() noexcept : scopes_(module_trace_scopes()) {
        while (scopes_.busy.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~trace_scopes_hold() { scopes_.busy.clear(std::memory_order_release); }
    trace_scopes_hold(const trace_scopes_hold &) = delete;
    trace_scopes_hold &operator=(const trace_scopes_hold &) = delete;
    long &open() noexcept { return scopes_.open; }

private:
    trace_scopes &scopes_;
};
}  // namespace detail

class trace_scope {
public:
    trace_scope() noexcept {
        detail::trace_scopes_hold hold;
        if (hold.open()++ == 0) PRM_Trace_Initialize();
    }
    ~trace_scope() {
        detail::trace_scopes_hold hold;
        if (--hold.open() == 0) PRM_Trace_Finalize();
    }
    trace_scope(const trace_scope &) = delete;
    trace_scope &operator=(const trace_scope &) = delete;
};

// One trace record "pid:tid:function:code:reason:file:line".
struct trace_record {
    long pid = 0;
    long tid = 0;
    std::string function;
    int code = 0;
    std::string reason;
    std::string file;
    int line = 0;
    std::string text;  // the whole record as the library wrote it
};

namespace detail {
template <class Number>
inline bool read_number(std::string_view piece, Number &out) noexcept {
    const char *end = piece.data() + piece.size();
    auto [stop, error] = std::from_chars(piece.data(), end, out);
    return error == std::errc() && stop == end;
}
}  // namespace detail

// Parses one record.  The reason is whatever lies between the code and the
// last two pieces, so a reason holding colons still parses.
inline std::optional<trace_record> parse_trace_record(std::string_view line) {
    std::string_view pieces[4];
    std::size_t start = 0;
    for (auto &piece : pieces) {
        std::size_t colon = line.find(':', start);
        if (colon == std::string_view::npos) return std::nullopt;
        piece = line.substr(start, colon - start);
        start = colon + 1;
    }
    std::size_t last = line.rfind(':');
    if (last == std::string_view::npos || last < start + 1) return std::nullopt;
    std::size_t before_last = line.rfind(':', last - 1);
    if (before_last == std::string_view::npos || before_last + 1 < start) return std::nullopt;

    trace_record r;
    if (!detail::read_number(pieces[0], r.pid) || !detail::read_number(pieces[1], r.tid) ||
        !detail::read_number(pieces[3], r.code) || !detail::read_number(line.substr(last + 1), r.line))
        return std::nullopt;
    r.function = std::string(pieces[2]);
    r.reason = std::string(line.substr(start, before_last - start));
    r.file = std::string(line.substr(before_last + 1, last - before_last - 1));
    r.text = std::string(line);
    return r;
}

// Fetches the calling thread's records, oldest first, and empties its slot.
// A record that does not parse (one whose allocation failed reads back as an
// empty line) is kept with only its text set.
inline std::vector<trace_record> fetch_trace() {
    text joined;
    PRM_Trace_GetError(joined.out());
    std::vector<trace_record> records;
    std::string_view rest = joined.view();
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        std::optional<trace_record> parsed = parse_trace_record(line);
        if (parsed) {
            records.push_back(std::move(*parsed));
        } else {
            trace_record unparsed;
            unparsed.text = std::string(line);
            records.push_back(std::move(unparsed));
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return records;
}

}  // namespace velmar

#endif  // VELMAR_IO_HPP
