// The socket layer's error numbers are Winsock's on every platform: records
// carry them and winsock_error_name (suite_io_socket.cpp) names them.
#ifndef PRM_SYS_WINSOCK_NUMBER_H
#define PRM_SYS_WINSOCK_NUMBER_H

namespace prm::sys {

// The Winsock number of the same meaning as errno value err; a value
// without one is returned as it is (it then has no name in the table of
// socket errors).  Linux's socket calls tell their failures in errno, and
// the fault injector names its failures by errno on every platform.
int winsock_number(int err);

}  // namespace prm::sys

#endif
