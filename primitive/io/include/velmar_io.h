/*
 * velmar_io.h - the C interface of libVelmarIO_v20, the suite's I/O module.
 *
 * Each function declared in this header has a comment that begins with its
 * name and says what it returns, with every code it can answer; the manual
 * pages of section 3 (man 3 velmario, or man 3 and a function's name) are
 * made from these comments.  Rules that hold for every function:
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
 *   share a slot and then fetch or clear each other's records.  Every other
 *   function works only on what its caller passes in: different objects may
 *   be used from different threads at once, one object from one thread at a
 *   time (a PRM_MUTEX excepted, which is made for sharing).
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

/* ---- Records [velmario(3)] ---------------------------------------------- */

/* PRM_BIN is a byte buffer: length bytes at data.  Empty means length 0 and
 * data null; a buffer with a length above 0 always has data. */
typedef struct {
    int length;
    unsigned char *data;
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
    unsigned char *data;
} PRM_HUGE;

/* PRM_HUGE_EX has the layout of PRM_HUGE; the functions with the suffix Ex
 * take it. */
typedef struct {
    unsigned short length;
    unsigned char *data;
} PRM_HUGE_EX;

/* PRM_MUTEX is the mutex object; callers hold it by pointer and do not look
 * inside. */
typedef struct {
    void *handle;
} PRM_MUTEX;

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

/* PRM_IO_GetErrorReason returns the static text of code in the given
 * language: PRM_LANG_ENGLISH has a text for every PRM_ERR_* code,
 * PRM_LANG_KOREAN (CP949 bytes) for 8001, 8002, 8003, 8030, 8040 and -1.
 * A code the table lacks, 0 included, and any other selector give "".
 * Never null; any thread may call it at any time. */
PRM_EXPORT const char *PRM_IO_GetErrorReason(int code, int language);
/* PRM_GetErrReasonIO is the older name of PRM_IO_GetErrorReason: the same
 * function. */
PRM_EXPORT const char *PRM_GetErrReasonIO(int code, int language);

/* ---- Error trace [velmario_trace(3)] ------------------------------------ */

/* The trace holds 8 slots of at most 32 records for the whole process.  A
 * thread's slot is (process id + thread id) mod 8: two threads may share a
 * slot, and then each fetches (and clears) the other's records with its
 * own.  A record is the text "pid:tid:function:code:reason:file:line". */

/* PRM_Trace_Initialize makes the trace work, with every slot empty; a
 * second call while it works changes nothing and keeps the records.  Call
 * it once, before the threads rely on the trace. */
PRM_EXPORT void PRM_Trace_Initialize(void);
/* PRM_Trace_Finalize frees every record of every slot and stops the trace;
 * it does nothing while the trace does not work. */
PRM_EXPORT void PRM_Trace_Finalize(void);
/* PRM_Trace_PutError adds the record "pid:tid:func:code:reason:file:line"
 * to the calling thread's slot, where file is the part of source after its
 * last '\' or '/'.  Any of the three texts may be null and gives an empty
 * piece.  A full slot keeps its first 32 records and drops the new one; a
 * record that cannot be allocated takes its place as an empty line.  It
 * does nothing while the trace does not work, and never changes errno. */
PRM_EXPORT void PRM_Trace_PutError(const char *func, int code, const char *reason,
                                   const char *source, int line);
/* PRM_Trace_GetError stores the calling thread's slot, each record followed
 * by "\n" in the order of arrival, as one new text in *out (release it with
 * PRM_free) and empties the slot.  With no records, or while the trace does
 * not work, *out keeps its value: set it to null first.  When the text
 * cannot be allocated, *out is set to null and the records stay. */
PRM_EXPORT void PRM_Trace_GetError(char **out);
/* PRM_Trace_ClearError discards the records of the calling thread's slot. */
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

/* PRM_IO_GetVersion returns the static text "2.0.0.0", the version of the
 * library that runs. */
PRM_EXPORT const char *PRM_IO_GetVersion(void);
/* PRM_GetVersionIO is the older name of PRM_IO_GetVersion: the same
 * function. */
PRM_EXPORT const char *PRM_GetVersionIO(void);
/* PRM_IO_CheckVersion returns 0 when the library is at least the version
 * "a.b.c.d" in required (or required is null), -1 when it is older.  Each
 * version is weighed as a * 1000000 + b * 10000 + c * 100 + d, so a field of
 * 100 or more spills into the one before it; fields the text does not hold
 * count as 0.  No record. */
PRM_EXPORT int PRM_IO_CheckVersion(const char *required);

/* ---- Trace output [velmario_trace(3)] ----------------------------------- */

/* PRM_Trace_PrintError fetches the calling thread's records, as
 * PRM_Trace_GetError does, and prints them to standard output (through
 * stdio, which it does not flush).  Nothing is printed when there are
 * none. */
PRM_EXPORT void PRM_Trace_PrintError(void);
/* PRM_Trace_WriteError fetches the calling thread's records and writes them
 * to the descriptor fd with PRM_File_Write.  A failed write is not answered:
 * its own "write" and "PRM_File_Write" records are left in the slot just
 * emptied. */
PRM_EXPORT void PRM_Trace_WriteError(int fd);

/* ---- Memory [velmario_memory(3)] ---------------------------------------- */

/* The heap of every block the library hands out; callers may use it for
 * their own blocks too.  None of these writes a record: a null result is
 * all a failure shows. */

/* PRM_malloc returns an uninitialised block of size bytes, or null. */
PRM_EXPORT void *PRM_malloc(unsigned int size);
/* PRM_calloc returns a zero-filled block of count * size bytes, or null when
 * count or size is 0 or the heap is exhausted. */
PRM_EXPORT void *PRM_calloc(unsigned int count, unsigned int size);
/* PRM_realloc resizes p (null or a block from these functions) to size
 * bytes with the rules of realloc(3): the new block, or null. */
PRM_EXPORT void *PRM_realloc(void *p, unsigned int size);
/* PRM_free releases p; null does nothing. */
PRM_EXPORT void PRM_free(void *p);
/* PRM_SafeFree is PRM_free under another name: it takes the pointer, not
 * its address, and leaves the caller's variable as it was. */
PRM_EXPORT void PRM_SafeFree(void *p);

/* ---- Buffers and buffer lists [velmario_bin(3)] ------------------------- */

/* A buffer filled by the library owns its bytes; releasing it overwrites
 * them with zeros first, in a way the compiler cannot leave out. */

/* PRM_BIN_New returns a new empty buffer (release it with PRM_BIN_Free), or
 * null when memory is exhausted. */
PRM_EXPORT PRM_BIN *PRM_BIN_New(void);
/* PRM_BIN_Reset wipes b's bytes with zeros, releases them and leaves b
 * empty; the record itself stays.  Null does nothing. */
PRM_EXPORT void PRM_BIN_Reset(PRM_BIN *b);
/* PRM_BIN_Free resets b and releases the record itself, which must come
 * from PRM_BIN_New.  Null does nothing. */
PRM_EXPORT void PRM_BIN_Free(PRM_BIN *b);
/* PRM_BIN_Set fills b with count bytes of src and one zero byte after them,
 * so the contents also read as a text.  Returns 0; 8001 for a null b or src
 * (also with a count of 0) or a negative count; 8003 when memory is
 * exhausted (no record; b's data is null).  A count of 0 leaves b empty. */
PRM_EXPORT int PRM_BIN_Set(PRM_BIN *b, const unsigned char *src, int count);
/* PRM_BIN_Copy makes dst a private copy of src, exactly src's length long.
 * dst is made empty first without releasing anything, so it may be
 * uninitialised.  Returns 0; 8001 for a null argument; 8003 with the record
 * "PRM_BIN_Copy" (dst empty). */
PRM_EXPORT int PRM_BIN_Copy(PRM_BIN *dst, const PRM_BIN *src);
/* PRM_BIN_Cmp returns 0 when the two buffers hold the same bytes (two empty
 * buffers are equal), else 1, also for a null argument.  It tells equal from
 * different only; it is no ordering. */
PRM_EXPORT int PRM_BIN_Cmp(const PRM_BIN *a, const PRM_BIN *b);
/* PRM_FreeBin is the older name of PRM_BIN_Reset: it releases the
 * contents, not the record. */
PRM_EXPORT void PRM_FreeBin(PRM_BIN *b);
/* PRM_BIN_LIST_New returns a new node with no successor and an empty
 * buffer (release it with PRM_BIN_LIST_Free), or null. */
PRM_EXPORT PRM_BIN_LIST *PRM_BIN_LIST_New(void);
/* PRM_BIN_LIST_Reset releases, wiping every buffer, the whole chain after n
 * and n's own buffer, and leaves n an empty node.  Null does nothing. */
PRM_EXPORT void PRM_BIN_LIST_Reset(PRM_BIN_LIST *n);
/* PRM_BIN_LIST_Free resets n and releases the node itself, which must come
 * from PRM_BIN_LIST_New.  Null does nothing. */
PRM_EXPORT void PRM_BIN_LIST_Free(PRM_BIN_LIST *n);
/* PRM_BIN_LIST_Copy makes dst a deep copy of the list src, node by node.
 * dst is made an empty node first without releasing anything.  Returns 0;
 * 8001 for a null argument; 8003 when memory is exhausted: dst ends empty
 * and the trace holds one "PRM_BIN_LIST_Copy" record for each node from the
 * failing one back to the first (after "PRM_BIN_Copy" when a buffer's copy
 * failed).  src is never changed. */
PRM_EXPORT int PRM_BIN_LIST_Copy(PRM_BIN_LIST *dst, const PRM_BIN_LIST *src);
/* PRM_BIN_LIST_Add appends a new node holding a private copy of b after the
 * last node of list; the buffer of the node list itself is never filled.
 * Returns 0; 8001 for a null list or b, or b without data (a buffer with
 * data and length 0 is appended as an empty one); 8003 with the record
 * "PRM_BIN_LIST_Add": the list is unchanged when the node could not be made,
 * and ends in an empty node when the copy failed ("PRM_BIN_Copy" first). */
PRM_EXPORT int PRM_BIN_LIST_Add(PRM_BIN_LIST *list, const PRM_BIN *b);

/* ---- Files [velmario_file(3)] ------------------------------------------- */

/* Files by descriptor (-1 is none).  A failed system call leaves its record
 * (such as "open", with errno and its text), then the function's own. */

/* PRM_File_Create creates path for writing, with mode 0600, or empties the
 * file that is there.  Returns the descriptor, or -1 with the records
 * "open" and "PRM_File_Create". */
PRM_EXPORT int PRM_File_Create(const char *path);
/* PRM_File_Open opens path with the PRM_O_* flags; a file it creates gets
 * mode 0600.  Returns the descriptor, or -1 with the records "open" and
 * "PRM_File_Open"; flags this system cannot honour, or both access flags,
 * fail with EINVAL. */
PRM_EXPORT int PRM_File_Open(const char *path, int flags);
/* PRM_File_Close closes fd unless it is -1, and releases a lock fd holds;
 * nothing is answered or recorded. */
PRM_EXPORT void PRM_File_Close(int fd);
/* PRM_File_Read reads count bytes into dest.  Returns 0 when all came; 8030
 * when nothing came (the end of the file, or a count of 0); -1 for fewer
 * bytes, a failure or a negative count.  Both failures leave the records
 * "read" and "PRM_File_Read". */
PRM_EXPORT int PRM_File_Read(int fd, unsigned char *dest, int count);
/* PRM_File_Write writes count bytes of src.  Returns 0 when all were
 * written (a count of 0 writes nothing); -1 otherwise, also for a negative
 * count, with the records "write" and "PRM_File_Write". */
PRM_EXPORT int PRM_File_Write(int fd, const unsigned char *src, int count);
/* PRM_File_ReadBin reads the whole file at path into bin: length is the
 * file's size and one zero byte follows the data.  bin is made empty first
 * without releasing anything.  Returns 0; 8001 for a null argument; 8031
 * or 8032 when path is not accessible or missing (record "access"); -1 when
 * the open fails, or the size cannot be read or is 2 GiB or more (record
 * "stat"); 8003; 8030 for an empty file (bin stays empty); -1 when the read
 * fails (bin holds the buffer; release it).  Every failure but 8001 ends
 * with the record "PRM_File_ReadBin". */
PRM_EXPORT int PRM_File_ReadBin(PRM_BIN *bin, const char *path);
/* PRM_File_WriteBin replaces the file at path (created with mode 0600) by
 * the bytes of bin.  Returns 0; 8001 for a null argument; 8031 when access
 * is denied or 8033 when the file exists, as the create reports; -1 for
 * any other failed create or a failed write, which leaves the file emptied
 * or partly written.  Every failure but 8001 ends with the record
 * "PRM_File_WriteBin". */
PRM_EXPORT int PRM_File_WriteBin(const char *path, const PRM_BIN *bin);
/* PRM_File_Truncate shortens the file, or extends it with zero bytes, to
 * size.  Returns 0, or -1 with the records "chsize" and
 * "PRM_File_Truncate". */
PRM_EXPORT int PRM_File_Truncate(int fd, int size);
/* PRM_CreateFile is the older name of PRM_File_Create. */
PRM_EXPORT int PRM_CreateFile(const char *path);
/* PRM_OpenFile opens an existing file for reading and writing, without
 * creating it: PRM_File_Open(path, PRM_O_RDWR | PRM_O_BINARY). */
PRM_EXPORT int PRM_OpenFile(const char *path);
/* PRM_OpenFileAppend opens an existing file for reading and for writing at
 * its end: PRM_File_Open(path, PRM_O_RDWR | PRM_O_APPEND | PRM_O_BINARY). */
PRM_EXPORT int PRM_OpenFileAppend(const char *path);
/* PRM_CloseFile is the older name of PRM_File_Close. */
PRM_EXPORT void PRM_CloseFile(int fd);
/* PRM_ReadOneChar reads one byte: PRM_File_Read(fd, dest, 1), with its
 * results 0, 8030 and -1. */
PRM_EXPORT int PRM_ReadOneChar(int fd, unsigned char *dest);
/* PRM_ReadBinFromFd reads exactly count bytes into a new buffer in bin, of
 * count + 1 bytes with a zero after the data; bin must not be null.
 * Returns 0; 8003 (no record); -1 when fewer bytes came, also at the end of
 * the file or for a count of 0 (the records of PRM_File_Read).  On failure
 * bin is empty. */
PRM_EXPORT int PRM_ReadBinFromFd(int fd, PRM_BIN *bin, int count);
/* PRM_ReadBin is PRM_File_ReadBin with the arguments the other way round. */
PRM_EXPORT int PRM_ReadBin(const char *path, PRM_BIN *bin);
/* PRM_WriteStrToFd writes count bytes of src, count being the caller's and
 * not a text length: PRM_File_Write, with its results 0 and -1. */
PRM_EXPORT int PRM_WriteStrToFd(int fd, const char *src, int count);
/* PRM_WriteBinToFd writes the bytes of bin, which must not be null, with
 * PRM_File_Write: 0 or -1. */
PRM_EXPORT int PRM_WriteBinToFd(int fd, const PRM_BIN *bin);
/* PRM_WriteBin is the older name of PRM_File_WriteBin. */
PRM_EXPORT int PRM_WriteBin(const char *path, const PRM_BIN *bin);
/* PRM_Truncate is the older name of PRM_File_Truncate. */
PRM_EXPORT int PRM_Truncate(int fd, int size);

/* ---- Whole-file locks [velmario_lock(3)] -------------------------------- */

/* Each of these locks (or clears) the whole file exclusively, from offset
 * 0 over the file's size at the moment of the call, and leaves the file
 * position at 0 whatever the result.  The read and the write locks are the
 * same exclusive lock; it excludes every other descriptor, one of the same
 * process included, and an empty file is locked too.  Each returns 0, or -1
 * with the record "_fstat" (a bad descriptor) or "_locking" (not granted,
 * nothing to clear), then its own.  A lock ends with the clear or when its
 * descriptor is closed with PRM_File_Close. */

/* PRM_File_SetReadLock locks fd's file, waiting about 10 seconds at most
 * for another holder to let go: 0 or -1. */
PRM_EXPORT int PRM_File_SetReadLock(int fd);
/* PRM_File_SetReadLockNB locks fd's file or fails at once: 0 or -1. */
PRM_EXPORT int PRM_File_SetReadLockNB(int fd);
/* PRM_File_SetWriteLock locks fd's file, waiting about 10 seconds at most:
 * 0 or -1. */
PRM_EXPORT int PRM_File_SetWriteLock(int fd);
/* PRM_File_SetWriteLockNB locks fd's file or fails at once: 0 or -1. */
PRM_EXPORT int PRM_File_SetWriteLockNB(int fd);
/* PRM_File_ClearLock releases the lock that fd took, and succeeds only
 * while the file has the size it had when locked: 0 or -1. */
PRM_EXPORT int PRM_File_ClearLock(int fd);
/* PRM_SetFileReadLock is the older name of PRM_File_SetReadLock. */
PRM_EXPORT int PRM_SetFileReadLock(int fd);
/* PRM_SetFileReadLockNoBlock is the older name of PRM_File_SetReadLockNB. */
PRM_EXPORT int PRM_SetFileReadLockNoBlock(int fd);
/* PRM_SetFileWriteLock is the older name of PRM_File_SetWriteLock. */
PRM_EXPORT int PRM_SetFileWriteLock(int fd);
/* PRM_SetFileWriteLockNoBlock is the older name of
 * PRM_File_SetWriteLockNB. */
PRM_EXPORT int PRM_SetFileWriteLockNoBlock(int fd);
/* PRM_ClearFileLock is the older name of PRM_File_ClearLock. */
PRM_EXPORT int PRM_ClearFileLock(int fd);

/* ---- Hexadecimal and number text [velmario_hex(3)] ---------------------- */

/* Hexadecimal text has two digits per byte, the high half first, with no
 * prefix or separator. */

/* PRM_BinToHex stores in *text a new lower-case text of 2 * count digits
 * (release it with PRM_free); a count of 0 gives "".  Returns 0; 8001 for a
 * null text, a negative count, or null bytes with a count above 0; 8003
 * with the record "PRM_BinToHex" (*text null). */
PRM_EXPORT int PRM_BinToHex(const unsigned char *bytes, int count, char **text);
/* PRM_BinToHEX is PRM_BinToHex with upper-case digits; its 8003 adds the
 * record "PRM_BinToHEX" after "PRM_BinToHex". */
PRM_EXPORT int PRM_BinToHEX(const unsigned char *bytes, int count, char **text);
/* PRM_HexToBin stores the bytes of text (digits of either case) in a new
 * buffer *bytes, with one spare zero byte after them, and their number in
 * *count; "" gives a count of 0.  Returns 0; 8001 for a null argument; 8002
 * with the record "PRM_HexToBin" for an odd number of characters (*bytes
 * null) or a character that is no digit (*bytes holds the bytes converted
 * so far: release it); 8003 with that record (*bytes null).  *count is
 * written only on success. */
PRM_EXPORT int PRM_HexToBin(const char *text, unsigned char **bytes, int *count);
/* PRM_NumToHex writes value's significant bytes as 2, 4, 6 or 8 lower-case
 * digits and a terminator into text, which holds 9 bytes at least: 0 gives
 * "00", 256 "0100", -1 "ffffffff".  Returns 0; 8001 for a null text; 8003
 * with the records "PRM_BinToHex" and "PRM_NumToHex" (text unchanged). */
PRM_EXPORT int PRM_NumToHex(int value, char *text);
/* PRM_HexToNum reads at most four bytes of hexadecimal text into *value, as
 * a bit pattern ("ffffffff" is -1, "" is 0).  Returns 0; 8001 for a null
 * argument; 8002 or 8003 with the record of PRM_HexToBin and then
 * "PRM_HexToNum" (*value unchanged); -1 with the record "PRM_HexToNum" and
 * *value set to -1 when the text holds more than four bytes, leading zeros
 * included. */
PRM_EXPORT int PRM_HexToNum(const char *text, int *value);
/* PRM_GetIntLen returns the number of value's significant bytes, 0 to 4. */
PRM_EXPORT int PRM_GetIntLen(unsigned int value);

/* ---- Huge numbers [velmario_huge(3)] ------------------------------------ */

/* A function that fills a record allocates its data with PRM_calloc
 * (release it with PRM_free) and does not release what the record held
 * before.  Every operation has a twin with the suffix Ex for PRM_HUGE_EX,
 * alike in all but the names its records carry. */

/* PRM_HugeToHex stores in *text a new lower-case text of every byte of h,
 * leading zeros included (release it with PRM_free).  Returns 0; 8001 for a
 * null argument, or h without data and a length above 0; 8003 with the
 * records "PRM_BinToHex" and "PRM_HugeToHex". */
PRM_EXPORT int PRM_HugeToHex(const PRM_HUGE *h, char **text);
/* PRM_HugeToHEX is PRM_HugeToHex with upper-case digits; its 8003 leaves
 * "PRM_BinToHex", "PRM_BinToHEX" and "PRM_HugeToHEX". */
PRM_EXPORT int PRM_HugeToHEX(const PRM_HUGE *h, char **text);
/* PRM_HexToHuge fills h with the bytes of the hexadecimal text, leading
 * zero bytes kept ("0000ff" gives 00 00 FF).  Returns 0; 8001 for a null
 * argument; 8002 or 8003 with the record of PRM_HexToBin and then
 * "PRM_HexToHuge": h's length is unchanged and its data null, or, for a
 * character that is no digit, a partial buffer to release; 8060 with the
 * record "PRM_HexToHuge" for more than 65535 bytes (data null). */
PRM_EXPORT int PRM_HexToHuge(const char *text, PRM_HUGE *h);
/* PRM_HugeToNum stores h's value in *value.  Returns 0 (a length of 0 is
 * the value 0); 8001 for a null argument or null data; 8060 with the record
 * "PRM_HugeToNum" for a length above 5; 8061 with that record for a
 * negative number: a first byte of 0x80 or more in 1 to 4 bytes, or any
 * first byte but 0x00 in 5.  *value is written only on success. */
PRM_EXPORT int PRM_HugeToNum(const PRM_HUGE *h, unsigned int *value);
/* PRM_NumToHuge fills h with value in the shortest form: its significant
 * bytes, after a 0x00 when the first has its top bit set (0 is 00, 128 is
 * 00 80), in a new buffer of 5 bytes.  Note the order: the value comes
 * first.  Returns 0; 8001 for a null h; 8003 with the record
 * "PRM_NumToHuge" (h empty). */
PRM_EXPORT int PRM_NumToHuge(unsigned int value, PRM_HUGE *h);
/* PRM_StrToHuge reads a decimal text as atoi(3) does (white space, one
 * sign, digits; no digits is 0; beyond the 32-bit range it saturates) and
 * fills h with its bit pattern through PRM_NumToHuge: "-1" gives
 * 00 FF FF FF FF.  Returns 0; 8001 for a null argument; 8003 with the
 * records "PRM_NumToHuge" and "PRM_StrToHuge". */
PRM_EXPORT int PRM_StrToHuge(const char *text, PRM_HUGE *h);
/* PRM_DupHuge fills dst with src's length and a new copy of its bytes, one
 * zero byte after them.  Returns 0; 8001 for a null argument, or src
 * without data and a length above 0; 8003 with the record "PRM_DupHuge"
 * (dst holds src's length and null data). */
PRM_EXPORT int PRM_DupHuge(const PRM_HUGE *src, PRM_HUGE *dst);
/* PRM_CmpHuge returns 0 when both records hold the same bytes (two of
 * length 0 are equal whatever their data), else -1, also for a null record.
 * It compares the stored bytes, not the values: 00 7F differs from 7F. */
PRM_EXPORT int PRM_CmpHuge(const PRM_HUGE *a, const PRM_HUGE *b);
/* PRM_HugeToHexEx is PRM_HugeToHex for a PRM_HUGE_EX: the same results; its
 * own record is "PRM_HugeToHexEx". */
PRM_EXPORT int PRM_HugeToHexEx(const PRM_HUGE_EX *h, char **text);
/* PRM_HugeToHEXEx is PRM_HugeToHEX for a PRM_HUGE_EX; its own record is
 * "PRM_HugeToHEXEx". */
PRM_EXPORT int PRM_HugeToHEXEx(const PRM_HUGE_EX *h, char **text);
/* PRM_HexToHugeEx is PRM_HexToHuge for a PRM_HUGE_EX; its own record is
 * "PRM_HexToHugeEx". */
PRM_EXPORT int PRM_HexToHugeEx(const char *text, PRM_HUGE_EX *h);
/* PRM_HugeToNumEx is PRM_HugeToNum for a PRM_HUGE_EX; its records are
 * "PRM_HugeToNumEx". */
PRM_EXPORT int PRM_HugeToNumEx(const PRM_HUGE_EX *h, unsigned int *value);
/* PRM_NumToHugeEx is PRM_NumToHuge for a PRM_HUGE_EX; its record is
 * "PRM_NumToHugeEx". */
PRM_EXPORT int PRM_NumToHugeEx(unsigned int value, PRM_HUGE_EX *h);
/* PRM_StrToHugeEx is PRM_StrToHuge for a PRM_HUGE_EX; its 8003 leaves
 * "PRM_NumToHugeEx" and "PRM_StrToHugeEx". */
PRM_EXPORT int PRM_StrToHugeEx(const char *text, PRM_HUGE_EX *h);
/* PRM_DupHugeEx is PRM_DupHuge for a PRM_HUGE_EX; its record is
 * "PRM_DupHugeEx". */
PRM_EXPORT int PRM_DupHugeEx(const PRM_HUGE_EX *src, PRM_HUGE_EX *dst);
/* PRM_CmpHugeEx is PRM_CmpHuge for a PRM_HUGE_EX: the same function, 0 or
 * -1. */
PRM_EXPORT int PRM_CmpHugeEx(const PRM_HUGE_EX *a, const PRM_HUGE_EX *b);

/* ---- Serial number file [velmario_serial(3)] ---------------------------- */

/* A counter file holds one number of 32-bit words from offset 0, the most
 * significant word first and each word in the machine's byte order, with
 * nothing else: its length (4 to 36 bytes, a multiple of 4) is the one the
 * callers pass.  The file must exist; nothing here creates it (8 zero bytes
 * make a counter at 0).  The two file functions write no records of their
 * own: the records are those of the file and lock functions they call. */

/* PRM_GetNewBinNum hands out in out the number of length bytes that stands
 * in the file at path and, under the file's exclusive lock, stores its
 * successor there, so that no two callers, in any processes, get the same
 * number.  Returns 0; 8160 for a length of 40 or more (nothing opened);
 * 8170 when the file cannot be opened; 8180 when the lock is not granted
 * within about 10 seconds; 8190 when the read fails; 8200 for a length of
 * 0 or one that is no multiple of 4; 8220 when the successor is not
 * stored whole; 8230 when the lock cannot be cleared, whatever the result
 * before (a file shorter than length, whose missing bytes count as zero,
 * grows by the write and ends this way); 8003.  out receives the number as
 * soon as it has been read, so after 8200, 8220, 8230 and some 8003 it holds
 * a buffer: pass an empty out and release it with PRM_BIN_Reset whatever
 * the result. */
PRM_EXPORT int PRM_GetNewBinNum(const char *path, unsigned int length, PRM_BIN *out);
/* PRM_SetBinNumber stores count words (most significant first) at the start
 * of the file at path, under its lock; bytes after them stay, and a count
 * of 0 or less writes nothing.  Returns 0; 8003 when the words cannot be
 * copied (nothing opened); 8240 when the file cannot be opened; 8250 when
 * the lock is not granted; 8260 when the words are not stored whole; 8270
 * when the lock cannot be cleared, whatever the result before (a file
 * shorter than the number grows and ends this way). */
PRM_EXPORT int PRM_SetBinNumber(const char *path, const unsigned int *words, int count);
/* PRM_IncBinNumber stores in out a new buffer of in's length holding in
 * plus one; the largest number wraps to zero.  in and out must not be null.
 * Returns 0; 8210 when in's length is 0, more than 40 or no multiple of 4
 * (out untouched); 8003. */
PRM_EXPORT int PRM_IncBinNumber(const PRM_BIN *in, PRM_BIN *out);
/* PRM_DecBinNumber stores in out in minus one; zero wraps to the largest
 * number.  Returns 0, 8210 or 8003, as PRM_IncBinNumber. */
PRM_EXPORT int PRM_DecBinNumber(const PRM_BIN *in, PRM_BIN *out);
/* PRM_IncUp adds one to words[index] and carries towards words[0]; a carry
 * out of word 0 is dropped, and a negative index changes nothing.  Always
 * returns 0. */
PRM_EXPORT int PRM_IncUp(unsigned int *words, int index);
/* PRM_DecUp subtracts one from words[index] and borrows towards words[0];
 * a borrow out of word 0 is dropped.  Always returns 0. */
PRM_EXPORT int PRM_DecUp(unsigned int *words, int index);

/* ---- Mutex object [velmario_mutex(3)] ----------------------------------- */

/* A recursive mutex for the caller's threads: the owner may lock it again
 * and unlocks it as many times.  A platform failure leaves the record of
 * the call (such as "ReleaseMutex", with the system's error number), then
 * the function's own. */

/* PRM_Mutex_Create returns a new unlocked mutex (release it with
 * PRM_Mutex_Destroy), or null: with no record when memory is exhausted,
 * with the records "CreateMutex" and "PRM_Mutex_Create" when the platform
 * refuses. */
PRM_EXPORT PRM_MUTEX *PRM_Mutex_Create(void);
/* PRM_Mutex_Destroy releases m, which no other thread may hold or wait for;
 * the owner's own levels are released with it.  Returns 0; 8001 for a null
 * m; 8050 with the single record "CloseHandle" while another thread holds
 * it, which leaves m as it was and usable. */
PRM_EXPORT int PRM_Mutex_Destroy(PRM_MUTEX *m);
/* PRM_Mutex_Lock waits without a time limit until the calling thread owns
 * m.  A mutex whose owner thread ended without unlocking it is taken over
 * and answers 0.  Returns 0; 8001 for a null m; 8050 with the records
 * "WaitForSingleObject" and "PRM_Mutex_Lock". */
PRM_EXPORT int PRM_Mutex_Lock(PRM_MUTEX *m);
/* PRM_Mutex_Unlock releases one level of the calling thread's ownership.
 * Returns 0; 8001 for a null m; 8050 with the records "ReleaseMutex" and
 * "PRM_Mutex_Unlock" when the caller does not own m. */
PRM_EXPORT int PRM_Mutex_Unlock(PRM_MUTEX *m);

/* ---- Sockets: start-up [velmario_socket(3)] ----------------------------- */

/* IPv4 TCP.  A failed socket call leaves the record of the call with its
 * Winsock error number and that number's name (such as "connect", 10061,
 * "WSAECONNREFUSED"), then the function's own record with -1.  Every socket
 * the library makes is close-on-exec, and no send raises SIGPIPE. */

/* PRM_Socket_Initialize counts one start of the socket layer, to be matched
 * by one PRM_Socket_Finalize.  Returns 0, or -1 with the records
 * "WSAStartup" and "PRM_Socket_Initialize" when the layer does not start. */
PRM_EXPORT int PRM_Socket_Initialize(void);
/* PRM_Socket_Finalize matches one start.  Returns 0, or -1 with the records
 * ("WSACleanup", 10093, "WSANOTINITIALISED") and "PRM_Socket_Finalize" when
 * no start is left to match. */
PRM_EXPORT int PRM_Socket_Finalize(void);

/* ---- Sockets: connections [velmario_socket(3)] -------------------------- */

/* PRM_Socket_Client connects to port of host (dotted IPv4 or a name) and
 * returns the connected, blocking socket, or -1 with the records "socket",
 * "gethostbyname" (a name that does not resolve, also a null host: number
 * 11001 and an empty name) or "connect", then "PRM_Socket_Client". */
PRM_EXPORT int PRM_Socket_Client(const char *host, int port);
/* PRM_Socket_ClientEx connects within timeout seconds (0 only polls).  The
 * socket it returns is non-blocking and resets the connection when closed.
 * Returns the socket, or -1 with the records "socket", "gethostbyname",
 * "connect" (refused or failed) or "timeOut" (10060 when the time ran out,
 * 10022 at once for a negative timeout), then "PRM_Socket_ClientEx". */
PRM_EXPORT int PRM_Socket_ClientEx(const char *host, int port, int timeout);
/* PRM_Socket_Server listens on port on every interface (host is not read),
 * with a backlog of 10.  Returns the listening socket, or -1 with the
 * records "socket", "bind" (10048 for a port in use) or "listen", then
 * "PRM_Socket_Server". */
PRM_EXPORT int PRM_Socket_Server(const char *host, int port);
/* PRM_Socket_Accept waits for one connection on listener and writes the
 * peer's dotted address into peer (16 bytes) unless peer is null.  Returns
 * the connected socket, or -1 with the records "accept" and
 * "PRM_Socket_Accept"; the listener stays usable. */
PRM_EXPORT int PRM_Socket_Accept(int listener, char *peer);
/* PRM_Socket_Close closes sock when it is above 0; nothing is answered or
 * recorded. */
PRM_EXPORT void PRM_Socket_Close(int sock);

/* ---- Sockets: transfer [velmario_socket(3)] ----------------------------- */

/* PRM_Socket_Send makes one send of up to len bytes of buf.  Returns the
 * number of bytes the system took (0 or more), or -1 with the records
 * "send" and "PRM_Socket_Send" (also for a null buf with a len above 0, or
 * a negative len). */
PRM_EXPORT int PRM_Socket_Send(int sock, const unsigned char *buf, int len);
/* PRM_Socket_Recv makes one receive of up to len bytes into buf.  Returns
 * the number of bytes received (1 or more); 0, with no record, when the
 * peer has ended the connection (or len is 0); -1 with the records "recv"
 * and "PRM_Socket_Recv" (10035 on a non-blocking socket with nothing to
 * read; also for a null buf with a len above 0, or a negative len). */
PRM_EXPORT int PRM_Socket_Recv(int sock, unsigned char *buf, int len);
/* PRM_Socket_RecvEx waits up to timeout seconds for data, then receives as
 * PRM_Socket_Recv does: the count, 0, or -1.  When nothing arrives in time
 * it returns -1 with the records ("timeout", 10060, "WSAETIMEDOUT") and
 * "PRM_Socket_RecvEx". */
PRM_EXPORT int PRM_Socket_RecvEx(int sock, unsigned char *buf, int len, int timeout);
/* PRM_Socket_SendAll sends all len bytes of buf, in pieces of at most 2048
 * bytes.  Returns 0 (at once for a len of 0 or less); 8001 for a null buf,
 * whatever len is; -1 with the records of the failed send and
 * "PRM_Socket_SendAll".  How much went out before a failure is not told. */
PRM_EXPORT int PRM_Socket_SendAll(int sock, const unsigned char *buf, int len);
/* PRM_Socket_RecvAll receives exactly len bytes into buf.  Returns 0 (at
 * once for a len of 0 or less); 8001 for a null buf; 8040 with the record
 * "PRM_Socket_RecvAll" when the peer ends the connection first; -1 with
 * the records of the failed receive and "PRM_Socket_RecvAll".  The bytes
 * that came before a failure stay in buf. */
PRM_EXPORT int PRM_Socket_RecvAll(int sock, unsigned char *buf, int len);
/* PRM_Socket_RecvAllEx is PRM_Socket_RecvAll with every wait for data
 * bounded by timeout seconds (not the whole transfer): 0, 8001, 8040 or -1,
 * its records named "PRM_Socket_RecvAllEx". */
PRM_EXPORT int PRM_Socket_RecvAllEx(int sock, unsigned char *buf, int len, int timeout);

/* ---- Sockets: records [velmario_socket(3)] ------------------------------ */

/* A record is a 4-byte big-endian length (1 + payload), a type byte and
 * the payload; a receiver accepts payloads of at most 100000 bytes.  Type 7
 * with the payload "abc" is the bytes 00 00 00 04 07 61 62 63.  After a
 * failure other than 8001 the stream is at an unknown place: close it. */

/* PRM_Socket_SendRecord sends one record of type (its low 8 bits) with the
 * payload bin, which it does not change; it applies no limit of its own.
 * Returns 0; 8001 for a null bin, a negative length, or a length above 0
 * without data; 8003 with the record "PRM_Socket_SendRecord" for a payload
 * too long to frame; -1 with the records of PRM_Socket_SendAll and
 * "PRM_Socket_SendRecord". */
PRM_EXPORT int PRM_Socket_SendRecord(int sock, int type, const PRM_BIN *bin);
/* PRM_Socket_RecvRecord receives one record: its type in *type and its
 * payload in bin, exactly as long as the payload (an empty payload leaves
 * bin empty).  bin is made empty first without releasing anything.
 * Returns 0; 8001 for a null argument (nothing is read); 8040 when the peer
 * ends the connection first; -1 when a receive fails or the length field is
 * outside 1 to 100001 (*type not stored, nothing allocated); 8003.  Every
 * failure but 8001 ends with the record "PRM_Socket_RecvRecord" and leaves
 * bin empty, its bytes wiped. */
PRM_EXPORT int PRM_Socket_RecvRecord(int sock, unsigned char *type, PRM_BIN *bin);
/* PRM_Socket_RecvRecordEx is PRM_Socket_RecvRecord with every wait for data
 * bounded by timeout seconds: 0, 8001, 8040, -1 or 8003, its own record
 * named "PRM_Socket_RecvRecordEx". */
PRM_EXPORT int PRM_Socket_RecvRecordEx(int sock, unsigned char *type, PRM_BIN *bin, int timeout);

/* ---- Sockets: older entry points and byte order [velmario_socket(3)] ---- */

/* PRM_Bind starts the socket layer once (even when the rest fails; undo it
 * with PRM_Close) and connects to port of host, a dotted IPv4 address (no
 * name lookup).  Returns the connected socket, or -1; no record. */
PRM_EXPORT int PRM_Bind(const char *host, int port);
/* PRM_SendRawData is PRM_Socket_SendAll: 0, 8001 or -1. */
PRM_EXPORT int PRM_SendRawData(int sock, const unsigned char *buf, int len);
/* PRM_SendData sends one record of type with the len bytes at data, as
 * PRM_Socket_SendRecord does: 0, 8001, 8003 or -1. */
PRM_EXPORT int PRM_SendData(int sock, int type, const unsigned char *data, int len);
/* PRM_RecvData makes one receive of up to len bytes into a new buffer of
 * len + 1 zero-filled bytes, stored in *out (release it with PRM_free).
 * Returns the number of bytes received (1 or more), or -1 for every
 * failure: the peer ended the connection, a receive failed, a len of 0 or
 * less, a null out, no memory.  *out is written only on success. */
PRM_EXPORT int PRM_RecvData(int sock, unsigned char **out, int len);
/* PRM_ReadRawData receives exactly len bytes into a new buffer of len + 1
 * zero-filled bytes, stored in *out (release it with PRM_free); a len of 0
 * gives a buffer of one zero byte.  Returns 0; 8001 for a null out
 * (nothing is read); 8003 when memory is exhausted or len is negative; -1
 * for any failed receive, the peer's end included (the trace tells which).
 * *out is written only on success. */
PRM_EXPORT int PRM_ReadRawData(int sock, unsigned char **out, int len);
/* PRM_ReadData receives one record with PRM_Socket_RecvRecord and stores its
 * payload (release it with PRM_free; null for an empty one) in *out and its
 * length in *size; the type is dropped.  Returns 0; 8001 for a null
 * argument (nothing is read); 8003, 8040 or -1 as PRM_Socket_RecvRecord. */
PRM_EXPORT int PRM_ReadData(int sock, unsigned char **out, int *size);
/* PRM_Close closes sock as PRM_Socket_Close does, then matches one start of
 * the socket layer (of PRM_Bind or PRM_Socket_Initialize).  Returns 0, or
 * -1 when no start is left to match; no record.  The start count belongs to
 * the process: unbalanced, it can stop the layer under other threads. */
PRM_EXPORT int PRM_Close(int sock);
/* PRM_Socket_htonl returns value in network byte order (most significant
 * byte first). */
PRM_EXPORT unsigned int PRM_Socket_htonl(unsigned int value);
/* PRM_Socket_htons returns value in network byte order. */
PRM_EXPORT unsigned short PRM_Socket_htons(unsigned short value);
/* PRM_Socket_ntohl returns value, in network byte order, in the machine's. */
PRM_EXPORT unsigned int PRM_Socket_ntohl(unsigned int value);
/* PRM_Socket_ntohs returns value, in network byte order, in the machine's. */
PRM_EXPORT unsigned short PRM_Socket_ntohs(unsigned short value);
/* PRM_htonl is the older name of PRM_Socket_htonl. */
PRM_EXPORT unsigned int PRM_htonl(unsigned int value);
/* PRM_htons is the older name of PRM_Socket_htons. */
PRM_EXPORT unsigned short PRM_htons(unsigned short value);
/* PRM_ntohl is the older name of PRM_Socket_ntohl. */
PRM_EXPORT unsigned int PRM_ntohl(unsigned int value);
/* PRM_ntohs is the older name of PRM_Socket_ntohs. */
PRM_EXPORT unsigned short PRM_ntohs(unsigned short value);

/* ---- Time [velmario_time(3)] -------------------------------------------- */

/* Time values are signed 32-bit seconds since 1970-01-01 00:00:00 UTC; a
 * time past the 32-bit range is -1.  Nothing here writes a record.  The
 * language selector PRM_LANG_KOREAN gives CP949 names, any other value the
 * English ones.  The forms below show 1015358589 at UTC+9. */

/* PRM_GetLocalTime returns the current time value: plain seconds, not
 * shifted by the local zone despite its name. */
PRM_EXPORT int PRM_GetLocalTime(void);
/* PRM_Time_GetTime is the older name of PRM_GetLocalTime: the same
 * function. */
PRM_EXPORT int PRM_Time_GetTime(void);
/* PRM_GetUTCTime returns the current time value minus the local zone's
 * standard offset: the UTC wall clock read as local time. */
PRM_EXPORT int PRM_GetUTCTime(void);
/* PRM_GetUTCGap returns local standard time minus UTC, in seconds, positive
 * east of Greenwich (32400 at UTC+9); daylight saving is left out. */
PRM_EXPORT int PRM_GetUTCGap(void);
/* PRM_GetTimeRFCType returns a new 51-byte text (release it with PRM_free)
 * of t in local time, day first: "Wed, 06 Mar 2002 05:03:09"; null when
 * memory is exhausted, "" for a time that cannot be broken down. */
PRM_EXPORT char *PRM_GetTimeRFCType(int t, int language);
/* PRM_GetTimeStr returns a new 51-byte text of t in UTC, year first:
 * "2002 Mar 05 Tue, 20:03:09"; null when memory is exhausted. */
PRM_EXPORT char *PRM_GetTimeStr(int t, int language);
/* PRM_Time2Str writes t in UTC as "2002-03-05 Tue PM 08:03:09" (the day
 * name and AM/PM of the process's locale) into the caller's buffer *text of
 * 49 bytes at least.  Returns 0, or 8001 for a null text or *text. */
PRM_EXPORT int PRM_Time2Str(int t, char **text);
/* PRM_LocalTime2Str is PRM_Time2Str in local time: "2002-03-06 Wed AM
 * 05:03:09".  Returns 0 or 8001. */
PRM_EXPORT int PRM_LocalTime2Str(int t, char **text);
/* PRM_Str2Time reads the 14-digit local form "YYYYMMDDhhmmss" as local
 * standard time and returns its time value; fields out of range carry over
 * (month 13 is January of the next year), fields after the text's end are
 * 0.  Returns -1 for a null text or a time that does not fit. */
PRM_EXPORT int PRM_Str2Time(const char *text);
/* PRM_Get14ByteTimeStr writes t in local time as "20020306050309" into the
 * caller's buffer *text of 15 bytes at least.  Returns 0, or 8001 for a null
 * text or *text. */
PRM_EXPORT int PRM_Get14ByteTimeStr(int t, char **text);

#ifdef __cplusplus
}
#endif

#endif /* VELMAR_IO_H */
