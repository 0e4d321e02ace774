// PRM_SAME_FUNCTION on Windows (platform/same_function.h): nothing, the
// .def file's "name=target" exports the target under the older name.
#ifndef PRM_SYS_ALIAS_ATTRIBUTE_H
#define PRM_SYS_ALIAS_ATTRIBUTE_H

#define PRM_SAME_FUNCTION(target)

#endif
