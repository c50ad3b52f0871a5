// Xilinx coefficient (COE) files as block memories take them:
// "memory_initialization_radix=16;" and "memory_initialization_vector="
// with one value for each word from address 0, separated by commas and
// ended by ';'. Words of ReadSettings/WriteSettings word_size bytes in their
// byte_order.
#pragma once

#include "image/loaded.h"

namespace varqo::detail {

// The radix 2, 10 or 16; values separated by commas or blanks, across
// lines; ';' begins a comment outside a statement and ends one inside it;
// other keywords' statements are passed over.
LoadResult read_coe(InputStream& in, const std::string& name, const ReadSettings& settings, Loaded& loaded,
                    Report& report);
// Radix 16, every word from the span's start to its end (the fill in gaps),
// one a line.
void write_coe(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out);

}  // namespace varqo::detail
