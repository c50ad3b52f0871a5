#include "formats/memory_words.h"

#include <algorithm>
#include <atomic>
#include <cstring>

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
    shape.bytes = bytes >= 1 && bytes <= kWidestWord ? bytes : 1;
    shape.bits = 8 * shape.bytes;
    shape.little = order == ByteOrder::little;
    return shape;
}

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
        if (over) continue;
        unsigned carry = d;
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
        for (unsigned k = 0; k < n; ++k)
            for (unsigned v = be[k]; v; v &= v - 1) ++ones;
        if (length > shape.bits || (length == shape.bits && ones != 1)) over = true;
        if (!over) {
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
        value = std::min<uint64_t>(value * base + d, 1ull << 40);
    }
    return true;
}

uint64_t words_of_span(uint64_t from, uint64_t to, unsigned bytes) {
    return to > from ? (to - from + bytes - 1) / bytes : 0;
}

const uint8_t* word_bytes_of(const Image& image, uint64_t a, uint64_t b, uint64_t to, const Fill& fill,
                             std::vector<uint8_t>& scratch) {
    const size_t n = static_cast<size_t>(b - a);
    scratch.resize(n);
    const uint64_t real = std::min(b, std::max(a, to));
    const uint8_t* bytes = image.view(a, static_cast<size_t>(real - a), scratch.data(), fill);
    if (real == b) return bytes;
    if (bytes != scratch.data()) std::memcpy(scratch.data(), bytes, static_cast<size_t>(real - a));
    fill.bytes(real, scratch.data() + (real - a), static_cast<size_t>(b - real));
    return scratch.data();
}

void put_repeated(ImageBuilder& builder, uint64_t address, const uint8_t* bytes, size_t size, uint64_t count) {
    std::vector<uint8_t> piece;
    const uint64_t copies = std::min<uint64_t>(count, std::max<uint64_t>(1, (1u << 16) / size));
    for (uint64_t r = 0; r < copies; ++r) piece.insert(piece.end(), bytes, bytes + size);
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = std::min<uint64_t>(count - done, copies);
        builder.put(address + done * size, piece.data(), static_cast<size_t>(n * size));
        done += n;
    }
}

bool parse_body_in_parallel(const unsigned char* view, size_t from, size_t size, bool text, size_t piece_size,
                            WordLineParser parse, const WordShape& shape, size_t chars_per_word,
                            std::shared_ptr<Storage>& storage, std::vector<WordPiece>& pieces) {
    const std::vector<TextPiece> cuts = cut_at_line_ends(view + from, size - from, piece_size);
    pieces.assign(cuts.size(), WordPiece{});
    size_t room = 0;
    std::vector<size_t> offsets(cuts.size());
    for (size_t i = 0; i < cuts.size(); ++i) {
        offsets[i] = room;
        room += (static_cast<size_t>(cuts[i].end - cuts[i].begin) / chars_per_word + 1) * shape.bytes;
    }
    storage = Storage::allocate(room);
    if (!storage) return false;
    std::atomic<bool> plain{true};
    on_threads(cuts.size(), thread_count(0), [&](size_t i) {
        if (!plain.load(std::memory_order_relaxed)) return;
        // Filled here and moved once: the pieces of other threads share
        // cache lines with this one.
        WordPiece piece;
        piece.bytes = storage->data() + offsets[i];
        piece.room = (static_cast<size_t>(cuts[i].end - cuts[i].begin) / chars_per_word + 1) * shape.bytes;
        for (const unsigned char* p = cuts[i].begin; p < cuts[i].end;) {
            const auto* newline =
                static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<size_t>(cuts[i].end - p)));
            const unsigned char* stop = newline ? newline : cuts[i].end;
            const unsigned char* next = newline ? newline + 1 : cuts[i].end;
            if (text && stop > p && stop[-1] == '\r') --stop;
            if (!parse(p, stop, shape, piece)) {
                plain = false;
                return;
            }
            p = next;
        }
        pieces[i] = std::move(piece);
    });
    return plain;
}

bool read_word_lines_in_parallel(const unsigned char* view, size_t from, size_t size, bool text, size_t piece_size,
                                 const WordShape& shape, char tail, char last, ImageBuilder& builder,
                                 uint64_t& bytes_read, bool& ended) {
    const unsigned w = shape.bytes;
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
            unsigned bad = 0;
            uint8_t* word = out + used;
            for (unsigned k = 0; k < w; ++k) {
                const unsigned v = hex_pair_value(p + 2 * k);
                bad |= v;
                word[shape.little ? w - 1 - k : k] = static_cast<uint8_t>(v);
            }
            const unsigned char* q = p + digits;
            if (tail) {
                if (q < end && *q == tail) {
                    ++q;
                } else if (last && q < end && *q == last) {
                    piece_ended = true;
                    ++q;
                } else {
                    bad = 0x100;
                }
            }
            if (text && q < end && *q == '\r' && end - q > 1 && q[1] == '\n') ++q;
            if (q < end && *q != '\n') bad = 0x100;
            if (bad > 0xFF) {
                plain = false;
                return;
            }
            used += w;
            p = q < end ? q + 1 : q;
        }
        parts[i].used = used;
        parts[i].ended = piece_ended;
    });
    if (!plain) return false;
    ended = false;
    uint64_t at = 0;
    for (const Part& part : parts) {
        if (ended && part.used) return false;
        ended = ended || part.ended;
        at += part.used;
    }
    if (at > kAddressSpace) return false;
    at = 0;
    for (const Part& part : parts) {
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
    const uint64_t end = from + words_of_span(from, to, w) * w;
    const size_t gap = std::strlen(between);
    const Fill fill = settings.gap_fill();
    RangeText text;
    text.length = [w, gap](uint64_t a, uint64_t b) { return static_cast<size_t>((b - a) / w * (2 * w + gap)); };
    text.format = [&](char* p, uint64_t a, uint64_t b) {
        thread_local std::vector<uint8_t> scratch;
        const uint8_t* bytes = word_bytes_of(image, a, b, to, fill, scratch);
        for (uint64_t i = 0; i < b - a; i += w) {
            p = put_word_hex(p, bytes + i, shape);
            std::memcpy(p, a + i + w == end ? last : between, gap);
            p += gap;
        }
        return p;
    };
    const uint64_t step = kTextBlock / w * w;
    write_ranges(out, from, end, 4 * step, step, text, settings.parallel_from);
}

}  // namespace varqo::detail
