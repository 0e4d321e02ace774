// The heap behind every block the library hands out.  None of these report
// to the trace: each caller decides what a null result means.
#include <cstdlib>

#include "platform/fault.h"
#include "report.h"
#include "velmar_io.h"

extern "C" {

void *PRM_malloc(unsigned int size) {
    if (prm::sys::alloc_fails()) return nullptr;
    return std::malloc(size);
}

void *PRM_calloc(unsigned int count, unsigned int size) {
    if (count == 0 || size == 0) return nullptr;
    if (prm::sys::alloc_fails()) return nullptr;
    return std::calloc(count, size);
}

void *PRM_realloc(void *p, unsigned int size) {
    if (prm::sys::alloc_fails()) return nullptr;
    return std::realloc(p, size);
}

void PRM_free(void *p) { std::free(p); }

void PRM_SafeFree(void *p) PRM_SAME_FUNCTION("PRM_free");

}  // extern "C"
