/*
 * Does the shared work of memory formats made of words: parsing numbers into a word's bytes,
 * reading plain bodies on several threads and formatting words as hexadecimal lines. Numbers are
 * built most significant byte first and turned to the shape's order at the end. Both threaded
 * readers cut the body at line ends and give each piece its own stretch of one block, so threads
 * write without locks; a line they cannot take makes the whole attempt return false. Writing goes
 * the other way, with ranges of whole words formatted apart and the last word padded with the
 * fill.
 */
#include "formats/memory_words.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "formats/text_input.h"
#include "formats/text_writer.h"
#include "io/chunk_writer.h"
#include "io/pieces.h"
#include "image/storage.h"

namespace varqo::detail {

namespace {

const char* base_name(unsigned base) {
    return base == 16 ? "hexadecimal" : base == 10 ? "decimal" : base == 8 ? "octal" : "binary";
}

// Gives 255 both for a character that is no digit and for a digit too large for the base, such as
// '8' in base 8.
unsigned digit_value(char c, unsigned base) {
    const unsigned v = hex_digit_value(c);
    return v < base ? v : 255;
}

}  // namespace

bool word_shape_of_bits(uint64_t bits, ByteOrder order, WordShape& shape, std::string& why) {
    if (bits == 0) {
        why = "a word of 0 bits holds nothing";
        return false;
    }
    if (bits > 8 * kWidestWord) {
        why = "words of " + std::to_string(bits) + " bits are wider than the 128 bits read";
        return false;
    }
    shape.bits = static_cast<unsigned>(bits);
    shape.bytes = static_cast<unsigned>((bits + 7) / 8);
    shape.little = order == ByteOrder::little;
    return true;
}

WordShape word_shape_of(unsigned bytes, ByteOrder order) {
    WordShape shape;
    // A size outside 1 to 16 becomes 1, so divisions by the word size meet no zero.
    shape.bytes = bytes >= 1 && bytes <= kWidestWord ? bytes : 1;
    shape.bits = 8 * shape.bytes;
    shape.little = order == ByteOrder::little;
    return shape;
}

// Multiplies the number so far by the base and adds each digit, byte by byte, so widths past 64
// bits need no large integer type. The width is checked after the last digit, and out is written
// on success only.
bool parse_word(std::string_view text, unsigned base, bool negative_allowed, const WordShape& shape, uint8_t* out,
                std::string& why) {
    size_t i = 0;
    const bool negative = negative_allowed && base == 10 && !text.empty() && text[0] == '-';
    if (negative) i = 1;
    if (i == text.size()) {
        why = quoted(std::string(text)) + " is not a " + base_name(base) + " number";
        return false;
    }
    // Most significant byte first while the number is read.
    uint8_t be[kWidestWord] = {};
    const unsigned n = shape.bytes;
    bool over = false;
    for (; i < text.size(); ++i) {
        const unsigned d = digit_value(text[i], base);
        if (d == 255) {
            why = quoted(std::string(text)) + " is not a " + base_name(base) + " number";
            return false;
        }
        // Goes on looking at characters after an overflow, so a bad digit later in the text is
        // reported as such and not as a width fault.
        if (over) continue;
        unsigned carry = d;
        // Works from the least significant byte up. With bytes 00 FF, base 16 and digit 5, FF x 16
        // + 5 = FF5 leaves F5 and carries 0F, giving 0F F5; a carry out of the top byte means
        // overflow.
        for (unsigned k = n; k-- > 0;) {
            const unsigned v = be[k] * base + carry;
            be[k] = static_cast<uint8_t>(v);
            carry = v >> 8;
        }
        if (carry) over = true;
    }
    const unsigned excess = 8 * n - shape.bits;
    auto bit_length = [&] {
        for (unsigned k = 0; k < n; ++k)
            if (be[k])
                for (unsigned b = 8; b-- > 0;)
                    if (be[k] >> b & 1) return (n - 1 - k) * 8 + b + 1;
        return 0u;
    };
    if (!over && negative) {
        // Down to -2^(bits-1): a magnitude of fewer bits, or that one.
        const unsigned length = bit_length();
        unsigned ones = 0;
        // v &= v - 1 clears the lowest set bit, so ones counts set bits. In 8 bits, 128 has length
        // 8 and a single one, so -128 is taken; 129 has two and -129 is refused.
        for (unsigned k = 0; k < n; ++k)
            for (unsigned v = be[k]; v; v &= v - 1) ++ones;
        if (length > shape.bits || (length == shape.bits && ones != 1)) over = true;
        if (!over) {
            // Inverts and adds 1: for -1 in 12 bits, 00 01 becomes FF FF, and the mask below
            // clears the 4 unused bits to leave 0F FF.
            unsigned carry = 1;
            for (unsigned k = n; k-- > 0;) {
                const unsigned v = static_cast<uint8_t>(~be[k]) + carry;
                be[k] = static_cast<uint8_t>(v);
                carry = v >> 8;
            }
            if (excess) be[0] &= static_cast<uint8_t>(0xFF >> excess);
        }
    } else if (!over && bit_length() > shape.bits) {
        over = true;
    }
    if (over) {
        why = quoted(std::string(text)) + " does not fit in a word of " + std::to_string(shape.bits) + " bits";
        return false;
    }
    for (unsigned k = 0; k < n; ++k) out[k] = be[shape.little ? n - 1 - k : k];
    return true;
}

bool parse_count(std::string_view text, unsigned base, uint64_t& value) {
    if (text.empty()) return false;
    value = 0;
    for (const char c : text) {
        const unsigned d = digit_value(c, base);
        if (d == 255) return false;
        // The cap keeps the next step in range, as 2^40 x 16 + 15 fits easily in 64 bits, and a
        // longer number stays at the cap.
        value = std::min<uint64_t>(value * base + d, 1ull << 40);
    }
    return true;
}

uint64_t words_of_span(uint64_t from, uint64_t to, unsigned bytes) {
    return to > from ? (to - from + bytes - 1) / bytes : 0;
}

const uint8_t* word_bytes_of(const Image& image, uint64_t a, uint64_t b, uint64_t to, const Fill& fill,
                             uint8_t* scratch) {
    // Where the image's part of the span ends: for a = 8, b = 12 and to = 10 it is 10, so 2 bytes
    // are viewed and 2 filled; with a past to, all are filled.
    const uint64_t real = std::min(b, std::max(a, to));
    const uint8_t* bytes = image.view(a, static_cast<size_t>(real - a), scratch, fill);
    if (real == b) return bytes;
    if (bytes != scratch) std::memcpy(scratch, bytes, static_cast<size_t>(real - a));
    fill.bytes(real, scratch + (real - a), static_cast<size_t>(b - real));
    return scratch;
}

void put_repeated(ImageBuilder& builder, uint64_t address, const uint8_t* bytes, size_t size, uint64_t count) {
    std::vector<uint8_t> piece;
    // As many whole copies as fit in 64 KiB, at least one: 21845 for 3 bytes. The size must not be
    // 0, as it divides.
    const uint64_t copies = std::min<uint64_t>(count, std::max<uint64_t>(1, (1u << 16) / size));
    for (uint64_t r = 0; r < copies; ++r) piece.insert(piece.end(), bytes, bytes + size);
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = std::min<uint64_t>(count - done, copies);
        builder.put(address + done * size, piece.data(), static_cast<size_t>(n * size));
        done += n;
    }
}

bool parse_body_in_parallel(InputStream& in, const unsigned char* view, size_t from, size_t size, size_t piece_size,
                            WordLineParser parse, const WordShape& shape, size_t chars_per_word,
                            std::shared_ptr<Storage>& storage, std::vector<WordPiece>& pieces) {
    const bool text = in.text_mode();
    const std::vector<TextPiece> cuts = cut_at_line_ends(view + from, size - from, piece_size);
    pieces.assign(cuts.size(), WordPiece{});
    // Parses the lines from p to end into `piece`; false when one is not
    // plain or its words do not fit.
    auto parse_lines = [&](const unsigned char* p, const unsigned char* end, WordPiece& piece) {
        while (p < end) {
            const auto* newline = static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            const unsigned char* stop = newline ? newline : end;
            const unsigned char* next = newline ? newline + 1 : end;
            if (text && stop > p && stop[-1] == '\r') --stop;
            if (!parse(p, stop, shape, piece)) return false;
            p = next;
        }
        return true;
    };
    // Gives bytes, not words. The added word covers a last one whose characters fall short of
    // chars_per_word.
    auto most_words = [&](size_t chars) { return (chars / chars_per_word + 1) * shape.bytes; };
    // The words per character of the body's first lines, which the lines of
    // a generated file repeat: room for a few more than as many, the rest
    // of the most a piece may need left untouched.
    size_t sample_chars = 0, sample_bytes = 0;
    if (!cuts.empty()) {
        const unsigned char* const begin = cuts[0].begin;
        const size_t length = static_cast<size_t>(cuts[0].end - begin);
        // Samples the first 4096 characters and the rest of the line they end in. A line there
        // that is not plain ends the attempt before the block is allocated.
        const size_t skip = std::min<size_t>(length, 4096);
        const auto* cut = static_cast<const unsigned char*>(std::memchr(begin + skip, '\n', length - skip));
        sample_chars = cut ? static_cast<size_t>(cut + 1 - begin) : length;
        std::vector<uint8_t> room(most_words(sample_chars));
        WordPiece sample;
        sample.bytes = room.data();
        sample.room = room.size();
        if (!parse_lines(begin, begin + sample_chars, sample)) return false;
        sample_bytes = sample.used;
    }
    auto room_of = [&](size_t chars) {
        if (sample_bytes == 0) return most_words(chars);
        const double estimate = static_cast<double>(chars) * static_cast<double>(sample_bytes) / sample_chars;
        // A sample of 4096 characters giving 1024 bytes makes a piece of 1000000 characters
        // reserve about 257500 bytes and 64 words more, if the most it may need is not less.
        return std::min(most_words(chars), static_cast<size_t>(estimate * 1.03) + 64 * shape.bytes);
    };
    size_t room = 0;
    std::vector<size_t> offsets(cuts.size());
    for (size_t i = 0; i < cuts.size(); ++i) {
        offsets[i] = room;
        room += room_of(static_cast<size_t>(cuts[i].end - cuts[i].begin));
    }
    storage = Storage::allocate(room);
    if (!storage) return false;
    std::atomic<bool> plain{true};
    on_threads(cuts.size(), thread_count(0), [&](size_t i) {
        if (!plain.load(std::memory_order_relaxed)) return;
        // Filled here and moved once: the pieces of other threads share
        // cache lines with this one.
        const size_t chars = static_cast<size_t>(cuts[i].end - cuts[i].begin);
        WordPiece piece;
        piece.bytes = storage->data() + offsets[i];
        // The same figure that spaced the offsets, so a parser that keeps to its room stays out of
        // the next piece's stretch.
        piece.room = room_of(chars);
        if (!parse_lines(cuts[i].begin, cuts[i].end, piece)) {
            // Too little room does not make a line unfit; the piece is then parsed again from its
            // start, with the first try's words and runs dropped.
            if (!piece.full) {
                plain = false;
                return;
            }
            piece = WordPiece{};
            piece.own = Storage::allocate(most_words(chars));
            if (!piece.own) throw std::bad_alloc();
            piece.bytes = piece.own->data();
            piece.room = most_words(chars);
            if (!parse_lines(cuts[i].begin, cuts[i].end, piece)) {
                plain = false;
                return;
            }
        }
        pieces[i] = std::move(piece);
        // Read through: a large file is read with a few MiB of it resident.
        in.drop_whole_pages(cuts[i].begin, chars);
    });
    return plain;
}

bool read_word_lines_in_parallel(InputStream& in, const unsigned char* view, size_t from, size_t size, size_t piece_size,
                                 const WordShape& shape, char tail, char last, ImageBuilder& builder,
                                 uint64_t& bytes_read, bool& ended) {
    const bool text = in.text_mode();
    const unsigned w = shape.bytes;
    // The fewest characters a word's line takes, used to bound the room. 14 characters of 4-digit
    // lines without a tail, the last without a line end, give 14 / 5 + 1 = 3 words.
    const size_t digits = 2 * w, shortest = digits + (tail ? 1 : 0) + 1;
    const std::vector<TextPiece> cuts = cut_at_line_ends(view + from, size - from, piece_size);
    struct Part {
        size_t offset = 0, used = 0;
        bool ended = false;
    };
    std::vector<Part> parts(cuts.size());
    size_t room = 0;
    for (size_t i = 0; i < cuts.size(); ++i) {
        parts[i].offset = room;
        room += (static_cast<size_t>(cuts[i].end - cuts[i].begin) / shortest + 1) * w;
    }
    const std::shared_ptr<Storage> storage = Storage::allocate(room);
    if (!storage) return false;
    std::atomic<bool> plain{true};
    on_threads(cuts.size(), thread_count(0), [&](size_t i) {
        if (!plain.load(std::memory_order_relaxed)) return;
        // Counted here, and stored once: the parts of other threads share
        // cache lines with this one.
        size_t used = 0;
        bool piece_ended = false;
        uint8_t* out = storage->data() + parts[i].offset;
        const unsigned char* p = cuts[i].begin;
        const unsigned char* const end = cuts[i].end;
        // Lines as generated files have them, LF ended, in a loop of few
        // branches; anything else (a CR, a blank line, the last word, a
        // fault) is left to the loop below.
        const size_t line = digits + (tail ? 1 : 0) + 1;
        while (static_cast<size_t>(end - p) >= line && p[line - 1] == '\n' && (!tail || p[digits] == tail)) {
            // A failed decode leaves used and p where they were, so the loop below looks at the
            // same line again and overwrites what was written.
            if (!decode_whole_hex_word(p, shape, out + used)) break;
            used += w;
            p += line;
        }
        while (p < end) {
            // A blank line, as at the end of a file.
            if (*p == '\n' || (text && *p == '\r' && end - p > 1 && p[1] == '\n')) {
                p += *p == '\n' ? 1 : 2;
                continue;
            }
            if (piece_ended || static_cast<size_t>(end - p) < digits) {
                plain = false;
                return;
            }
            bool good = decode_whole_hex_word(p, shape, out + used);
            const unsigned char* q = p + digits;
            if (tail) {
                if (q < end && *q == tail) {
                    ++q;
                } else if (last && q < end && *q == last) {
                    piece_ended = true;
                    ++q;
                } else {
                    good = false;
                }
            }
            if (text && q < end && *q == '\r' && end - q > 1 && q[1] == '\n') ++q;
            if (q < end && *q != '\n') good = false;
            if (!good) {
                plain = false;
                return;
            }
            used += w;
            p = q < end ? q + 1 : q;
        }
        parts[i].used = used;
        parts[i].ended = piece_ended;
        in.drop_whole_pages(cuts[i].begin, static_cast<size_t>(end - cuts[i].begin));
    });
    if (!plain) return false;
    ended = false;
    uint64_t at = 0;
    for (const Part& part : parts) {
        // The parts are in file order, so words in a later part than the closing one break the
        // form; within a part the thread has checked this.
        if (ended && part.used) return false;
        ended = ended || part.ended;
        at += part.used;
    }
    // Tested before the first adopt, so a false return leaves the builder as it was.
    if (at > kAddressSpace) return false;
    at = 0;
    for (const Part& part : parts) {
        // Addresses run on though the block has unused room between parts: parts of 6 and 4 bytes
        // go to 0 and 6.
        if (part.used) builder.adopt(static_cast<uint32_t>(at), storage, storage->data() + part.offset, part.used);
        at += part.used;
    }
    bytes_read = at;
    return true;
}

void write_word_lines(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out,
                      const char* between, const char* last) {
    const WordShape shape = word_shape_of(settings.word_size, settings.byte_order);
    const unsigned w = shape.bytes;
    // Rounded up to whole words: bytes 0 to 5 in 2-byte words end at 6, and word_bytes_of supplies
    // the fill for the last byte.
    const uint64_t end = from + words_of_span(from, to, w) * w;
    const size_t gap = std::strlen(between);
    const Fill fill = settings.gap_fill();
    RangeText text;
    // Must match what format writes for the range, so last has to be as long as between. 6 bytes
    // in 2-byte words with one character between give 3 x 5 = 15.
    text.length = [w, gap](uint64_t a, uint64_t b) { return static_cast<size_t>((b - a) / w * (2 * w + gap)); };
    // A byte's digits and the text between words, stored four bytes at a
    // time: every word but a range's last may write past its own text, which
    // the next word's covers.
    uint32_t pairs[256];
    const bool fast = gap <= 2;
    if (fast)
        for (unsigned v = 0; v < 256; ++v) {
            char cell[4] = {kHexPairs[v][0], kHexPairs[v][1], between[0], gap == 2 ? between[1] : '\0'};
            std::memcpy(&pairs[v], cell, 4);
        }
    text.format = [&](char* p, uint64_t a, uint64_t b, uint8_t* scratch) {
        const uint8_t* bytes = word_bytes_of(image, a, b, to, fill, scratch);
        const size_t n = static_cast<size_t>(b - a);
        size_t i = 0;
        if (fast && w == 1) {
            const size_t line = 2 + gap;
            for (; i + 1 < n; ++i, p += line) std::memcpy(p, &pairs[bytes[i]], 4);
        } else if (fast) {
            char tail[2] = {between[0], gap == 2 ? between[1] : '\0'};
            // Stops before the range's last word, which the loop below writes to its exact length
            // so that nothing lands past the range's text.
            for (; i + w < n; i += w) {
                p = put_word_hex(p, bytes + i, shape);
                std::memcpy(p, tail, 2);
                p += gap;
            }
        }
        for (; i < n; i += w) {
            p = put_word_hex(p, bytes + i, shape);
            // The word that reaches the end of the whole span takes last; a range's last word
            // elsewhere takes between.
            std::memcpy(p, a + i + w == end ? last : between, gap);
            p += gap;
        }
        return p;
    };
    // Rounds the block down to whole words, so no range begins inside one: a block of 100 bytes
    // with 3-byte words would give 99.
    const uint64_t step = kTextBlock / w * w;
    write_ranges(out, from, end, 4 * step, step, text, settings.parallel_from);
}

}  // namespace varqo::detail
