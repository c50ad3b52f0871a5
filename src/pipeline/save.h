// Writing an output: the format's writer into a file that takes its
// destination's place only once it is complete, or into memory.
#pragma once

#include <cstdint>
#include <string>

#include "pipeline/formats.h"

namespace varqo::detail {

// Writes the bytes of addresses `from` to `to` - 1 of the image to `path`
// in the format. When the file cannot be written: the format's message and
// "PATH: REASON" on standard error, the destination as it was, and false.
// `source`, when given, is asked before the file takes its place: an input
// that changed under its mapped image ("Cannot read file!") writes nothing.
bool save_file(const Image& image, uint64_t from, uint64_t to, const Format& format, const WriteSettings& settings,
               const std::string& path, Report& report, const Loaded* source = nullptr);

// The same bytes into memory, appended to `out`.
bool save_bytes(const Image& image, uint64_t from, uint64_t to, const Format& format, const WriteSettings& settings,
                std::string& out, Report& report);

}  // namespace varqo::detail
