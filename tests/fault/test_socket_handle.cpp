// Windows: how a SOCKET, a pointer-sized kernel handle, travels in the
// interface's int socket and back, and how a value that would not fit is
// refused (the conversion the socket calls share, platform/windows/).
#ifdef _WIN32

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "platform/windows/socket_handle.h"

namespace {

TEST(SocketHandle, ValuesWithinAnIntTravelBothWaysAndMinusOneIsInvalidSocket) {
    EXPECT_EQ(prm::sys::to_socket(-1), INVALID_SOCKET);
    EXPECT_EQ(prm::sys::to_handle(INVALID_SOCKET), -1);
    for (int handle : {0, 4, 0x1F4, INT_MAX - 3, INT_MAX}) {
        SCOPED_TRACE(handle);
        SOCKET s = prm::sys::to_socket(handle);
        EXPECT_EQ(s, static_cast<SOCKET>(static_cast<unsigned int>(handle)));
        EXPECT_EQ(prm::sys::to_handle(s), handle);
    }
}

// A value above INT_MAX would read as a negative socket, or (64-bit) lose
// its high bits and name another handle: it is refused with WSAEMFILE.
// (The values name no live handle of this process: closing them, as the
// conversion does, closes nothing.)
TEST(SocketHandle, AValueThatDoesNotFitAnIntIsRefusedWithWsaemfile) {
    std::uint64_t values[] = {static_cast<std::uint64_t>(INT_MAX) + 1, 0xFFFFFFF0u,
#ifdef _WIN64
                              0x17FFFFFF0ull
#endif
    };
    for (std::uint64_t value : values) {
        SCOPED_TRACE(value);
        WSASetLastError(0);
        EXPECT_EQ(prm::sys::to_handle(static_cast<SOCKET>(value)), -1);
        EXPECT_EQ(WSAGetLastError(), WSAEMFILE);
    }
}

}  // namespace

#endif
