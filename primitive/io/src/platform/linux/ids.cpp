#include "platform/ids.h"

#include <sys/types.h>
#include <unistd.h>

namespace prm::sys {

unsigned int process_id() { return static_cast<unsigned int>(getpid()); }

unsigned int thread_id() { return static_cast<unsigned int>(gettid()); }

}  // namespace prm::sys
