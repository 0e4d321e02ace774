/* A small caller: buffers, a list, reason texts, the trace and the version. */
#include <stdio.h>

#include "velmar_io.h"

int main(void) {
    PRM_BIN request = {0, NULL};
    PRM_BIN copy = {0, NULL};
    PRM_BIN_LIST *list;
    const unsigned char hello[] = "hello";
    int nodes = 0;
    PRM_BIN_LIST *node;

    PRM_Trace_Initialize();
    printf("library version %s, check against 2.0.0.0: %d\n", PRM_IO_GetVersion(),
           PRM_IO_CheckVersion("2.0.0.0"));

    PRM_BIN_Set(&request, hello, 5);
    PRM_BIN_Copy(&copy, &request);
    printf("buffer \"%s\" (%d bytes), copy equal: %s\n", (const char *)request.data, request.length,
           PRM_BIN_Cmp(&request, &copy) == 0 ? "yes" : "no");

    list = PRM_BIN_LIST_New();
    PRM_BIN_LIST_Add(list, &request);
    PRM_BIN_LIST_Add(list, &copy);
    for (node = list; node != NULL; node = node->next) nodes++;
    printf("list of %d nodes (the first one empty)\n", nodes);
    PRM_BIN_LIST_Free(list);

    printf("a bad argument answers %d (%s) and leaves no record\n", PRM_BIN_Set(NULL, hello, 5),
           PRM_IO_GetErrorReason(PRM_ERR_INVALID_INPUT, PRM_LANG_ENGLISH));
    PRM_Trace_PutError("example", PRM_ERR_SOCKET_CLOSED,
                       PRM_IO_GetErrorReason(PRM_ERR_SOCKET_CLOSED, PRM_LANG_ENGLISH), "examples\\example", 30);
    {
        char *trace = NULL;
        PRM_Trace_GetError(&trace);
        printf("trace of this thread:\n%s", trace ? trace : "");
        PRM_free(trace);
    }

    PRM_BIN_Reset(&copy);
    PRM_BIN_Reset(&request);
    PRM_Trace_Finalize();
    return 0;
}
