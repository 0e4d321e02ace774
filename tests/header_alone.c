/* velmar_io.h compiles alone as C99. */
#include "velmar_io.h"

int velmario_header_check_c(void) { return PRM_ERR_INVALID_INPUT; }
