// Sockets are SOCKET values (kernel handles) in the interface's int
// handles.  A SOCKET is pointer-sized, 64 bits in a 64-bit process; Windows
// keeps kernel handle values within 32 bits so that 32- and 64-bit
// processes can share them, and a handle goes into 32 bits and comes back
// by sign extension (INVALID_SOCKET <-> -1).  A socket whose value would
// not fit a handle (above INT_MAX: the int would read as negative, or lose
// bits) is closed and refused as one the process has no room for,
// WSAEMFILE.
#ifndef VELMAR_PLATFORM_WINDOWS_SOCKET_HANDLE_H
#define VELMAR_PLATFORM_WINDOWS_SOCKET_HANDLE_H

#include <winsock2.h>

#include <climits>

namespace prm::sys {

static_assert(sizeof(SOCKET) == sizeof(void *) && sizeof(SOCKET) >= sizeof(int) && sizeof(int) == 4,
              "SOCKET is a pointer-sized kernel handle, the int handle its sign-extended 32 bits");
static_assert(static_cast<SOCKET>(static_cast<INT_PTR>(-1)) == INVALID_SOCKET,
              "-1 sign-extends to INVALID_SOCKET");

inline SOCKET to_socket(int sock) { return static_cast<SOCKET>(static_cast<INT_PTR>(sock)); }

inline int to_handle(SOCKET s) {
    if (s == INVALID_SOCKET) return -1;
    if (s > static_cast<SOCKET>(INT_MAX)) {
        closesocket(s);
        WSASetLastError(WSAEMFILE);
        return -1;
    }
    return static_cast<int>(s);
}

}  // namespace prm::sys

#endif
