// PRM_SAME_FUNCTION(target) declares an older exported name as the same
// function as target, so that both names reach one definition:
//     const char *PRM_GetVersionIO(void) PRM_SAME_FUNCTION("PRM_IO_GetVersion");
// Each platform defines it in its directory's alias_attribute.h (the
// build puts that directory on the include path): an ELF library makes the
// older name a symbol alias of the target; a Windows DLL has no symbol
// aliases, so there it is empty and the export table names the target
// under both names (the .def file's "name=target").
#ifndef PRM_SYS_SAME_FUNCTION_H
#define PRM_SYS_SAME_FUNCTION_H

#include "alias_attribute.h"

#endif
