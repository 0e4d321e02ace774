/* A library with the names of the two version functions, standing in for
 * libVelmarIO_v20 of another kind: an unversioned copy of .so.2 to link an
 * old-form caller against, or a later major (.so.3, node VELMARIO_3) in the
 * same process.  Its version text is one the library never gives. */
#include "velmar_io.h"

const char *PRM_IO_GetVersion(void) { return "stand-in"; }
const char *PRM_GetVersionIO(void) { return "stand-in"; }
