// The frame that every text writer shares: the output name, the file, the
// image formatted a block of bytes at a time into the output buffer, close.
#pragma once

#include <cstdint>

#include "front/file_names.h"
#include "io/chunk_writer.h"
#include "io/output_file.h"
#include "image/memory_image.h"

namespace varqo {

// Bytes formatted per reservation; the widest form takes 8 characters a
// byte ("0FFH, " and the extra blank after the 8th value of a DB line).
constexpr uint32_t kTextBlock = 0x8000;
// Bytes per chunk of the parallel writer.
constexpr uint32_t kTextChunk = 4 * kTextBlock;

// format_block(p, first, end, column) writes bytes first to end - 1 at p and
// returns the end of its text; `column` is the number of values already on
// the line where `first` stands. head and tail are written before and after.
template <typename FormatBlock>
int write_text(const char* extension, const char* message, const char* head, FormatBlock format_block,
               const char* tail) {
    if (!options.output_named) replace_extension(options.output_path, extension);
    OutputFile out;
    bool written = out.open(options.output_path, true);
    if (written) {
        out.put(head);
        // Every line holds line_length values, so the text of a range depends
        // on nothing but where it starts: large images are formatted a chunk
        // per thread.
        RangeText text;
        text.exact = false;
        text.length = [](uint64_t from, uint64_t to) { return static_cast<size_t>(to - from) * 8 + 8; };
        text.format = [&](char* p, uint64_t from, uint64_t to) {
            uint32_t column = static_cast<uint32_t>(from % options.line_length);
            return format_block(p, static_cast<uint32_t>(from), static_cast<uint32_t>(to), column);
        };
        write_ranges(out, 0, image.length, kTextChunk, kTextBlock, text);
        out.put(tail);
        written = out.close();
    }
    return finish_writer(out, written, message);
}

// Values each followed by `separator`, with a line end after every
// `per_line` of them; the last value of the image is followed by `last_end`
// alone.
template <typename PutValue>
char* put_separated(char* p, uint32_t i, uint32_t end, uint32_t& column, char separator, const char* last_end,
                    PutValue put_value) {
    const uint32_t last = image.length - 1;
    for (; i < end; ++i) {
        p = put_value(p, image.data[i]);
        if (i == last) {
            while (*last_end) *p++ = *last_end++;
            break;
        }
        *p++ = separator;
        if (++column == options.line_length) {
            *p++ = '\n';
            column = 0;
        }
    }
    return p;
}

}  // namespace varqo
