// The DLL's entry point: no per-thread notifications, and the library's
// memory back to the heap when it is unloaded.  All of the library's state
// is initialised statically or on first use.
#include <windows.h>

#include "platform/lock_table.h"
#include "velmar_io.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    // FreeLibrary (reserved null): the process goes on, and with it the C
    // runtime's heap, so the trace's records and the lock table's blocks go
    // back to it.  A host has returned from every call of the library before
    // it frees it, so nothing is in use.  At process exit (reserved not
    // null) the other threads were ended wherever they were, maybe inside
    // the library: nothing is touched, and the heap goes with the process.
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        PRM_Trace_Finalize();
        prm::sys::free_lock_table();
    }
    return TRUE;
}
