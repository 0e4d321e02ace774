// The name lookup both platforms share: a dotted address is taken as it is,
// an empty name is not found, and any other goes to the platform's
// lookup_ipv4.  Each platform's answer list is an addrinfo chain of the same
// shape, read here without the system's header.
#ifndef PRM_SYS_HOST_LOOKUP_H
#define PRM_SYS_HOST_LOOKUP_H

#include "platform/socket.h"

namespace prm::sys {

// The system's IPv4 socket address (sockaddr_in, the same shape on either
// platform) of address and port, both in network order.
template <typename Sockaddr_in, typename Port>
Sockaddr_in ipv4_socket_address(int ipv4_family, unsigned int address, Port port) {
    Sockaddr_in sa{};
    sa.sin_family = static_cast<decltype(sa.sin_family)>(ipv4_family);
    sa.sin_addr.s_addr = address;
    sa.sin_port = port;
    return sa;
}

// The platform's lookup of a name that is not a dotted address: 0 with the
// first IPv4 address in out_address, or a lookup_* code.
int lookup_ipv4(const char *host, unsigned int &out_address);

// The platform's lookup_ipv4 in the system's own types: asks lookup
// (getaddrinfo's form) for the stream addresses of host in ipv4_family and
// takes the first IPv4 one in network order.  0, lookup_no_data when the
// answer holds none, or what code makes of the lookup's own failure.
template <typename Addrinfo, typename Sockaddr_in, typename Lookup, typename Release, typename Code>
int first_ipv4(const char *host, int ipv4_family, int stream_type, Lookup &&lookup, Release &&release,
               Code &&code, unsigned int &out_address) {
    Addrinfo hints{};
    hints.ai_family = ipv4_family;
    hints.ai_socktype = stream_type;
    Addrinfo *found = nullptr;
    int status = lookup(host, nullptr, &hints, &found);
    if (status != 0) return code(status);
    int result = lookup_no_data;
    for (const Addrinfo *entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == ipv4_family && entry->ai_addrlen >= sizeof(Sockaddr_in)) {
            out_address = reinterpret_cast<const Sockaddr_in *>(entry->ai_addr)->sin_addr.s_addr;
            result = 0;
            break;
        }
    }
    release(found);
    return result;
}

}  // namespace prm::sys

#endif
