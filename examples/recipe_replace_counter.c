/* recipe_replace_counter: replaces a counter file while others draw.
 *
 * A counter may be replaced under its drawers (a new file renamed over the
 * path) and no number comes twice, if the replacer keeps the count: open
 * the path with PRM_OpenFile, lock it with PRM_File_SetWriteLock, check
 * while the lock is held that the path still names the file locked (else
 * close it and start again), read the number, write the new file with that
 * number (or a larger one, never a smaller), rename it over the path, and
 * only then clear the lock and close.  A draw that waited for the old
 * file's lock sees that the path names another file and draws from that.
 * The program draws from a child process while the parent replaces the
 * counter again and again, and exits 1 unless every number drawn is
 * distinct and the counter ends at the number of draws.  (On Windows a
 * counter that a process has open cannot be renamed over: there, store the
 * number with PRM_SetBinNumber, or replace the file while no process has it
 * open.)  Run it in a directory of its own: it makes and removes
 * recipe_counter*. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "velmar_io.h"

enum { BYTES = 8, CHILD_DRAWS = 400, REPLACEMENTS = 40 };

static const char *counter = "recipe_counter";
static const char *drawn_file = "recipe_counter.drawn";

/* Whether path still names the file fd is open on. */
static int names(const char *path, int fd) {
    struct stat opened, named;
    return fstat(fd, &opened) == 0 && stat(path, &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

/* Replaces the counter by a new file holding its number, under the lock
 * of the file it replaces. */
static int replace(void) {
    unsigned char bytes[BYTES];
    const PRM_BIN number = {BYTES, bytes};
    int tries, status = -1;
    for (tries = 0; tries < 8 && status == -1; tries++) {
        int fd = PRM_OpenFile(counter);
        if (fd < 0) return -1;
        if (PRM_File_SetWriteLock(fd) != 0) {
            PRM_File_Close(fd);
            return -1;
        }
        if (names(counter, fd)) /* else another replaced it first: again */
            status = PRM_File_Read(fd, bytes, BYTES) == 0 &&
                             PRM_File_WriteBin("recipe_counter.new", &number) == 0 &&
                             rename("recipe_counter.new", counter) == 0
                         ? 0
                         : 1;
        PRM_File_ClearLock(fd);
        PRM_File_Close(fd);
    }
    return status == 0 ? 0 : -1;
}

static int draw(FILE *out) {
    PRM_BIN number = {0, NULL};
    int code = PRM_GetNewBinNum(counter, BYTES, &number);
    if (code == 0 && fwrite(number.data, BYTES, 1, out) != 1) code = -1;
    PRM_BIN_Reset(&number);
    return code;
}

static int compare(const void *a, const void *b) { return memcmp(a, b, BYTES); }

int main(void) {
    static unsigned char drawn[CHILD_DRAWS + REPLACEMENTS][BYTES];
    unsigned char zero[BYTES] = {0};
    const PRM_BIN start = {BYTES, zero};
    PRM_BIN last = {0, NULL};
    unsigned int words[2];
    int i, count, status = 1, child_status = 1;
    FILE *out;
    pid_t child;

    PRM_Trace_Initialize();
    remove(drawn_file);
    if (PRM_File_WriteBin(counter, &start) != 0) goto done;
    out = fopen(drawn_file, "ab"); /* both processes add to it */
    if (out == NULL) goto done;
    fflush(stdout);
    child = fork();
    if (child == 0) { /* the drawer */
        for (i = 0; i < CHILD_DRAWS; i++)
            if (draw(out) != 0) {
                PRM_Trace_WriteError(2);
                _exit(1);
            }
        _exit(fclose(out) == 0 ? 0 : 1);
    }
    if (child < 0) goto done;
    for (i = 0; i < REPLACEMENTS; i++) /* the replacer, which draws too */
        if (replace() != 0 || draw(out) != 0) break;
    fclose(out);
    if (waitpid(child, &child_status, 0) != child || i < REPLACEMENTS || !WIFEXITED(child_status) ||
        WEXITSTATUS(child_status) != 0)
        goto done;

    out = fopen(drawn_file, "rb");
    if (out == NULL) goto done;
    count = (int)fread(drawn, BYTES, CHILD_DRAWS + REPLACEMENTS, out);
    fclose(out);
    qsort(drawn, (size_t)count, BYTES, compare);
    for (i = 1; i < count; i++)
        if (memcmp(drawn[i - 1], drawn[i], BYTES) == 0) break;
    if (count != CHILD_DRAWS + REPLACEMENTS || i < count) {
        fprintf(stderr, "%d numbers drawn, a number came twice: %s\n", count, i < count ? "yes" : "no");
        goto done;
    }
    if (PRM_File_ReadBin(&last, counter) != 0 || last.length != BYTES) goto done;
    memcpy(words, last.data, sizeof words);
    printf("%d numbers drawn while the counter was replaced %d times, all distinct; it now holds %u\n", count,
           REPLACEMENTS, words[1]);
    if (words[0] == 0 && words[1] == (unsigned int)count) status = 0;
done:
    if (status != 0) PRM_Trace_WriteError(2);
    PRM_BIN_Reset(&last);
    remove(counter);
    remove(drawn_file);
    PRM_Trace_Finalize();
    return status;
}
