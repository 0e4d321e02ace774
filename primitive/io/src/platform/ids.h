// Process and thread ids as the trace prints them.
#ifndef PRM_SYS_IDS_H
#define PRM_SYS_IDS_H

namespace prm::sys {

unsigned int process_id();
unsigned int thread_id();

}  // namespace prm::sys

#endif
