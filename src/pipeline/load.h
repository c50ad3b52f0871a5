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

// The format of an input that neither -i nor its extension names: ELF,
// Intel HEX or S-records when its first bytes plainly are one ("fw.sx: read
// as S-records (its content); -iB reads it as raw bytes" on standard
// error), else raw binary ('B'), after "Unknown input file type, load as
// bin" when `say_raw` and a hint when it looks like TI-TXT or a Verilog
// memory file.
FormatCode format_for_unnamed_input(const std::string& path, bool say_raw, Report& report);

}  // namespace varqo
