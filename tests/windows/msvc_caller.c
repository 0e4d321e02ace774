/* A caller as Microsoft's toolchain builds one: compiled for
 * i686-pc-windows-msvc, linked by lld-link against VelmarIO_v20.lib and an
 * import library of the Universal CRT, with no mingw object and no C
 * runtime start-up: velmar_io.h is the one header, and the few runtime
 * functions it uses are declared here as the runtime exports them.  Built
 * once at the compiler's default calling convention and once with stdcall
 * as the default (-mrtd, /Gz): velmar_io.h's __cdecl keeps the calls right.
 *   msvc_caller WORK_DIR */
#include "velmar_io.h"

__declspec(dllimport) int __cdecl _open(const char *path, int flags, ...);
__declspec(dllimport) int __cdecl _read(int fd, void *buf, unsigned int count);
__declspec(dllimport) int __cdecl _write(int fd, const void *buf, unsigned int count);
__declspec(dllimport) int __cdecl _close(int fd);
__declspec(dllimport) long __cdecl _lseek(int fd, long offset, int origin);
__declspec(dllimport) int __cdecl _unlink(const char *path);
__declspec(dllimport) __declspec(noreturn) void __cdecl exit(int status);
__declspec(dllimport) char **__cdecl __p__acmdln(void);

#define O_RDWR_CREAT_TRUNC_BINARY (0x0002 | 0x0100 | 0x0200 | 0x8000)
#define S_IREAD_IWRITE (0x0100 | 0x0080)

static int failures = 0;

static int length(const char *s) {
    int n = 0;
    while (s[n] != '\0') n++;
    return n;
}
static int same(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) a++, b++;
    return *a == *b;
}
static int contains(const char *text, const char *part) {
    for (; *text != '\0'; text++) {
        int i = 0;
        while (part[i] != '\0' && text[i] == part[i]) i++;
        if (part[i] == '\0') return 1;
    }
    return 0;
}
static void say(const char *text) { _write(1, text, (unsigned int)length(text)); }

static void check(int ok, const char *what) {
    if (!ok) {
        say("failed: ");
        say(what);
        say("\n");
        failures++;
    }
}
#define CHECK(cond) check((cond) != 0, #cond)

/* The first argument of the command line, or ".": without the runtime's
 * start-up there is no argv. */
static void work_dir(char *out, int size) {
    const char *line = *__p__acmdln();
    int n = 0;
    char end = ' ';
    if (*line == '"') end = '"', line++;
    while (*line != '\0' && *line != end) line++;
    if (*line != '\0') line++;
    while (*line == ' ') line++;
    if (*line == '"') line++;
    while (*line != '\0' && *line != '"' && *line != ' ' && n < size - 1) out[n++] = *line++;
    if (n == 0) out[n++] = '.';
    out[n] = '\0';
}

static void join(char *out, int size, const char *dir, const char *name) {
    int n = 0;
    while (*dir != '\0' && n < size - 1) out[n++] = *dir++;
    if (n < size - 1) out[n++] = '/';
    while (*name != '\0' && n < size - 1) out[n++] = *name++;
    out[n] = '\0';
}

static int run(void) {
    static char dir[400], path[512];
    static unsigned char got[64];
    static const unsigned char bytes[] = {0x00, 0xAB, 0xFF, 0x12, 0x9C};
    static const char text[] = "hello world";
    PRM_BIN bin, copy;
    PRM_MUTEX *mutex;
    char *out;
    int fd, second;

    work_dir(dir, sizeof dir);
    join(path, sizeof path, dir, "msvc_caller.bin");
    PRM_Trace_Initialize();

    /* The version, and two older names that are the same functions. */
    CHECK(same(PRM_IO_GetVersion(), "2.0.0.0"));
    CHECK(PRM_IO_CheckVersion("2.0.0.0") == 0 && PRM_IO_CheckVersion("2.0.0.1") == -1);
    CHECK(PRM_GetVersionIO() == PRM_IO_GetVersion());
    CHECK(PRM_htonl(0x01020304u) == 0x04030201u && PRM_Socket_htonl(0x01020304u) == 0x04030201u);

    /* A trace record's text. */
    out = 0;
    PRM_Trace_PutError("msvc_caller", 8001, "invalid input", "dir\\msvc_caller", 9);
    PRM_Trace_GetError(&out);
    CHECK(out != 0 && contains(out, ":msvc_caller:8001:invalid input:msvc_caller:9\n"));
    PRM_free(out);

    /* A buffer. */
    bin.length = 0, bin.data = 0;
    CHECK(PRM_BIN_Set(&bin, bytes, 5) == 0 && bin.length == 5);
    CHECK(PRM_BIN_Copy(&copy, &bin) == 0 && PRM_BIN_Cmp(&copy, &bin) == 0);
    PRM_BIN_Reset(&copy);
    PRM_BIN_Reset(&bin);
    CHECK(bin.length == 0 && bin.data == 0);

    /* Hex. */
    out = 0;
    CHECK(PRM_BinToHEX(bytes, 5, &out) == 0 && out != 0 && same(out, "00ABFF129C"));
    PRM_free(out);

    /* A write and a read through the caller's own descriptor, and a lock
     * that holds against a second descriptor until cleared. */
    fd = _open(path, O_RDWR_CREAT_TRUNC_BINARY, S_IREAD_IWRITE);
    CHECK(fd >= 0);
    CHECK(PRM_File_Write(fd, (const unsigned char *)text, 11) == 0);
    CHECK(_lseek(fd, 0, 0) == 0 && _read(fd, got, sizeof got) == 11 && same((const char *)got, text));
    CHECK(_lseek(fd, 0, 0) == 0 && PRM_File_Read(fd, got, 11) == 0 && contains((const char *)got, text));
    second = _open(path, 0x0002 | 0x8000);
    CHECK(second >= 0);
    CHECK(PRM_File_SetWriteLockNB(fd) == 0);
    CHECK(PRM_File_SetWriteLockNB(second) == -1);
    CHECK(PRM_File_ClearLock(fd) == 0);
    CHECK(PRM_File_SetWriteLockNB(second) == 0 && PRM_File_ClearLock(second) == 0);
    PRM_Trace_ClearError();
    CHECK(_close(second) == 0 && _close(fd) == 0 && _unlink(path) == 0);

    /* A time string (the UTC form). */
    out = PRM_GetTimeStr(1015358589, PRM_LANG_ENGLISH);
    CHECK(out != 0 && same(out, "2002 Mar 05 Tue, 20:03:09"));
    PRM_free(out);

    /* The mutex. */
    mutex = PRM_Mutex_Create();
    CHECK(mutex != 0);
    CHECK(PRM_Mutex_Lock(mutex) == 0 && PRM_Mutex_Lock(mutex) == 0);
    CHECK(PRM_Mutex_Unlock(mutex) == 0 && PRM_Mutex_Unlock(mutex) == 0);
    CHECK(PRM_Mutex_Destroy(mutex) == 0);

    /* Socket start and stop, and a stop without a start. */
    CHECK(PRM_Socket_Initialize() == 0);
    CHECK(PRM_Socket_Finalize() == 0);
    CHECK(PRM_Socket_Finalize() == -1);
    out = 0;
    PRM_Trace_GetError(&out);
    CHECK(out != 0 && contains(out, ":WSACleanup:10093:WSANOTINITIALISED:"));
    PRM_free(out);

    PRM_Trace_Finalize();
    if (failures == 0) say("the Microsoft-style caller: all checks passed\n");
    return failures == 0 ? 0 : 1;
}

/* The program's entry point (no runtime start-up object). */
void __cdecl caller_start(void) { exit(run()); }
