// Text dumps: DMP (hexadecimal words) and TTF (decimal values) in and out,
// CSV (decimal values) out.
#pragma once

#include "image/loaded.h"

namespace varqo::detail {

LoadResult read_dmp(InputStream& in, const std::string& name, const ReadSettings& settings, Loaded& loaded,
                    Report& report);
LoadResult read_ttf(InputStream& in, const std::string& name, const ReadSettings& settings, Loaded& loaded,
                    Report& report);
void write_dmp(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out);
void write_ttf(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out);
void write_csv(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out);

// Tabs become spaces; spaces and line feeds at the end are removed. A NUL
// byte stays a character of the line.
void clean_line(std::string& line);

}  // namespace varqo::detail
