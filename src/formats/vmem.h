// Verilog memory files, as $readmemh loads them: "@ADDRESS" lines, whose
// address counts words, and hexadecimal words separated by blanks, with
// Verilog's comments. A word holds ReadSettings/WriteSettings word_size
// bytes in their byte_order.
#pragma once

#include "image/loaded.h"

namespace varqo::detail {

LoadResult read_vmem(InputStream& in, const std::string& name, const ReadSettings& settings, Loaded& loaded,
                     Report& report);
// Only the words that hold data, an address line before each run of them; a
// word that the data only partly cover gets the fill byte in its other
// bytes.
void write_vmem(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out);

}  // namespace varqo::detail
