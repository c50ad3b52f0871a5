// Number syntax of option values and script fields: 32 bits, saturating.
#pragma once

#include <cstdint>

namespace varqo {

// Unsigned number in base 10 or 16: leading white space, an optional sign (a
// '-' negates modulo 2^32), in base 16 an optional 0x prefix, then digits.
// No digits give 0 and leave *end at the start of the text; a magnitude beyond
// 32 bits gives 0xFFFFFFFF.
uint32_t parse_unsigned(const char* text, int base, const char** end = nullptr);

// The same syntax read as a signed 32-bit number, saturating at 0x7FFFFFFF and
// 0x80000000.
int32_t parse_signed(const char* text, int base, const char** end = nullptr);

}  // namespace varqo
