/* recipe_loopback_listener: listens on loopback only.
 *
 * PRM_Socket_Server listens on every interface whatever host it is given.
 * To listen on one address, make the socket yourself (socket, bind to the
 * address, listen) and hand it to PRM_Socket_Accept; the connection it
 * gives is like any other.  (Or keep PRM_Socket_Server and let the system's
 * firewall keep other hosts away from the port.)  The program shows that
 * PRM_Socket_Server bound every interface, then serves one record over a
 * listener of its own on 127.0.0.1, and exits 1 if either differs. */
#include <stdio.h>
#include <string.h>
#ifdef _WIN32
#include <winsock2.h>
typedef int address_length;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
typedef socklen_t address_length;
#endif

#include "velmar_io.h"

/* The address and port sock is bound to (host byte order), or -1. */
static int bound(int sock, unsigned long *address, int *port) {
    struct sockaddr_in where;
    address_length length = sizeof where;
    if (getsockname(sock, (struct sockaddr *)&where, &length) != 0) return -1;
    *address = ntohl(where.sin_addr.s_addr);
    *port = ntohs(where.sin_port);
    return 0;
}

/* A listener on 127.0.0.1 and a port the system picks, or -1. */
static int loopback_listener(void) {
    struct sockaddr_in where;
    int sock = (int)socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) return -1;
    memset(&where, 0, sizeof where);
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = 0;
    if (bind(sock, (struct sockaddr *)&where, sizeof where) != 0 || listen(sock, 10) != 0) {
        PRM_Socket_Close(sock);
        return -1;
    }
    return sock;
}

int main(void) {
    unsigned char text[] = "only from here";
    const PRM_BIN hello = {(int)sizeof text - 1, text};
    PRM_BIN got = {0, NULL};
    unsigned char type = 0;
    unsigned long address = 0;
    int listener, client = -1, conn = -1, port = 0, status = 1;
    char peer[16] = "";

    PRM_Trace_Initialize();
    if (PRM_Socket_Initialize() != 0) goto done;

    listener = PRM_Socket_Server("127.0.0.1", 0);
    if (listener < 0 || bound(listener, &address, &port) != 0) goto stop;
    PRM_Socket_Close(listener);
    printf("PRM_Socket_Server(\"127.0.0.1\", 0) is bound to %s\n",
           address == INADDR_ANY ? "every interface" : "one address");
    if (address != INADDR_ANY) goto stop;

    listener = loopback_listener();
    if (listener < 0 || bound(listener, &address, &port) != 0 || address != INADDR_LOOPBACK) goto stop;
    printf("a listener of its own is bound to 127.0.0.1 port %d\n", port);
    client = PRM_Socket_Client("127.0.0.1", port);
    if (client >= 0) conn = PRM_Socket_Accept(listener, peer);
    PRM_Socket_Close(listener);
    if (conn < 0 || PRM_Socket_SendRecord(client, 1, &hello) != 0 ||
        PRM_Socket_RecvRecordEx(conn, &type, &got, 10) != 0)
        goto stop;
    printf("PRM_Socket_Accept gave a connection from %s; record type %u: %.*s\n", peer, type, got.length,
           (const char *)got.data);
    if (strcmp(peer, "127.0.0.1") == 0 && type == 1 && got.length == hello.length &&
        memcmp(got.data, hello.data, (size_t)hello.length) == 0)
        status = 0;
stop:
    PRM_BIN_Reset(&got);
    PRM_Socket_Close(conn);
    PRM_Socket_Close(client);
    PRM_Socket_Finalize();
done:
    if (status != 0) PRM_Trace_WriteError(2);
    PRM_Trace_Finalize();
    return status;
}
