// What the FPGA memory files (Intel MIF, Xilinx COE, Lattice MEM) share:
// words of a width in bits, laid out from address 0 (word k at byte k x
// bytes-per-word), their bytes in a byte order, read as numbers in a radix
// and written as hexadecimal digits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "image/image_builder.h"
#include "image/loaded.h"
#include "io/digits.h"

namespace varqo::detail {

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
// no data are and past `to`: a view of the image or `scratch` (room for b -
// a bytes).
const uint8_t* word_bytes_of(const Image& image, uint64_t a, uint64_t b, uint64_t to, const Fill& fill,
                             uint8_t* scratch);

// Large files are read on several threads where their body is plain: a
// piece of lines parsed on its own gives its words' bytes, and the address
// of each run of them (none: they follow the piece before).
struct WordPiece {
    struct Run {
        uint64_t address;  // in words
        size_t offset, size;
        uint64_t repeat = 1;  // the bytes over and over, this many times
    };
    uint8_t* bytes = nullptr;  // room in a block that the pieces share
    size_t used = 0, room = 0;
    std::vector<Run> runs;
    bool end_seen = false;  // the body's end (MIF's END;) lies in it
    bool full = false;      // the parser found no room for a word
    // The block of a piece that outgrew its room in the shared one.
    std::shared_ptr<Storage> own;
};

// A line parser: the line without its line end; false when the line is not
// as plain as the threaded reading takes (the line-by-line reading then
// reads the file, and names any fault).
using WordLineParser = bool (*)(const unsigned char* line, const unsigned char* end, const WordShape& shape,
                                WordPiece& piece);

// The body from `from` to `size` of the view, cut at line ends into pieces
// of about `piece_size` bytes, each parsed on a thread of its own into room
// for as many words as its first lines have for their characters, in
// `storage`; a piece with more words is parsed again into a block of its
// own (piece.own), with room for a word every `chars_per_word` characters,
// the most a line may hold. The view is `in`'s whole view, whose pages are
// let go as the pieces are read. False when a line is not plain (a lone CR
// or a Ctrl-Z among them).
bool parse_body_in_parallel(InputStream& in, const unsigned char* view, size_t from, size_t size, size_t piece_size,
                            WordLineParser parse, const WordShape& shape, size_t chars_per_word,
                            std::shared_ptr<Storage>& storage, std::vector<WordPiece>& pieces);

// A body of one word a line, from `from` to `size` of the view, each line
// exactly 2 x shape.bytes hexadecimal digits, then `tail` (0 for none),
// then its line end; the last word may have `last` in place of `tail` (0
// for none), which ends the body. Read on several threads into one block
// that the builder takes from address 0 on. False, with nothing put, for
// any other line (the line-by-line reading then takes the file); `ended`
// says whether `last` was seen. The view is `in`'s, as above.
bool read_word_lines_in_parallel(InputStream& in, const unsigned char* view, size_t from, size_t size, size_t piece_size,
                                 const WordShape& shape, char tail, char last, ImageBuilder& builder,
                                 uint64_t& bytes_read, bool& ended);

// The lines of the view from `at` on, each given to `read_line` without its
// line end, while `more()` holds (it is asked before each line); false when
// `read_line` refuses one. `at` ends past the last line read. The threaded
// readers take a file's preamble so before its body of words.
template <class More, class ReadLine>
bool read_view_lines_while(const unsigned char* view, size_t size, size_t& at, More more, ReadLine read_line) {
    while (at < size && more()) {
        const auto* newline = static_cast<const unsigned char*>(std::memchr(view + at, '\n', size - at));
        const size_t stop = newline ? static_cast<size_t>(newline - view) : size;
        if (!read_line(std::string(reinterpret_cast<const char*>(view + at), stop - at))) return false;
        at = newline ? stop + 1 : size;
    }
    return true;
}

// The size from which a file is read by the plain lines' reading: it is
// faster than the line-by-line one on a single thread too (a file of less
// than two pieces takes only one), and large files are read on several.
inline uint64_t plain_reading_from(const ReadSettings& settings) {
    return std::min<uint64_t>(settings.parallel_from, 64u << 10);
}

// A reader of word lines read on several threads where its run_in_parallel
// takes the file, else line by line, each by a reader of its own (the
// threaded attempt may have seen the preamble).
template <class Reader>
LoadResult read_threaded_or_by_line(InputStream& in, const std::string& name, const ReadSettings& settings,
                                    Loaded& loaded, Report& report) {
    {
        Reader threaded(name, settings, report);
        LoadResult result;
        if (threaded.run_in_parallel(in, settings, loaded, result)) return result;
    }
    Reader reader(name, settings, report);
    return reader.run(in, loaded);
}

// Puts `count` copies of the `size` bytes one after another from `address`
// on, in pieces of whole copies.
void put_repeated(ImageBuilder& builder, uint64_t address, const uint8_t* bytes, size_t size, uint64_t count);

// 1 to 2 x shape.bytes hexadecimal digits as a word (the missing high digits
// 0) in the shape's byte order; false when one is no digit, or there are
// more. For shapes whose bits fill their bytes.
inline bool decode_hex_word(const unsigned char* p, size_t n, const WordShape& shape, uint8_t* out) {
    const unsigned w = shape.bytes;
    if (n == 0 || n > 2 * w) return false;
    if (n == 2 && w == 1) {
        const unsigned v = hex_pair_value(p);
        out[0] = static_cast<uint8_t>(v);
        return v <= 0xFF;
    }
    uint8_t be[kWidestWord] = {};
    size_t at = 2 * w - n;  // the nibble the first digit fills
    for (size_t i = 0; i < n; ++i, ++at) {
        const unsigned v = kHexValue[p[i]];
        if (v > 15) return false;
        be[at / 2] |= static_cast<uint8_t>(at % 2 ? v : v << 4);
    }
    for (unsigned k = 0; k < w; ++k) out[k] = be[shape.little ? w - 1 - k : k];
    return true;
}

// Exactly 2 x shape.bytes hexadecimal digits as a word in the shape's byte
// order; false when one is no digit (the word then holds no meaning). The
// threaded readers' form of decode_hex_word, for lines of whole words.
inline bool decode_whole_hex_word(const unsigned char* p, const WordShape& shape, uint8_t* out) {
    const unsigned w = shape.bytes;
    unsigned bad = 0;
    for (unsigned k = 0; k < w; ++k) {
        const unsigned v = hex_pair_value(p + 2 * k);
        bad |= v;
        out[shape.little ? w - 1 - k : k] = static_cast<uint8_t>(v);
    }
    return bad <= 0xFF;
}

// Two hexadecimal digits for each byte of a word, the most significant
// first.
inline char* put_word_hex(char* p, const uint8_t* word, const WordShape& shape) {
    for (unsigned k = 0; k < shape.bytes; ++k) p = put_hex_byte(p, word[shape.little ? shape.bytes - 1 - k : k]);
    return p;
}

}  // namespace varqo::detail
