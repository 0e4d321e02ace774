/* recipe_binary_files: opens files the same way on every system.
 *
 * On Windows a file opened without PRM_O_BINARY is in text mode: each "\n"
 * written becomes "\r\n" on disk (4 bytes written, 5 on disk), and a read
 * turns them back and stops at a Ctrl-Z.  On Linux the flag does nothing.
 * Always pass it.  The program writes "abc\n" both ways and exits 1 unless
 * the sizes on disk are what this system gives.  Run it in a directory of
 * its own: it makes and removes recipe_binary.dat. */
#include <stdio.h>
#include <sys/stat.h>

#include "velmar_io.h"

static const char *path = "recipe_binary.dat";

/* The size on disk of "abc\n" written through an open with flags. */
static long written_size(int flags) {
    struct stat st;
    int fd = PRM_File_Open(path, PRM_O_WRONLY | PRM_O_CREAT | PRM_O_TRUNC | flags);
    int written;
    if (fd < 0) return -1;
    written = PRM_File_Write(fd, (const unsigned char *)"abc\n", 4);
    PRM_File_Close(fd);
    if (written != 0 || stat(path, &st) != 0) return -1;
    return (long)st.st_size;
}

int main(void) {
#ifdef _WIN32
    const long text_mode_size = 5; /* "abc\r\n" */
#else
    const long text_mode_size = 4; /* no text mode here */
#endif
    long binary, text;
    int status;
    PRM_Trace_Initialize();
    binary = written_size(PRM_O_BINARY);
    text = written_size(0);
    printf("4 bytes written: %ld on disk with PRM_O_BINARY, %ld without\n", binary, text);
    status = binary == 4 && text == text_mode_size ? 0 : 1;
    if (binary < 0 || text < 0) PRM_Trace_WriteError(2);
    remove(path);
    PRM_Trace_Finalize();
    return status;
}
