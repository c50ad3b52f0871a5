// USB DFU files: a raw image followed by the 16-byte DFU suffix (bcdDevice,
// idProduct, idVendor, bcdDFU, the signature "UFD", its length and a CRC-32
// of everything before the CRC), and DfuSe files, the form STM32 bootloaders
// take: the "DfuSe" prefix, targets of elements (each an address, a size and
// its bytes), then the suffix with bcdDFU 0x011A. Every field is
// little-endian.
#pragma once

#include "image/loaded.h"

namespace varqo::detail {

// The suffix checked (signature, length, CRC; a wrong CRC is taken as it
// stands, with a warning, under --ignore-checksums); a DfuSe file's prefix,
// targets and elements too, each element placed at its address. A plain
// image lies at address 0. The header lines give the suffix and elements.
LoadResult read_dfu(InputStream& in, const std::string& name, const ReadSettings& settings, Loaded& loaded,
                    Report& report);
// A plain image of the span (the fill in its gaps) with the suffix; with
// `dfuse`, a DfuSe file of one target whose elements are the runs of data.
void write_dfu(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out);

}  // namespace varqo::detail
