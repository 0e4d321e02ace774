// Descriptors the library opens for itself for the length of one call (the
// counter file's, for a draw).  In a child made by fork while other threads
// are inside such calls, no thread can finish them: the child closes those
// descriptors at once, so that it never keeps the counter's open file, and
// with it a lock, alive after the parent has gone.
#ifndef PRM_SYS_PRIVATE_FILES_H
#define PRM_SYS_PRIVATE_FILES_H

namespace prm::sys {

// One such descriptor, kept by the call that opened it (on its stack).
struct private_file {
    int fd = -1;
    private_file *next = nullptr;
    private_file *previous = nullptr;
};

// Opens a private descriptor: open_file(path, flags) (the caller's open,
// with its records) runs between the two, and no fork comes between the
// open and the descriptor's being recorded in file.  Returns the
// descriptor or -1, as open_file does.
int private_open(private_file &file, int (*open_file)(const char *, int), const char *path, int flags);

// Forgets file's descriptor, then closes it (through file_close, which ends
// a lock it still holds).
void private_close(private_file &file);

}  // namespace prm::sys

#endif
