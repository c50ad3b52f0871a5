/*
 * Holds the lookup tables for hexadecimal text and two small writers of numbers. A bad digit gets
 * a value that no good one can have, so a decoder can OR many lookups together and test once at
 * the end. The writers return the end of their text and add no terminator.
 */
#include "io/digits.h"

namespace varqo::detail {

const char kHexPairs[256][2] = {
#define P(h) {"0123456789ABCDEF"[(h) >> 4], "0123456789ABCDEF"[(h) & 15]}
#define R16(b) P(b), P(b + 1), P(b + 2), P(b + 3), P(b + 4), P(b + 5), P(b + 6), P(b + 7), \
               P(b + 8), P(b + 9), P(b + 10), P(b + 11), P(b + 12), P(b + 13), P(b + 14), P(b + 15)
    R16(0x00), R16(0x10), R16(0x20), R16(0x30), R16(0x40), R16(0x50), R16(0x60), R16(0x70),
    R16(0x80), R16(0x90), R16(0xA0), R16(0xB0), R16(0xC0), R16(0xD0), R16(0xE0), R16(0xF0),
#undef R16
#undef P
};

const uint8_t kHexValue[256] = {
#define X 255
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, X, X, X, X, X, X,
    X, 10, 11, 12, 13, 14, 15, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, 10, 11, 12, 13, 14, 15, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
#undef X
};

namespace {

// Made by the compiler: a table built at start would cost every run,
// however small its file, 128 KiB of page faults.
constexpr unsigned digit_value(unsigned c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 255;
}

struct PairTable {
    uint16_t value[65536];
};

constexpr PairTable make_pair_table() {
    PairTable t{};
    for (unsigned i = 0; i < 65536; ++i) {
        // The first character is the low byte of the index but gives the high digit: "3A" is index
        // 0x4133, so high is 3, low is 10 and the value is 0x3A.
        const unsigned high = digit_value(i & 0xFF), low = digit_value(i >> 8);
        // Two good digits never OR to more than 15, while 255 on either side does.
        t.value[i] = static_cast<uint16_t>((high | low) > 15 ? 0x100 : high << 4 | low);
    }
    return t;
}

constexpr PairTable kPairTable = make_pair_table();

}  // namespace

const uint16_t* const kHexPairValue = kPairTable.value;

char* put_decimal_byte(char* out, unsigned value) {
    value &= 0xFF;
    // 105 writes its tens digit here although it is 0; 42 starts at the tens, and 7 writes one
    // digit.
    if (value >= 100) {
        *out++ = static_cast<char>('0' + value / 100);
        value %= 100;
        *out++ = static_cast<char>('0' + value / 10);
    } else if (value >= 10) {
        *out++ = static_cast<char>('0' + value / 10);
    }
    *out++ = static_cast<char>('0' + value % 10);
    return out;
}

char* put_hex(char* out, uint32_t value, int width) {
    // Eight places hold any 32-bit number, so width must not exceed 8. Digits are made lowest
    // first and copied out backwards: 0x1A2 at width 4 gives 01A2.
    char text[8];
    int n = 0;
    do {
        text[n++] = "0123456789ABCDEF"[value & 15];
        value >>= 4;
    } while (value);
    while (n < width) text[n++] = '0';
    while (n) *out++ = text[--n];
    return out;
}

}  // namespace varqo::detail
