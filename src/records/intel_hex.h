// Intel HEX files: data, end, extended segment and extended linear address
// and start address records in; data, extended linear address and end
// records out.
#pragma once

#include <string>

#include "image/loaded.h"

namespace varqo::detail {

LoadResult read_hex(InputStream& in, const std::string& name, const ReadSettings& settings, Loaded& loaded,
                    Report& report);
void write_hex(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out);
// Why the HEX output of these settings cannot be written (data or an entry
// point beyond the reach of the address width asked for, records or an
// entry point that are not whole words), or empty.
std::string hex_layout_problem(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings);

}  // namespace varqo::detail
