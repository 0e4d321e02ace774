// Wiping memory that the optimiser must not remove.
#ifndef PRM_SYS_WIPE_H
#define PRM_SYS_WIPE_H

namespace prm::sys {

void wipe(void *data, unsigned int size);

}  // namespace prm::sys

#endif
