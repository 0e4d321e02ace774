/* recipe_append_lock: appends lines to a log file under the file's lock.
 *
 * A lock leaves the file position at 0, so a write after it lands on the
 * first line unless the file is open with PRM_O_APPEND (or the caller seeks
 * to the end after locking).  Once the write has grown the file, the clear
 * no longer matches the locked size and fails, and the lock stays until the
 * close: lock, write, close.  The program shows the overwrite, the failed
 * clear and the right way, and exits 1 if any of them behaves otherwise.
 * Run it in a directory of its own: it makes and removes recipe_append.log. */
#include <stdio.h>
#include <string.h>

#include "velmar_io.h"

static const char *path = "recipe_append.log";

static int write_text(int fd, const char *text) {
    return PRM_File_Write(fd, (const unsigned char *)text, (int)strlen(text));
}

static int file_is(const char *expected) {
    PRM_BIN contents = {0, NULL};
    int same = PRM_File_ReadBin(&contents, path) == 0 && contents.length == (int)strlen(expected) &&
               memcmp(contents.data, expected, strlen(expected)) == 0;
    PRM_BIN_Reset(&contents);
    return same;
}

/* The right way: open for appending, lock, write, close (the close ends the
 * lock whatever the file's size is now). */
static int append_line(const char *line) {
    int fd = PRM_File_Open(path, PRM_O_WRONLY | PRM_O_CREAT | PRM_O_APPEND | PRM_O_BINARY);
    int status = -1;
    if (fd < 0) return -1;
    if (PRM_File_SetWriteLock(fd) == 0) status = write_text(fd, line);
    PRM_File_Close(fd);
    return status;
}

/* The trap: the same without PRM_O_APPEND writes at 0, over the first line. */
static int overwrite_line(const char *line) {
    int fd = PRM_File_Open(path, PRM_O_WRONLY | PRM_O_BINARY);
    int status = -1;
    if (fd < 0) return -1;
    if (PRM_File_SetWriteLock(fd) == 0) status = write_text(fd, line);
    PRM_File_Close(fd);
    return status;
}

/* A grown file's clear fails, and the lock holds until the close. */
static int clear_after_growth_fails(void) {
    int holder = PRM_File_Open(path, PRM_O_WRONLY | PRM_O_APPEND | PRM_O_BINARY);
    int other = PRM_File_Open(path, PRM_O_RDONLY | PRM_O_BINARY);
    int shown = 0;
    if (holder >= 0 && other >= 0 && PRM_File_SetWriteLock(holder) == 0 &&
        write_text(holder, "more\n") == 0) {
        int clear_failed = PRM_File_ClearLock(holder) == -1;
        int still_held = PRM_File_SetWriteLockNB(other) == -1;
        PRM_Trace_ClearError(); /* the records of the two expected failures */
        PRM_File_Close(holder);
        holder = -1;
        shown = clear_failed && still_held && PRM_File_SetWriteLockNB(other) == 0;
    }
    PRM_File_Close(holder);
    PRM_File_Close(other);
    return shown;
}

int main(void) {
    int status = 1;
    PRM_Trace_Initialize();
    remove(path);
    if (append_line("first\n") != 0 || overwrite_line("second\n") != 0) goto done;
    if (!file_is("second\n")) {
        fprintf(stderr, "a write after a lock did not land at offset 0\n");
        goto done;
    }
    puts("without PRM_O_APPEND the line after the lock overwrote the first one");
    remove(path);
    if (append_line("first\n") != 0 || append_line("second\n") != 0) goto done;
    if (!file_is("first\nsecond\n")) {
        fprintf(stderr, "PRM_O_APPEND did not append under the lock\n");
        goto done;
    }
    puts("with PRM_O_APPEND both lines are there, in order");
    if (!clear_after_growth_fails()) {
        fprintf(stderr, "the clear of a grown file did not fail, or the lock did not stay until the close\n");
        goto done;
    }
    puts("after the file grew the clear failed and the close ended the lock");
    status = 0;
done:
    if (status != 0) PRM_Trace_WriteError(2);
    remove(path);
    PRM_Trace_Finalize();
    return status;
}
