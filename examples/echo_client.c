/* echo_client: sends each TEXT as a record of type 1 and prints the reply.
 *
 *   echo_client HOST PORT TEXT...
 *
 * Waits at most 5 seconds for each reply.
 * Build (the run path lets it find the library off the loader's path):
 *   cc -o echo_client echo_client.c $(pkg-config --cflags --libs velmario) \
 *     -Wl,-rpath,"$(pkg-config --variable=libdir velmario)" */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "velmar_io.h"

enum { TIMEOUT_SECONDS = 5, RECORD_TYPE = 1 };

int main(int argc, char **argv) {
    int sock, i, status = 1;

    if (argc < 4) {
        fprintf(stderr, "usage: echo_client HOST PORT TEXT...\n");
        return 2;
    }
    PRM_Trace_Initialize();
    if (PRM_Socket_Initialize() != 0) goto done;
    /* A plain connection ends in order when closed; the one PRM_Socket_ClientEx
     * makes within a time-out resets instead, which the server would see as
     * a failed receive rather than the end of the exchange. */
    sock = PRM_Socket_Client(argv[1], atoi(argv[2]));
    if (sock < 0) goto stop;
    for (i = 3; i < argc; i++) {
        PRM_BIN request = {0, NULL};
        PRM_BIN reply = {0, NULL};
        unsigned char type = 0;
        int code = PRM_BIN_Set(&request, (const unsigned char *)argv[i], (int)strlen(argv[i]));
        if (code == 0) code = PRM_Socket_SendRecord(sock, RECORD_TYPE, &request);
        if (code == 0) code = PRM_Socket_RecvRecordEx(sock, &type, &reply, TIMEOUT_SECONDS);
        if (code == 0)
            printf("reply type %u: %.*s\n", type, reply.length, reply.data ? (const char *)reply.data : "");
        PRM_BIN_Reset(&reply);
        PRM_BIN_Reset(&request);
        if (code != 0) break;
        if (i == argc - 1) status = 0;
    }
    PRM_Socket_Close(sock);
stop:
    PRM_Socket_Finalize();
done:
    if (status != 0) {
        fprintf(stderr, "echo_client failed; the library's trace:\n");
        PRM_Trace_WriteError(2);
    }
    PRM_Trace_Finalize();
    return status;
}
