// The frame that every text writer shares: the bytes of the output's
// addresses formatted a block at a time into the output buffer, on several
// threads for large images.
#pragma once

#include <cstdint>
#include <vector>

#include "image/loaded.h"
#include "io/chunk_writer.h"

namespace varqo::detail {

// Bytes formatted per reservation; the widest form takes 8 characters a
// byte ("0FFH, " and the extra blank after the 8th value of a DB line).
constexpr uint32_t kTextBlock = 0x8000;
// Bytes per chunk of the parallel writer.
constexpr uint32_t kTextChunk = 4 * kTextBlock;

// The place of a block in the output: the index of its first byte from the
// output's start, how many bytes the output has, and the values per line.
struct TextPlace {
    uint64_t index;
    uint64_t count;
    uint32_t per_line;
    bool last(uint64_t i) const { return i == count - 1; }
};

// format_block(p, bytes, n, place, column) writes n bytes at p and returns
// the end of its text; `column` is the number of values already on the line
// where the block's first byte stands. head and tail are written before and
// after the bytes.
template <typename FormatBlock>
void write_text(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out,
                const char* head, FormatBlock format_block, const char* tail) {
    out.put(head);
    const uint32_t per_line = settings.line_length;
    const Fill fill = settings.gap_fill();
    // Every line holds line_length values, so the text of a range depends
    // on nothing but where it starts: large images are formatted a chunk
    // per thread.
    RangeText text;
    text.exact = false;
    text.length = [](uint64_t a, uint64_t b) { return static_cast<size_t>(b - a) * 8 + 8; };
    text.format = [&](char* p, uint64_t a, uint64_t b, uint8_t* scratch) {
        const uint8_t* bytes = image.view(a, static_cast<size_t>(b - a), scratch, fill);
        const TextPlace place{a - from, to - from, per_line};
        uint32_t column = static_cast<uint32_t>((a - from) % per_line);
        return format_block(p, bytes, static_cast<size_t>(b - a), place, column);
    };
    write_ranges(out, from, to, kTextChunk, kTextBlock, text, settings.parallel_from);
    out.put(tail);
}

// Values each followed by `separator`, with a line end after every
// `per_line` of them; the last value of the output is followed by
// `last_end` alone.
template <typename PutValue>
char* put_separated(char* p, const uint8_t* bytes, size_t n, const TextPlace& place, uint32_t& column, char separator,
                    const char* last_end, PutValue put_value) {
    for (size_t k = 0; k < n; ++k) {
        p = put_value(p, bytes[k]);
        if (place.last(place.index + k)) {
            while (*last_end) *p++ = *last_end++;
            break;
        }
        *p++ = separator;
        if (++column == place.per_line) {
            *p++ = '\n';
            column = 0;
        }
    }
    return p;
}

}  // namespace varqo::detail
