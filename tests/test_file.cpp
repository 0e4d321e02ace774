// Files by descriptor and whole-file reads and writes.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "fds.h"
#include "files.h"
#include "platform.h"
#include "temp_dir.h"
#include "trace.h"

using namespace velmar_test;

namespace {

struct file_test : ::testing::Test {
    trace_scope trace;
    temp_dir dir;
    std::string path = dir.file("data");
};

const std::string missing_errno = std::to_string(ENOENT);

}  // namespace

// ---- Whole-file read -------------------------------------------------------

TEST_F(file_test, ReadBinHoldsTheWholeFileAndAZeroAfterIt) {
    const std::string contents("ab\0cd\xff", 6);
    put_file(path, contents);
    for (bool older : {false, true}) {
        PRM_BIN bin{99, nullptr};
        ASSERT_EQ(older ? PRM_ReadBin(path.c_str(), &bin) : PRM_File_ReadBin(&bin, path.c_str()), 0);
        EXPECT_EQ(bin_bytes(bin), contents);
        EXPECT_EQ(bin.data[6], 0);
        PRM_BIN_Reset(&bin);
    }
    EXPECT_TRUE(fetch_records().empty());
}

TEST_F(file_test, ReadBinOfAMissingPathRecordsAccessOnly) {
    auto before = open_fds();
    PRM_BIN bin{};
    EXPECT_EQ(PRM_File_ReadBin(&bin, path.c_str()), PRM_ERR_FILE_NOT_FOUND);
    auto records = fetch_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].function, "access");
    EXPECT_EQ(records[0].code, ENOENT);
    EXPECT_EQ(records[0].file, "suite_io_file");
    EXPECT_EQ(records[1].function, "PRM_File_ReadBin");
    EXPECT_EQ(records[1].code, 8032);
    EXPECT_EQ(records[1].reason, "file not found");
    EXPECT_EQ(bin.length, 0);
    EXPECT_EQ(bin.data, nullptr);
    EXPECT_EQ(open_fds(), before);
}

// The buffer is left empty, not with a stray one-byte block.
TEST_F(file_test, ReadBinOfAnEmptyFileAnswersEndOfFileAndStaysEmpty) {
    put_file(path, "");
    auto before = open_fds();
    PRM_BIN bin{};
    EXPECT_EQ(PRM_File_ReadBin(&bin, path.c_str()), PRM_ERR_FILE_EOF);
    auto briefs = fetch_briefs();
    ASSERT_EQ(briefs.size(), 3u);
    EXPECT_EQ(briefs[0].func, "read");
    EXPECT_EQ(briefs[1], (brief{"PRM_File_Read", 8030, "file eof"}));
    EXPECT_EQ(briefs[2], (brief{"PRM_File_ReadBin", 8030, "file eof"}));
    EXPECT_EQ(bin.length, 0);
    EXPECT_EQ(bin.data, nullptr);
    EXPECT_EQ(open_fds(), before);
}

TEST_F(file_test, WholeFileFunctionsRefuseNullArgumentsSilently) {
    PRM_BIN bin{};
    EXPECT_EQ(PRM_File_ReadBin(nullptr, path.c_str()), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_File_ReadBin(&bin, nullptr), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_File_WriteBin(nullptr, &bin), PRM_ERR_INVALID_INPUT);
    EXPECT_EQ(PRM_File_WriteBin(path.c_str(), nullptr), PRM_ERR_INVALID_INPUT);
    EXPECT_TRUE(fetch_records().empty());
}

// ---- Whole-file write ------------------------------------------------------

TEST_F(file_test, WriteBinReplacesTheContents) {
    put_file(path, "a much longer old content");
    const unsigned char fresh[] = {'n', 'e', 'w'};
    PRM_BIN bin{3, const_cast<unsigned char *>(fresh)};
    EXPECT_EQ(PRM_File_WriteBin(path.c_str(), &bin), 0);
    EXPECT_EQ(file_bytes(path), "new");
    PRM_BIN empty{};
    EXPECT_EQ(PRM_WriteBin(path.c_str(), &empty), 0);
    EXPECT_EQ(file_bytes(path), "");
    EXPECT_TRUE(fetch_records().empty());
}

TEST_F(file_test, WriteBinThatCannotCreateLeavesThreeRecords) {
    auto before = open_fds();
    PRM_BIN empty{};
    EXPECT_EQ(PRM_File_WriteBin(dir.file("no/such/dir").c_str(), &empty), PRM_ERR_GENERIC);
    auto briefs = fetch_briefs();
    ASSERT_EQ(briefs.size(), 3u);
    EXPECT_EQ(briefs[0].func, "open");
    EXPECT_EQ(briefs[0].code, ENOENT);
    EXPECT_EQ(briefs[1], (brief{"PRM_File_Create", -1, "error"}));
    EXPECT_EQ(briefs[2], (brief{"PRM_File_WriteBin", -1, "error"}));
    EXPECT_EQ(open_fds(), before);
}

// ---- Descriptors -----------------------------------------------------------

TEST_F(file_test, OpenTranslatesTheLibraryFlags) {
    put_file(path, "x");
    struct row {
        int flags;
        int access;
        bool append;
        bool cloexec;
    };
    const row rows[] = {
        {PRM_O_RDONLY | PRM_O_BINARY, PRM_O_RDONLY, false, false},
        {PRM_O_WRONLY, PRM_O_WRONLY, false, false},
        {0x8002, PRM_O_RDWR, false, false},
        {0x800a, PRM_O_RDWR, true, false},
        {PRM_O_RDWR | PRM_O_NOINHERIT, PRM_O_RDWR, false, true},
        // Text mode and the use hints change nothing here.
        {PRM_O_RDONLY | PRM_O_TEXT, PRM_O_RDONLY, false, false},
        {PRM_O_RDWR | PRM_O_RANDOM, PRM_O_RDWR, false, false},
        {PRM_O_WRONLY | PRM_O_SEQUENTIAL | PRM_O_BINARY, PRM_O_WRONLY, false, false},
        {PRM_O_RDWR | PRM_O_APPEND | PRM_O_SHORT_LIVED, PRM_O_RDWR, true, false},
        {PRM_O_RDWR | PRM_O_TEXT | PRM_O_RANDOM | PRM_O_SEQUENTIAL | PRM_O_SHORT_LIVED, PRM_O_RDWR, false,
         false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.flags);
        int fd = PRM_File_Open(path.c_str(), r.flags);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(open_access(fd), r.access);
        if (std::optional<bool> append = opened_for_append(fd)) {
            EXPECT_EQ(*append, r.append);
        }
        EXPECT_EQ(is_cloexec(fd), r.cloexec);
        PRM_File_Close(fd);
    }
    EXPECT_TRUE(fetch_records().empty());
}

// Bits with no meaning here (both access bits, or a native O_* value by
// mistake) and bits that would change what the open does (delete on close,
// 0x0040) fail the open instead of opening some other way.
TEST_F(file_test, OpenRefusesFlagsItCannotHonour) {
    put_file(path, "x");
    const int linux_creat_rdwr = 0x42;  // O_CREAT | O_RDWR there
    for (int flags :
         {PRM_O_WRONLY | PRM_O_RDWR, linux_creat_rdwr, 0x10000, PRM_O_RDWR | 0x0040, PRM_O_RDONLY | 0x2000}) {
        EXPECT_EQ(PRM_File_Open(path.c_str(), flags), -1);
        auto briefs = fetch_briefs();
        ASSERT_EQ(briefs.size(), 2u);
        EXPECT_EQ(briefs[0].func, "open");
        EXPECT_EQ(briefs[0].code, EINVAL);
        EXPECT_EQ(briefs[1], (brief{"PRM_File_Open", -1, "error"}));
    }
}

TEST_F(file_test, CreatedFilesAreTheOwnersToReadAndWrite) {
    std::string made_by_open = dir.file("opened");
    int created = PRM_CreateFile(path.c_str());
    int opened = PRM_File_Open(made_by_open.c_str(), PRM_O_RDWR | PRM_O_CREAT | PRM_O_BINARY);
    ASSERT_GE(created, 0);
    ASSERT_GE(opened, 0);
    EXPECT_FALSE(is_cloexec(created));
    for (const std::string &p : {path, made_by_open}) EXPECT_TRUE(owner_only_read_write(p)) << p;
    PRM_File_Close(created);
    PRM_CloseFile(opened);

    put_file(path, "old");
    created = PRM_File_Create(path.c_str());
    ASSERT_GE(created, 0);
    EXPECT_EQ(file_bytes(path), "");  // an existing file is emptied
    PRM_File_Close(created);
}

TEST_F(file_test, OpenOfAMissingFileLeavesOpenAndOwnRecords) {
    EXPECT_EQ(PRM_OpenFile(path.c_str()), -1);
    auto records = fetch_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].function, "open");
    EXPECT_EQ(records[0].code, ENOENT);
    EXPECT_EQ(records[1].function, "PRM_File_Open");
}

TEST_F(file_test, AppendWritesGoToTheEnd) {
    put_file(path, "abc");
    int fd = PRM_OpenFileAppend(path.c_str());
    ASSERT_GE(fd, 0);
    seek_to(fd, 0);
    EXPECT_EQ(PRM_WriteStrToFd(fd, "de", 2), 0);
    PRM_File_Close(fd);
    EXPECT_EQ(file_bytes(path), "abcde");
}

// One read, classified: nothing at all is end of file, anything short is an
// error, a count that cannot be a size is an error too.
TEST_F(file_test, ReadClassifiesItsOneCall) {
    put_file(path, "abcd");
    struct row {
        int count;
        int result;
        const char *reason;
    };
    const row rows[] = {
        {0, PRM_ERR_FILE_EOF, "file eof"}, {3, 0, nullptr},
        {5, PRM_ERR_GENERIC, "error"},  // one byte left
        {1, PRM_ERR_FILE_EOF, "file eof"}, {-1, PRM_ERR_GENERIC, "error"},
    };
    int fd = PRM_File_Open(path.c_str(), PRM_O_RDONLY);
    ASSERT_GE(fd, 0);
    unsigned char dest[8] = {};
    for (const row &r : rows) {
        SCOPED_TRACE(r.count);
        EXPECT_EQ(PRM_File_Read(fd, dest, r.count), r.result);
        auto briefs = fetch_briefs();
        if (r.reason == nullptr) {
            EXPECT_TRUE(briefs.empty());
        } else {
            ASSERT_EQ(briefs.size(), 2u);
            EXPECT_EQ(briefs[0].func, "read");
            EXPECT_EQ(briefs[1], (brief{"PRM_File_Read", r.result, r.reason}));
        }
    }
    EXPECT_EQ(std::string(reinterpret_cast<char *>(dest), 3), "dbc");
    PRM_File_Close(fd);
}

TEST_F(file_test, ReadBinFromFdReadsExactlyTheCountOrLeavesNothing) {
    put_file(path, "abcdef");
    int fd = PRM_File_Open(path.c_str(), PRM_O_RDONLY);
    ASSERT_GE(fd, 0);
    PRM_BIN bin{};
    unsigned char one = 0;
    ASSERT_EQ(PRM_ReadOneChar(fd, &one), 0);
    EXPECT_EQ(one, 'a');
    ASSERT_EQ(PRM_ReadBinFromFd(fd, &bin, 3), 0);
    EXPECT_EQ(bin_bytes(bin), "bcd");
    EXPECT_EQ(bin.data[3], 0);
    PRM_BIN_Reset(&bin);
    for (int count : {0, 5, 1}) {  // nothing asked, more than is left, at end of file
        SCOPED_TRACE(count);
        EXPECT_EQ(PRM_ReadBinFromFd(fd, &bin, count), PRM_ERR_GENERIC);
        EXPECT_EQ(bin.length, 0);
        EXPECT_EQ(bin.data, nullptr);
        EXPECT_EQ(fetch_records().size(), 2u);
    }
    PRM_File_Close(fd);
}

TEST_F(file_test, WriteToABadDescriptorLeavesWriteAndOwnRecords) {
    const unsigned char abc[] = {'a', 'b', 'c'};
    PRM_BIN bin{3, const_cast<unsigned char *>(abc)};
    EXPECT_EQ(PRM_File_Write(-1, abc, 3), PRM_ERR_GENERIC);
    EXPECT_EQ(PRM_WriteBinToFd(-1, &bin), PRM_ERR_GENERIC);
    auto records = fetch_records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].function, "write");
    EXPECT_EQ(records[0].code, EBADF);
    EXPECT_EQ(records[1].function, "PRM_File_Write");
    EXPECT_EQ(records[1].code, -1);
}

TEST_F(file_test, WriteOfANegativeCountFailsWithoutWriting) {
    put_file(path, "");
    int fd = PRM_File_Open(path.c_str(), PRM_O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(PRM_File_Write(fd, reinterpret_cast<const unsigned char *>("abc"), -3), PRM_ERR_GENERIC);
    EXPECT_EQ(fetch_briefs()[0].code, EINVAL);
    EXPECT_EQ(PRM_File_Write(fd, nullptr, 0), 0);
    PRM_File_Close(fd);
    EXPECT_EQ(file_bytes(path), "");
}

TEST_F(file_test, TruncateCutsOrZeroExtends) {
    put_file(path, "abcdef");
    int fd = PRM_OpenFile(path.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(PRM_File_Truncate(fd, 2), 0);
    EXPECT_EQ(file_bytes(path), "ab");
    EXPECT_EQ(PRM_Truncate(fd, 4), 0);
    EXPECT_EQ(file_bytes(path), std::string("ab\0\0", 4));
    PRM_File_Close(fd);
    EXPECT_EQ(PRM_File_Truncate(-1, 0), PRM_ERR_GENERIC);
    auto briefs = fetch_briefs();
    ASSERT_EQ(briefs.size(), 2u);
    EXPECT_EQ(briefs[0].func, "chsize");
    EXPECT_EQ(briefs[1], (brief{"PRM_File_Truncate", -1, "error"}));
}

TEST_F(file_test, CloseOfMinusOneDoesNothing) {
    auto before = open_fds();
    PRM_File_Close(-1);
    EXPECT_EQ(open_fds(), before);
    EXPECT_TRUE(fetch_records().empty());
}

// Sizes and offsets are 64 bits wide on every build, 32-bit ones included:
// a sparse file past 4 GiB opens, takes an appended write at its end, locks
// over its whole size, and its size is read whole (too large for a whole-
// file read, which says so).
TEST_F(file_test, ASparseFilePastFourGiBOpensAppendsLocksAndKeepsItsSize) {
    const long long size = (4LL << 30) + 4096;
    std::string path = dir.file("large");
    if (!make_sparse_file(path, size)) GTEST_SKIP() << "this file system makes no sparse file of 4 GiB";
    int fd = PRM_OpenFileAppend(path.c_str());
    ASSERT_GE(fd, 0) << fetch_text();
    ASSERT_EQ(PRM_File_Write(fd, reinterpret_cast<const unsigned char *>("tail"), 4), 0) << fetch_text();
    EXPECT_EQ(size_of(fd), size + 4);
    ASSERT_EQ(PRM_File_SetWriteLock(fd), 0) << fetch_text();
    int other = PRM_File_Open(path.c_str(), PRM_O_RDONLY | PRM_O_BINARY);
    ASSERT_GE(other, 0);
    EXPECT_EQ(PRM_File_SetWriteLockNB(other), -1);
    PRM_Trace_ClearError();
    EXPECT_EQ(PRM_File_ClearLock(fd), 0) << fetch_text();  // the size locked, read whole again
    EXPECT_EQ(PRM_File_SetWriteLockNB(other), 0);
    EXPECT_EQ(PRM_File_ClearLock(other), 0);
    PRM_File_Close(other);
    PRM_File_Close(fd);

    PRM_BIN bin{};
    EXPECT_EQ(PRM_File_ReadBin(&bin, path.c_str()), PRM_ERR_GENERIC);
    auto records = fetch_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].function, "stat");
    EXPECT_EQ(records[0].code, EOVERFLOW);
    EXPECT_EQ(records[1].function, "PRM_File_ReadBin");
}
