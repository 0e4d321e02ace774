/* recipe_close_in_order: sends, then closes, a PRM_Socket_ClientEx socket.
 *
 * The socket PRM_Socket_ClientEx returns is non-blocking and resets the
 * connection when PRM_Socket_Close closes it: bytes still on their way are
 * lost, and the peer gets a reset in place of the end.  To end such a
 * connection in order: clear SO_LINGER, shut down sending, receive until
 * the peer closes (8040), and only then close.  The program sends one
 * record of 100000 bytes to a slow reader both ways and exits 1 unless the
 * orderly end delivers the whole record and then a clean end (and, on
 * Linux, unless the plain close shows the reset).  Everything is on
 * loopback; every wait is bounded. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <string.h>
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#define SHUT_WR SD_SEND
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#endif

#include "velmar_io.h"

enum { PAYLOAD = 100000, WAIT_SECONDS = 10 };

static int listener = -1;
static int got_bytes;      /* payload bytes the reader received */
static int ended_in_order; /* the reader then saw the peer's end (8040) */

static void pause_a_little(void) {
#ifdef _WIN32
    Sleep(300);
#else
    struct timespec pause = {0, 300000000L};
    nanosleep(&pause, NULL);
#endif
}

/* The peer: a slow reader that takes one record, then waits for the end. */
static void read_one_record(void) {
    unsigned char type = 0;
    PRM_BIN payload = {0, NULL};
    int conn = PRM_Socket_Accept(listener, NULL);
    got_bytes = -1;
    ended_in_order = 0;
    if (conn < 0) return;
    pause_a_little();
    if (PRM_Socket_RecvRecordEx(conn, &type, &payload, WAIT_SECONDS) == 0) got_bytes = payload.length;
    PRM_BIN_Reset(&payload);
    if (got_bytes == PAYLOAD)
        ended_in_order =
            PRM_Socket_RecvRecordEx(conn, &type, &payload, WAIT_SECONDS) == PRM_ERR_SOCKET_CLOSED;
    PRM_BIN_Reset(&payload);
    PRM_Trace_ClearError();
    PRM_Socket_Close(conn);
}

#ifdef _WIN32
static DWORD WINAPI reader(LPVOID unused) {
    (void)unused;
    read_one_record();
    return 0;
}
typedef HANDLE thread_id;
static int start_reader(thread_id *thread) {
    *thread = CreateThread(NULL, 0, reader, NULL, 0, NULL);
    return *thread != NULL ? 0 : -1;
}
static void join_reader(thread_id thread) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}
#else
static void *reader(void *unused) {
    (void)unused;
    read_one_record();
    return NULL;
}
typedef pthread_t thread_id;
static int start_reader(thread_id *thread) {
    return pthread_create(thread, NULL, reader, NULL) == 0 ? 0 : -1;
}
static void join_reader(thread_id thread) { pthread_join(thread, NULL); }
#endif

/* The socket waits in its sends again, so that a send of 100000 bytes does
 * not fail for want of room (PRM_Socket_ClientEx made it non-blocking). */
static int make_blocking(int sock) {
#ifdef _WIN32
    u_long zero = 0;
    return ioctlsocket((SOCKET)sock, FIONBIO, &zero) == 0 ? 0 : -1;
#else
    int flags = fcntl(sock, F_GETFL);
    return flags != -1 && fcntl(sock, F_SETFL, flags & ~O_NONBLOCK) == 0 ? 0 : -1;
#endif
}

/* The orderly end: no reset on close, no more sends, read until the peer
 * closes, then close. */
static int close_in_order(int sock) {
    struct linger no_linger;
    unsigned char type;
    PRM_BIN rest = {0, NULL};
    int code, records;
    no_linger.l_onoff = 0;
    no_linger.l_linger = 0;
    if (setsockopt(sock, SOL_SOCKET, SO_LINGER, (const char *)&no_linger, sizeof no_linger) != 0 ||
        shutdown(sock, SHUT_WR) != 0) {
        PRM_Socket_Close(sock);
        return -1;
    }
    for (records = 0; records < 100; records++) { /* the peer's last words, if any */
        code = PRM_Socket_RecvRecordEx(sock, &type, &rest, WAIT_SECONDS);
        PRM_BIN_Reset(&rest);
        if (code != 0) break;
    }
    PRM_Socket_Close(sock);
    if (code != PRM_ERR_SOCKET_CLOSED) return -1;
    PRM_Trace_ClearError();
    return 0;
}

/* Connects, sends the record, ends the connection one way or the other,
 * and waits for the reader. */
static int send_then_close(int port, int in_order) {
    static unsigned char bytes[PAYLOAD];
    const PRM_BIN record = {PAYLOAD, bytes};
    thread_id thread;
    int sock, status = -1;
    if (start_reader(&thread) != 0) return -1;
    sock = PRM_Socket_ClientEx("127.0.0.1", port, WAIT_SECONDS);
    if (sock >= 0 && make_blocking(sock) == 0 && PRM_Socket_SendRecord(sock, 2, &record) == 0) status = 0;
    if (in_order) {
        if (sock >= 0 && close_in_order(sock) != 0) status = -1;
    } else {
        PRM_Socket_Close(sock);
    }
    join_reader(thread);
    return status;
}

static int open_listener(int *port) {
    struct sockaddr_in where;
#ifdef _WIN32
    int length = sizeof where;
#else
    socklen_t length = sizeof where;
#endif
    int sock = (int)socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) return -1;
    memset(&where, 0, sizeof where);
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(sock, (struct sockaddr *)&where, sizeof where) != 0 || listen(sock, 10) != 0 ||
        getsockname(sock, (struct sockaddr *)&where, &length) != 0) {
        PRM_Socket_Close(sock);
        return -1;
    }
    *port = ntohs(where.sin_port);
    return sock;
}

int main(void) {
    int port = 0, status = 1, plain_shows_reset;

    PRM_Trace_Initialize();
    if (PRM_Socket_Initialize() != 0) goto done;
    listener = open_listener(&port);
    if (listener < 0) goto stop;

    if (send_then_close(port, 0) != 0) goto stop;
    plain_shows_reset = !(got_bytes == PAYLOAD && ended_in_order);
    printf("send, then PRM_Socket_Close: the reader got %d of %d payload bytes, %s\n",
           got_bytes < 0 ? 0 : got_bytes, PAYLOAD,
           plain_shows_reset ? "and no orderly end" : "and an orderly end");
#ifndef _WIN32
    /* (Wine reports a reset to a later receive as an orderly end.) */
    if (!plain_shows_reset) goto stop;
#endif
    PRM_Trace_ClearError();

    if (send_then_close(port, 1) != 0) goto stop;
    printf("send, shutdown, drain, close: the reader got %d of %d payload bytes, %s\n",
           got_bytes < 0 ? 0 : got_bytes, PAYLOAD,
           ended_in_order ? "then the orderly end" : "and no orderly end");
    if (got_bytes == PAYLOAD && ended_in_order) status = 0;
stop:
    PRM_Socket_Close(listener);
    PRM_Socket_Finalize();
done:
    if (status != 0) PRM_Trace_WriteError(2);
    PRM_Trace_Finalize();
    return status;
}
