// Loading an input: open it, read it with its format's reader, say so.
#pragma once

#include <cstddef>
#include <string>

#include "pipeline/formats.h"

namespace varqo {

// Opens `path` ("-" is standard input) and reads it with the format's
// reader. Prints "Open file: PATH" unless quiet, and "Cannot open file!"
// with the system's reason when it cannot be opened.
LoadResult load_file(const std::string& path, const Format& format, const ReadSettings& settings, bool quiet,
                     Loaded& loaded, Report& report);

// Reads an open stream with the format's reader.
LoadResult load_stream(InputStream& in, const std::string& name, const Format& format, const ReadSettings& settings,
                       Loaded& loaded, Report& report);

// Reads bytes in memory with the format's reader; `name` stands for them in
// messages.
LoadResult load_bytes(const void* data, size_t size, const std::string& name, const Format& format,
                      const ReadSettings& settings, Loaded& loaded, Report& report);

// For an input whose extension names no format, read as raw binary: when
// its first bytes are plainly an ELF file, an Intel HEX or an S-record
// file, one line on standard error says so and names the -i that reads it.
void hint_at_format_of_content(const std::string& path, Report& report);

}  // namespace varqo
