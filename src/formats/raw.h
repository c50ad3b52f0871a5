// Raw binary images: the bytes of the file from address 0, in and out.
#pragma once

#include "image/loaded.h"

namespace varqo::detail {

LoadResult read_raw_binary(InputStream& in, const std::string& name, const ReadSettings& settings, Loaded& loaded,
                           Report& report);
void write_raw_binary(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out);

}  // namespace varqo::detail
