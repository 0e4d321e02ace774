/* recipe_file_mode: files the library creates are for their owner alone.
 *
 * PRM_File_Create, PRM_File_Open with PRM_O_CREAT and PRM_File_WriteBin
 * create a file with mode 0600 (the umask can only take bits away), so a
 * file that others are to read gets its mode from the caller afterwards
 * (fchmod, chmod).  The
 * program exits 1 unless each way makes a 0600 file and the chmod gives it
 * 0644.  Run it in a directory of its own: it makes and removes
 * recipe_mode.*. */
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "velmar_io.h"

static int mode_of(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 ? (int)(st.st_mode & 07777) : -1;
}

int main(void) {
    static const unsigned char byte = 'x';
    const PRM_BIN one = {1, (unsigned char *)&byte};
    int fd, status = 0, created, opened, whole;

    PRM_Trace_Initialize();
    umask(022); /* a common umask, which would give 0644 to a plain 0666 open */
    fd = PRM_File_Create("recipe_mode.create");
    PRM_File_Close(fd);
    fd = PRM_File_Open("recipe_mode.open", PRM_O_WRONLY | PRM_O_CREAT | PRM_O_BINARY);
    PRM_File_Close(fd);
    if (PRM_File_WriteBin("recipe_mode.bin", &one) != 0) status = 1;
    created = mode_of("recipe_mode.create");
    opened = mode_of("recipe_mode.open");
    whole = mode_of("recipe_mode.bin");
    printf("modes: PRM_File_Create %04o, PRM_File_Open %04o, PRM_File_WriteBin %04o\n", created, opened,
           whole);
    if (created != 0600 || opened != 0600 || whole != 0600) status = 1;
    /* To share the file, set its mode after the create. */
    if (chmod("recipe_mode.create", 0644) != 0 || mode_of("recipe_mode.create") != 0644) status = 1;
    if (status != 0) PRM_Trace_WriteError(2);
    remove("recipe_mode.create");
    remove("recipe_mode.open");
    remove("recipe_mode.bin");
    PRM_Trace_Finalize();
    return status;
}
