/* recipe_trace_in_workers: the error trace in thread pools and workers.
 *
 * The trace has 8 slots for the whole process, and a thread's slot is
 * (process id + thread id) mod 8, so threads share slots.  A slot keeps
 * its first 32 records and drops new ones, so records nobody fetched hide
 * the next failure; and a fetch takes every record of the slot, another
 * thread's included.  A task therefore clears the trace when it starts and
 * fetches right after a call fails.  The program shows all three and exits
 * 1 if one of them does not hold. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "velmar_io.h"

static char *fetch(void) {
    char *records = NULL;
    PRM_Trace_GetError(&records);
    return records;
}

static int lines_of(const char *text) {
    int lines = 0;
    for (; text != NULL && *text != '\0'; ++text) lines += *text == '\n';
    return lines;
}

/* A call that fails and leaves its records: the file is not there. */
static int failing_call(void) { return PRM_File_Open("recipe-no-such-directory/file", PRM_O_RDONLY); }

/* The calling thread's slot, from a record of its own. */
static int own_slot(void) {
    unsigned int pid = 0, tid = 0;
    char *records;
    PRM_Trace_PutError("slot_probe", 0, "probe", __FILE__, __LINE__);
    records = fetch();
    if (records == NULL || sscanf(records, "%u:%u:", &pid, &tid) != 2) {
        PRM_free(records);
        return -1;
    }
    PRM_free(records);
    return (int)((pid + tid) % 8u);
}

static int main_slot;
static int worker_shared; /* the worker's slot is main's */

/* A worker that fails and leaves its records for later, in a slot it may
 * share with the main thread. */
static void worker_task(void) {
    worker_shared = own_slot() == main_slot;
    if (worker_shared) failing_call();
}

#ifdef _WIN32
static DWORD WINAPI worker(LPVOID unused) {
    (void)unused;
    worker_task();
    return 0;
}
static int run_worker(void) {
    HANDLE thread = CreateThread(NULL, 0, worker, NULL, 0, NULL);
    if (thread == NULL) return -1;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return 0;
}
#else
static void *worker(void *unused) {
    (void)unused;
    worker_task();
    return NULL;
}
static int run_worker(void) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, worker, NULL) != 0) return -1;
    return pthread_join(thread, NULL) == 0 ? 0 : -1;
}
#endif

int main(void) {
    char *records;
    int i, status = 1, hidden, found, tries;

    PRM_Trace_Initialize();

    /* 1. Stale records fill the slot, and the next failure is dropped. */
    PRM_Trace_ClearError();
    for (i = 0; i < 32; i++) PRM_Trace_PutError("stale_task", 1, "never fetched", __FILE__, __LINE__);
    failing_call();
    records = fetch();
    hidden = lines_of(records) == 32 && strstr(records, "PRM_File_Open") == NULL;
    PRM_free(records);
    if (!hidden) {
        fprintf(stderr, "a full slot did not drop the new failure\n");
        goto done;
    }
    puts("a slot full of stale records dropped the new failure");

    /* 2. Cleared at the start of the task, the failure's records are there. */
    PRM_Trace_ClearError();
    failing_call();
    records = fetch();
    found = records != NULL && strstr(records, ":PRM_File_Open:-1:") != NULL;
    PRM_free(records);
    if (!found) {
        fprintf(stderr, "the failure's records were not fetched\n");
        goto done;
    }
    puts("cleared at the start, the fetch after the failure gave its records");

    /* 3. A worker that shares the main thread's slot: the main thread's
     * fetch takes the worker's records.  Threads are started one after the
     * other until one shares the slot. */
    PRM_Trace_ClearError();
    main_slot = own_slot();
    worker_shared = 0;
    for (tries = 0; tries < 256 && !worker_shared; tries++)
        if (run_worker() != 0) goto done;
    if (!worker_shared) {
        fprintf(stderr, "no worker of 256 shared the main thread's slot\n");
        goto done;
    }
    records = fetch();
    found = records != NULL && strstr(records, ":PRM_File_Open:-1:") != NULL;
    PRM_free(records);
    if (!found) {
        fprintf(stderr, "the main thread's fetch did not take the worker's records\n");
        goto done;
    }
    printf("after %d workers, one shared slot %d: the main thread's fetch took its records\n", tries,
           main_slot);
    status = 0;
done:
    PRM_Trace_Finalize();
    return status;
}
