/* A program that registers its fork handlers first and loads the library
 * afterwards (dlopen, as a plug-in host does): its prepare handler then runs
 * after the library's, and its child handler before the library's, on the
 * thread that holds the library's locks for the fork.  Each handler draws a
 * number, locks and clears a file, and makes a call that fails and reads
 * its records back; then parent and child draw again.  Exits 0 when every
 * step did what it should; a hang ends with the alarm.
 *
 *     fork_handlers_before_load LIBRARY DIRECTORY */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "velmar_io.h"

static int (*get_new_bin_num)(const char *, unsigned int, PRM_BIN *);
static void (*bin_reset)(PRM_BIN *);
static int (*open_file)(const char *);
static int (*set_write_lock)(int);
static int (*clear_lock)(int);
static void (*close_file)(int);
static void (*trace_initialize)(void);
static void (*trace_get_error)(char **);
static void (*lib_free)(void *);

static char counter[4096], locked[4096], missing[4096];
static int prepare_failures = -1, child_failures = -1;

/* The steps a handler makes: how many of them failed. */
static int use_the_library(void) {
    int failures = 0;
    PRM_BIN number = {0, NULL};
    char *records = NULL;
    int fd;

    if (get_new_bin_num(counter, 4, &number) != 0) failures++;
    bin_reset(&number);
    fd = open_file(locked);
    if (fd < 0 || set_write_lock(fd) != 0 || clear_lock(fd) != 0) failures++;
    close_file(fd);
    if (get_new_bin_num(missing, 4, &number) != PRM_ERR_SERIAL_OPEN) failures++;
    trace_get_error(&records);
    if (records == NULL || strstr(records, ":PRM_File_Open:-1:") == NULL) failures++;
    lib_free(records);
    return failures;
}

static void prepare(void) { prepare_failures = use_the_library(); }
static void in_child(void) { child_failures = use_the_library(); }

static void *symbol(void *library, const char *name) {
    void *found = dlsym(library, name);
    if (found == NULL) fprintf(stderr, "no %s in the library\n", name);
    return found;
}

int main(int argc, char **argv) {
    void *library;
    pid_t pid;
    int status = 0;
    FILE *file;
    PRM_BIN number = {0, NULL};

    if (argc != 3) return 2;
    alarm(30);
    snprintf(counter, sizeof counter, "%s/counter", argv[2]);
    snprintf(locked, sizeof locked, "%s/locked", argv[2]);
    snprintf(missing, sizeof missing, "%s/missing", argv[2]);
    file = fopen(counter, "wb");
    if (file == NULL || fwrite("\0\0\0\0", 1, 4, file) != 4 || fclose(file) != 0) return 2;
    file = fopen(locked, "wb");
    if (file == NULL || fclose(file) != 0) return 2;

    pthread_atfork(prepare, NULL, in_child);
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    *(void **)&get_new_bin_num = symbol(library, "PRM_GetNewBinNum");
    *(void **)&bin_reset = symbol(library, "PRM_BIN_Reset");
    *(void **)&open_file = symbol(library, "PRM_OpenFile");
    *(void **)&set_write_lock = symbol(library, "PRM_File_SetWriteLock");
    *(void **)&clear_lock = symbol(library, "PRM_File_ClearLock");
    *(void **)&close_file = symbol(library, "PRM_File_Close");
    *(void **)&trace_initialize = symbol(library, "PRM_Trace_Initialize");
    *(void **)&trace_get_error = symbol(library, "PRM_Trace_GetError");
    *(void **)&lib_free = symbol(library, "PRM_free");
    if (!get_new_bin_num || !bin_reset || !open_file || !set_write_lock || !clear_lock || !close_file ||
        !trace_initialize || !trace_get_error || !lib_free)
        return 2;
    trace_initialize();

    pid = fork();
    if (pid == 0) {
        int drawn = get_new_bin_num(counter, 4, &number);
        bin_reset(&number);
        _exit(child_failures == 0 && drawn == 0 ? 0 : 1);
    }
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "the child failed: status %d\n", status);
        return 1;
    }
    if (prepare_failures != 0 || get_new_bin_num(counter, 4, &number) != 0) {
        fprintf(stderr, "the prepare handler failed %d steps\n", prepare_failures);
        return 1;
    }
    bin_reset(&number);
    /* Four draws: the prepare handler's, the child handler's, the child's and this one. */
    file = fopen(counter, "rb");
    if (file == NULL || fread(&status, 1, 4, file) != 4 || fclose(file) != 0 || status != 4) {
        fprintf(stderr, "the counter stands at %d, not 4\n", status);
        return 1;
    }
    return 0;
}
