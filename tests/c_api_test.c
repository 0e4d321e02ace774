/* A C caller of the library, through the header alone. */
#include <stdio.h>
#include <string.h>

#include "velmar_io.h"
#include "c_check.h"

int main(void) {
    PRM_BIN bin = {0, NULL};
    PRM_BIN copy;
    PRM_BIN_LIST *list;
    char *trace = NULL;
    const unsigned char bytes[] = {1, 2, 3};

    PRM_Trace_Initialize();

    CHECK(strcmp(PRM_IO_GetVersion(), "2.0.0.0") == 0);
    CHECK(PRM_IO_CheckVersion("1.0.0.0") == 0);
    CHECK(strcmp(PRM_IO_GetErrorReason(PRM_ERR_MALLOC_FAILED, PRM_LANG_ENGLISH), "malloc failed") == 0);

    CHECK(PRM_BIN_Set(&bin, bytes, 3) == 0);
    CHECK(PRM_BIN_Copy(&copy, &bin) == 0);
    CHECK(PRM_BIN_Cmp(&bin, &copy) == 0);
    list = PRM_BIN_LIST_New();
    CHECK(list != NULL);
    CHECK(PRM_BIN_LIST_Add(list, &bin) == 0);
    CHECK(list->next != NULL && PRM_BIN_Cmp(&list->next->bin, &bin) == 0);
    PRM_BIN_LIST_Free(list);
    PRM_BIN_Reset(&copy);
    PRM_BIN_Reset(&bin);
    CHECK(bin.length == 0 && bin.data == NULL);
    CHECK(PRM_BIN_Set(NULL, bytes, 3) == PRM_ERR_INVALID_INPUT);

    PRM_Trace_PutError("c_caller", 8001, "invalid input", "dir\\c_api_test", 7);
    PRM_Trace_GetError(&trace);
    CHECK(trace != NULL && strstr(trace, ":c_caller:8001:invalid input:c_api_test:7\n") != NULL);
    PRM_free(trace);

    PRM_Trace_Finalize();
    if (failures == 0) printf("C interface: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
