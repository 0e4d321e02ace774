/* counter_draw: draws serial numbers from a counter file shared by processes.
 *
 *   counter_draw FILE [COUNT]
 *
 * A missing FILE is made holding an 8-byte number 0 (make it once, with a
 * COUNT of 0, before several processes start on it).  Each number drawn is
 * printed as the hexadecimal text of its bytes; any number of processes may
 * draw from one file at once and no two get the same number.
 * Build (the run path lets it find the library off the loader's path):
 *   cc -o counter_draw counter_draw.c $(pkg-config --cflags --libs velmario) \
 *     -Wl,-rpath,"$(pkg-config --variable=libdir velmario)" */
#include <stdio.h>
#include <stdlib.h>

#include "velmar_io.h"

enum { NUMBER_BYTES = 8 };

static int make_counter(const char *path) {
    static const unsigned char zero[NUMBER_BYTES];
    int fd = PRM_File_Open(path, PRM_O_RDONLY);
    int code;
    if (fd >= 0) { /* already there */
        PRM_File_Close(fd);
        return 0;
    }
    PRM_Trace_ClearError();
    fd = PRM_File_Create(path);
    if (fd < 0) return -1;
    code = PRM_File_Write(fd, zero, NUMBER_BYTES);
    PRM_File_Close(fd);
    return code;
}

int main(int argc, char **argv) {
    int count = argc > 2 ? atoi(argv[2]) : 5;
    int i, status = 0;

    if (argc < 2) {
        fprintf(stderr, "usage: counter_draw FILE [COUNT]\n");
        return 2;
    }
    PRM_Trace_Initialize();
    if (make_counter(argv[1]) != 0) status = 1;
    for (i = 0; status == 0 && i < count; i++) {
        PRM_BIN number = {0, NULL};
        char *hex = NULL;
        if (PRM_GetNewBinNum(argv[1], NUMBER_BYTES, &number) != 0 ||
            PRM_BinToHex(number.data, number.length, &hex) != 0) {
            status = 1;
        } else {
            printf("%s\n", hex);
        }
        PRM_free(hex);
        PRM_BIN_Reset(&number);
    }
    if (status != 0) {
        fprintf(stderr, "counter_draw failed; the library's trace:\n");
        PRM_Trace_WriteError(2);
    }
    PRM_Trace_Finalize();
    return status;
}
