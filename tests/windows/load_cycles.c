/* The DLL inside a process that loads and frees it, as plug-in hosts and
 * test runners do:
 *   load_cycles cycles DIR [N]  loads and frees VelmarIO_v20.dll 2000 (N) times,
 *                            calling a function of each family between some
 *                            of the cycles (files in DIR), and checks that
 *                            the next free TLS index is the one it was and
 *                            that the private bytes grew by less than 256 KiB;
 *   load_cycles unload KIND [N]  2000 (N) cycles that each load the DLL, leave
 *                            it something of its own on the heap and free
 *                            it, and checks that the C runtime's heap stays
 *                            as it was: KIND "lock" locks and clears
 *                            descriptor 303 (past the lock table's first
 *                            block), "trace" leaves the trace on with records;
 *   load_cycles quiet        in a new process, loads it once and checks that
 *                            no module came that the DLL's import table (and
 *                            theirs) does not name, that the image has no TLS
 *                            directory and that the loader keeps no thread
 *                            notifications for it (DisableThreadLibraryCalls
 *                            succeeded);
 *   load_cycles neighbour LIBGCC  with the shared libgcc (the DLL at the path
 *                            LIBGCC) loaded first, as a host built by mingw
 *                            has it, loads the DLL and checks that the DLL
 *                            registered none of its frames with it and took
 *                            no reference to it: freed by the host, it goes.
 * The DLL is found by the usual search (WINEPATH names the product's bin/).
 * Only the system's own calls: nothing of the library is linked in. */
#include <windows.h>
#include <tlhelp32.h>

#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <stdint.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_check.h"

static const char dll_name[] = "VelmarIO_v20.dll";

/* The library's types, as far as the calls here need them. */
typedef struct {
    int length;
    unsigned char *data;
} bin_t;
typedef struct {
    unsigned short length;
    unsigned char *data;
} huge_t;

/* A function of the DLL by name, as a pointer any function type takes. */
typedef void (*any_function)(void);
static any_function need(HMODULE m, const char *name) {
    FARPROC f = GetProcAddress(m, name);
    if (f == NULL) {
        fprintf(stderr, "%s: no %s\n", dll_name, name);
        ExitProcess(1);
    }
    return (any_function)f;
}

/* One call of each family: trace, memory and hex, buffers and lists, huge
 * numbers, files, the counter, the mutex, sockets, time, version. */
static int use_every_family(HMODULE m, const char *dir) {
    int failed = 0;
#define FAMILY_CHECK(cond)                                             \
    do {                                                               \
        if (!(cond)) {                                                 \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            failed++;                                                  \
        }                                                              \
    } while (0)
    char path[MAX_PATH];
    snprintf(path, sizeof path, "%s\\load_cycles.counter", dir);

    ((void(__cdecl *)(void))need(m, "PRM_Trace_Initialize"))();
    ((void(__cdecl *)(const char *, int, const char *, const char *, int))need(m, "PRM_Trace_PutError"))(
        "cycle", 1, "r", "s", 1);
    void(__cdecl * release)(void *) = (void(__cdecl *)(void *))need(m, "PRM_free");

    unsigned char *bytes = NULL;
    int count = 0;
    FAMILY_CHECK(((int(__cdecl *)(const char *, unsigned char **, int *))need(m, "PRM_HexToBin"))(
                     "0a0b", &bytes, &count) == 0);
    FAMILY_CHECK(count == 2);
    release(bytes);

    void *list = ((void *(__cdecl *)(void))need(m, "PRM_BIN_LIST_New"))();
    unsigned char one[1] = {1};
    bin_t b = {1, one};
    FAMILY_CHECK(list != NULL &&
                 ((int(__cdecl *)(void *, const bin_t *))need(m, "PRM_BIN_LIST_Add"))(list, &b) == 0);
    ((void(__cdecl *)(void *))need(m, "PRM_BIN_LIST_Free"))(list);

    huge_t h = {0, NULL};
    FAMILY_CHECK(((int(__cdecl *)(unsigned int, huge_t *))need(m, "PRM_NumToHuge"))(300, &h) == 0);
    release(h.data);

    DeleteFileA(path);
    int fd = ((int(__cdecl *)(const char *))need(m, "PRM_File_Create"))(path);
    FAMILY_CHECK(fd >= 0);
    static const unsigned char zero[4] = {0, 0, 0, 0};
    FAMILY_CHECK(((int(__cdecl *)(int, const unsigned char *, int))need(m, "PRM_File_Write"))(fd, zero, 4) ==
                 0);
    ((void(__cdecl *)(int))need(m, "PRM_File_Close"))(fd);
    bin_t number = {0, NULL};
    FAMILY_CHECK(((int(__cdecl *)(const char *, unsigned int, bin_t *))need(m, "PRM_GetNewBinNum"))(
                     path, 4, &number) == 0);
    release(number.data);
    DeleteFileA(path);

    void *mutex = ((void *(__cdecl *)(void))need(m, "PRM_Mutex_Create"))();
    FAMILY_CHECK(mutex != NULL && ((int(__cdecl *)(void *))need(m, "PRM_Mutex_Destroy"))(mutex) == 0);

    FAMILY_CHECK(((int(__cdecl *)(void))need(m, "PRM_Socket_Initialize"))() == 0);
    int server = ((int(__cdecl *)(const char *, int))need(m, "PRM_Socket_Server"))("127.0.0.1", 0);
    FAMILY_CHECK(server >= 0);
    if (server < 0) ((void(__cdecl *)(void))need(m, "PRM_Trace_PrintError"))();
    if (server >= 0) ((void(__cdecl *)(int))need(m, "PRM_Socket_Close"))(server);
    ((int(__cdecl *)(void))need(m, "PRM_Socket_Finalize"))();

    char stamp[15];
    char *text = stamp;
    FAMILY_CHECK(((int(__cdecl *)(int, char **))need(m, "PRM_Get14ByteTimeStr"))(0, &text) == 0);
    FAMILY_CHECK(((const char *(__cdecl *)(void))need(m, "PRM_IO_GetVersion"))() != NULL);

    ((void(__cdecl *)(void))need(m, "PRM_Trace_Finalize"))();
#undef FAMILY_CHECK
    return failed;
}

/* The next TLS index the system would hand out. */
static DWORD next_tls_index(void) {
    DWORD index = TlsAlloc();
    if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
    return index;
}

/* The process's committed private memory (what Windows calls its private
 * bytes), counted region by region: Wine's process counters leave it 0. */
static SIZE_T private_bytes(void) {
    SIZE_T total = 0;
    MEMORY_BASIC_INFORMATION region;
    for (const char *at = NULL; VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = (const char *)region.BaseAddress + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
        if ((const char *)region.BaseAddress + region.RegionSize < at) break; /* wrapped round */
    }
    return total;
}

static int cycles(const char *dir, int total) {
    enum { calls_every = 100 };
    /* Winsock stays loaded, as in a host that uses it itself: Wine's
     * ws2_32, unloaded with the last module that imports it and loaded
     * again, answers WSAENOTSOCK for the sockets it then makes (seen on
     * msvcrt builds). */
    CHECK(LoadLibraryA("ws2_32.dll") != NULL);
    /* A first cycle with calls: what the C runtime and Winsock keep for the
     * process from a first use is theirs, not a cycle's. */
    HMODULE m = LoadLibraryA(dll_name);
    CHECK(m != NULL);
    if (m == NULL) return 1;
    CHECK(use_every_family(m, dir) == 0);
    CHECK(FreeLibrary(m));

    DWORD index_before = next_tls_index();
    SIZE_T bytes_before = private_bytes();
    for (int i = 1; i <= total; i++) {
        m = LoadLibraryA(dll_name);
        if (m == NULL) {
            fprintf(stderr, "cycle %d: LoadLibrary failed (%lu)\n", i, (unsigned long)GetLastError());
            return 1;
        }
        if (i % calls_every == 0 && use_every_family(m, dir) != 0) {
            fprintf(stderr, "cycle %d: a family's call failed\n", i);
            return 1;
        }
        if (!FreeLibrary(m)) {
            fprintf(stderr, "cycle %d: FreeLibrary failed\n", i);
            return 1;
        }
    }
    DWORD index_after = next_tls_index();
    SIZE_T bytes_after = private_bytes();
    printf("%d cycles: next TLS index %lu, then %lu; private bytes %lu KiB, then %lu KiB\n", total,
           (unsigned long)index_before, (unsigned long)index_after, (unsigned long)(bytes_before / 1024),
           (unsigned long)(bytes_after / 1024));
    CHECK(index_after == index_before);
    CHECK(bytes_after < bytes_before + 256 * 1024);
    CHECK(GetModuleHandleA(dll_name) == NULL);
    return failures != 0;
}

/* ---- unload ---------------------------------------------------------------- */

/* The bytes of the C runtime's heap handed out and not given back, the
 * heap the DLL and this program share: the DLL's image goes at unload, the
 * heap stays. */
static size_t heap_in_use(void) {
    size_t total = 0;
    _HEAPINFO entry;
    entry._pentry = NULL;
    for (long steps = 0; steps < 10000000L && _heapwalk(&entry) == _HEAPOK; steps++)
        if (entry._useflag == _USEDENTRY) total += entry._size;
    return total;
}

/* The descriptor the lock cycles lock: the lock table keeps entries past its
 * first 256 in blocks it allocates. */
enum { far_descriptor = 303 };

/* What one cycle leaves with the DLL before it is freed: 0, or 1 when a
 * call failed. */
static int leave_a_lock_cleared(HMODULE m) {
    int(__cdecl * lock)(int) = (int(__cdecl *)(int))need(m, "PRM_File_SetWriteLockNB");
    int(__cdecl * clear)(int) = (int(__cdecl *)(int))need(m, "PRM_File_ClearLock");
    return lock(far_descriptor) != 0 || clear(far_descriptor) != 0;
}

static int leave_the_trace_on(HMODULE m) {
    static const char reason[] = "a reason long enough that the records of a cycle take some 400 bytes";
    ((void(__cdecl *)(void))need(m, "PRM_Trace_Initialize"))();
    void(__cdecl * put)(const char *, int, const char *, const char *, int) =
        (void(__cdecl *)(const char *, int, const char *, const char *, int))need(m, "PRM_Trace_PutError");
    for (int i = 0; i < 4; i++) put("PRM_Unload_Cycle", 8001, reason, "tests\\load_cycles", i);
    return 0;
}

static int unload_cycles(const char *kind, int total) {
    int (*leave)(HMODULE) = NULL;
    int held = -1;
    if (strcmp(kind, "lock") == 0) {
        char path[MAX_PATH];
        DWORD length = GetTempPathA(sizeof path - 32, path);
        CHECK(length > 0);
        snprintf(path + length, sizeof path - length, "velmar_unload_%lu.lock",
                 (unsigned long)GetCurrentProcessId());
        int fd = _open(path, _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY | _O_TEMPORARY, _S_IREAD | _S_IWRITE);
        CHECK(fd >= 0);
        CHECK(fd < 0 || _dup2(fd, far_descriptor) == 0);
        if (fd >= 0) _close(fd);
        held = far_descriptor;
        leave = leave_a_lock_cleared;
    } else if (strcmp(kind, "trace") == 0) {
        leave = leave_the_trace_on;
    } else {
        fprintf(stderr, "unload: no kind %s\n", kind);
        return 2;
    }
    if (failures != 0) return 1;
    /* A first cycle: what the runtime keeps from a first use is its own. */
    HMODULE m = LoadLibraryA(dll_name);
    CHECK(m != NULL);
    if (m == NULL) return 1;
    CHECK(leave(m) == 0);
    CHECK(FreeLibrary(m));

    size_t before = heap_in_use();
    for (int i = 1; i <= total; i++) {
        m = LoadLibraryA(dll_name);
        if (m == NULL) {
            fprintf(stderr, "cycle %d: LoadLibrary failed (%lu)\n", i, (unsigned long)GetLastError());
            return 1;
        }
        if (leave(m) != 0) {
            fprintf(stderr, "cycle %d: a call failed\n", i);
            return 1;
        }
        if (!FreeLibrary(m)) {
            fprintf(stderr, "cycle %d: FreeLibrary failed\n", i);
            return 1;
        }
    }
    size_t after = heap_in_use();
    printf("%d cycles (%s): the runtime's heap had %lu bytes in use, then %lu\n", total, kind,
           (unsigned long)before, (unsigned long)after);
    /* A leak of the table's block is 14 KiB a cycle, of the records some
     * 400 bytes: 64 KiB in all is a few bytes a cycle. */
    CHECK(after < before + 64 * 1024);
    CHECK(GetModuleHandleA(dll_name) == NULL);
    if (held >= 0) _close(held);
    return failures != 0;
}

/* ---- quiet ----------------------------------------------------------------- */

enum { max_modules = 256 };
static char names[max_modules][MAX_MODULE_NAME32 + 1];
static HMODULE bases[max_modules];

static int loaded_modules(void) {
    int n = 0;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    if (snap == INVALID_HANDLE_VALUE) return -1;
    MODULEENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32First(snap, &entry); more && n < max_modules;
         more = Module32Next(snap, &entry)) {
        strcpy(names[n], entry.szModule);
        bases[n] = entry.hModule;
        n++;
    }
    CloseHandle(snap);
    return n;
}

static const IMAGE_NT_HEADERS *headers_of(HMODULE m) {
    const unsigned char *base = (const unsigned char *)m;
    const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)base;
    return (const IMAGE_NT_HEADERS *)(base + dos->e_lfanew);
}

/* Whether module (a loaded one) names dll in its import table, or in those
 * of the modules it imports, depth levels down. */
static int imports_name(HMODULE module, const char *dll, int depth) {
    if (module == NULL || depth == 0) return 0;
    const unsigned char *base = (const unsigned char *)module;
    const IMAGE_DATA_DIRECTORY *dir =
        &headers_of(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir->VirtualAddress == 0) return 0;
    for (const IMAGE_IMPORT_DESCRIPTOR *d = (const IMAGE_IMPORT_DESCRIPTOR *)(base + dir->VirtualAddress);
         d->Name != 0; d++) {
        const char *name = (const char *)(base + d->Name);
        if (lstrcmpiA(name, dll) == 0) return 1;
        if (imports_name(GetModuleHandleA(name), dll, depth - 1)) return 1;
    }
    return 0;
}

/* The loader's entry of a module: LDR_DATA_TABLE_ENTRY as far as Flags, on
 * 32- and 64-bit Windows (and Wine) alike. */
typedef struct {
    LIST_ENTRY in_load_order;
    LIST_ENTRY in_memory_order;
    LIST_ENTRY in_initialization_order;
    void *dll_base;
    void *entry_point;
    ULONG size_of_image;
    struct {
        USHORT length, maximum_length;
        WCHAR *buffer;
    } full_name, base_name;
    ULONG flags;
} loader_entry;
#define LOADER_NO_THREAD_CALLS 0x00040000u

static const loader_entry *loader_entry_of(HMODULE m) {
    /* The thread's TEB, its PEB, the loader's data, InLoadOrderModuleList
     * (their places are the architecture's). */
    const unsigned char *teb;
#ifdef _WIN64
    __asm__("movq %%gs:0x30, %0" : "=r"(teb));
    const unsigned char *peb = *(const unsigned char *const *)(teb + 0x60);
    const unsigned char *ldr = *(const unsigned char *const *)(peb + 0x18);
    const LIST_ENTRY *head = (const LIST_ENTRY *)(ldr + 0x10);
#else
    __asm__("movl %%fs:0x18, %0" : "=r"(teb));
    const unsigned char *peb = *(const unsigned char *const *)(teb + 0x30);
    const unsigned char *ldr = *(const unsigned char *const *)(peb + 0x0c);
    const LIST_ENTRY *head = (const LIST_ENTRY *)(ldr + 0x0c);
#endif
    for (const LIST_ENTRY *at = head->Flink; at != head; at = at->Flink) {
        const loader_entry *e = (const loader_entry *)at;
        if (e->dll_base == (void *)m) return e;
    }
    return NULL;
}

static int quiet(void) {
    static char before[max_modules][MAX_MODULE_NAME32 + 1];
    int n_before = loaded_modules();
    CHECK(n_before > 0);
    for (int i = 0; i < n_before; i++) strcpy(before[i], names[i]);

    HMODULE m = LoadLibraryA(dll_name);
    CHECK(m != NULL);
    if (m == NULL) return 1;
    int n_after = loaded_modules();
    int came = 0;
    for (int i = 0; i < n_after; i++) {
        int known = 0;
        for (int j = 0; j < n_before && !known; j++) known = lstrcmpiA(names[i], before[j]) == 0;
        if (known || bases[i] == m) continue;
        came++;
        /* Three levels: the DLL, the runtime's sets, what they lead to. */
        if (!imports_name(m, names[i], 3)) {
            fprintf(stderr, "loading %s loaded %s, which no import table names\n", dll_name, names[i]);
            failures++;
        }
    }
    CHECK(headers_of(m)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS].VirtualAddress == 0);
    const loader_entry *entry = loader_entry_of(m);
    CHECK(entry != NULL);
    if (entry != NULL) CHECK((entry->flags & LOADER_NO_THREAD_CALLS) != 0);
    printf("%d modules before the load, %d came with it, all named by import tables; no thread calls\n",
           n_before, came);
    CHECK(FreeLibrary(m));
    return failures != 0;
}

/* ---- neighbour ------------------------------------------------------------- */

/* libgcc's lookup of the unwind data registered for an address. */
struct unwind_bases {
    void *text, *data, *function;
};
typedef const void *(*find_fde_function)(void *pc, struct unwind_bases *bases);

/* How many frees unload the module at path once it is loaded (it may hold
 * references to itself), up to limit; limit + 1 if it stays. */
enum { most_frees = 8 };
static int frees_to_unload(HMODULE m, const char *base) {
    for (int n = 1; n <= most_frees; n++) {
        if (!FreeLibrary(m)) return most_frees + 1;
        if (GetModuleHandleA(base) == NULL) return n;
    }
    return most_frees + 1;
}

static int neighbour(const char *libgcc) {
    /* The threads library it imports, from beside it: loaded first, it is
     * the one libgcc's import finds. */
    const char *slash = strrchr(libgcc, '/');
    const char *base = slash != NULL ? slash + 1 : libgcc;
    char threads[MAX_PATH];
    snprintf(threads, sizeof threads, "%.*slibwinpthread-1.dll", (int)(base - libgcc), libgcc);
    HMODULE pthreads = LoadLibraryA(threads);
    CHECK(pthreads != NULL);
    /* What the host's own load and free take without the DLL: libgcc's
     * start-up takes a reference to itself. */
    HMODULE gcc = LoadLibraryA(libgcc);
    CHECK(gcc != NULL);
    if (pthreads == NULL || gcc == NULL) return 1;
    int frees = frees_to_unload(gcc, base);
    CHECK(frees <= most_frees);
    if (frees > most_frees) return 1;

    gcc = LoadLibraryA(libgcc);
    CHECK(gcc != NULL);
    find_fde_function find_fde = (find_fde_function)(void (*)(void))GetProcAddress(gcc, "_Unwind_Find_FDE");
#ifndef _WIN64
    CHECK(find_fde != NULL);
    if (find_fde == NULL) return 1;
#endif
    HMODULE m = LoadLibraryA(dll_name);
    CHECK(m != NULL);
    if (gcc == NULL || m == NULL) return 1;
    /* Inside two of its functions: none of their frames is libgcc's to
     * unwind.  (x86-64's libgcc unwinds by the system's tables and keeps no
     * registry of frames: there the reference below is what is checked.) */
    static const char *const probes[] = {"PRM_IO_GetVersion", "PRM_BIN_New"};
    for (size_t i = 0; find_fde != NULL && i < sizeof probes / sizeof probes[0]; i++) {
        struct unwind_bases where = {NULL, NULL, NULL};
        const void *fde = find_fde((void *)((uintptr_t)need(m, probes[i]) + 1), &where);
        if (fde != NULL) {
            fprintf(stderr, "%s registered its frames with libgcc (%s has an FDE there)\n", dll_name,
                    probes[i]);
            failures++;
        }
    }
    /* The host's frees unload libgcc as they did without the DLL: the DLL
     * took no reference.  (One that stays is left alone: the DLL may still
     * call it.) */
    int freed = 0;
    while (freed < frees && GetModuleHandleA(base) != NULL && FreeLibrary(gcc)) freed++;
    if (GetModuleHandleA(base) != NULL) {
        fprintf(stderr, "%s keeps %s loaded after the host's %d frees\n", dll_name, base, frees);
        failures++;
    }
    CHECK(FreeLibrary(m));
    CHECK(FreeLibrary(pthreads));
    if (failures == 0) printf("%s beside %s: no frame registered, no reference taken\n", dll_name, base);
    return failures != 0;
}

int main(int argc, char **argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    if ((argc == 3 || argc == 4) && strcmp(argv[1], "cycles") == 0)
        return cycles(argv[2], argc == 4 ? atoi(argv[3]) : 2000);
    if ((argc == 3 || argc == 4) && strcmp(argv[1], "unload") == 0)
        return unload_cycles(argv[2], argc == 4 ? atoi(argv[3]) : 2000);
    if (argc == 2 && strcmp(argv[1], "quiet") == 0) return quiet();
    if (argc == 3 && strcmp(argv[1], "neighbour") == 0) return neighbour(argv[2]);
    fprintf(stderr,
            "usage: load_cycles cycles DIR [N] | load_cycles unload lock|trace [N] | load_cycles quiet | "
            "load_cycles neighbour LIBGCC\n");
    return 2;
}
