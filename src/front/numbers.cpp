/*
 * Turns text into saturating 32-bit numbers in two stages: one shared scan yields a sign and a
 * clamped 64-bit magnitude, and each public function then fits these to its own range. Errors are
 * not reported; a caller that must tell "0" from no number compares the end pointer with the
 * start.
 */
#include "front/numbers.h"

#include "io/digits.h"

namespace varqo {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads sign and digits; the magnitude is kept in 64 bits and clamped at a
// value that is beyond every 32-bit limit, so no overflow can happen.
const char* scan_number(const char* text, int base, bool& negative, uint64_t& magnitude) {
    const char* p = text;
    while (is_space(*p)) ++p;
    negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // Requiring a digit after the prefix makes "0x" alone read as 0, stopping at the 'x'.
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit_value(p[2]) < 16)
        p += 2;
    magnitude = 0;
    const char* digits = p;
    for (;; ++p) {
        unsigned d = hex_digit_value(*p);
        if (d >= static_cast<unsigned>(base)) break;
        magnitude = magnitude * base + d;
        // Once clamped it stays clamped, as further digits only exceed the limit again.
        if (magnitude > 0x1FFFFFFFFull) magnitude = 0x1FFFFFFFFull;
    }
    return p == digits ? text : p;
}

}  // namespace

uint32_t parse_unsigned(const char* text, int base, const char** end) {
    bool negative;
    uint64_t magnitude;
    const char* stop = scan_number(text, base, negative, magnitude);
    if (end) *end = stop;
    if (magnitude > 0xFFFFFFFFull) return 0xFFFFFFFF;
    uint32_t value = static_cast<uint32_t>(magnitude);
    return negative ? 0u - value : value;
}

int32_t parse_signed(const char* text, int base, const char** end) {
    bool negative;
    uint64_t magnitude;
    const char* stop = scan_number(text, base, negative, magnitude);
    if (end) *end = stop;
    if (negative) {
        // 0x80000000 has no positive int32_t to negate, so it is handled here.
        if (magnitude >= 0x80000000ull) return INT32_MIN;
        return -static_cast<int32_t>(magnitude);
    }
    if (magnitude > 0x7FFFFFFFull) return INT32_MAX;
    return static_cast<int32_t>(magnitude);
}

}  // namespace varqo
