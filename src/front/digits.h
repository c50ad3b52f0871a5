// Table-driven conversion between bytes and their hexadecimal and decimal text.
#pragma once

#include <cstdint>
#include <cstring>

namespace varqo {

// Two upper-case hexadecimal digits of every byte value.
extern const char kHexPairs[256][2];
// 0..15 for a hexadecimal digit of either case, 255 for every other character.
extern const uint8_t kHexValue[256];

// The byte value of two hexadecimal digits, indexed by the two characters
// as a little-endian 16-bit number; 0x100 and above when either is no digit.
extern const uint16_t* const kHexPairValue;

inline unsigned hex_pair_value(const unsigned char* text) {
    return kHexPairValue[text[0] | text[1] << 8];
}

inline unsigned hex_digit_value(char c) { return kHexValue[static_cast<unsigned char>(c)]; }

inline char* put_hex_byte(char* out, unsigned value) {
    std::memcpy(out, kHexPairs[value & 0xFF], 2);
    return out + 2;
}

inline bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal text of a byte, without padding; returns the end of the text.
char* put_decimal_byte(char* out, unsigned value);

// Decimal text of a 32-bit number, without padding.
char* put_decimal(char* out, uint32_t value);

// Upper-case hexadecimal text of a 32-bit number, at least `width` digits.
char* put_hex(char* out, uint32_t value, int width);

}  // namespace varqo
