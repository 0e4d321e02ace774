// Reading the calling thread's trace back as parsed records.
#ifndef VELMAR_TEST_TRACE_H
#define VELMAR_TEST_TRACE_H

#include <ostream>
#include <string>
#include <vector>

#include "velmar_io.h"

namespace velmar_test {

// One record "pid:tid:func:code:reason:file:line".  The reason may itself
// hold colons (system texts do not, but be safe): it is what lies between
// the code and the last two pieces.
struct record {
    long pid = 0;
    long tid = 0;
    std::string func;
    int code = 0;
    std::string reason;
    std::string file;
    int line = 0;
    std::string text;
};

inline std::ostream &operator<<(std::ostream &os, const record &r) { return os << r.text; }

inline record parse_record(const std::string &text) {
    record r;
    r.text = text;
    std::vector<std::string> pieces;
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        size_t colon = text.find(':', start);
        if (colon == std::string::npos) return r;
        pieces.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    size_t last = text.rfind(':');
    size_t before_last = last == std::string::npos || last == 0 ? std::string::npos
                                                                  : text.rfind(':', last - 1);
    if (last == std::string::npos || before_last == std::string::npos || before_last + 1 < start)
        return r;
    r.pid = std::stol(pieces[0]);
    r.tid = std::stol(pieces[1]);
    r.func = pieces[2];
    r.code = std::stoi(pieces[3]);
    r.reason = text.substr(start, before_last - start);
    r.file = text.substr(before_last + 1, last - before_last - 1);
    r.line = std::stoi(text.substr(last + 1));
    return r;
}

// Fetches (and so empties) the calling thread's slot.
inline std::string fetch_text() {
    char *joined = nullptr;
    PRM_Trace_GetError(&joined);
    if (joined == nullptr) return {};
    std::string text(joined);
    PRM_free(joined);
    return text;
}

inline std::vector<record> fetch_records() {
    std::vector<record> records;
    std::string text = fetch_text();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        records.push_back(parse_record(text.substr(start, end - start)));
        start = end + 1;
    }
    return records;
}

// The (function, code, reason) triples of the records, for compact checks.
struct brief {
    std::string func;
    int code;
    std::string reason;
    bool operator==(const brief &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const brief &b) {
    return os << "(" << b.func << ", " << b.code << ", \"" << b.reason << "\")";
}

inline std::vector<brief> fetch_briefs() {
    std::vector<brief> out;
    for (const record &r : fetch_records()) out.push_back({r.func, r.code, r.reason});
    return out;
}

// Initialises the trace for a test and finalises it afterwards.
struct trace_scope {
    trace_scope() {
        PRM_Trace_Initialize();
        PRM_Trace_ClearError();
    }
    ~trace_scope() { PRM_Trace_Finalize(); }
};

}  // namespace velmar_test

#endif
