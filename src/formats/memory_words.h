// What the FPGA memory files (Intel MIF, Xilinx COE, Lattice MEM) share:
// words of a width in bits, laid out from address 0 (word k at byte k x
// bytes-per-word), their bytes in a byte order, read as numbers in a radix
// and written as hexadecimal digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/loaded.h"
#include "io/digits.h"

namespace varqo {

// The widest word read: 128 bits.
constexpr unsigned kWidestWord = 16;

// A word's shape: its bits (a file's WIDTH), the bytes that hold them, and
// whether its first byte is its least significant.
struct WordShape {
    unsigned bits = 8;
    unsigned bytes = 1;
    bool little = false;
};

// The shape of words of `bits` bits; false with `why` when there are none
// or more than 128.
bool word_shape_of_bits(uint64_t bits, ByteOrder order, WordShape& shape, std::string& why);
// The shape that --word and --endian give.
WordShape word_shape_of(unsigned bytes, ByteOrder order);

// A word in base 2, 8, 10 or 16 (with `negative_allowed`, base 10 may begin
// with '-': the word then holds its two's complement), into shape.bytes
// bytes in the shape's order. False with `why` ("'1FF' does not fit in 8
// bits") when the text is no such number or the value passes the width.
bool parse_word(std::string_view text, unsigned base, bool negative_allowed, const WordShape& shape, uint8_t* out,
                std::string& why);

// A whole number (an address, a count) in base 2, 8, 10 or 16; values past
// 2^40 read as 2^40. False when the text is no such number.
bool parse_count(std::string_view text, unsigned base, uint64_t& value);

// Words from address `from` up to `to` (the last one filled out), as lines
// of their hexadecimal digits, each followed by `between`, the last by
// `last` (of the same length), formatted on several threads for large
// images.
void write_word_lines(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out,
                      const char* between, const char* last);

// The number of words of the span from `from` to `to`: its bytes divided by
// the word size, rounded up.
uint64_t words_of_span(uint64_t from, uint64_t to, unsigned bytes);

// The bytes of words from byte address a to b of the image, the fill where
// no data are and past `to`: a view of the image or `scratch`.
const uint8_t* word_bytes_of(const Image& image, uint64_t a, uint64_t b, uint64_t to, uint8_t fill,
                             std::vector<uint8_t>& scratch);

// Two hexadecimal digits for each byte of a word, the most significant
// first.
inline char* put_word_hex(char* p, const uint8_t* word, const WordShape& shape) {
    for (unsigned k = 0; k < shape.bytes; ++k) p = put_hex_byte(p, word[shape.little ? shape.bytes - 1 - k : k]);
    return p;
}

}  // namespace varqo
