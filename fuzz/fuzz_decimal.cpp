// Decimal text to huge numbers: white space, one sign and digits are read
// as a signed 32-bit number, whose bit pattern becomes the shortest huge
// form.  Texts outside the 32-bit range give some well-formed huge.
#include "fuzz_target.h"
#include "velmar_io.h"

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The number the text reads as; false when it does not fit 32 bits.
bool reference(const std::string &text, int &out) {
    size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 2147483648LL) return false;
    }
    if (negative) value = -value;
    if (value > 2147483647LL || value < -2147483648LL) return false;
    out = static_cast<int>(value);
    return true;
}

template <typename Huge>
void check(const std::string &text, int (*to_huge)(const char *, Huge *),
           int (*to_num)(const Huge *, unsigned int *)) {
    Huge h{};
    FUZZ_CHECK(to_huge(text.c_str(), &h) == 0);
    FUZZ_CHECK(h.length >= 1 && h.length <= 5 && h.data != nullptr);
    if (h.data == nullptr) return;
    unsigned int value = 0;
    FUZZ_CHECK(to_num(&h, &value) == 0);
    int expected = 0;
    if (reference(text, expected)) FUZZ_CHECK(value == static_cast<unsigned int>(expected));
    PRM_free(h.data);
}

}  // namespace

VELMAR_FUZZ_ENTRY(decimal) {
    PRM_Trace_Initialize();
    const std::string text = velmar_fuzz::text_of(data, size, 4096);
    check<PRM_HUGE>(text, PRM_StrToHuge, PRM_HugeToNum);
    check<PRM_HUGE_EX>(text, PRM_StrToHugeEx, PRM_HugeToNumEx);
    PRM_Trace_ClearError();
    return 0;
}
