// The name lookup both platforms share: a dotted address is taken as it is,
// an empty name is not found, and any other goes to the platform's
// lookup_ipv4.  Each platform's answer list is an addrinfo chain of the same
// shape, read here without the system's header.
#ifndef PRM_SYS_HOST_LOOKUP_H
#define PRM_SYS_HOST_LOOKUP_H

#include "platform/socket.h"

namespace prm::sys {

// The platform's lookup of a name that is not a dotted address: 0 with the
// first IPv4 address in out_address, or a lookup_* code.
int lookup_ipv4(const char *host, unsigned int &out_address);

// The first IPv4 address of a lookup's answers, in network order: 0, or
// lookup_no_data when there is none.
template <typename Sockaddr_in, typename Addrinfo>
int first_ipv4(const Addrinfo *found, int ipv4_family, unsigned int &out_address) {
    for (const Addrinfo *entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == ipv4_family && entry->ai_addrlen >= sizeof(Sockaddr_in)) {
            out_address = reinterpret_cast<const Sockaddr_in *>(entry->ai_addr)->sin_addr.s_addr;
            return 0;
        }
    }
    return lookup_no_data;
}

}  // namespace prm::sys

#endif
