// The serial number file: a counter of 32-bit words (most significant first,
// each in the machine's byte order) kept raw at the start of a file and
// advanced under the whole-file lock, so that processes never draw the same
// number.  These functions write no records of their own; the file and lock
// functions they call do.
//
// A counter may be replaced by rename (or a symbolic link turned to another
// file) while a drawer waits for its lock on the file it opened.  So once
// it holds the lock, a call checks that the path still names that file,
// and if not it lets the file go and starts again on the one the path
// names now.  The check counts only while the lock is held: a replacer
// replaces the file under the lock of the file it replaces, so while a
// call holds the file it checked, the path goes on naming it, and the
// file's identity (device and inode) stays its own while the call's
// descriptor keeps it open.  Checked after the release, the path might
// name the file again by then (a link turned back), or another file that
// was given the freed inode's number, and a stale number would be handed
// out.
#include <climits>
#include <cstring>

#include "platform/fault.h"
#include "platform/file.h"
#include "platform/private_files.h"
#include "platform/time.h"
#include "suite_io_file.h"
#include "velmar_io.h"

namespace prm {
namespace {

constexpr int word_size = 4;
constexpr int most_words = 10;
constexpr unsigned int serial_limit = 40;  // byte lengths below this only

// The counter's descriptor is close-on-exec: a program another thread starts
// meanwhile must not inherit the description, and with it the lock.  It is
// private and freshly opened, so its position is 0 without a seek: the lock
// and its clear leave the position alone, the read starts at 0 and the
// writes name offset 0 themselves.
constexpr int counter_flags = PRM_O_RDWR | PRM_O_BINARY | PRM_O_NOINHERIT;

enum class step { up, down };

// in plus or minus one into a new buffer in out: 0, 8210 for a length the
// word arithmetic cannot hold (not a whole number of words, none, or more
// than 10), 8003.  out is untouched unless 0 is returned.
int add_one(const PRM_BIN *in, PRM_BIN *out, step direction) {
    if (in->length <= 0 || in->length % word_size != 0 || in->length > most_words * word_size)
        return PRM_ERR_BIN_NUMBER_LENGTH;
    unsigned int words[most_words] = {};
    int count = in->length / word_size;
    std::memcpy(words, in->data, static_cast<size_t>(in->length));
    if (direction == step::up) PRM_IncUp(words, count - 1);
    else PRM_DecUp(words, count - 1);
    auto *data = static_cast<unsigned char *>(PRM_calloc(static_cast<unsigned int>(in->length), 1));
    if (data == nullptr) return PRM_ERR_MALLOC_FAILED;
    std::memcpy(data, words, static_cast<size_t>(in->length));
    out->length = in->length;
    out->data = data;
    return 0;
}

// The counter's descriptor, what its lock covers, and how far the call has
// written: the file's size after a write that made it longer, or
// unknown_end after a write that failed part of the way (the clear then
// asks the system for the size).
constexpr long long unknown_end = -1;
struct counter_file {
    sys::private_file file;
    sys::lock_target locked{};
    long long end = 0;
};

// The lock's clear and the close that end every counter call: result, or
// clear_failed when the clear does not succeed.
int release(counter_file &counter, bool locked, int result, int clear_failed) {
    const int fd = counter.file.fd;
    if (locked && (counter.end == unknown_end ? clear_lock_in_place(fd)
                                              : clear_known_lock(fd, counter.locked, counter.end)) != 0)
        result = clear_failed;
    sys::private_close(counter.file);
    return result;
}

struct counter_codes {
    int open_failed;
    int lock_failed;
    int clear_failed;
};

// What open_locked answers for a counter that was replaced before its lock
// was had: the call starts again on the file the path names now.  No code
// of the interface.
constexpr int replaced = -2;

// Opens path's counter into counter, locks it, and checks that path still
// names the file locked: 0, replaced, or the code for the step that failed
// (the counter closed).
int open_locked(const char *path, counter_file &counter, const counter_codes &codes) {
    if (sys::private_open(counter.file, PRM_File_Open, path, counter_flags) == -1) return codes.open_failed;
    if (set_write_lock_noting(counter.file.fd, counter.locked) != 0)
        return release(counter, false, codes.lock_failed, 0);
    sys::pause_at(sys::pause_point::locked);
    if (!sys::path_leads_to(path, counter.locked.file))
        return release(counter, true, replaced, codes.clear_failed);
    return 0;
}

// One draw from the file path names while it is locked: PRM_GetNewBinNum's
// steps, or replaced.
int draw(const char *path, unsigned int length, PRM_BIN *out, counter_file &counter) {
    int opened =
        open_locked(path, counter, {PRM_ERR_SERIAL_OPEN, PRM_ERR_SERIAL_READ_LOCK, PRM_ERR_FILE_LOCK_CLEAR});
    if (opened != 0) return opened;
    const int fd = counter.file.fd;

    int size = static_cast<int>(length);
    unsigned char number[serial_limit] = {};  // bytes past a short file count as zero
    if (sys::file_read(fd, number, size) < 0)
        return release(counter, true, PRM_ERR_SERIAL_READ, PRM_ERR_FILE_LOCK_CLEAR);

    int result = 0;
    PRM_BIN next{};
    if (size > 0) {
        auto *copy = static_cast<unsigned char *>(PRM_calloc(length, 1));
        if (copy == nullptr) return release(counter, true, PRM_ERR_MALLOC_FAILED, PRM_ERR_FILE_LOCK_CLEAR);
        std::memcpy(copy, number, length);
        out->length = size;
        out->data = copy;
    } else {
        out->length = 0;
        out->data = nullptr;
    }
    int increased = PRM_IncBinNumber(out, &next);
    if (increased != 0)
        result = increased == PRM_ERR_MALLOC_FAILED ? PRM_ERR_MALLOC_FAILED : PRM_ERR_BIN_NUMBER_INCREASE;
    else if (sys::file_write_at(fd, next.data, next.length, 0) == next.length) counter.end = next.length;
    else result = PRM_ERR_BIN_NUMBER_WRITE;  // a short write stores no number either
    if (result == PRM_ERR_BIN_NUMBER_WRITE) counter.end = unknown_end;
    PRM_BIN_Reset(&next);
    return release(counter, true, result, PRM_ERR_FILE_LOCK_CLEAR);
}

// One store into the file path names while it is locked: PRM_SetBinNumber's
// steps, or replaced.
int store(const char *path, const unsigned char *bytes, int size, counter_file &counter) {
    int result = open_locked(path, counter,
                             {PRM_ERR_SET_FILE_OPEN, PRM_ERR_SET_FILE_LOCK, PRM_ERR_SET_FILE_LOCK_CLEAR});
    if (result != 0) return result;
    if (size == 0 || sys::file_write_at(counter.file.fd, bytes, size, 0) == size) {
        counter.end = size;
    } else {
        result = PRM_ERR_BIN_NUMBER_SET;
        counter.end = unknown_end;
    }
    return release(counter, true, result, PRM_ERR_SET_FILE_LOCK_CLEAR);
}

// attempt(counter) (a draw or a store) on a fresh counter_file each time,
// until one finds the file the path names: its result, or lock_failed once
// the counter has kept being replaced for as long as a blocking lock waits
// (counted from the first open), as for a lock the call could not have.  A
// count of tries would not do: on a loaded machine a waiter's turn may
// take longer than a replacer's pause, try after try.
template <typename Attempt>
int on_current_counter(Attempt attempt, int lock_failed) {
    const long long start = sys::steady_milliseconds();
    for (;;) {
        counter_file counter;
        const int result = attempt(counter);
        if (result != replaced) return result;
        if (sys::steady_milliseconds() - start >= sys::lock_wait_limit_ms) {
            report_file_kept_changing();
            return lock_failed;
        }
    }
}

}  // namespace
}  // namespace prm

extern "C" {

int PRM_IncUp(unsigned int *words, int index) {
    for (int i = index; i >= 0; --i)
        if (++words[i] != 0) break;  // a carry out of word 0 is dropped
    return 0;
}

int PRM_DecUp(unsigned int *words, int index) {
    for (int i = index; i >= 0; --i)
        if (words[i]-- != 0) break;  // a borrow out of word 0 is dropped
    return 0;
}

int PRM_IncBinNumber(const PRM_BIN *in, PRM_BIN *out) { return prm::add_one(in, out, prm::step::up); }

int PRM_DecBinNumber(const PRM_BIN *in, PRM_BIN *out) { return prm::add_one(in, out, prm::step::down); }

// Hands out in out the number that stands in the file and leaves its
// successor there.  out receives the number once it has been read, also
// when a later step fails.  Nothing is read from a file that the path no
// longer names once it is locked: the draw is made again on the new one.
int PRM_GetNewBinNum(const char *path, unsigned int length, PRM_BIN *out) {
    if (length >= prm::serial_limit) return PRM_ERR_SERIAL_BUFFER_EXCEEDED;
    return prm::on_current_counter(
        [&](prm::counter_file &counter) { return prm::draw(path, length, out, counter); },
        PRM_ERR_SERIAL_READ_LOCK);
}

// Stores count words at the start of the file; bytes after them stay.
int PRM_SetBinNumber(const char *path, const unsigned int *words, int count) {
    int size = 0;
    unsigned char *bytes = nullptr;
    if (count > 0) {
        if (count > INT_MAX / prm::word_size) return PRM_ERR_MALLOC_FAILED;  // no such block
        size = count * prm::word_size;
        bytes = static_cast<unsigned char *>(PRM_calloc(static_cast<unsigned int>(size), 1));
        if (bytes == nullptr) return PRM_ERR_MALLOC_FAILED;
        std::memcpy(bytes, words, static_cast<size_t>(size));
    }

    const int result = prm::on_current_counter(
        [&](prm::counter_file &counter) { return prm::store(path, bytes, size, counter); },
        PRM_ERR_SET_FILE_LOCK);
    PRM_free(bytes);
    return result;
}

}  // extern "C"
