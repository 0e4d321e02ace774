#include "platform/host_lookup.h"

namespace prm::sys {

int host_address(const char *host, unsigned int &out_address) {
    out_address = dotted_address(host);
    if (out_address != no_address) return 0;
    if (host == nullptr || host[0] == '\0') return lookup_host_not_found;
    return lookup_ipv4(host, out_address);
}

}  // namespace prm::sys
