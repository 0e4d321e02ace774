#include "platform/wipe.h"

#include <string.h>

namespace prm::sys {

void wipe(void *data, unsigned int size) { explicit_bzero(data, size); }

}  // namespace prm::sys
