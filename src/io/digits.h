// Table-driven conversion between bytes and their hexadecimal and decimal text.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varqo::detail {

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

// Decodes 32 hexadecimal digits (either case) into 16 bytes and adds them to
// *sum; false, with nothing to rely on in out, when any is not a digit.
inline bool decode_hex_16(const unsigned char* text, uint8_t* out, unsigned& sum) {
#if defined(__SSE2__)
    auto nibbles = [](__m128i c, __m128i& bad) {
        const __m128i digit = _mm_sub_epi8(c, _mm_set1_epi8('0'));
        const __m128i letter = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
        const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
        const __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
        bad = _mm_or_si128(bad, _mm_andnot_si128(_mm_or_si128(is_digit, is_letter), _mm_set1_epi8(-1)));
        const __m128i letter_value = _mm_add_epi8(letter, _mm_set1_epi8(10));
        return _mm_or_si128(_mm_and_si128(is_digit, digit), _mm_andnot_si128(is_digit, letter_value));
    };
    // Each 16-bit lane holds a high digit in its low byte and a low digit in
    // its high byte: the byte is low-byte << 4 | high-byte.
    auto pairs = [](__m128i v) {
        const __m128i high = _mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(0x00FF)), 4);
        return _mm_or_si128(high, _mm_srli_epi16(v, 8));
    };
    __m128i bad = _mm_setzero_si128();
    const __m128i a = nibbles(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)), bad);
    const __m128i b = nibbles(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16)), bad);
    if (_mm_movemask_epi8(bad)) return false;
    const __m128i bytes = _mm_packus_epi16(pairs(a), pairs(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    const __m128i sums = _mm_sad_epu8(bytes, _mm_setzero_si128());
    sum += static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    return true;
#else
    unsigned all = 0;
    for (int i = 0; i < 16; ++i) {
        unsigned value = hex_pair_value(text + 2 * i);
        all |= value;
        out[i] = static_cast<uint8_t>(value);
        sum += value & 0xFF;
    }
    return all <= 0xFF;
#endif
}

// Decodes n bytes from 2n hexadecimal digits into out and adds them to
// *sum, sixteen at a time where they come; false, with nothing to rely on
// in out, when any is not a digit.
inline bool decode_hex_bytes(const unsigned char* text, unsigned n, uint8_t* out, unsigned& sum) {
    unsigned i = 0;
    for (; n - i >= 16; i += 16)
        if (!decode_hex_16(text + 2 * i, out + i, sum)) return false;
    unsigned all = 0;
    for (; i < n; ++i) {
        const unsigned value = hex_pair_value(text + 2 * i);
        all |= value;
        sum += value;
        out[i] = static_cast<uint8_t>(value);
    }
    return all <= 0xFF;
}

inline unsigned hex_digit_value(char c) { return kHexValue[static_cast<unsigned char>(c)]; }

inline char* put_hex_byte(char* out, unsigned value) {
    std::memcpy(out, kHexPairs[value & 0xFF], 2);
    return out + 2;
}

inline bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal text of a byte, without padding; returns the end of the text.
char* put_decimal_byte(char* out, unsigned value);

// Upper-case hexadecimal text of a 32-bit number, at least `width` digits.
char* put_hex(char* out, uint32_t value, int width);

}  // namespace varqo::detail
