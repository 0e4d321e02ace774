/* A caller on the build's C runtime that hands the DLL descriptors of its
 * own and reads the results back through its own runtime: the DLL and its
 * caller must share one descriptor table, or a write lands in another file
 * and still reports success.  The DLL has a file of its own open first, so
 * that on a runtime of its own its descriptor would have the caller's
 * number.  Descriptors that are not open must only fail, whatever
 * invalid-parameter handler the caller has (none, or one of its own).
 *   runtime_caller WORK_DIR */
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <windows.h>

#include "velmar_io.h"
#include "../c_check.h"

#if defined(_UCRT)
/* The Universal CRT's handler of the calling thread's own. */
_invalid_parameter_handler __cdecl _set_thread_local_invalid_parameter_handler(
    _invalid_parameter_handler handler);
_invalid_parameter_handler __cdecl _get_thread_local_invalid_parameter_handler(void);
static int invalid_parameter_calls = 0;
static void __cdecl count_invalid_parameter(const wchar_t *expression, const wchar_t *function,
                                            const wchar_t *file, unsigned int line, uintptr_t reserved) {
    (void)expression, (void)function, (void)file, (void)line, (void)reserved;
    invalid_parameter_calls++;
}
#endif

static const char text[] = "hello world";
#define TEXT_LENGTH 11

/* Reads the whole file of fd from its start with the caller's runtime. */
static int read_back(int fd, char *out, int size) {
    int got;
    if (_lseek(fd, 0, SEEK_SET) != 0) return -1;
    got = _read(fd, out, (unsigned int)(size - 1));
    if (got >= 0) out[got] = '\0';
    return got;
}

int main(int argc, char **argv) {
    char mine[512], theirs[512], trace_path[512], buf[512];
    int library_fd, fd, second, trace_fd, opened;
    PRM_BIN bin = {0, NULL};
    const char *dir = argc > 1 ? argv[1] : ".";

    snprintf(mine, sizeof mine, "%s/runtime_caller_%d.bin", dir, (int)GetCurrentProcessId());
    snprintf(theirs, sizeof theirs, "%s/runtime_caller_%d.library", dir, (int)GetCurrentProcessId());
    snprintf(trace_path, sizeof trace_path, "%s/runtime_caller_%d.trace", dir, (int)GetCurrentProcessId());
    PRM_Trace_Initialize();

    library_fd = PRM_File_Create(theirs);
    CHECK(library_fd >= 0);
    fd = _open(mine, _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    CHECK(fd >= 0);

    /* A write to the caller's descriptor lands in the caller's file. */
    CHECK(PRM_File_Write(fd, (const unsigned char *)text, TEXT_LENGTH) == 0);
    CHECK(read_back(fd, buf, sizeof buf) == TEXT_LENGTH && strcmp(buf, text) == 0);
    CHECK(_lseek(library_fd, 0, SEEK_END) <= 0); /* nothing went to the library's file */

    /* A read of the caller's descriptor reads the caller's file. */
    CHECK(_lseek(fd, 0, SEEK_SET) == 0);
    memset(buf, 0, sizeof buf);
    CHECK(PRM_File_Read(fd, (unsigned char *)buf, TEXT_LENGTH) == 0 && memcmp(buf, text, TEXT_LENGTH) == 0);
    CHECK(PRM_File_ReadBin(&bin, mine) == 0);
    CHECK(bin.length == TEXT_LENGTH && bin.data != NULL && memcmp(bin.data, text, TEXT_LENGTH) == 0);
    PRM_BIN_Reset(&bin);

    /* A lock on the caller's descriptor holds the caller's file against a
     * second descriptor of it, until cleared. */
    second = _open(mine, _O_RDWR | _O_BINARY);
    CHECK(second >= 0);
    CHECK(PRM_File_SetWriteLockNB(fd) == 0);
    CHECK(PRM_File_SetWriteLockNB(second) == -1);
    CHECK(PRM_File_ClearLock(fd) == 0);
    CHECK(PRM_File_SetWriteLockNB(second) == 0);
    CHECK(PRM_File_ClearLock(second) == 0);
    CHECK(_close(second) == 0);
    PRM_Trace_ClearError();

    /* The trace written to the caller's descriptor. */
    trace_fd = _open(trace_path, _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    CHECK(trace_fd >= 0);
    PRM_Trace_PutError("runtime_caller", 8001, "invalid input", "runtime_caller", 7);
    PRM_Trace_WriteError(trace_fd);
    CHECK(read_back(trace_fd, buf, sizeof buf) > 0 &&
          strstr(buf, ":runtime_caller:8001:invalid input:runtime_caller:7\n") != NULL);
    CHECK(_close(trace_fd) == 0);

    /* The library's descriptor read and closed by the caller's runtime. */
    opened = PRM_File_Open(mine, PRM_O_RDONLY | PRM_O_BINARY);
    CHECK(opened >= 0);
    memset(buf, 0, sizeof buf);
    CHECK(_read(opened, buf, sizeof buf - 1) == TEXT_LENGTH && strcmp(buf, text) == 0);
    CHECK(_close(opened) == 0);

    /* The time zone the caller sets through its runtime is the library's. */
    CHECK(_putenv("TZ=VLM-3") == 0);
    _tzset();
    CHECK(PRM_GetUTCGap() == 3 * 3600);

    /* Descriptors that are not open fail, and the process goes on.  The
     * Universal CRT calls its invalid-parameter handler for them, by
     * default the end of the process: the library's calls reach neither
     * the default nor the caller's own handler, which stays in place. */
#if defined(_UCRT)
    _set_thread_local_invalid_parameter_handler(count_invalid_parameter);
#endif
    CHECK(PRM_File_Write(opened, (const unsigned char *)text, TEXT_LENGTH) == -1);
    CHECK(PRM_File_Read(opened, (unsigned char *)buf, 1) == -1);
    CHECK(PRM_File_SetWriteLockNB(opened) == -1);
    CHECK(PRM_File_Truncate(opened, 0) == -1);
    PRM_File_Close(opened);
    PRM_Trace_WriteError(opened);
    PRM_Trace_ClearError();
#if defined(_UCRT)
    CHECK(invalid_parameter_calls == 0);
    CHECK(_get_thread_local_invalid_parameter_handler() == count_invalid_parameter);
    _set_thread_local_invalid_parameter_handler(NULL);
#endif

    CHECK(_close(fd) == 0);
    PRM_File_Close(library_fd);
    CHECK(_unlink(mine) == 0 && _unlink(theirs) == 0 && _unlink(trace_path) == 0);
    PRM_Trace_Finalize();
    if (failures == 0) printf("descriptors, locks, trace output and time zone shared with the DLL\n");
    return failures == 0 ? 0 : 1;
}
