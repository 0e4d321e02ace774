// What runs when the DLL is loaded, before the C runtime's own start-up:
// the stack guard is seeded here, and nothing else is done.
//
// The stack protector's guard and its failure call are the DLL's own.  The
// compiler's support library seeds its guard from a constructor that asks
// a crypto provider (CryptAcquireContextA), which loads bcrypt, crypt32 and
// rsaenh under the loader lock on every load.  Here the guard is seeded the
// way Microsoft's start-up seeds its security cookie: from the time, a
// tick count, the performance counter, the process and thread ids and an
// address on the stack, at the image's entry point, before the runtime's
// start-up runs any function of the image that checks the guard.
//
// The image also has no TLS directory.  mingw-w64's start-up object takes
// its thread-attach callback from the object that defines the directory;
// the library uses no thread-local storage of the image (no thread_local,
// no runtime key destructors), so the callback is none, the directory is
// not linked, and the loader allocates no TLS index for the DLL (with one,
// DisableThreadLibraryCalls fails).
//
// Nor does the image register unwind tables with anyone: it is linked with
// the runtime's start-up object alone, not the compiler's crtbegin.o and
// crtend.o, whose constructor would hand the image's frames to the host's
// shared libgcc (loading it once more, under the loader lock) or to a
// static one.  Nothing in the library throws.
#include <windows.h>

#include <cstdint>

extern "C" {

// The guard every protected function compares its frame's copy with.  Its
// value before seeding is never the seeded one.
constexpr std::uintptr_t default_guard = 0xBB40E64Eu;
std::uintptr_t __stack_chk_guard = default_guard;

// A frame's copy of the guard was overwritten: the stack is not to be
// trusted, so nothing more of the process runs (no handler, no detach).
[[noreturn]] __attribute__((no_stack_protector)) void __stack_chk_fail() {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_STACK_BUFFER_OVERRUN));
    __builtin_trap();
}

// No thread-attach callback of the image (see above).
extern const PIMAGE_TLS_CALLBACK __dyn_tls_init_callback = nullptr;

// The C runtime's entry point of a DLL (mingw-w64's dllcrt2.o).
BOOL WINAPI DllMainCRTStartup(HANDLE instance, DWORD reason, LPVOID reserved);

// The image's entry point (the link names it): seeds the guard on the first
// call, then hands over to the runtime.
__attribute__((no_stack_protector)) BOOL WINAPI velmar_dll_entry(HANDLE instance, DWORD reason,
                                                                 LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        LARGE_INTEGER counter{};
        QueryPerformanceCounter(&counter);
        std::uintptr_t seed = now.dwLowDateTime ^ now.dwHighDateTime;
        seed ^= GetCurrentProcessId();
        seed ^= static_cast<std::uintptr_t>(GetCurrentThreadId()) << 8;
        seed ^= GetTickCount();
        seed ^= counter.LowPart ^ static_cast<std::uintptr_t>(counter.HighPart);
        seed ^= reinterpret_cast<std::uintptr_t>(&seed);
        if (seed == 0 || seed == default_guard) seed = ~default_guard;
        __stack_chk_guard = seed;
    }
    return DllMainCRTStartup(instance, reason, reserved);
}
}
