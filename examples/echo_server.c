/* echo_server: answers each record on one connection with the same record.
 *
 *   echo_server [PORT]     (PORT 0, the default, lets the system pick one)
 *
 * Prints "listening on port N", then one line per record, and ends when the
 * client closes the connection.
 * Build (the run path lets it find the library off the loader's path):
 *   cc -o echo_server echo_server.c $(pkg-config --cflags --libs velmario) \
 *     -Wl,-rpath,"$(pkg-config --variable=libdir velmario)" */
#include <stdio.h>
#include <stdlib.h>
#ifdef _WIN32
#include <winsock2.h>
typedef int address_length;
#else
#include <netinet/in.h>
#include <sys/socket.h>
typedef socklen_t address_length;
#endif

#include "velmar_io.h"

/* The library listens on the port it is given; the one the system picked
 * for port 0 is read from the socket itself. */
static int bound_port(int sock) {
    struct sockaddr_in address;
    address_length length = sizeof address;
    if (getsockname(sock, (struct sockaddr *)&address, &length) != 0) return -1;
    return ntohs(address.sin_port);
}

int main(int argc, char **argv) {
    int port = argc > 1 ? atoi(argv[1]) : 0;
    int listener, conn, status = 1, code, records = 0;
    char peer[16] = "";

    PRM_Trace_Initialize();
    if (PRM_Socket_Initialize() != 0) goto done;
    listener = PRM_Socket_Server(NULL, port);
    if (listener < 0) goto stop;
    printf("listening on port %d\n", bound_port(listener));
    fflush(stdout);

    conn = PRM_Socket_Accept(listener, peer);
    PRM_Socket_Close(listener);
    if (conn < 0) goto stop;
    printf("connection from %s\n", peer);
    for (;;) {
        unsigned char type = 0;
        PRM_BIN payload = {0, NULL};
        code = PRM_Socket_RecvRecord(conn, &type, &payload);
        if (code == PRM_ERR_SOCKET_CLOSED) { /* the client is done */
            PRM_Trace_ClearError();
            status = 0;
            break;
        }
        if (code != 0) break;
        printf("record type %u, %d bytes\n", type, payload.length);
        fflush(stdout);
        code = PRM_Socket_SendRecord(conn, type, &payload);
        PRM_BIN_Reset(&payload);
        if (code != 0) break;
        records++;
    }
    PRM_Socket_Close(conn);
    printf("echoed %d records\n", records);
stop:
    PRM_Socket_Finalize();
done:
    if (status != 0) {
        fprintf(stderr, "echo_server failed; the library's trace:\n");
        PRM_Trace_WriteError(2);
    }
    PRM_Trace_Finalize();
    return status;
}
