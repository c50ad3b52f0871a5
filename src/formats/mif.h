// Intel (Altera) memory initialization files (.mif): DEPTH, WIDTH,
// ADDRESS_RADIX and DATA_RADIX statements, then CONTENT BEGIN, entries of
// an address (or a range [A..B]) and values, and END;. Addresses count
// words; a word's bytes are in ReadSettings/WriteSettings byte_order.
#pragma once

#include "image/loaded.h"

namespace varqo::detail {

// Radixes HEX, DEC (signed), UNS, OCT and BIN; "A : D;", "A : D0 D1 ...;"
// (words from A on), "[A..B] : D;" and "[A..B] : D0 D1 ...;" (the values
// repeated over the range); "--" comments to the end of the line and
// "% ... %" comments. WIDTH gives the word; data past DEPTH are a fault.
LoadResult read_mif(InputStream& in, const std::string& name, const ReadSettings& settings, Loaded& loaded,
                    Report& report);
// Every word of the span (the fill in gaps), in lines of line_length words
// at multiples of it; lines of one value one after another become one
// "[A..B] : V;".
void write_mif(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out);

}  // namespace varqo::detail
