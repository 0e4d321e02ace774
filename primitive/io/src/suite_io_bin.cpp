// Byte buffers and buffer lists, the reason tables and the version text.
#include <cstring>

#include "platform/wipe.h"
#include "report.h"
#include "velmar_io.h"

namespace prm {
namespace {

constexpr reporter report{"suite_io_bin"};

// ---- Reason tables --------------------------------------------------------

struct reason {
    int code;
    const char *text;
};

constexpr reason english_reasons[] = {
    {PRM_ERR_INVALID_INPUT, "invalid input"},
    {PRM_ERR_INTERNAL, "internal"},
    {PRM_ERR_MALLOC_FAILED, "malloc failed"},
    {PRM_ERR_FILE_EOF, "file eof"},
    {PRM_ERR_FILE_ACCESS_DENIED, "file access denied"},
    {PRM_ERR_FILE_NOT_FOUND, "file not found"},
    {PRM_ERR_FILE_EXIST, "file exist"},
    {PRM_ERR_SOCKET_CLOSED, "socket closed"},
    {PRM_ERR_MUTEX_FAILED, "mutex function failed"},
    {PRM_ERR_HUGE_TOO_LARGE, "huge is too large"},
    {PRM_ERR_HUGE_NEGATIVE, "huge is negative"},
    {PRM_ERR_SERIAL_BUFFER_EXCEEDED, "Max Serial Buffer Size Exceeded"},
    {PRM_ERR_SERIAL_OPEN, "Cann't Open Serial File"},
    {PRM_ERR_SERIAL_READ_LOCK, "Cann't Set Serial File Read Lock"},
    {PRM_ERR_SERIAL_READ, "Cann't Read From Serial File"},
    {PRM_ERR_BIN_NUMBER_INCREASE, "Cann't Increase Bin Number"},
    {PRM_ERR_BIN_NUMBER_LENGTH, "Invalide Bin Number Length"},
    {PRM_ERR_BIN_NUMBER_REWIND, "Cann't Rewind Bin Number File Descriptor"},
    {PRM_ERR_BIN_NUMBER_WRITE, "Cann't Write Next Bin Number"},
    {PRM_ERR_FILE_LOCK_CLEAR, "Cann't Clear File Lock"},
    {PRM_ERR_SET_FILE_OPEN, "Cann't Open To Be Set File"},
    {PRM_ERR_SET_FILE_LOCK, "Cann't Set Lock To Be Set File"},
    {PRM_ERR_BIN_NUMBER_SET, "Cann't Set New Bin Number"},
    {PRM_ERR_SET_FILE_LOCK_CLEAR, "Cann't Clear To Be Set File Lock"},
    {PRM_ERR_GENERIC, "error"},
    {0, nullptr},
};

// CP949 bytes.
constexpr reason korean_reasons[] = {
    // 함수 인자가 NULL 입니다.
    {PRM_ERR_INVALID_INPUT, "\xC7\xD4\xBC\xF6 \xC0\xCE\xC0\xDA\xB0\xA1 NULL \xC0\xD4\xB4\xCF\xB4\xD9."},
    // 함수 내부적인 에러가 발생했습니다.
    {PRM_ERR_INTERNAL,
     "\xC7\xD4\xBC\xF6 \xB3\xBB\xBA\xCE\xC0\xFB\xC0\xCE \xBF\xA1\xB7\xAF\xB0\xA1 "
     "\xB9\xDF\xBB\xFD\xC7\xDF\xBD\xC0\xB4\xCF\xB4\xD9."},
    // 함수 내부에서 메모리 할당이 실패했습니다.
    {PRM_ERR_MALLOC_FAILED,
     "\xC7\xD4\xBC\xF6 \xB3\xBB\xBA\xCE\xBF\xA1\xBC\xAD \xB8\xDE\xB8\xF0\xB8\xAE "
     "\xC7\xD2\xB4\xE7\xC0\xCC \xBD\xC7\xC6\xD0\xC7\xDF\xBD\xC0\xB4\xCF\xB4\xD9."},
    // 파일의 끝입니다.
    {PRM_ERR_FILE_EOF, "\xC6\xC4\xC0\xCF\xC0\xC7 \xB3\xA1\xC0\xD4\xB4\xCF\xB4\xD9."},
    // 소켓이 닫혔습니다.
    {PRM_ERR_SOCKET_CLOSED, "\xBC\xD2\xC4\xCF\xC0\xCC \xB4\xDD\xC7\xFB\xBD\xC0\xB4\xCF\xB4\xD9."},
    // 에러
    {PRM_ERR_GENERIC, "\xBF\xA1\xB7\xAF"},
    {0, nullptr},
};

// ---- Version --------------------------------------------------------------

constexpr const char version_text[] = "2.0.0.0";

// One "%d" of the version format: white space, a sign, digits.  Returns the
// position after the number, or null when no digit follows.
const char *scan_field(const char *text, int &out_value) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    if (*text < '0' || *text > '9') return nullptr;
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        if (value < 10000000000LL) value = value * 10 + (*text - '0');
    if (negative) value = -value;
    if (value > 2147483647LL) value = 2147483647LL;
    if (value < -2147483648LL) value = -2147483648LL;
    out_value = static_cast<int>(value);
    return text;
}

// f1 * 1000000 + f2 * 10000 + f3 * 100 + f4, wrapping as 32-bit arithmetic.
int version_value(const char *text) {
    int fields[4] = {0, 0, 0, 0};  // fields the text does not hold count as 0
    for (int i = 0; i < 4 && text != nullptr; ++i) {
        if (i > 0) {
            if (*text != '.') break;
            ++text;
        }
        text = scan_field(text, fields[i]);
    }
    unsigned int value = 0;
    for (int field : fields) value = value * 100u + static_cast<unsigned int>(field);
    return static_cast<int>(value);
}

// ---- Buffers --------------------------------------------------------------

void make_empty(PRM_BIN *b) {
    b->length = 0;
    b->data = nullptr;
}

}  // namespace
}  // namespace prm

using prm::report;

extern "C" {

const char *PRM_IO_GetErrorReason(int code, int language) {
    const prm::reason *table;
    if (language == PRM_LANG_KOREAN) table = prm::korean_reasons;
    else if (language == PRM_LANG_ENGLISH) table = prm::english_reasons;
    else return "";
    for (; table->text != nullptr; ++table)
        if (table->code == code) return table->text;
    return "";
}

const char *PRM_GetErrReasonIO(int code, int language) PRM_SAME_FUNCTION("PRM_IO_GetErrorReason");

const char *PRM_IO_GetVersion(void) { return prm::version_text; }

const char *PRM_GetVersionIO(void) PRM_SAME_FUNCTION("PRM_IO_GetVersion");

int PRM_IO_CheckVersion(const char *required) {
    if (required == nullptr) return 0;
    return prm::version_value(prm::version_text) < prm::version_value(required) ? -1 : 0;
}

PRM_BIN *PRM_BIN_New(void) { return static_cast<PRM_BIN *>(PRM_calloc(1, sizeof(PRM_BIN))); }

void PRM_BIN_Reset(PRM_BIN *b) {
    if (b == nullptr) return;
    if (b->data != nullptr) {
        if (b->length > 0) prm::sys::wipe(b->data, static_cast<unsigned int>(b->length));
        PRM_free(b->data);
    }
    prm::make_empty(b);
}

void PRM_FreeBin(PRM_BIN *b) PRM_SAME_FUNCTION("PRM_BIN_Reset");

void PRM_BIN_Free(PRM_BIN *b) {
    if (b == nullptr) return;
    PRM_BIN_Reset(b);
    PRM_free(b);
}

int PRM_BIN_Set(PRM_BIN *b, const unsigned char *src, int count) {
    if (b == nullptr || src == nullptr || count < 0) return PRM_ERR_INVALID_INPUT;
    if (count == 0) {
        prm::make_empty(b);
        return 0;
    }
    // One byte more than the count, so the contents also read as a text.
    b->data = static_cast<unsigned char *>(PRM_calloc(static_cast<unsigned int>(count) + 1u, 1));
    if (b->data == nullptr) return PRM_ERR_MALLOC_FAILED;
    b->length = count;
    std::memcpy(b->data, src, static_cast<size_t>(count));
    return 0;
}

int PRM_BIN_Copy(PRM_BIN *dst, const PRM_BIN *src) {
    if (dst == nullptr || src == nullptr) return PRM_ERR_INVALID_INPUT;
    prm::make_empty(dst);
    if (src->length <= 0) return 0;
    auto *data = static_cast<unsigned char *>(PRM_calloc(static_cast<unsigned int>(src->length), 1));
    if (data == nullptr) {
        report.own("PRM_BIN_Copy", PRM_ERR_MALLOC_FAILED);
        return PRM_ERR_MALLOC_FAILED;
    }
    std::memcpy(data, src->data, static_cast<size_t>(src->length));
    dst->data = data;
    dst->length = src->length;
    return 0;
}

int PRM_BIN_Cmp(const PRM_BIN *a, const PRM_BIN *b) {
    if (a == nullptr || b == nullptr) return 1;
    if (a->length != b->length) return 1;
    if (a->length <= 0) return 0;  // no bytes to compare, as for two empty buffers
    if (a->data == nullptr || b->data == nullptr) return 1;
    return std::memcmp(a->data, b->data, static_cast<size_t>(a->length)) == 0 ? 0 : 1;
}

PRM_BIN_LIST *PRM_BIN_LIST_New(void) {
    return static_cast<PRM_BIN_LIST *>(PRM_calloc(1, sizeof(PRM_BIN_LIST)));
}

// Walks the chain in a loop, so a list of any length is released without
// deepening the stack.
void PRM_BIN_LIST_Reset(PRM_BIN_LIST *n) {
    if (n == nullptr) return;
    PRM_BIN_LIST *rest = n->next;
    while (rest != nullptr) {
        PRM_BIN_LIST *following = rest->next;
        PRM_BIN_Reset(&rest->bin);
        PRM_free(rest);
        rest = following;
    }
    PRM_BIN_Reset(&n->bin);
    n->next = nullptr;
}

void PRM_BIN_LIST_Free(PRM_BIN_LIST *n) {
    if (n == nullptr) return;
    PRM_BIN_LIST_Reset(n);
    PRM_free(n);
}

// The chain behind a node is copied before the node's own buffer: first
// every node, from the front, then every buffer, from the back.  A failure
// while copying the node at position k (a node made for position k + 1, or
// the buffer of position k) leaves k records, one for each node from the
// failing one back to the first.  Two passes in loops stand for the descent
// and the way back, so that a list of any length copies without deepening
// the stack: while the nodes are made, each new node's next points back to
// the node before it and its buffer's data to the source node it copies;
// the way back restores the forward links as it copies the buffers.
int PRM_BIN_LIST_Copy(PRM_BIN_LIST *dst, const PRM_BIN_LIST *src) {
    if (dst == nullptr || src == nullptr) return PRM_ERR_INVALID_INPUT;
    auto note_source = [](PRM_BIN_LIST *to, const PRM_BIN_LIST *from) {
        to->bin.length = 0;
        to->bin.data = reinterpret_cast<unsigned char *>(const_cast<PRM_BIN_LIST *>(from));
    };
    auto source_of = [](const PRM_BIN_LIST *to) {
        return reinterpret_cast<const PRM_BIN_LIST *>(to->bin.data);
    };

    int code = 0;
    int position = 1;
    int failed_at = 0;
    dst->next = nullptr;  // the back link of the first node
    note_source(dst, src);
    PRM_BIN_LIST *deepest = dst;
    for (const PRM_BIN_LIST *from = src->next; from != nullptr; from = from->next) {
        PRM_BIN_LIST *node = PRM_BIN_LIST_New();
        if (node == nullptr) {
            code = PRM_ERR_MALLOC_FAILED;
            failed_at = position;
            break;
        }
        node->next = deepest;
        note_source(node, from);
        deepest = node;
        ++position;
    }

    PRM_BIN_LIST *following = nullptr;
    for (PRM_BIN_LIST *to = deepest; to != nullptr; --position) {
        PRM_BIN_LIST *before = to->next;
        const PRM_BIN_LIST *from = source_of(to);
        prm::make_empty(&to->bin);
        to->next = following;
        if (code == 0) {
            code = PRM_BIN_Copy(&to->bin, &from->bin);
            if (code != 0) failed_at = position;
        }
        following = to;
        to = before;
    }
    if (code == 0) return 0;
    for (int level = failed_at; level > 0; --level) report.own("PRM_BIN_LIST_Copy", code);
    PRM_BIN_LIST_Reset(dst);
    return code;
}

int PRM_BIN_LIST_Add(PRM_BIN_LIST *list, const PRM_BIN *b) {
    if (list == nullptr || b == nullptr || b->data == nullptr) return PRM_ERR_INVALID_INPUT;
    PRM_BIN_LIST *last = list;
    while (last->next != nullptr) last = last->next;
    PRM_BIN_LIST *node = PRM_BIN_LIST_New();
    if (node == nullptr) {
        report.own("PRM_BIN_LIST_Add", PRM_ERR_MALLOC_FAILED);
        return PRM_ERR_MALLOC_FAILED;
    }
    last->next = node;
    int code = PRM_BIN_Copy(&node->bin, b);
    if (code != 0) report.own("PRM_BIN_LIST_Add", code);
    return code;
}

}  // extern "C"
