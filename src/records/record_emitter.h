// The byte emitter of the record writers: two upper-case hexadecimal digits
// per byte, with the running sum that the record checksums are made from.
#pragma once

#include <cstdint>

#include "front/digits.h"

namespace varqo {

extern uint8_t record_sum;

// The longest record line either writer makes: mark, type or count, a
// 32-bit address, 255 data bytes, checksum and line end.
constexpr unsigned kMaxRecordText = 2 + 2 + 8 + 2 * 255 + 2 + 1;

// The cursor points into room reserved in the output file.
inline void emit_hex_byte(char*& cursor, unsigned value) {
    record_sum = static_cast<uint8_t>(record_sum + value);
    cursor = put_hex_byte(cursor, value);
}

inline void emit_hex_word(char*& cursor, unsigned value) {
    emit_hex_byte(cursor, (value >> 8) & 0xFF);
    emit_hex_byte(cursor, value & 0xFF);
}

// n bytes in a row; the sum is kept in a register and added once.
inline void emit_hex_bytes(char*& cursor, const uint8_t* bytes, unsigned n) {
    unsigned sum = 0;
    char* p = cursor;
    for (unsigned k = 0; k < n; ++k) {
        sum += bytes[k];
        p = put_hex_byte(p, bytes[k]);
    }
    cursor = p;
    record_sum = static_cast<uint8_t>(record_sum + sum);
}

}  // namespace varqo
