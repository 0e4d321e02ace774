// velmar_io.h compiles alone as C++.
#include "velmar_io.h"

int velmario_header_check_cpp() { return PRM_ERR_INVALID_INPUT; }
