/*
 * velmar_io.h - the C interface of libVelmarIO_v20, the suite's I/O module.
 *
 * Each function declared in this header has a comment that begins with its
 * name and says what it returns, with every code it can answer, and ends
 * with the release that added it ("Added in 2.0.0.").  The manual pages of
 * section 3 (man 3 velmario, or man 3 and a function's name) are made from
 * these comments, and the library's export lists from these declarations.
 * Rules that hold for every function:
 *
 * Ownership.  Whatever the library hands out (texts, buffers, huge numbers,
 *   record payloads, mutex objects) is allocated with PRM_calloc and belongs
 *   to the caller, who releases it with PRM_free or with the family's own
 *   release function (PRM_BIN_Reset, PRM_BIN_Free, PRM_BIN_LIST_Free,
 *   PRM_Mutex_Destroy).  Static texts (reason texts, the version text) are
 *   never freed.  Set, copy and receive operations overwrite their
 *   destination without releasing what it held: pass empty records.
 *
 * Failures.  A function answers 0 for success and an error code otherwise,
 *   unless its comment says it returns a descriptor, socket, count, pointer
 *   or value.  The codes are the PRM_ERR_* names below (8001 to 8270, and -1
 *   for a failed system call).  A failing call also leaves text records in
 *   the calling thread's slot of the error trace, innermost failure first;
 *   read them with PRM_Trace_GetError (or PRM_Trace_PrintError and
 *   PRM_Trace_WriteError).  The trace works between PRM_Trace_Initialize and
 *   PRM_Trace_Finalize; outside that span the library works the same, only
 *   silently.  Recording never changes errno.
 *
 * Arguments.  Where a function checks its arguments, a null pointer is
 *   answered with PRM_ERR_INVALID_INPUT (8001) and no trace record; each
 *   comment says which arguments are checked.  An argument a comment says
 *   "must" hold is not checked.
 *
 * Threads.  The error trace is the only state the library shares between
 *   threads, and it is thread-safe.  It has 8 slots for the whole process;
 *   a thread's slot is (process id + thread id) mod 8, so two threads may
 *   share a slot and then fetch or clear each other's records.  On Windows
 *   process and thread ids are multiples of 4, so only slots 0 and 4 are
 *   used there: threads share a slot far more often.  Every other
 *   function works only on what its caller passes in: different objects may
 *   be used from different threads at once, one object from one thread at a
 *   time (a PRM_MUTEX excepted, which is made for sharing).
 *
 * Hosts of many modules (a Windows process with other plug-ins, a program
 *   that loads and unloads the library).  Every call, a lock's wait, an
 *   accept, a receive or a mutex wait included, must have returned in every
 *   thread before the library is unloaded (FreeLibrary, dlclose): its code
 *   goes with it.  The socket layer's starts are counted per process, not
 *   per module: each module balances its own PRM_Socket_Initialize with one
 *   PRM_Socket_Finalize, and no more, or it stops the layer under the
 *   host's and other modules' sockets.  The trace is the process's too: a
 *   task run on a pool thread fetches or clears its slot when it starts,
 *   since the slot may hold an earlier task's records, and a full slot
 *   drops new ones.  On Windows paths are in the process's ANSI code page,
 *   not UTF-8 (unless that code page is UTF-8).
 */
#ifndef VELMAR_IO_H
#define VELMAR_IO_H

#ifdef __cplusplus
extern "C" {
#endif

/* The DLL's own build exports; its callers import (define PRM_NO_DLLIMPORT
 * to call through plain declarations instead, e.g. with a static copy).
 * On Windows every function is __cdecl, whatever a caller's compiler takes
 * by default (/Gz, -mrtd). */
#if defined(_WIN32)
#if defined(PRM_BUILDING_LIBRARY)
#define PRM_EXPORT __declspec(dllexport) __cdecl
#elif defined(PRM_NO_DLLIMPORT)
#define PRM_EXPORT __cdecl
#else
#define PRM_EXPORT __declspec(dllimport) __cdecl
#endif
#elif defined(PRM_BUILDING_LIBRARY)
#define PRM_EXPORT __attribute__((visibility("default")))
#else
#define PRM_EXPORT
#endif

/* On Windows, the C runtime the DLL is built on: a caller on another one
 * stops when it compiles or links (velmar_io_runtime.h says how, and the
 * one macro that skips the check). */
#if defined(_WIN32) && !defined(PRM_BUILDING_LIBRARY)
#include "velmar_io_runtime.h"
#endif

/* The structures below have their natural layout whatever packing the
 * caller has in force (#pragma pack, /Zp1 to /Zp16, -fpack-struct, with or
 * without a value): the packing is set to the pointer's size for them and
 * restored after them (a value other than the target's largest, which
 * clang-cl reads as "the command line's /Zp"), pointer members are aligned
 * to their size for GNU compilers, whose -fpack-struct overrides pragmas,
 * and their sizes are checked when the caller compiles. */
#if defined(_WIN64) || defined(__LP64__) || defined(_LP64) || \
    (defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 8)
#define PRM_POINTER_SIZE 8
#else
#define PRM_POINTER_SIZE 4
#endif
#if defined(__GNUC__) || defined(__clang__)
#define PRM_POINTER_ALIGNED __attribute__((aligned(PRM_POINTER_SIZE)))
#else
#define PRM_POINTER_ALIGNED
#endif
#if defined(__GNUC__) && !defined(__clang__)
/* gcc's -fpack-struct warns that the pragma has no effect. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#endif
#if defined(_MSC_VER) || defined(__GNUC__) || defined(__clang__)
#if PRM_POINTER_SIZE == 8
#pragma pack(push, 8)
#else
#pragma pack(push, 4)
#endif
#endif

/* ---- Records [velmario(3)] ---------------------------------------------- */

/* PRM_BIN is a byte buffer: length bytes at data.  Empty means length 0 and
 * data null; a buffer with a length above 0 always has data. */
typedef struct {
    int length;
    unsigned char *data PRM_POINTER_ALIGNED;
} PRM_BIN;

/* PRM_BIN_LIST is a node of a list of buffers; a list is named by its first
 * node, and each node owns its buffer and the whole chain after it. */
typedef struct PRM_BIN_LIST {
    struct PRM_BIN_LIST *next;
    PRM_BIN bin;
} PRM_BIN_LIST;

/* PRM_HUGE is a big number: length big-endian two's-complement bytes at
 * data (a first byte of 0x80 or more is negative), at most 65535 bytes. */
typedef struct {
    unsigned short length;
    unsigned char *data PRM_POINTER_ALIGNED;
} PRM_HUGE;

/* PRM_HUGE_EX has the layout of PRM_HUGE; the functions with the suffix Ex
 * take it. */
typedef struct {
    unsigned short length;
    unsigned char *data PRM_POINTER_ALIGNED;
} PRM_HUGE_EX;

/* PRM_MUTEX is the mutex object; callers hold it by pointer and do not look
 * inside. */
typedef struct {
    void *handle;
} PRM_MUTEX;

#if defined(_MSC_VER) || defined(__GNUC__) || defined(__clang__)
#pragma pack(pop)
#endif
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#undef PRM_POINTER_ALIGNED
#undef PRM_POINTER_SIZE

/* A size other than the natural one means the caller's compiler laid the
 * structures out otherwise (a packing option that overrides the pragmas
 * above): the caller and the library would disagree about every field after
 * the first, so such a caller does not compile.  The fix is to include this
 * header without that option for the files that call the library. */
#if (defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1600))) || \
    (!defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#if defined(__cplusplus)
#define PRM_LAYOUT_CHECK(name, holds) static_assert(holds, "VelmarIO: PRM_" #name " is not laid out as the " \
    "library's: a packing option overrides velmar_io.h's #pragma pack; compile without it")
#else
#define PRM_LAYOUT_CHECK(name, holds) _Static_assert(holds, "VelmarIO: PRM_" #name " is not laid out as the " \
    "library's: a packing option overrides velmar_io.h's #pragma pack; compile without it")
#endif
#else
#define PRM_LAYOUT_CHECK(name, holds) typedef char PRM_LAYOUT_CHECK_##name[(holds) ? 1 : -1]
#endif
PRM_LAYOUT_CHECK(BIN, sizeof(PRM_BIN) == 2 * sizeof(void *));
PRM_LAYOUT_CHECK(BIN_LIST, sizeof(PRM_BIN_LIST) == 3 * sizeof(void *));
PRM_LAYOUT_CHECK(HUGE, sizeof(PRM_HUGE) == 2 * sizeof(void *));
PRM_LAYOUT_CHECK(HUGE_EX, sizeof(PRM_HUGE_EX) == 2 * sizeof(void *));
PRM_LAYOUT_CHECK(MUTEX, sizeof(PRM_MUTEX) == sizeof(void *));
#undef PRM_LAYOUT_CHECK

/* ---- Error codes [velmario_errors(3)] ----------------------------------- */

/* Every code the library answers.  PRM_IO_GetErrorReason gives the text of
 * each; the trace records carry the English one. */

/* PRM_ERR_GENERIC: a system call failed (its record comes first), or a
 * value was refused where no other code is given. */
#define PRM_ERR_GENERIC                 (-1)
/* PRM_ERR_INVALID_INPUT: an argument check refused a null pointer or a
 * count; no record. */
#define PRM_ERR_INVALID_INPUT           8001
/* PRM_ERR_INTERNAL: a hexadecimal text held a character that is no digit,
 * or an odd number of them. */
#define PRM_ERR_INTERNAL                8002
/* PRM_ERR_MALLOC_FAILED: an allocation failed, or a size cannot be
 * allocated. */
#define PRM_ERR_MALLOC_FAILED           8003
/* PRM_ERR_FILE_EOF: a read found the end of the file (nothing was read). */
#define PRM_ERR_FILE_EOF                8030
/* PRM_ERR_FILE_ACCESS_DENIED: the system refused access to a path. */
#define PRM_ERR_FILE_ACCESS_DENIED      8031
/* PRM_ERR_FILE_NOT_FOUND: a path does not exist. */
#define PRM_ERR_FILE_NOT_FOUND          8032
/* PRM_ERR_FILE_EXIST: a file to be created exists. */
#define PRM_ERR_FILE_EXIST              8033
/* PRM_ERR_SOCKET_CLOSED: the peer ended the connection before all bytes
 * came. */
#define PRM_ERR_SOCKET_CLOSED           8040
/* PRM_ERR_MUTEX_FAILED: the platform refused a mutex operation. */
#define PRM_ERR_MUTEX_FAILED            8050
/* PRM_ERR_HUGE_TOO_LARGE: a huge number too long for the conversion. */
#define PRM_ERR_HUGE_TOO_LARGE          8060
/* PRM_ERR_HUGE_NEGATIVE: a negative huge number where none is allowed. */
#define PRM_ERR_HUGE_NEGATIVE           8061
/* PRM_ERR_SERIAL_BUFFER_EXCEEDED to PRM_ERR_SET_FILE_LOCK_CLEAR: the steps
 * of PRM_GetNewBinNum, PRM_SetBinNumber, PRM_IncBinNumber and
 * PRM_DecBinNumber, which say when each is answered.  8215 is no longer
 * answered: the counter is written at offset 0 without a seek. */
#define PRM_ERR_SERIAL_BUFFER_EXCEEDED  8160
#define PRM_ERR_SERIAL_OPEN             8170
#define PRM_ERR_SERIAL_READ_LOCK        8180
#define PRM_ERR_SERIAL_READ             8190
#define PRM_ERR_BIN_NUMBER_INCREASE     8200
#define PRM_ERR_BIN_NUMBER_LENGTH       8210
#define PRM_ERR_BIN_NUMBER_REWIND       8215
#define PRM_ERR_BIN_NUMBER_WRITE        8220
#define PRM_ERR_FILE_LOCK_CLEAR         8230
#define PRM_ERR_SET_FILE_OPEN           8240
#define PRM_ERR_SET_FILE_LOCK           8250
#define PRM_ERR_BIN_NUMBER_SET          8260
#define PRM_ERR_SET_FILE_LOCK_CLEAR     8270

/* PRM_LANG_KOREAN and PRM_LANG_ENGLISH select the language of reason texts
 * and time strings; Korean texts are CP949 bytes. */
#define PRM_LANG_KOREAN   0
#define PRM_LANG_ENGLISH  1

/* ---- File open flags (translated to the system's own values inside) [velmario_file(3)] */

#define PRM_O_RDONLY     0x0000
#define PRM_O_WRONLY     0x0001
#define PRM_O_RDWR       0x0002
#define PRM_O_APPEND     0x0008
#define PRM_O_NOINHERIT  0x0080 /* close-on-exec */
#define PRM_O_CREAT      0x0100
#define PRM_O_TRUNC      0x0200
#define PRM_O_BINARY     0x8000 /* no effect on Linux */
/* Accepted with no effect on Linux: text mode, and hints about how the file
   will be used.  Any other bit fails the open with EINVAL. */
#define PRM_O_TEXT       0x4000
#define PRM_O_RANDOM     0x0010
#define PRM_O_SEQUENTIAL 0x0020
#define PRM_O_SHORT_LIVED 0x1000


/* ---- Reason texts of the error codes [velmario_errors(3)] --------------- */

/* PRM_IO_GetErrorReason gives the static text of code in the given
 * language: PRM_LANG_ENGLISH has a text for every PRM_ERR_* code,
 * PRM_LANG_KOREAN (CP949 bytes) for 8001, 8002, 8003, 8030, 8040 and -1.
 * Returns the text, never null: "" for a code the table lacks (0 included)
 * and for any other language selector.  No record.
 * Threads: any thread may call it at any time.
 * Added in 2.0.0. */
PRM_EXPORT const char *PRM_IO_GetErrorReason(int code, int language);
/* PRM_GetErrReasonIO is the older name of PRM_IO_GetErrorReason: the same
 * function.
 * Returns what PRM_IO_GetErrorReason returns.
 * Added in 2.0.0. */
PRM_EXPORT const char *PRM_GetErrReasonIO(int code, int language);

/* Example: a code checked by its name, and its reason shown.  The odd
 * number of digits is refused with PRM_ERR_INTERNAL.
 *
 *     #include <stdio.h>
 *     #include <velmar_io.h>
 *
 *     int main(void)
 *     {
 *         unsigned char *bytes = NULL;
 *         int count = 0;
 *         int code = PRM_HexToBin("abc", &bytes, &count);
 *
 *         if (code == PRM_ERR_INTERNAL)
 *             printf("refused with %d: %s\n", code,
 *                    PRM_IO_GetErrorReason(code, PRM_LANG_ENGLISH));
 *         PRM_free(bytes);
 *         return code == PRM_ERR_INTERNAL ? 0 : 1;
 *     }
 */

/* ---- Error trace [velmario_trace(3)] ------------------------------------ */

/* See also recipes.md, beside the README in the documents: "The trace in
 * thread pools and workers". */

/* The trace holds 8 slots of at most 32 records for the whole process.  A
 * thread's slot is (process id + thread id) mod 8: two threads may share a
 * slot, and then each fetches (and clears) the other's records with its
 * own.  A record is the text "pid:tid:function:code:reason:file:line". */

/* Threads: every trace function may be called from any thread at any
 * time; each takes the trace's one lock.  Records a thread leaves reach its
 * own slot only, so a thread reads its own failures, unless its slot is
 * shared (above): then fetch right after the failing call, and do not rely
 * on a slot being empty. */

/* PRM_Trace_Initialize makes the trace work, with every slot empty; a
 * second call while it works changes nothing and keeps the records.  Call
 * it once, before the threads rely on the trace.
 * Added in 2.0.0. */
PRM_EXPORT void PRM_Trace_Initialize(void);
/* PRM_Trace_Finalize frees every record of every slot and stops the trace;
 * it does nothing while the trace does not work.
 * Threads: the records of every thread go with it, and the other threads'
 * failures are silent from then on.  The trace is the process's: a module
 * that stops it stops it for every other module of the process.
 * (velmar::trace_scope of velmar_io.hpp counts the scopes of the module it
 * is compiled into, so nested scopes stop the trace only at the outermost
 * one's end; scopes in two modules cannot know of each other.)
 * Added in 2.0.0. */
PRM_EXPORT void PRM_Trace_Finalize(void);
/* PRM_Trace_PutError adds the record "pid:tid:func:code:reason:file:line"
 * to the calling thread's slot, where file is the part of source after its
 * last '\' or '/'.  Any of the three texts may be null and gives an empty
 * piece.  A full slot keeps its first 32 records and drops the new one; a
 * record that cannot be allocated takes its place as an empty line.  It
 * does nothing while the trace does not work, and never changes errno.
 * Added in 2.0.0. */
PRM_EXPORT void PRM_Trace_PutError(const char *func, int code, const char *reason,
                                   const char *source, int line);
/* PRM_Trace_GetError stores the calling thread's slot, each record followed
 * by "\n" in the order of arrival, as one new text in *out (release it with
 * PRM_free) and empties the slot.
 * Returns nothing; *out is the result.  With no records, or while the trace
 * does not work, *out keeps its value: set it to null first.  When the text
 * cannot be allocated, *out is set to null and the records stay.
 * Added in 2.0.0. */
PRM_EXPORT void PRM_Trace_GetError(char **out);
/* PRM_Trace_ClearError discards the records of the calling thread's slot.
 * Added in 2.0.0. */
PRM_EXPORT void PRM_Trace_ClearError(void);

/* ---- Version [velmario_version(3)] -------------------------------------- */

/* PRM_VERSION_MAJOR, PRM_VERSION_MINOR, PRM_VERSION_PATCH and
 * PRM_VERSION_BUILD are the four numbers of the version this header
 * declares, PRM_VERSION_TEXT its text as PRM_IO_GetVersion gives it, and
 * PRM_VERSION_NUMBER its value weighed as PRM_IO_CheckVersion weighs one
 * (2000000 for 2.0.0.0), for use in #if. */
#define PRM_VERSION_MAJOR   2
#define PRM_VERSION_MINOR   0
#define PRM_VERSION_PATCH   0
#define PRM_VERSION_BUILD   0
#define PRM_VERSION_TEXT    "2.0.0.0"
#define PRM_VERSION_NUMBER  (PRM_VERSION_MAJOR * 1000000 + PRM_VERSION_MINOR * 10000 + \
                             PRM_VERSION_PATCH * 100 + PRM_VERSION_BUILD)

/* PRM_IO_GetVersion gives the version of the library that runs.
 * Returns the static text "2.0.0.0".
 * Added in 2.0.0. */
PRM_EXPORT const char *PRM_IO_GetVersion(void);
/* PRM_GetVersionIO is the older name of PRM_IO_GetVersion: the same
 * function.
 * Returns what PRM_IO_GetVersion returns.
 * Added in 2.0.0. */
PRM_EXPORT const char *PRM_GetVersionIO(void);
/* PRM_IO_CheckVersion compares the library that runs with the version
 * "a.b.c.d" in required.  Each version is weighed as a * 1000000 +
 * b * 10000 + c * 100 + d, so a field of 100 or more spills into the one
 * before it; fields the text does not hold count as 0.
 * Returns 0 when the library is at least that version (or required is
 * null), -1 when it is older.  No record.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_IO_CheckVersion(const char *required);

/* Example: a program that needs the library it was built against, or a
 * later one, checks both when it is compiled and when it starts.
 *
 *     #include <stdio.h>
 *     #include <velmar_io.h>
 *
 *     #if PRM_VERSION_NUMBER < 2000000
 *     #error "velmar_io.h 2.0 or later is needed"
 *     #endif
 *
 *     int main(void)
 *     {
 *         if (PRM_IO_CheckVersion(PRM_VERSION_TEXT) != 0) {
 *             fprintf(stderr, "the library %s is older than its header %s\n",
 *                     PRM_IO_GetVersion(), PRM_VERSION_TEXT);
 *             return 1;
 *         }
 *         printf("library %s\n", PRM_IO_GetVersion());
 *         return 0;
 *     }
 */

/* ---- Trace output [velmario_trace(3)] ----------------------------------- */

/* PRM_Trace_PrintError fetches the calling thread's records, as
 * PRM_Trace_GetError does, and prints them to standard output (through
 * stdio, which it does not flush).  Nothing is printed when there are
 * none.
 * Added in 2.0.0. */
PRM_EXPORT void PRM_Trace_PrintError(void);
/* PRM_Trace_WriteError fetches the calling thread's records and writes them
 * to the descriptor fd with PRM_File_Write.
 * Returns nothing.  A failed write is not answered: its own records,
 * write:<errno>:<text> and PRM_File_Write:-1:error, are left in the slot
 * just emptied.
 * Added in 2.0.0. */
PRM_EXPORT void PRM_Trace_WriteError(int fd);

/* Example: the records of a failed call, fetched and printed.  A missing
 * file leaves two: that of the system call access(2), "access:2:No such
 * file or directory", then the function's own, "PRM_File_ReadBin:8032:file
 * not found", each after the process and thread ids and before the source
 * file and line.
 *
 *     #include <stdio.h>
 *     #include <velmar_io.h>
 *
 *     int main(void)
 *     {
 *         PRM_BIN contents = {0, NULL};
 *         char *records = NULL;
 *         int code;
 *
 *         PRM_Trace_Initialize();
 *         code = PRM_File_ReadBin(&contents, "no-such-file");
 *         PRM_Trace_GetError(&records);
 *         if (records != NULL)
 *             fputs(records, stdout);
 *         PRM_free(records);
 *         PRM_Trace_Finalize();
 *         return code == PRM_ERR_FILE_NOT_FOUND ? 0 : 1;
 *     }
 */

/* ---- Memory [velmario_memory(3)] ---------------------------------------- */

/* The heap of every block the library hands out; callers may use it for
 * their own blocks too.  None of these writes a record: a null result is
 * all a failure shows.  A block from the library goes back through
 * PRM_free, never the caller's own free(3): on Windows the DLL and its
 * caller may use different heaps. */

/* PRM_malloc allocates an uninitialised block of size bytes.
 * Returns the block, or null.
 * Added in 2.0.0. */
PRM_EXPORT void *PRM_malloc(unsigned int size);
/* PRM_calloc allocates a zero-filled block of count * size bytes.
 * Returns the block, or null when count or size is 0 or the heap is
 * exhausted.
 * Added in 2.0.0. */
PRM_EXPORT void *PRM_calloc(unsigned int count, unsigned int size);
/* PRM_realloc resizes p (null or a block from these functions) to size
 * bytes with the rules of realloc(3).
 * Returns the new block, or null, which leaves p as it was unless size is
 * 0 (see realloc(3)).
 * Added in 2.0.0. */
PRM_EXPORT void *PRM_realloc(void *p, unsigned int size);
/* PRM_free releases p; null does nothing.
 * Added in 2.0.0. */
PRM_EXPORT void PRM_free(void *p);
/* PRM_SafeFree is PRM_free under another name: it takes the pointer, not
 * its address, and leaves the caller's variable as it was.
 * Added in 2.0.0. */
PRM_EXPORT void PRM_SafeFree(void *p);

/* Example: a text grown in place.
 *
 *     #include <stdio.h>
 *     #include <string.h>
 *     #include <velmar_io.h>
 *
 *     int main(void)
 *     {
 *         char *text = PRM_calloc(6, 1);
 *         char *longer;
 *
 *         if (text == NULL)
 *             return 1;
 *         memcpy(text, "hello", 5);
 *         longer = PRM_realloc(text, 13);
 *         if (longer == NULL) {
 *             PRM_free(text);
 *             return 1;
 *         }
 *         memcpy(longer + 5, ", world", 8);
 *         puts(longer);
 *         PRM_free(longer);
 *         return 0;
 *     }
 */

/* ---- Buffers and buffer lists [velmario_bin(3)] ------------------------- */

/* A buffer filled by the library owns its bytes; releasing it overwrites
 * them with zeros first, in a way the compiler cannot leave out. */

/* PRM_BIN_New makes a new empty buffer (release it with PRM_BIN_Free).
 * Returns the buffer, or null when memory is exhausted (no record).
 * Added in 2.0.0. */
PRM_EXPORT PRM_BIN *PRM_BIN_New(void);
/* PRM_BIN_Reset wipes b's bytes with zeros, releases them and leaves b
 * empty; the record itself stays.  Null does nothing.
 * Added in 2.0.0. */
PRM_EXPORT void PRM_BIN_Reset(PRM_BIN *b);
/* PRM_BIN_Free resets b and releases the record itself, which must come
 * from PRM_BIN_New.  Null does nothing.
 * Added in 2.0.0. */
PRM_EXPORT void PRM_BIN_Free(PRM_BIN *b);
/* PRM_BIN_Set fills b with count bytes of src and one zero byte after them,
 * so the contents also read as a text.  A count of 0 leaves b empty.
 * Returns 0, or an error code.
 * Errors:
 *   8001  b or src is null (also with a count of 0), or count is negative.
 *   8003  Memory is exhausted; b's data is null.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_BIN_Set(PRM_BIN *b, const unsigned char *src, int count);
/* PRM_BIN_Copy makes dst a private copy of src, exactly src's length long.
 * dst is made empty first without releasing anything, so it may be
 * uninitialised.
 * Returns 0, or an error code.
 * Errors:
 *   8001  dst or src is null.
 *   8003  Memory is exhausted; dst is empty.
 *           PRM_BIN_Copy:8003:malloc failed
 * Added in 2.0.0. */
PRM_EXPORT int PRM_BIN_Copy(PRM_BIN *dst, const PRM_BIN *src);
/* PRM_BIN_Cmp tells whether the two buffers hold the same bytes (two empty
 * buffers are equal).  It tells equal from different only; it is no
 * ordering.
 * Returns 0 when they are equal, else 1, also for a null argument.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_BIN_Cmp(const PRM_BIN *a, const PRM_BIN *b);
/* PRM_FreeBin is the older name of PRM_BIN_Reset: it releases the
 * contents, not the record.
 * Added in 2.0.0. */
PRM_EXPORT void PRM_FreeBin(PRM_BIN *b);
/* PRM_BIN_LIST_New makes a new node with no successor and an empty buffer
 * (release it with PRM_BIN_LIST_Free).
 * Returns the node, or null when memory is exhausted (no record).
 * Added in 2.0.0. */
PRM_EXPORT PRM_BIN_LIST *PRM_BIN_LIST_New(void);
/* PRM_BIN_LIST_Reset releases, wiping every buffer, the whole chain after n
 * and n's own buffer, and leaves n an empty node.  Null does nothing.
 * Added in 2.0.0. */
PRM_EXPORT void PRM_BIN_LIST_Reset(PRM_BIN_LIST *n);
/* PRM_BIN_LIST_Free resets n and releases the node itself, which must come
 * from PRM_BIN_LIST_New.  Null does nothing.
 * Added in 2.0.0. */
PRM_EXPORT void PRM_BIN_LIST_Free(PRM_BIN_LIST *n);
/* PRM_BIN_LIST_Copy makes dst a deep copy of the list src, node by node.
 * dst is made an empty node first without releasing anything.  src is
 * never changed.
 * Returns 0, or an error code.
 * Errors:
 *   8001  dst or src is null.
 *   8003  Memory is exhausted; dst ends an empty node.  When a buffer's
 *         copy failed, its record comes first; then one record for each
 *         node from the failing one back to the first:
 *           PRM_BIN_Copy:8003:malloc failed
 *           PRM_BIN_LIST_Copy:8003:malloc failed
 * Added in 2.0.0. */
PRM_EXPORT int PRM_BIN_LIST_Copy(PRM_BIN_LIST *dst, const PRM_BIN_LIST *src);
/* PRM_BIN_LIST_Add appends a new node holding a private copy of b after the
 * last node of list; the buffer of the node list itself is never filled.
 * A buffer with data and length 0 is appended as an empty one.
 * Returns 0, or an error code.
 * Errors:
 *   8001  list or b is null, or b has no data.
 *   8003  The node could not be made; the list is unchanged:
 *           PRM_BIN_LIST_Add:8003:malloc failed
 *         or the copy failed; the list ends in an empty node:
 *           PRM_BIN_Copy:8003:malloc failed
 *           PRM_BIN_LIST_Add:8003:malloc failed
 * Added in 2.0.0. */
PRM_EXPORT int PRM_BIN_LIST_Add(PRM_BIN_LIST *list, const PRM_BIN *b);

/* Example: a list of two words, copied and compared.
 *
 *     #include <stdio.h>
 *     #include <velmar_io.h>
 *
 *     int main(void)
 *     {
 *         PRM_BIN word = {0, NULL};
 *         PRM_BIN_LIST *list = PRM_BIN_LIST_New();
 *         PRM_BIN_LIST *copy = PRM_BIN_LIST_New();
 *         const PRM_BIN_LIST *node;
 *         int status = 1;
 *
 *         if (list == NULL || copy == NULL)
 *             goto done;
 *         if (PRM_BIN_Set(&word, (const unsigned char *)"one", 3) != 0 ||
 *             PRM_BIN_LIST_Add(list, &word) != 0)
 *             goto done;
 *         PRM_BIN_Reset(&word);
 *         if (PRM_BIN_Set(&word, (const unsigned char *)"two", 3) != 0 ||
 *             PRM_BIN_LIST_Add(list, &word) != 0 ||
 *             PRM_BIN_LIST_Copy(copy, list) != 0)
 *             goto done;
 *         for (node = copy->next; node != NULL; node = node->next)
 *             printf("%.*s\n", node->bin.length, (const char *)node->bin.data);
 *         status = PRM_BIN_Cmp(&copy->next->next->bin, &word);
 *     done:
 *         PRM_BIN_Reset(&word);
 *         PRM_BIN_LIST_Free(copy);
 *         PRM_BIN_LIST_Free(list);
 *         return status;
 *     }
 */

/* ---- Files [velmario_file(3)] ------------------------------------------- */

/* See also recipes.md, beside the README in the documents: "Files that
 * read the same everywhere", "Created files are mode 0600". */

/* Files by descriptor (-1 is none).  A failed system call leaves its record
 * (such as "open", with errno and its text), then the function's own. */

/* Threads: a descriptor belongs to the whole process.  Two threads may use
 * different descriptors at once; one descriptor's position is shared by
 * every thread that reads or writes through it, and a descriptor closed in
 * one thread may be reused by the next open of any other.  On Windows a
 * descriptor is its C runtime's: the DLL and its caller share descriptors
 * only on the same runtime. */

/* PRM_File_Create creates path for writing, with mode 0600, or empties the
 * file that is there.
 * Returns the descriptor, or -1.
 * Errors:
 *   -1  The open failed:
 *           open:<errno>:<text>
 *           PRM_File_Create:-1:error
 * Added in 2.0.0. */
PRM_EXPORT int PRM_File_Create(const char *path);
/* PRM_File_Open opens path with the PRM_O_* flags; a file it creates gets
 * mode 0600.
 * Returns the descriptor, or -1.
 * Errors:
 *   -1  The open failed; flags this system cannot honour, or both access
 *       flags, fail with EINVAL:
 *           open:<errno>:<text>
 *           PRM_File_Open:-1:error
 * Added in 2.0.0. */
PRM_EXPORT int PRM_File_Open(const char *path, int flags);
/* PRM_File_Close closes fd unless it is -1, and releases a lock fd holds;
 * nothing is answered or recorded.  It takes no lock of its own: a
 * descriptor that holds no lock (whatever its number held before, also a
 * holder closed with close()) is closed by one close() after a few atomic
 * loads, and one that holds a lock has it released by one atomic exchange
 * and the system's unlock first, so the call is as safe in a signal
 * handler as close() itself.  A descriptor that another thread is locking
 * or clearing at that moment is closed without its release (the close
 * ends the lock).
 * Added in 2.0.0. */
PRM_EXPORT void PRM_File_Close(int fd);
/* PRM_File_Read reads count bytes into dest.
 * Returns 0 when all came, or an error code.
 * Errors:
 *   8030  Nothing came: the end of the file, or a count of 0.  The first
 *         record carries errno as it stood, the end being no system error:
 *           read:<errno>:<text>
 *           PRM_File_Read:8030:file eof
 *   -1    Fewer bytes came, the read failed, or count is negative (EINVAL):
 *           read:<errno>:<text>
 *           PRM_File_Read:-1:error
 * Added in 2.0.0. */
PRM_EXPORT int PRM_File_Read(int fd, unsigned char *dest, int count);
/* PRM_File_Write writes count bytes of src; a count of 0 writes nothing.
 * Returns 0 when all were written, or -1.
 * Errors:
 *   -1  Fewer bytes were written, the write failed, or count is negative
 *       (EINVAL):
 *           write:<errno>:<text>
 *           PRM_File_Write:-1:error
 * Added in 2.0.0. */
PRM_EXPORT int PRM_File_Write(int fd, const unsigned char *src, int count);
/* PRM_File_ReadBin reads the whole file at path into bin: length is the
 * file's size and one zero byte follows the data.  bin is made empty first
 * without releasing anything.
 * Returns 0, or an error code.
 * Errors:
 *   8001  bin or path is null.
 *   8031  Access to path is denied:
 *           access:13:Permission denied
 *           PRM_File_ReadBin:8031:file access denied
 *   8032  path does not exist:
 *           access:2:No such file or directory
 *           PRM_File_ReadBin:8032:file not found
 *   -1    path cannot be checked for another reason:
 *           access:<errno>:<text>
 *           PRM_File_ReadBin:-1:error
 *         or the open failed:
 *           open:<errno>:<text>
 *           PRM_File_Open:-1:error
 *           PRM_File_ReadBin:-1:error
 *         or the size cannot be read, or is 2 GiB or more (EOVERFLOW):
 *           stat:<errno>:<text>
 *           PRM_File_ReadBin:-1:error
 *         or the read failed; bin holds the buffer (release it):
 *           read:<errno>:<text>
 *           PRM_File_Read:-1:error
 *           PRM_File_ReadBin:-1:error
 *   8003  Memory is exhausted:
 *           PRM_File_ReadBin:8003:malloc failed
 *   8030  The file is empty; bin stays empty:
 *           read:<errno>:<text>
 *           PRM_File_Read:8030:file eof
 *           PRM_File_ReadBin:8030:file eof
 * Added in 2.0.0. */
PRM_EXPORT int PRM_File_ReadBin(PRM_BIN *bin, const char *path);
/* PRM_File_WriteBin replaces the file at path (created with mode 0600) by
 * the bytes of bin.  A failed write leaves the file emptied or partly
 * written.
 * Returns 0, or an error code.
 * Errors:
 *   8001  path or bin is null.
 *   8031  The create was denied access:
 *           open:13:Permission denied
 *           PRM_File_Create:-1:error
 *           PRM_File_WriteBin:8031:file access denied
 *   8033  The create found the file existing:
 *           open:17:File exists
 *           PRM_File_Create:-1:error
 *           PRM_File_WriteBin:8033:file exist
 *   -1    The create failed for another reason:
 *           open:<errno>:<text>
 *           PRM_File_Create:-1:error
 *           PRM_File_WriteBin:-1:error
 *         or the write failed:
 *           write:<errno>:<text>
 *           PRM_File_Write:-1:error
 *           PRM_File_WriteBin:-1:error
 * Added in 2.0.0. */
PRM_EXPORT int PRM_File_WriteBin(const char *path, const PRM_BIN *bin);
/* PRM_File_Truncate shortens the file, or extends it with zero bytes, to
 * size.
 * Returns 0, or -1.
 * Errors:
 *   -1  The system refused the size or the descriptor:
 *           chsize:<errno>:<text>
 *           PRM_File_Truncate:-1:error
 * Added in 2.0.0. */
PRM_EXPORT int PRM_File_Truncate(int fd, int size);
/* PRM_CreateFile is the older name of PRM_File_Create: the same function.
 * Returns what PRM_File_Create returns, with its records.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_CreateFile(const char *path);
/* PRM_OpenFile opens an existing file for reading and writing, without
 * creating it: PRM_File_Open(path, PRM_O_RDWR | PRM_O_BINARY).
 * Returns what PRM_File_Open returns, with its records.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_OpenFile(const char *path);
/* PRM_OpenFileAppend opens an existing file for reading and for writing at
 * its end: PRM_File_Open(path, PRM_O_RDWR | PRM_O_APPEND | PRM_O_BINARY).
 * Returns what PRM_File_Open returns, with its records.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_OpenFileAppend(const char *path);
/* PRM_CloseFile is the older name of PRM_File_Close.
 * Added in 2.0.0. */
PRM_EXPORT void PRM_CloseFile(int fd);
/* PRM_ReadOneChar reads one byte: PRM_File_Read(fd, dest, 1).
 * Returns 0, 8030 or -1, with the records of PRM_File_Read.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_ReadOneChar(int fd, unsigned char *dest);
/* PRM_ReadBinFromFd reads exactly count bytes into a new buffer in bin, of
 * count + 1 bytes with a zero after the data; bin must not be null.  On
 * failure bin is empty.
 * Returns 0, or an error code.
 * Errors:
 *   8003  Memory is exhausted.
 *   -1    Fewer bytes came, also at the end of the file or for a count of
 *         0: the records of PRM_File_Read, such as
 *           read:<errno>:<text>
 *           PRM_File_Read:8030:file eof
 * Added in 2.0.0. */
PRM_EXPORT int PRM_ReadBinFromFd(int fd, PRM_BIN *bin, int count);
/* PRM_ReadBin is PRM_File_ReadBin with the arguments the other way round.
 * Returns what PRM_File_ReadBin returns, with its records.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_ReadBin(const char *path, PRM_BIN *bin);
/* PRM_WriteStrToFd writes count bytes of src, count being the caller's and
 * not a text length: PRM_File_Write.
 * Returns 0 or -1, with the records of PRM_File_Write.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_WriteStrToFd(int fd, const char *src, int count);
/* PRM_WriteBinToFd writes the bytes of bin, which must not be null, with
 * PRM_File_Write.
 * Returns 0 or -1, with the records of PRM_File_Write.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_WriteBinToFd(int fd, const PRM_BIN *bin);
/* PRM_WriteBin is the older name of PRM_File_WriteBin: the same function.
 * Returns what PRM_File_WriteBin returns, with its records.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_WriteBin(const char *path, const PRM_BIN *bin);
/* PRM_Truncate is the older name of PRM_File_Truncate: the same function.
 * Returns what PRM_File_Truncate returns, with its records.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_Truncate(int fd, int size);

/* Example: a file written whole, read back whole, then read by descriptor
 * to its end.
 *
 *     #include <stdio.h>
 *     #include <velmar_io.h>
 *
 *     int main(void)
 *     {
 *         PRM_BIN out = {5, (unsigned char *)"hello"};
 *         PRM_BIN in = {0, NULL};
 *         unsigned char first[5];
 *         int fd, status = 1;
 *
 *         if (PRM_File_WriteBin("greeting.txt", &out) != 0)
 *             return 1;
 *         if (PRM_File_ReadBin(&in, "greeting.txt") == 0 && PRM_BIN_Cmp(&in, &out) == 0)
 *             printf("read back %d bytes: %s\n", in.length, (const char *)in.data);
 *         PRM_BIN_Reset(&in);
 *         fd = PRM_File_Open("greeting.txt", PRM_O_RDONLY | PRM_O_BINARY);
 *         if (fd != -1) {
 *             if (PRM_File_Read(fd, first, 5) == 0 &&
 *                 PRM_File_Read(fd, first, 1) == PRM_ERR_FILE_EOF)
 *                 status = 0;
 *             PRM_File_Close(fd);
 *         }
 *         remove("greeting.txt");
 *         return status;
 *     }
 */

/* ---- Whole-file locks [velmario_lock(3)] -------------------------------- */

/* See also recipes.md, beside the README in the documents: "Append to a
 * file under its lock". */

/* Each of these locks (or clears) the whole file exclusively, from offset
 * 0 over the file's size at the moment of the call, and leaves the file
 * position at 0 whatever the result.  The read and the write locks are the
 * same exclusive lock; it excludes every other descriptor, one of the same
 * process included, and an empty file is locked too.  Each returns 0, or -1
 * with the record "_fstat" (a bad descriptor) or "_locking" (not granted,
 * nothing to clear), then its own.  A lock ends with the clear or when its
 * descriptor is closed with PRM_File_Close.  The "_locking" record carries
 * the number the system's own lock call sets: on Linux EAGAIN (11) for a
 * refused lock, EDEADLK (35) when the wait is used up, ENOLCK (37) for
 * nothing to clear; on Windows what the runtime's _locking sets, EACCES
 * (13) for a refused lock and for nothing to clear, EDEADLOCK (36) when the
 * wait is used up. */

/* What the lock means to others: on Linux it is advisory, and excludes
 * only other lockers (a descriptor that does not lock, or cat, still reads
 * and writes the file).  On Windows it is mandatory: while it is held,
 * another descriptor's reads and writes of the locked bytes fail, one of
 * the same process included (PRM_File_ReadBin of a counter file that
 * another descriptor holds fails there with a "read" record); bytes past
 * the end stay free, so another process may append.
 * A copy of the holder's descriptor (dup, dup2, F_DUPFD) is another
 * locker: its lock is refused, its clear fails and leaves the lock, and
 * PRM_File_Close of the holder ends the lock while the copy stays open.
 * A child made by fork shares its parent's open files, and no lock tells
 * the two apart: its lock through an inherited descriptor is granted even
 * while the parent holds it, and its clear then ends the parent's lock
 * too.  The child's clear or close of an inherited descriptor it did not
 * lock leaves the parent's lock alone.  A child locks against its parent
 * only through a descriptor it opened itself.  The library's fork handlers
 * are registered when it is loaded, so an application's prepare handler
 * (registered later, and so run first) may still lock, clear, close and
 * draw; a child of a process whose threads are inside library calls never
 * waits on a lock those threads held, and never inherits a descriptor of
 * a draw that holds the counter's lock.  Handlers registered before the
 * library was loaded (by a program that loads it, or the module that uses
 * it, with dlopen) run inside the library's: the prepare handler after
 * the library's, the child handler before it, on the thread that then
 * holds the library's own locks.  They may call any function of the
 * library too, which then uses those locks as their holder; but what other
 * threads hold stays held until the fork is over: a lock that another
 * thread holds, or a counter that another thread of the process is drawing
 * from, is waited for in vain and given up after about 10 seconds (-1 with
 * EDEADLK, 8180).  A parent handler runs after the library's, as any other
 * code.
 * A holder closed with a plain close() loses its lock; its number, reused,
 * is never granted a lock that another process holds.  On Linux, when the
 * number is reused for the same file, the new descriptor counts as the
 * holder in this process (other descriptors of this process are refused)
 * until its clear or PRM_File_Close, and that clear releases nothing of
 * another's (it answers 0).  On Windows the library asks the system
 * whether the handle under the number still holds the lock: a reused
 * number holds nothing, also when its new handle has the old one's value
 * and file (its clear answers -1), and keeps no other descriptor out. */

/* Which lock it is on Linux: flock(2) on the whole file.  Record locks of
 * fcntl(F_SETLK, F_OFD_SETLK) and lockf(3) are another family that it does
 * not see: a program holding one of those does not keep these locks (or
 * velmario serial next) out, nor the other way round.  A program that
 * shares a counter file with the library locks it with flock too (from a
 * shell, flock(1): flock FILE COMMAND).  Being flock, the lock belongs to
 * the open file, which a forked child shares (see above). */

/* PRM_File_SetReadLock locks fd's file, waiting about 10 seconds at most
 * for another holder to let go.
 * Returns 0 when fd holds the lock, or -1.
 * Errors:
 *   -1  fd is no open descriptor:
 *           _fstat:<errno>:<text>
 *           PRM_File_SetReadLock:-1:error
 *       or the lock was not granted within about 10 seconds (EDEADLK;
 *       EDEADLOCK on Windows), or not at all:
 *           _locking:<errno>:<text>
 *           PRM_File_SetReadLock:-1:error
 * Added in 2.0.0. */
PRM_EXPORT int PRM_File_SetReadLock(int fd);
/* PRM_File_SetReadLockNB locks fd's file or fails at once.
 * Returns 0 when fd holds the lock, or -1.
 * Errors:
 *   -1  fd is no open descriptor:
 *           _fstat:<errno>:<text>
 *           PRM_File_SetReadLockNB:-1:error
 *       or another descriptor holds the lock (EAGAIN; EACCES on Windows),
 *       or it was not granted for another reason:
 *           _locking:<errno>:<text>
 *           PRM_File_SetReadLockNB:-1:error
 * Added in 2.0.0. */
PRM_EXPORT int PRM_File_SetReadLockNB(int fd);
/* PRM_File_SetWriteLock locks fd's file, waiting about 10 seconds at most.
 * Returns 0 when fd holds the lock, or -1.
 * Errors: those of PRM_File_SetReadLock, its records named
 *   PRM_File_SetWriteLock.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_File_SetWriteLock(int fd);
/* PRM_File_SetWriteLockNB locks fd's file or fails at once.
 * Returns 0 when fd holds the lock, or -1.
 * Errors: those of PRM_File_SetReadLockNB, its records named
 *   PRM_File_SetWriteLockNB.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_File_SetWriteLockNB(int fd);
/* PRM_File_ClearLock releases the lock that fd took, and succeeds only
 * while the file has the size it had when locked.
 * Returns 0 when the lock is released, or -1.
 * Errors:
 *   -1  fd is no open descriptor:
 *           _fstat:<errno>:<text>
 *           PRM_File_ClearLock:-1:error
 *       or fd holds no lock over the file's present size (ENOLCK; EACCES
 *       on Windows), or the system refused to release it:
 *           _locking:<errno>:<text>
 *           PRM_File_ClearLock:-1:error
 * Added in 2.0.0. */
PRM_EXPORT int PRM_File_ClearLock(int fd);
/* PRM_SetFileReadLock is the older name of PRM_File_SetReadLock: the same
 * function.
 * Returns what PRM_File_SetReadLock returns, with its records.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_SetFileReadLock(int fd);
/* PRM_SetFileReadLockNoBlock is the older name of PRM_File_SetReadLockNB:
 * the same function.
 * Returns what PRM_File_SetReadLockNB returns, with its records.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_SetFileReadLockNoBlock(int fd);
/* PRM_SetFileWriteLock is the older name of PRM_File_SetWriteLock: the same
 * function.
 * Returns what PRM_File_SetWriteLock returns, with its records.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_SetFileWriteLock(int fd);
/* PRM_SetFileWriteLockNoBlock is the older name of
 * PRM_File_SetWriteLockNB: the same function.
 * Returns what PRM_File_SetWriteLockNB returns, with its records.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_SetFileWriteLockNoBlock(int fd);
/* PRM_ClearFileLock is the older name of PRM_File_ClearLock: the same
 * function.
 * Returns what PRM_File_ClearLock returns, with its records.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_ClearFileLock(int fd);

/* Threads: a lock belongs to the descriptor, not to the thread that took
 * it: any thread may clear it.  Threads that are to exclude each other lock
 * through descriptors of their own, as processes do. */

/* Example: while one descriptor holds the lock, another descriptor of the
 * same file, in the same process, is refused; after the clear it gets the
 * lock.
 *
 *     #include <stdio.h>
 *     #include <velmar_io.h>
 *
 *     int main(void)
 *     {
 *         int first = PRM_File_Open("shared.lock", PRM_O_RDWR | PRM_O_CREAT);
 *         int second = PRM_File_Open("shared.lock", PRM_O_RDWR);
 *         int status = 1;
 *
 *         if (first != -1 && second != -1 && PRM_File_SetWriteLockNB(first) == 0) {
 *             int refused = PRM_File_SetWriteLockNB(second) == -1;
 *
 *             if (refused)
 *                 puts("refused while the first descriptor holds the lock");
 *             if (PRM_File_ClearLock(first) == 0 && refused &&
 *                 PRM_File_SetWriteLockNB(second) == 0)
 *                 status = PRM_File_ClearLock(second);
 *         }
 *         PRM_File_Close(second);
 *         PRM_File_Close(first);
 *         remove("shared.lock");
 *         return status;
 *     }
 */

/* ---- Hexadecimal and number text [velmario_hex(3)] ---------------------- */

/* Hexadecimal text has two digits per byte, the high half first, with no
 * prefix or separator. */

/* PRM_BinToHex stores in *text a new lower-case text of 2 * count digits
 * (release it with PRM_free); a count of 0 gives "".
 * Returns 0, or an error code.
 * Errors:
 *   8001  text is null, count is negative, or bytes is null with a count
 *         above 0.
 *   8003  Memory is exhausted; *text is null.
 *           PRM_BinToHex:8003:malloc failed
 * Added in 2.0.0. */
PRM_EXPORT int PRM_BinToHex(const unsigned char *bytes, int count, char **text);
/* PRM_BinToHEX is PRM_BinToHex with upper-case digits.
 * Returns 0, or an error code.
 * Errors:
 *   8001  As PRM_BinToHex.
 *   8003  Memory is exhausted; *text is null.
 *           PRM_BinToHex:8003:malloc failed
 *           PRM_BinToHEX:8003:malloc failed
 * Added in 2.0.0. */
PRM_EXPORT int PRM_BinToHEX(const unsigned char *bytes, int count, char **text);
/* PRM_HexToBin stores the bytes of text (digits of either case) in a new
 * buffer *bytes, with one spare zero byte after them, and their number in
 * *count; "" gives a count of 0.  *count is written only on success.
 * Returns 0, or an error code.
 * Errors:
 *   8001  An argument is null.
 *   8002  text has an odd number of characters (*bytes is null), or a
 *         character that is no digit (*bytes holds the bytes converted so
 *         far: release it).
 *           PRM_HexToBin:8002:internal
 *   8003  Memory is exhausted; *bytes is null.
 *           PRM_HexToBin:8003:malloc failed
 * Added in 2.0.0. */
PRM_EXPORT int PRM_HexToBin(const char *text, unsigned char **bytes, int *count);
/* PRM_NumToHex writes value's significant bytes as 2, 4, 6 or 8 lower-case
 * digits and a terminator into text, which holds 9 bytes at least: 0 gives
 * "00", 256 "0100", -1 "ffffffff".
 * Returns 0, or an error code.
 * Errors:
 *   8001  text is null.
 *   8003  Memory is exhausted; text is unchanged.
 *           PRM_BinToHex:8003:malloc failed
 *           PRM_NumToHex:8003:malloc failed
 * Added in 2.0.0. */
PRM_EXPORT int PRM_NumToHex(int value, char *text);
/* PRM_HexToNum reads at most four bytes of hexadecimal text into *value, as
 * a bit pattern ("ffffffff" is -1, "" is 0).
 * Returns 0, or an error code.
 * Errors:
 *   8001  text or value is null.
 *   8002  As PRM_HexToBin; *value is unchanged.
 *           PRM_HexToBin:8002:internal
 *           PRM_HexToNum:8002:internal
 *   8003  Memory is exhausted; *value is unchanged.
 *           PRM_HexToBin:8003:malloc failed
 *           PRM_HexToNum:8003:malloc failed
 *   -1    The text holds more than four bytes, leading zeros included;
 *         *value is set to -1.
 *           PRM_HexToNum:-1:error
 * Added in 2.0.0. */
PRM_EXPORT int PRM_HexToNum(const char *text, int *value);
/* PRM_GetIntLen counts value's significant bytes.
 * Returns the count, 0 to 4.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_GetIntLen(unsigned int value);

/* Example: four bytes to text and back, and the same text read as a
 * number.
 *
 *     #include <stdio.h>
 *     #include <string.h>
 *     #include <velmar_io.h>
 *
 *     int main(void)
 *     {
 *         const unsigned char key[4] = {0xde, 0xad, 0xbe, 0xef};
 *         char *text = NULL;
 *         unsigned char *bytes = NULL;
 *         int count = 0, value = 0, status = 1;
 *
 *         if (PRM_BinToHex(key, 4, &text) == 0 &&
 *             PRM_HexToBin(text, &bytes, &count) == 0 && count == 4 &&
 *             memcmp(bytes, key, 4) == 0 && PRM_HexToNum(text, &value) == 0) {
 *             printf("%s is %d as a number\n", text, value);
 *             status = 0;
 *         }
 *         PRM_free(bytes);
 *         PRM_free(text);
 *         return status;
 *     }
 */

/* ---- Huge numbers [velmario_huge(3)] ------------------------------------ */

/* A function that fills a record allocates its data with PRM_calloc
 * (release it with PRM_free) and does not release what the record held
 * before.  Every operation has a twin with the suffix Ex for PRM_HUGE_EX,
 * alike in all but the names its records carry. */

/* PRM_HugeToHex stores in *text a new lower-case text of every byte of h,
 * leading zeros included (release it with PRM_free).
 * Returns 0, or an error code.
 * Errors:
 *   8001  An argument is null, or h has no data and a length above 0.
 *   8003  Memory is exhausted.
 *           PRM_BinToHex:8003:malloc failed
 *           PRM_HugeToHex:8003:malloc failed
 * Added in 2.0.0. */
PRM_EXPORT int PRM_HugeToHex(const PRM_HUGE *h, char **text);
/* PRM_HugeToHEX is PRM_HugeToHex with upper-case digits.
 * Returns 0, or an error code.
 * Errors:
 *   8001  As PRM_HugeToHex.
 *   8003  Memory is exhausted.
 *           PRM_BinToHex:8003:malloc failed
 *           PRM_BinToHEX:8003:malloc failed
 *           PRM_HugeToHEX:8003:malloc failed
 * Added in 2.0.0. */
PRM_EXPORT int PRM_HugeToHEX(const PRM_HUGE *h, char **text);
/* PRM_HexToHuge fills h with the bytes of the hexadecimal text, leading
 * zero bytes kept ("0000ff" gives 00 00 FF).  On failure h's length is
 * unchanged.
 * Returns 0, or an error code.
 * Errors:
 *   8001  text or h is null.
 *   8002  As PRM_HexToBin: h's data is null for an odd number of
 *         characters, a partial buffer to release for a character that is
 *         no digit.
 *           PRM_HexToBin:8002:internal
 *           PRM_HexToHuge:8002:internal
 *   8003  Memory is exhausted; h's data is null.
 *           PRM_HexToBin:8003:malloc failed
 *           PRM_HexToHuge:8003:malloc failed
 *   8060  The text holds more than 65535 bytes; h's data is null.
 *           PRM_HexToHuge:8060:huge is too large
 * Added in 2.0.0. */
PRM_EXPORT int PRM_HexToHuge(const char *text, PRM_HUGE *h);
/* PRM_HugeToNum stores h's value in *value; a length of 0 is the value 0.
 * *value is written only on success.
 * Returns 0, or an error code.
 * Errors:
 *   8001  An argument is null, or h's data is null whatever its length.
 *   8060  h is longer than 5 bytes.
 *           PRM_HugeToNum:8060:huge is too large
 *   8061  h is negative: a first byte of 0x80 or more in 1 to 4 bytes, or
 *         any first byte but 0x00 in 5.
 *           PRM_HugeToNum:8061:huge is negative
 * Added in 2.0.0. */
PRM_EXPORT int PRM_HugeToNum(const PRM_HUGE *h, unsigned int *value);
/* PRM_NumToHuge fills h with value in the shortest form: its significant
 * bytes, after a 0x00 when the first has its top bit set (0 is 00, 128 is
 * 00 80), in a new buffer of 5 bytes.  Note the order: the value comes
 * first.
 * Returns 0, or an error code.
 * Errors:
 *   8001  h is null.
 *   8003  Memory is exhausted; h is empty.
 *           PRM_NumToHuge:8003:malloc failed
 * Added in 2.0.0. */
PRM_EXPORT int PRM_NumToHuge(unsigned int value, PRM_HUGE *h);
/* PRM_StrToHuge reads a decimal text as atoi(3) does (white space, one
 * sign, digits; no digits is 0; beyond the 32-bit range it saturates) and
 * fills h with its bit pattern through PRM_NumToHuge: "-1" gives
 * 00 FF FF FF FF.
 * Returns 0, or an error code.
 * Errors:
 *   8001  text or h is null.
 *   8003  Memory is exhausted; h is empty.
 *           PRM_NumToHuge:8003:malloc failed
 *           PRM_StrToHuge:8003:malloc failed
 * Added in 2.0.0. */
PRM_EXPORT int PRM_StrToHuge(const char *text, PRM_HUGE *h);
/* PRM_DupHuge fills dst with src's length and a new copy of its bytes, one
 * zero byte after them.
 * Returns 0, or an error code.
 * Errors:
 *   8001  An argument is null, or src has no data and a length above 0.
 *   8003  Memory is exhausted; dst holds src's length and null data.
 *           PRM_DupHuge:8003:malloc failed
 * Added in 2.0.0. */
PRM_EXPORT int PRM_DupHuge(const PRM_HUGE *src, PRM_HUGE *dst);
/* PRM_CmpHuge compares the stored bytes, not the values: 00 7F differs
 * from 7F, and two records of length 0 are equal whatever their data.
 * Returns 0 when both hold the same bytes, else -1, also for a null
 * record.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_CmpHuge(const PRM_HUGE *a, const PRM_HUGE *b);
/* PRM_HugeToHexEx is PRM_HugeToHex for a PRM_HUGE_EX.
 * Returns what PRM_HugeToHex returns.
 * Errors: those of PRM_HugeToHex, its own record named PRM_HugeToHexEx
 *   (PRM_BinToHex's stays).
 * Added in 2.0.0. */
PRM_EXPORT int PRM_HugeToHexEx(const PRM_HUGE_EX *h, char **text);
/* PRM_HugeToHEXEx is PRM_HugeToHEX for a PRM_HUGE_EX.
 * Returns what PRM_HugeToHEX returns.
 * Errors: those of PRM_HugeToHEX, its own record named PRM_HugeToHEXEx.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_HugeToHEXEx(const PRM_HUGE_EX *h, char **text);
/* PRM_HexToHugeEx is PRM_HexToHuge for a PRM_HUGE_EX.
 * Returns what PRM_HexToHuge returns.
 * Errors: those of PRM_HexToHuge, its own record named PRM_HexToHugeEx
 *   (PRM_HexToBin's stays).
 * Added in 2.0.0. */
PRM_EXPORT int PRM_HexToHugeEx(const char *text, PRM_HUGE_EX *h);
/* PRM_HugeToNumEx is PRM_HugeToNum for a PRM_HUGE_EX.
 * Returns what PRM_HugeToNum returns.
 * Errors: those of PRM_HugeToNum, its records named PRM_HugeToNumEx.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_HugeToNumEx(const PRM_HUGE_EX *h, unsigned int *value);
/* PRM_NumToHugeEx is PRM_NumToHuge for a PRM_HUGE_EX.
 * Returns what PRM_NumToHuge returns.
 * Errors: those of PRM_NumToHuge, its record named PRM_NumToHugeEx.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_NumToHugeEx(unsigned int value, PRM_HUGE_EX *h);
/* PRM_StrToHugeEx is PRM_StrToHuge for a PRM_HUGE_EX.
 * Returns what PRM_StrToHuge returns.
 * Errors: those of PRM_StrToHuge, its records named PRM_NumToHugeEx and
 *   PRM_StrToHugeEx.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_StrToHugeEx(const char *text, PRM_HUGE_EX *h);
/* PRM_DupHugeEx is PRM_DupHuge for a PRM_HUGE_EX.
 * Returns what PRM_DupHuge returns.
 * Errors: those of PRM_DupHuge, its record named PRM_DupHugeEx.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_DupHugeEx(const PRM_HUGE_EX *src, PRM_HUGE_EX *dst);
/* PRM_CmpHugeEx is PRM_CmpHuge for a PRM_HUGE_EX: the same function.
 * Returns 0 or -1, as PRM_CmpHuge.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_CmpHugeEx(const PRM_HUGE_EX *a, const PRM_HUGE_EX *b);

/* Example: a decimal text as a huge number, its bytes as text, and its
 * value back.  40000 is 9C 40, stored as 00 9C 40 so that it stays
 * positive.
 *
 *     #include <stdio.h>
 *     #include <velmar_io.h>
 *
 *     int main(void)
 *     {
 *         PRM_HUGE h = {0, NULL};
 *         char *text = NULL;
 *         unsigned int value = 0;
 *         int status = 1;
 *
 *         if (PRM_StrToHuge("40000", &h) == 0 && PRM_HugeToHex(&h, &text) == 0 &&
 *             PRM_HugeToNum(&h, &value) == 0) {
 *             printf("40000 is %s (%d bytes), read back as %u\n", text, h.length, value);
 *             status = value == 40000 ? 0 : 1;
 *         }
 *         PRM_free(text);
 *         PRM_free(h.data);
 *         return status;
 *     }
 */

/* ---- Serial number file [velmario_serial(3)] ---------------------------- */

/* See also recipes.md, beside the README in the documents: "Replace a
 * counter while others draw". */

/* A counter file holds one number of 32-bit words from offset 0, the most
 * significant word first and each word in the machine's byte order, with
 * nothing else: its length (4 to 36 bytes, a multiple of 4) is the one the
 * callers pass.  The file must exist; nothing here creates it (8 zero bytes
 * make a counter at 0).  The two file functions write no records of their
 * own: the records are those of the file and lock functions they call. */

/* Threads: any number of threads and processes may draw from one counter
 * file at once and never get the same number: each call opens a descriptor
 * of its own and holds the file's lock while it reads and writes, so a
 * call may wait about 10 seconds for the others. */

/* What the counter does at its edges.  A file shorter than the length
 * (an empty one too) is read as if its missing bytes were zeros: the number
 * they make is handed out, its successor stored (the file grows to the
 * length) and the draw answers 8230, because its clear names a longer file
 * than its lock did.  For example, a draw of 8 bytes from a file holding
 * 07 00 hands out 07 00 00 00 00 00 00 00, leaves 07 00 00 00 01 00 00 00
 * and answers 8230; from an empty file it hands out zero.  So a counter
 * that was truncated (: > counter) starts counting again from zero: make
 * counters with velmario serial init, or by writing the whole length of
 * zeros, and never truncate one in use.  The largest number is followed by
 * zero, with no error: a 4-byte counter holding FF FF FF FF hands that out
 * and stores 00 00 00 00, so a counter of n bytes repeats itself after
 * 2^(8n) draws (4 bytes: after 2^32); choose a length that the draws of
 * its lifetime cannot exhaust.  A lock (PRM_File_SetWriteLock and the
 * others) leaves the file position at 0, granted or not: a caller that
 * reads a counter through its own descriptor after locking it reads the
 * number from its start. */

/* Replacing a counter safely.  A counter file may be replaced while
 * others draw (a copy moved into place, a deploy that turns a symbolic
 * link), and no number comes twice, if the replacer keeps the count:
 * open the path with PRM_OpenFile and lock the file with
 * PRM_File_SetWriteLock; check, while the lock is held, that the path
 * still names the file locked (fstat of the descriptor and stat of the
 * path give one device and inode), or else close it and start again on
 * the new one; read the number; write the new file with that number, or a
 * larger one, never a smaller; put it in place (rename it over the path,
 * or turn the symbolic link the path goes through to it) before the lock
 * is cleared; then clear the lock and close.  A draw that was waiting for
 * the old file's lock finds, once it has it, that the path names another
 * file, lets it go and draws from the one the path names now; it checks
 * while the lock is held, so a path turned back to an old file meanwhile
 * counts only once that file holds the current number again.  What breaks
 * the promise: a copy made without the lock, or put in place after the
 * lock was let go (numbers drawn in between come again from the copy); a
 * backup put back, which hands out again every number drawn since it was
 * made (to go back, store a number above every one handed out with
 * PRM_SetBinNumber instead); a number smaller than the one read; a counter
 * truncated or rewritten in place without the lock.  A counter that keeps
 * being replaced under a draw's locks for about 10 seconds (the blocking
 * lock's wait) makes the draw give up with 8180.  On Windows
 * the C runtime opens files without delete sharing, so a counter that any
 * process has open cannot be renamed over (MoveFileEx fails with
 * ERROR_ACCESS_DENIED, and the drawers go on with the one file): there,
 * store the new number into the counter with PRM_SetBinNumber, which takes
 * the same lock, or replace the file while no process has it open.  The
 * example below replaces a counter this way. */

/* PRM_GetNewBinNum hands out in out the number of length bytes that stands
 * in the file at path and, under the file's exclusive lock, stores its
 * successor there, so that no two callers, in any processes, get the same
 * number.  out receives the number as soon as it has been read, so after
 * 8200, 8220, 8230 and some 8003 it holds a buffer: pass an empty out and
 * release it with PRM_BIN_Reset whatever the result.  Once it holds the
 * lock, and before it reads, the draw checks that path still names the
 * file it locked; a file replaced meanwhile (by rename, or a symbolic link
 * turned elsewhere) is let go unread, and the draw starts again on the
 * file path names now, for about 10 seconds at most.  In a child made by
 * fork while
 * other threads draw, the library closes those draws' descriptors of the
 * file at once, so the child never keeps a counter locked.
 * Returns 0, or an error code.
 * Errors:
 *   8160  length is 40 or more; nothing is opened.
 *   8170  The file cannot be opened:
 *           open:<errno>:<text>
 *           PRM_File_Open:-1:error
 *   8180  The lock is not granted within about 10 seconds (EDEADLK;
 *         EDEADLOCK on Windows), or the file kept being replaced under
 *         the draw's locks for about 10 seconds (EAGAIN; EACCES on
 *         Windows):
 *           _locking:<errno>:<text>
 *           PRM_File_SetWriteLock:-1:error
 *   8190  The read fails.
 *   8200  length is 0, or no multiple of 4.
 *   8220  The successor is not stored whole.
 *   8230  The lock cannot be cleared, whatever the result before (a file
 *         shorter than length, whose missing bytes count as zero, grows by
 *         the write and ends this way):
 *           _locking:<errno>:<text>
 *           PRM_File_ClearLock:-1:error
 *   8003  Memory is exhausted.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_GetNewBinNum(const char *path, unsigned int length, PRM_BIN *out);
/* PRM_SetBinNumber stores count words (most significant first) at the start
 * of the file at path, under its lock; bytes after them stay, and a count
 * of 0 or less writes nothing.  Like PRM_GetNewBinNum, it checks under the
 * lock that path names the file it locked, and stores into the file path
 * names now when that one was replaced meanwhile.
 * Returns 0, or an error code.
 * Errors:
 *   8003  The words cannot be copied; nothing is opened.
 *   8240  The file cannot be opened:
 *           open:<errno>:<text>
 *           PRM_File_Open:-1:error
 *   8250  The lock is not granted within about 10 seconds (EDEADLK;
 *         EDEADLOCK on Windows), or the file kept being replaced under
 *         the store's locks for about 10 seconds (EAGAIN; EACCES on
 *         Windows):
 *           _locking:<errno>:<text>
 *           PRM_File_SetWriteLock:-1:error
 *   8260  The words are not stored whole.
 *   8270  The lock cannot be cleared, whatever the result before (a file
 *         shorter than the number grows and ends this way):
 *           _locking:<errno>:<text>
 *           PRM_File_ClearLock:-1:error
 * Added in 2.0.0. */
PRM_EXPORT int PRM_SetBinNumber(const char *path, const unsigned int *words, int count);
/* PRM_IncBinNumber stores in out a new buffer of in's length holding in
 * plus one; the largest number wraps to zero.  in and out must not be null.
 * Returns 0, or an error code.
 * Errors:
 *   8210  in's length is 0, more than 40 or no multiple of 4; out is
 *         untouched.
 *   8003  Memory is exhausted; out is untouched.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_IncBinNumber(const PRM_BIN *in, PRM_BIN *out);
/* PRM_DecBinNumber stores in out in minus one; zero wraps to the largest
 * number.
 * Returns 0, 8210 or 8003, as PRM_IncBinNumber.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_DecBinNumber(const PRM_BIN *in, PRM_BIN *out);
/* PRM_IncUp adds one to words[index] and carries towards words[0]; a carry
 * out of word 0 is dropped, and a negative index changes nothing.
 * Returns 0, always.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_IncUp(unsigned int *words, int index);
/* PRM_DecUp subtracts one from words[index] and borrows towards words[0];
 * a borrow out of word 0 is dropped.
 * Returns 0, always.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_DecUp(unsigned int *words, int index);

/* Example: a counter file of two words made at 0 and drawn from three
 * times, then set to 100 and drawn from again, then replaced by a new file
 * as above and drawn from once more: the numbers 0, 1, 2, 100 and 101.
 * PRM_SetBinNumber needs the file's full length already there.
 *
 *     #define _POSIX_C_SOURCE 200809L
 *     #include <stdio.h>
 *     #include <string.h>
 *     #include <sys/stat.h>
 *     #include <velmar_io.h>
 *
 *     static int draw(void)
 *     {
 *         PRM_BIN number = {0, NULL};
 *         unsigned int words[2];
 *         int status = PRM_GetNewBinNum("counter", sizeof words, &number);
 *
 *         if (status == 0) {
 *             memcpy(words, number.data, sizeof words);
 *             printf("drew %u %u\n", words[0], words[1]);
 *         }
 *         PRM_BIN_Reset(&number);
 *         return status;
 *     }
 *
 *     // Whether the path still names the file fd is open on.
 *     static int names(const char *path, int fd)
 *     {
 *         struct stat opened, named;
 *
 *         return fstat(fd, &opened) == 0 && stat(path, &named) == 0 &&
 *                opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
 *     }
 *
 *     // Replaces "counter" by a new file holding its number, under the
 *     // lock of the file it replaces.
 *     static int replace(void)
 *     {
 *         unsigned char bytes[8];
 *         const PRM_BIN number = {8, bytes};
 *         int status = -1, tries, fd = -1;
 *
 *         for (tries = 0; tries < 8 && status == -1; tries++) {
 *             fd = PRM_OpenFile("counter");
 *             if (fd < 0 || PRM_File_SetWriteLock(fd) != 0)
 *                 break;
 *             if (names("counter", fd))
 *                 status = PRM_File_Read(fd, bytes, 8) == 0 &&
 *                                  PRM_File_WriteBin("counter.new", &number) == 0 &&
 *                                  rename("counter.new", "counter") == 0
 *                              ? 0
 *                              : 1;
 *             PRM_File_ClearLock(fd);
 *             PRM_File_Close(fd);
 *             fd = -1;
 *         }
 *         PRM_File_Close(fd);
 *         return status == 0 ? 0 : 1;
 *     }
 *
 *     int main(void)
 *     {
 *         unsigned char zeros[8] = {0};
 *         const PRM_BIN start = {8, zeros};
 *         const unsigned int hundred[2] = {0, 100};
 *         int status;
 *
 *         if (PRM_File_WriteBin("counter", &start) != 0)
 *             return 1;
 *         status = draw();
 *         if (status == 0)
 *             status = draw();
 *         if (status == 0)
 *             status = draw();
 *         if (status == 0)
 *             status = PRM_SetBinNumber("counter", hundred, 2);
 *         if (status == 0)
 *             status = draw();
 *         if (status == 0)
 *             status = replace();
 *         if (status == 0)
 *             status = draw();
 *         remove("counter");
 *         return status;
 *     }
 */

/* ---- Mutex object [velmario_mutex(3)] ----------------------------------- */

/* A recursive mutex for the caller's threads: the owner may lock it again
 * and unlocks it as many times.  A platform failure leaves the record of
 * the call (such as "ReleaseMutex", with the system's error number), then
 * the function's own. */

/* Threads: lock and unlock from any threads at once; that is what the
 * mutex is for.  Create it before the threads use it and destroy it after
 * they are done: a destroy while another thread holds the mutex or waits in
 * PRM_Mutex_Lock is refused, but one that meets a thread only on its way
 * into PRM_Mutex_Lock is not seen. */

/* PRM_Mutex_Create makes a new unlocked mutex (release it with
 * PRM_Mutex_Destroy).
 * Returns the mutex, or null.
 * Errors: a null result leaves no record when memory is exhausted, and
 *   these when the platform refuses the mutex:
 *           CreateMutex:<error>:
 *           PRM_Mutex_Create:8050:mutex function failed
 * Added in 2.0.0. */
PRM_EXPORT PRM_MUTEX *PRM_Mutex_Create(void);
/* PRM_Mutex_Destroy releases m, which no other thread may hold or wait for;
 * the owner's own levels are released with it.
 * Returns 0, or an error code.
 * Errors:
 *   8001  m is null.
 *   8050  Another thread holds m or waits for it; m stays as it was, and
 *         usable.  The single record:
 *           CloseHandle:<error>:
 * Added in 2.0.0. */
PRM_EXPORT int PRM_Mutex_Destroy(PRM_MUTEX *m);
/* PRM_Mutex_Lock waits without a time limit until the calling thread owns
 * m.  A mutex whose owner thread ended without unlocking it is taken over
 * and answers 0.
 * Returns 0 when the calling thread owns m, or an error code.
 * Errors:
 *   8001  m is null.
 *   8050  The platform refused the wait:
 *           WaitForSingleObject:<error>:
 *           PRM_Mutex_Lock:8050:mutex function failed
 * Added in 2.0.0. */
PRM_EXPORT int PRM_Mutex_Lock(PRM_MUTEX *m);
/* PRM_Mutex_Unlock releases one level of the calling thread's ownership.
 * Returns 0, or an error code.
 * Errors:
 *   8001  m is null.
 *   8050  The calling thread does not own m:
 *           ReleaseMutex:<error>:
 *           PRM_Mutex_Unlock:8050:mutex function failed
 * Added in 2.0.0. */
PRM_EXPORT int PRM_Mutex_Unlock(PRM_MUTEX *m);

/* Example: two threads count to 200000 under one mutex (build it with
 * -pthread).
 *
 *     #include <pthread.h>
 *     #include <stdio.h>
 *     #include <velmar_io.h>
 *
 *     static PRM_MUTEX *guard;
 *     static long total;
 *
 *     static void *count(void *unused)
 *     {
 *         int i;
 *
 *         (void)unused;
 *         for (i = 0; i < 100000; i++) {
 *             PRM_Mutex_Lock(guard);
 *             total++;
 *             PRM_Mutex_Unlock(guard);
 *         }
 *         return NULL;
 *     }
 *
 *     int main(void)
 *     {
 *         pthread_t other;
 *
 *         guard = PRM_Mutex_Create();
 *         if (guard == NULL || pthread_create(&other, NULL, count, NULL) != 0)
 *             return 1;
 *         count(NULL);
 *         pthread_join(other, NULL);
 *         printf("total %ld\n", total);
 *         return PRM_Mutex_Destroy(guard) == 0 && total == 200000 ? 0 : 1;
 *     }
 */

/* ---- Sockets: start-up [velmario_socket(3)] ----------------------------- */

/* IPv4 TCP.  A failed socket call leaves the record of the call with its
 * Winsock error number and that number's name (such as "connect", 10061,
 * "WSAECONNREFUSED"), then the function's own record with -1.  Every socket
 * the library makes is close-on-exec, and no send raises SIGPIPE. */

/* On Windows a socket is a SOCKET, a kernel handle, pointer-sized in the
 * 64-bit DLL: the int is its value, which Windows keeps within 32 bits, and
 * goes back by sign extension (INVALID_SOCKET is -1).  A socket whose value
 * would not fit an int (above INT_MAX) is closed and refused as a failed
 * socket call, with 10024, "WSAEMFILE" ("socket" or "accept"). */

/* Threads: the start count belongs to the process, not to a thread: the
 * last PRM_Socket_Finalize (or PRM_Close) stops the socket layer for every
 * thread, and on Windows closes every socket still open.  Different sockets
 * may be used from different threads at once; one socket by two threads at
 * once only as one that sends and one that receives: two senders may
 * interleave their pieces, records included, and two receivers split one
 * record between them. */

/* PRM_Socket_Initialize counts one start of the socket layer, to be matched
 * by one PRM_Socket_Finalize.  On Windows the count is Winsock's own, which
 * the process shares (WSAStartup, WSACleanup): the host's starts and every
 * other module's are in it, so a Finalize without a start of the caller's
 * own ends another's; every module balances its own starts.
 * Returns 0, or -1.
 * Errors:
 *   -1  The layer does not start:
 *           WSAStartup:<number>:<name>
 *           PRM_Socket_Initialize:-1:error
 * Added in 2.0.0. */
PRM_EXPORT int PRM_Socket_Initialize(void);
/* PRM_Socket_Finalize matches one start.
 * Returns 0, or -1.
 * Errors:
 *   -1  No start is left to match:
 *           WSACleanup:10093:WSANOTINITIALISED
 *           PRM_Socket_Finalize:-1:error
 * Added in 2.0.0. */
PRM_EXPORT int PRM_Socket_Finalize(void);

/* ---- Sockets: connections [velmario_socket(3)] -------------------------- */

/* See also recipes.md, beside the README in the documents: "Send, then
 * close, a PRM_Socket_ClientEx socket", "Listen on loopback only". */

/* PRM_Socket_Client connects to port of host (dotted IPv4 or a name).
 * Returns the connected, blocking socket, or -1.
 * Errors:
 *   -1  No socket could be made:
 *           socket:<number>:<name>
 *           PRM_Socket_Client:-1:error
 *       or the name does not resolve, or host is null (11001; numbers from
 *       11001 up have no name):
 *           gethostbyname:<number>:
 *           PRM_Socket_Client:-1:error
 *       or the connection failed, such as refused:
 *           connect:10061:WSAECONNREFUSED
 *           PRM_Socket_Client:-1:error
 * Added in 2.0.0. */
PRM_EXPORT int PRM_Socket_Client(const char *host, int port);
/* PRM_Socket_ClientEx connects within timeout seconds (0 only polls).  The
 * socket it returns is non-blocking and resets the connection when closed.
 * For the caller that means: a plain PRM_Socket_Recv, Send, RecvAll or
 * RecvRecord does not wait; with nothing to read it fails at once with
 * 10035 (WSAEWOULDBLOCK).  Use the Ex forms with a time-out, or make the
 * socket blocking again (on Linux fcntl(sock, F_SETFL, flags & ~O_NONBLOCK),
 * on Windows ioctlsocket(sock, FIONBIO, &zero)).  And PRM_Socket_Close of it
 * sends a reset: what was sent just before and is still on its way can be
 * lost (three records of 100000 bytes, then the close: a slow reader may get
 * one and then 10054, WSAECONNRESET).  To end such a connection in order,
 * clear SO_LINGER first (struct linger with l_onoff 0), then shutdown(sock,
 * SHUT_WR) (SD_SEND on Windows), receive until the peer closes (8040, socket
 * closed), and only then PRM_Socket_Close.
 * Returns the socket, or -1.
 * Errors:
 *   -1  As PRM_Socket_Client, its own record named PRM_Socket_ClientEx;
 *       or the time ran out:
 *           timeOut:10060:WSAETIMEDOUT
 *           PRM_Socket_ClientEx:-1:error
 *       or timeout is negative (at once):
 *           timeOut:10022:WSAEINVAL
 *           PRM_Socket_ClientEx:-1:error
 * Added in 2.0.0. */
PRM_EXPORT int PRM_Socket_ClientEx(const char *host, int port, int timeout);
/* PRM_Socket_Server listens on port on every interface (host is not read),
 * with a backlog of 10.  A caller that must listen on one address only
 * makes its own socket (socket, bind to that address, listen) and hands it
 * to PRM_Socket_Accept; velmario record listen --host does so.  Port 0
 * lets the system pick a free port; getsockname on the socket tells which
 * (the port field of the struct sockaddr_in, in network byte order; the
 * example echo_server.c does so).
 * Returns the listening socket, or -1.
 * Errors:
 *   -1  The socket, bind or listen call failed; its record, such as
 *           bind:10048:WSAEADDRINUSE
 *       for a port in use, comes before
 *           PRM_Socket_Server:-1:error
 * Added in 2.0.0. */
PRM_EXPORT int PRM_Socket_Server(const char *host, int port);
/* PRM_Socket_Accept waits for one connection on listener and writes the
 * peer's dotted address into peer (16 bytes) unless peer is null.
 * Returns the connected socket, or -1; the listener stays usable.
 * Errors:
 *   -1  The accept failed:
 *           accept:<number>:<name>
 *           PRM_Socket_Accept:-1:error
 * Added in 2.0.0. */
PRM_EXPORT int PRM_Socket_Accept(int listener, char *peer);
/* PRM_Socket_Close closes sock when it is above 0; nothing is answered or
 * recorded.
 * Added in 2.0.0. */
PRM_EXPORT void PRM_Socket_Close(int sock);

/* ---- Sockets: transfer [velmario_socket(3)] ----------------------------- */

/* PRM_Socket_Send makes one send of up to len bytes of buf.
 * Returns the number of bytes the system took (0 or more), or -1.
 * Errors:
 *   -1  The send failed, also for a null buf with a len above 0, or a
 *       negative len:
 *           send:<number>:<name>
 *           PRM_Socket_Send:-1:error
 * Added in 2.0.0. */
PRM_EXPORT int PRM_Socket_Send(int sock, const unsigned char *buf, int len);
/* PRM_Socket_Recv makes one receive of up to len bytes into buf.
 * Returns the number of bytes received (1 or more); 0, with no record,
 * when the peer has ended the connection (or len is 0); or -1.
 * Errors:
 *   -1  The receive failed (10035 on a non-blocking socket with nothing to
 *       read), also for a null buf with a len above 0, or a negative len:
 *           recv:<number>:<name>
 *           PRM_Socket_Recv:-1:error
 * Added in 2.0.0. */
PRM_EXPORT int PRM_Socket_Recv(int sock, unsigned char *buf, int len);
/* PRM_Socket_RecvEx waits up to timeout seconds for data, then receives as
 * PRM_Socket_Recv does.
 * Returns the count, 0 or -1, as PRM_Socket_Recv.
 * Errors:
 *   -1  Nothing arrived in time:
 *           timeout:10060:WSAETIMEDOUT
 *           PRM_Socket_RecvEx:-1:error
 *       or the receive failed:
 *           recv:<number>:<name>
 *           PRM_Socket_RecvEx:-1:error
 * Added in 2.0.0. */
PRM_EXPORT int PRM_Socket_RecvEx(int sock, unsigned char *buf, int len, int timeout);
/* PRM_Socket_SendAll sends all len bytes of buf, in pieces of at most 2048
 * bytes.  How much went out before a failure is not told.
 * Returns 0 (at once for a len of 0 or less), or an error code.
 * Errors:
 *   8001  buf is null, whatever len is.
 *   -1    A send failed:
 *           send:<number>:<name>
 *           PRM_Socket_Send:-1:error
 *           PRM_Socket_SendAll:-1:error
 * Added in 2.0.0. */
PRM_EXPORT int PRM_Socket_SendAll(int sock, const unsigned char *buf, int len);
/* PRM_Socket_RecvAll receives exactly len bytes into buf.  The bytes that
 * came before a failure stay in buf.
 * Returns 0 (at once for a len of 0 or less), or an error code.
 * Errors:
 *   8001  buf is null.
 *   8040  The peer ended the connection first:
 *           PRM_Socket_RecvAll:8040:socket closed
 *   -1    A receive failed:
 *           recv:<number>:<name>
 *           PRM_Socket_Recv:-1:error
 *           PRM_Socket_RecvAll:-1:error
 * Added in 2.0.0. */
PRM_EXPORT int PRM_Socket_RecvAll(int sock, unsigned char *buf, int len);
/* PRM_Socket_RecvAllEx is PRM_Socket_RecvAll with every wait for data
 * bounded by timeout seconds (not the whole transfer).
 * Returns 0, or an error code.
 * Errors:
 *   8001  buf is null.
 *   8040  The peer ended the connection first:
 *           PRM_Socket_RecvAllEx:8040:socket closed
 *   -1    Nothing arrived in time, or a receive failed:
 *           timeout:10060:WSAETIMEDOUT
 *           PRM_Socket_RecvEx:-1:error
 *           PRM_Socket_RecvAllEx:-1:error
 *         (recv:<number>:<name> in place of the first for a failed
 *         receive).
 * Added in 2.0.0. */
PRM_EXPORT int PRM_Socket_RecvAllEx(int sock, unsigned char *buf, int len, int timeout);

/* ---- Sockets: records [velmario_socket(3)] ------------------------------ */

/* A record is a 4-byte big-endian length (1 + payload), a type byte and
 * the payload; a receiver accepts payloads of at most 100000 bytes.  Type 7
 * with the payload "abc" is the bytes 00 00 00 04 07 61 62 63.  After a
 * failure other than 8001 the stream is at an unknown place: close it. */

/* PRM_Socket_SendRecord sends one record of type (its low 8 bits) with the
 * payload bin, which it does not change; it applies no limit of its own.
 * Returns 0, or an error code.
 * Errors:
 *   8001  bin is null, its length is negative, or above 0 without data.
 *   8003  The payload is too long to frame:
 *           PRM_Socket_SendRecord:8003:malloc failed
 *   -1    A send failed:
 *           send:<number>:<name>
 *           PRM_Socket_Send:-1:error
 *           PRM_Socket_SendAll:-1:error
 *           PRM_Socket_SendRecord:-1:error
 * Added in 2.0.0. */
PRM_EXPORT int PRM_Socket_SendRecord(int sock, int type, const PRM_BIN *bin);
/* PRM_Socket_RecvRecord receives one record: its type in *type and its
 * payload in bin, exactly as long as the payload (an empty payload leaves
 * bin empty).  bin is made empty first without releasing anything.  Every
 * failure but 8001 leaves bin empty, its bytes wiped.
 * Returns 0, or an error code.
 * Errors:
 *   8001  An argument is null; nothing is read.
 *   8040  The peer ended the connection first:
 *           PRM_Socket_RecvAll:8040:socket closed
 *           PRM_Socket_RecvRecord:8040:socket closed
 *   -1    A receive failed:
 *           recv:<number>:<name>
 *           PRM_Socket_Recv:-1:error
 *           PRM_Socket_RecvAll:-1:error
 *           PRM_Socket_RecvRecord:-1:error
 *         or the length field is outside 1 to 100001 (*type is not stored,
 *         nothing is allocated):
 *           PRM_Socket_RecvRecord:-1:error
 *   8003  Memory is exhausted:
 *           PRM_Socket_RecvRecord:8003:malloc failed
 * Added in 2.0.0. */
PRM_EXPORT int PRM_Socket_RecvRecord(int sock, unsigned char *type, PRM_BIN *bin);
/* PRM_Socket_RecvRecordEx is PRM_Socket_RecvRecord with every wait for data
 * bounded by timeout seconds.
 * Returns 0, or an error code.
 * Errors: those of PRM_Socket_RecvRecord, with the records of
 *   PRM_Socket_RecvAllEx in place of those of PRM_Socket_RecvAll and the
 *   own record named PRM_Socket_RecvRecordEx; a wait that ran out leaves
 *           timeout:10060:WSAETIMEDOUT
 *           PRM_Socket_RecvEx:-1:error
 *           PRM_Socket_RecvAllEx:-1:error
 *           PRM_Socket_RecvRecordEx:-1:error
 * Added in 2.0.0. */
PRM_EXPORT int PRM_Socket_RecvRecordEx(int sock, unsigned char *type, PRM_BIN *bin, int timeout);

/* ---- Sockets: older entry points and byte order [velmario_socket(3)] ---- */

/* PRM_Bind starts the socket layer once (even when the rest fails; undo it
 * with PRM_Close) and connects to port of host, a dotted IPv4 address (no
 * name lookup).
 * Returns the connected socket, or -1; no record of its own.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_Bind(const char *host, int port);
/* PRM_SendRawData is PRM_Socket_SendAll.
 * Returns 0, 8001 or -1, with the records of PRM_Socket_SendAll.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_SendRawData(int sock, const unsigned char *buf, int len);
/* PRM_SendData sends one record of type with the len bytes at data, as
 * PRM_Socket_SendRecord does.
 * Returns 0, 8001, 8003 or -1, with the records of PRM_Socket_SendRecord
 * (8001 for a negative len, or null data with a len above 0).
 * Added in 2.0.0. */
PRM_EXPORT int PRM_SendData(int sock, int type, const unsigned char *data, int len);
/* PRM_RecvData makes one receive of up to len bytes into a new buffer of
 * len + 1 zero-filled bytes, stored in *out (release it with PRM_free).
 * *out is written only on success.
 * Returns the number of bytes received (1 or more), or -1 for every
 * failure: the peer ended the connection, a receive failed, a len of 0 or
 * less, a null out, no memory.
 * Errors:
 *   -1  Only a failed receive leaves records:
 *           recv:<number>:<name>
 *           PRM_Socket_Recv:-1:error
 * Added in 2.0.0. */
PRM_EXPORT int PRM_RecvData(int sock, unsigned char **out, int len);
/* PRM_ReadRawData receives exactly len bytes into a new buffer of len + 1
 * zero-filled bytes, stored in *out (release it with PRM_free); a len of 0
 * gives a buffer of one zero byte.  *out is written only on success.
 * Returns 0, or an error code.
 * Errors:
 *   8001  out is null; nothing is read.
 *   8003  Memory is exhausted, or len is negative.
 *   -1    Any failed receive, the peer's end included; the records of
 *         PRM_Socket_RecvAll tell which:
 *           PRM_Socket_RecvAll:8040:socket closed
 *         or
 *           recv:<number>:<name>
 *           PRM_Socket_Recv:-1:error
 *           PRM_Socket_RecvAll:-1:error
 * Added in 2.0.0. */
PRM_EXPORT int PRM_ReadRawData(int sock, unsigned char **out, int len);
/* PRM_ReadData receives one record with PRM_Socket_RecvRecord and stores its
 * payload (release it with PRM_free; null for an empty one) in *out and its
 * length in *size; the type is dropped.
 * Returns 0, or an error code.
 * Errors:
 *   8001  An argument is null; nothing is read.
 *   8003  As PRM_Socket_RecvRecord, with its records.
 *   8040  As PRM_Socket_RecvRecord, with its records.
 *   -1    As PRM_Socket_RecvRecord, with its records.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_ReadData(int sock, unsigned char **out, int *size);
/* PRM_Close closes sock as PRM_Socket_Close does, then matches one start of
 * the socket layer (of PRM_Bind or PRM_Socket_Initialize).
 * Returns 0, or -1 when no start is left to match; no record.
 * Threads: the start count belongs to the process: unbalanced, it can stop
 * the layer under other threads.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_Close(int sock);
/* PRM_Socket_htonl converts value to network byte order (most significant
 * byte first).
 * Returns the converted value.
 * Added in 2.0.0. */
PRM_EXPORT unsigned int PRM_Socket_htonl(unsigned int value);
/* PRM_Socket_htons converts value to network byte order.
 * Returns the converted value.
 * Added in 2.0.0. */
PRM_EXPORT unsigned short PRM_Socket_htons(unsigned short value);
/* PRM_Socket_ntohl converts value, in network byte order, to the
 * machine's.
 * Returns the converted value.
 * Added in 2.0.0. */
PRM_EXPORT unsigned int PRM_Socket_ntohl(unsigned int value);
/* PRM_Socket_ntohs converts value, in network byte order, to the
 * machine's.
 * Returns the converted value.
 * Added in 2.0.0. */
PRM_EXPORT unsigned short PRM_Socket_ntohs(unsigned short value);
/* PRM_htonl is the older name of PRM_Socket_htonl.
 * Returns the converted value.
 * Added in 2.0.0. */
PRM_EXPORT unsigned int PRM_htonl(unsigned int value);
/* PRM_htons is the older name of PRM_Socket_htons.
 * Returns the converted value.
 * Added in 2.0.0. */
PRM_EXPORT unsigned short PRM_htons(unsigned short value);
/* PRM_ntohl is the older name of PRM_Socket_ntohl.
 * Returns the converted value.
 * Added in 2.0.0. */
PRM_EXPORT unsigned int PRM_ntohl(unsigned int value);
/* PRM_ntohs is the older name of PRM_Socket_ntohs.
 * Returns the converted value.
 * Added in 2.0.0. */
PRM_EXPORT unsigned short PRM_ntohs(unsigned short value);

/* Example: one record sent and received in one process: the client's
 * connection waits in the listener's backlog, and its small record in the
 * system's buffers, until the server side accepts and reads it.  The port
 * is the program's argument (7000 without one); a failure prints the
 * trace's records.
 *
 *     #include <stdio.h>
 *     #include <stdlib.h>
 *     #include <velmar_io.h>
 *
 *     int main(int argc, char **argv)
 *     {
 *         int port = argc > 1 ? atoi(argv[1]) : 7000;
 *         int listener = -1, client = -1, served = -1, status = 1;
 *         PRM_BIN request = {5, (unsigned char *)"hello"};
 *         PRM_BIN received = {0, NULL};
 *         unsigned char type = 0;
 *
 *         PRM_Trace_Initialize();
 *         if (PRM_Socket_Initialize() == 0) {
 *             listener = PRM_Socket_Server(NULL, port);
 *             if (listener != -1)
 *                 client = PRM_Socket_Client("127.0.0.1", port);
 *             if (client != -1 && PRM_Socket_SendRecord(client, 7, &request) == 0)
 *                 served = PRM_Socket_Accept(listener, NULL);
 *             if (served != -1 && PRM_Socket_RecvRecord(served, &type, &received) == 0) {
 *                 printf("type %u: %.*s\n", type, received.length, (const char *)received.data);
 *                 status = 0;
 *             }
 *             PRM_BIN_Reset(&received);
 *             PRM_Socket_Close(served);
 *             PRM_Socket_Close(client);
 *             PRM_Socket_Close(listener);
 *             PRM_Socket_Finalize();
 *         }
 *         PRM_Trace_PrintError();
 *         PRM_Trace_Finalize();
 *         return status;
 *     }
 */

/* ---- Time [velmario_time(3)] -------------------------------------------- */

/* See also recipes.md, beside the README in the documents: "14-digit
 * times in summer". */

/* Time values are signed 32-bit seconds since 1970-01-01 00:00:00 UTC; a
 * time past the 32-bit range is -1.  Nothing here writes a record.  The
 * language selector PRM_LANG_KOREAN gives CP949 names, any other value the
 * English ones.  The forms below show 1015358589 at UTC+9. */

/* Threads: any thread may call these at once.  The local forms follow the
 * process's time zone, and PRM_Time2Str and PRM_LocalTime2Str its locale
 * for the day name and AM/PM: a thread that changes either (TZ with tzset,
 * setlocale) while others format times races them. */

/* PRM_GetLocalTime reads the clock: plain seconds, not shifted by the local
 * zone despite its name.
 * Returns the current time value.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_GetLocalTime(void);
/* PRM_Time_GetTime is the older name of PRM_GetLocalTime: the same
 * function.
 * Returns the current time value.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_Time_GetTime(void);
/* PRM_GetUTCTime gives the UTC wall clock read as local time.
 * Returns the current time value minus the local zone's standard offset.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_GetUTCTime(void);
/* PRM_GetUTCGap gives the local zone's standard offset; daylight saving is
 * left out.
 * Returns local standard time minus UTC, in seconds, positive east of
 * Greenwich (32400 at UTC+9).
 * Added in 2.0.0. */
PRM_EXPORT int PRM_GetUTCGap(void);
/* PRM_GetTimeRFCType writes t in local time, day first:
 * "Wed, 06 Mar 2002 05:03:09".
 * Returns a new 51-byte text (release it with PRM_free), "" for a time that
 * cannot be broken down, or null when memory is exhausted.
 * Added in 2.0.0. */
PRM_EXPORT char *PRM_GetTimeRFCType(int t, int language);
/* PRM_GetTimeStr writes t in UTC, year first: "2002 Mar 05 Tue, 20:03:09".
 * Returns a new 51-byte text (release it with PRM_free), or null when
 * memory is exhausted.
 * Added in 2.0.0. */
PRM_EXPORT char *PRM_GetTimeStr(int t, int language);
/* PRM_Time2Str writes t in UTC as "2002-03-05 Tue PM 08:03:09" (the day
 * name and AM/PM of the process's locale) into the caller's buffer *text of
 * 49 bytes at least.
 * Returns 0, or 8001 (no record) for a null text or *text.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_Time2Str(int t, char **text);
/* PRM_LocalTime2Str is PRM_Time2Str in local time: "2002-03-06 Wed AM
 * 05:03:09".
 * Returns 0, or 8001 (no record) for a null text or *text.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_LocalTime2Str(int t, char **text);
/* PRM_Str2Time reads the 14-digit local form "YYYYMMDDhhmmss" as local
 * standard time; fields out of range carry over (month 13 is January of
 * the next year), fields after the text's end are 0.  Summer time is not
 * applied: with TZ=Europe/Berlin, "20260715120000" gives 1784113200 (11:00
 * UTC), an hour past the 1784109600 of date -d "2026-07-15 12:00:00" +%s,
 * and "20261340000000" gives a time in January 2027.  A caller that wants
 * the digits read as the clocks showed them uses mktime with tm_isdst -1,
 * as velmario time does.
 * Returns the time value, or -1 for a null text or a time that does not
 * fit.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_Str2Time(const char *text);
/* PRM_Get14ByteTimeStr writes t in local time as "20020306050309" into the
 * caller's buffer *text of 15 bytes at least.
 * Returns 0, or 8001 (no record) for a null text or *text.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_Get14ByteTimeStr(int t, char **text);

/* Example: the current time in the 14-digit form, and a fixed time in UTC.
 *
 *     #include <stdio.h>
 *     #include <string.h>
 *     #include <velmar_io.h>
 *
 *     int main(void)
 *     {
 *         char digits[15];
 *         char *text = digits;
 *         char *named;
 *         int same;
 *
 *         if (PRM_Get14ByteTimeStr(PRM_GetLocalTime(), &text) != 0)
 *             return 1;
 *         printf("now: %s\n", digits);
 *         named = PRM_GetTimeStr(1015358589, PRM_LANG_ENGLISH);
 *         if (named == NULL)
 *             return 1;
 *         printf("then: %s\n", named);
 *         same = strcmp(named, "2002 Mar 05 Tue, 20:03:09") == 0;
 *         PRM_free(named);
 *         return same ? 0 : 1;
 *     }
 */

#ifdef __cplusplus
}
#endif

#endif /* VELMAR_IO_H */
