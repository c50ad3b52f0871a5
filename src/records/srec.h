// Motorola S-record files: S0 to S3 in, and the address of an S7, S8 or S9
// termination record (other lines are skipped); S1, S2 or S3 out.
#pragma once

#include "image/loaded.h"

namespace varqo {

LoadResult read_srec(InputStream& in, const std::string& name, const ReadSettings& settings, Loaded& loaded,
                     Report& report);
void write_srec(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out);

// The length of a line of n characters without the spaces, tabs and line
// feeds at its end.
size_t trim_line_end(const char* line, size_t n);

}  // namespace varqo
