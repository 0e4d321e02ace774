/* A caller with one-byte packing in force before it includes the header
 * (a header of its own that leaves #pragma pack(1) on or, built with
 * PACKED_BY_OPTION, gcc's -fpack-struct, which pragmas do not override):
 * the library's structures keep their layout, and huge numbers, buffers and
 * lists go to the library and back intact. */
#ifndef PACKED_BY_OPTION
#pragma pack(1)
#endif
#include <velmar_io.h>

#include <string.h>

#include "c_check.h"

/* The caller's own structure is still packed after the include. */
struct packed_after {
    char c;
    int i;
};

int main(void) {
    CHECK(sizeof(struct packed_after) == 5);
    CHECK(sizeof(PRM_HUGE) == 2 * sizeof(void *));

    /* Huge numbers: made, copied and compared by the DLL. */
    PRM_HUGE pair[2];
    memset(pair, 0, sizeof pair);
    CHECK(PRM_NumToHuge(0x1234567u, &pair[0]) == 0);
    CHECK(PRM_DupHuge(&pair[0], &pair[1]) == 0);
    CHECK(pair[1].length == pair[0].length);
    CHECK(PRM_CmpHuge(&pair[0], &pair[1]) == 0);
    unsigned int value = 0;
    CHECK(PRM_HugeToNum(&pair[1], &value) == 0);
    CHECK(value == 0x1234567u);
    PRM_free(pair[0].data);
    PRM_free(pair[1].data);

    /* Buffers in an array and a list. */
    unsigned char bytes[3] = {7, 8, 9};
    PRM_BIN source = {3, bytes};
    PRM_BIN copies[2];
    memset(copies, 0, sizeof copies);
    CHECK(PRM_BIN_Copy(&copies[1], &source) == 0);
    CHECK(copies[1].length == 3 && copies[1].data != NULL && memcmp(copies[1].data, bytes, 3) == 0);
    CHECK(copies[0].length == 0 && copies[0].data == NULL);
    PRM_BIN_LIST *list = PRM_BIN_LIST_New();
    CHECK(list != NULL);
    CHECK(PRM_BIN_LIST_Add(list, &copies[1]) == 0);
    CHECK(PRM_BIN_LIST_Add(list, &source) == 0);
    int nodes = 0;
    for (PRM_BIN_LIST *n = list; n != NULL && nodes < 8; n = n->next)
        if (n->bin.length == 3 && memcmp(n->bin.data, bytes, 3) == 0) nodes++;
    CHECK(nodes == 2);
    PRM_BIN_LIST_Free(list);
    PRM_BIN_Reset(&copies[1]);
    return failures != 0;
}
