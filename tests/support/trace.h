// Reading the calling thread's trace back as parsed records.
#ifndef VELMAR_TEST_TRACE_H
#define VELMAR_TEST_TRACE_H

#include <ostream>
#include <string>
#include <vector>

#include "velmar_io.h"
#include "velmar_io.hpp"

namespace velmar_test {

// The records are the public header's: velmar::trace_record, parsed by
// velmar::parse_trace_record.  A record that does not parse (a lost record
// reads back as an empty line) has only its text.
using record = velmar::trace_record;

// Fetches (and so empties) the calling thread's slot, as one text.
inline std::string fetch_text() {
    char *joined = nullptr;
    PRM_Trace_GetError(&joined);
    if (joined == nullptr) return {};
    std::string text(joined);
    PRM_free(joined);
    return text;
}

// Fetches (and so empties) the calling thread's slot, record by record.
inline std::vector<record> fetch_records() { return velmar::fetch_trace(); }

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
    for (const record &r : fetch_records()) out.push_back({r.function, r.code, r.reason});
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
