// Lattice memory initialization (.mem) files: a header of "#Format=Hex",
// "#Depth=", "#Width=" (bits), "#AddrRadix=", "#DataRadix=" and "#Data"
// lines, then one word a line from address 0.
#pragma once

#include "image/loaded.h"

namespace varqo::detail {

// The Hex, Bin and AddrHex forms ("A0: 03 F3", the address counting words);
// '#' and '//' begin comments after the header. #Width gives the word (or
// --word without a header), --endian the order of its bytes; data past
// #Depth are a fault.
LoadResult read_lattice_mem(InputStream& in, const std::string& name, const ReadSettings& settings, Loaded& loaded,
                            Report& report);
// The Hex form: every word from the span's start to its end (the fill in
// gaps), one a line.
void write_lattice_mem(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings,
                       OutputFile& out);

}  // namespace varqo::detail
