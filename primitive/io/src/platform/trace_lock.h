// The error trace's one lock: initialised statically and never created or
// destroyed, so initialisations that race each other and a finalise
// followed by a new start are safe.
#ifndef PRM_SYS_TRACE_LOCK_H
#define PRM_SYS_TRACE_LOCK_H

namespace prm::sys {

void trace_lock();
void trace_unlock();

}  // namespace prm::sys

#endif
