// The one way a family writes trace records.
//
// Each family file names its record source once:
//     constexpr prm::reporter report{"suite_io_file"};
// and reports at the point where a step fails:
//     report.runtime("open", errno);          // runtime call: errno and its text
//     report.kernel("ReleaseMutex", error);   // kernel object call: number, no text
//     report.socket("connect", wsa, name);    // socket call: Winsock number and name
//     report.own("PRM_File_Open", -1);        // the function's own record
// The line of the call is taken from the call site (__builtin_LINE as a
// default argument, which GCC and Clang evaluate where the call is written).  Reporting never changes errno.
#ifndef PRM_REPORT_H
#define PRM_REPORT_H

#include "platform/error.h"
#include "platform/same_function.h"
#include "velmar_io.h"

namespace prm {

// Longest reason text a runtime record carries; longer system texts are cut.
inline constexpr int runtime_reason_size = 128;

struct reporter {
    const char *source;

    // The function's own record: its name, the code it returns, the English
    // reason of that code.
    void own(const char *func, int code, int line = __builtin_LINE()) const {
        PRM_Trace_PutError(func, code, PRM_IO_GetErrorReason(code, PRM_LANG_ENGLISH), source, line);
    }

    // A failed runtime call: its plain name, errno and the system's text.
    void runtime(const char *call, int err, int line = __builtin_LINE()) const {
        sys::errno_guard keep;
        char reason[runtime_reason_size];
        PRM_Trace_PutError(call, err, sys::error_text(err, reason, sizeof reason), source, line);
    }

    // A failed kernel-object call: its name and error number, no reason.
    void kernel(const char *call, int err, int line = __builtin_LINE()) const {
        PRM_Trace_PutError(call, err, nullptr, source, line);
    }

    // A failed socket call (or a condition such as "timeout"): the Winsock
    // number and its name from the socket error table.
    void socket(const char *call, int number, const char *name, int line = __builtin_LINE()) const {
        PRM_Trace_PutError(call, number, name, source, line);
    }
};

}  // namespace prm

#endif
