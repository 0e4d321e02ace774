// The checks of the fortified memory calls (_FORTIFY_SOURCE), the DLL's own
// like its stack guard (start.cpp).  Where the compiler cannot prove that a
// copy into an object of known size fits, it calls the checking form with
// the room left; mingw-w64 takes those from libssp, whose object brings
// libssp's guard and its seeding by a crypto provider at load.  A copy that
// does not fit ends the process as an overwritten guard does.
#include <windows.h>

#include <cstddef>

namespace {

[[noreturn]] void overflow() {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_STACK_BUFFER_OVERRUN));
    __builtin_trap();
}

}  // namespace

extern "C" {

void *__memcpy_chk(void *to, const void *from, std::size_t length, std::size_t room) {
    if (length > room) overflow();
    return __builtin_memcpy(to, from, length);
}

void *__memmove_chk(void *to, const void *from, std::size_t length, std::size_t room) {
    if (length > room) overflow();
    return __builtin_memmove(to, from, length);
}

void *__memset_chk(void *to, int byte, std::size_t length, std::size_t room) {
    if (length > room) overflow();
    return __builtin_memset(to, byte, length);
}
}
