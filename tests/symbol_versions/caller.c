/* A caller of the library's version functions, built twice: against a
 * copy of libVelmarIO_v20.so.2 without version nodes, as programs of before
 * were, and against the library itself.  Either way it must run with the
 * library and find its functions there, not another library's of the same
 * names.  Exit 0 when both names give the library's own version, 3 when
 * they give another's. */
#include <stdio.h>
#include <string.h>

#include "velmar_io.h"

int main(void) {
    const char *version = PRM_IO_GetVersion();
    const char *older = PRM_GetVersionIO();
    if (version == NULL || older == NULL || strcmp(version, PRM_VERSION_TEXT) != 0 ||
        strcmp(older, PRM_VERSION_TEXT) != 0) {
        printf("bound elsewhere: PRM_IO_GetVersion gives %s, PRM_GetVersionIO %s, not %s\n",
               version ? version : "(null)", older ? older : "(null)", PRM_VERSION_TEXT);
        return 3;
    }
    printf("%s\n", version);
    return 0;
}
