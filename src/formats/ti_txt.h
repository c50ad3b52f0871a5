// TI-TXT, the text image of TI's MSP430 tools and their flash loaders:
// "@ADDRESS" lines (hexadecimal byte addresses), lines of hexadecimal bytes
// separated by spaces, and "q" at the end.
#pragma once

#include "image/loaded.h"

namespace varqo::detail {

LoadResult read_ti_txt(InputStream& in, const std::string& name, const ReadSettings& settings, Loaded& loaded,
                       Report& report);
// Each run of data from its own address line, 16 bytes a line.
void write_ti_txt(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out);

}  // namespace varqo::detail
