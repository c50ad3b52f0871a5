// Loading an input: choose its format, open it, read it with its format's
// reader, say so.
#pragma once

#include <cstddef>
#include <string>

#include "pipeline/formats.h"

namespace varqo::detail {

// An input as a job names it: its name ("-" is standard input), the format
// that -i gives (0: from its extension), and how it is read.
struct Source {
    std::string name;
    FormatCode format = 0;
    ReadSettings read;
};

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

// Opens a source in its format and reads it, as load_file does; with
// `census`, the records of each type are counted after.
LoadResult load_source(const Source& source, const Format& format, bool quiet, Loaded& loaded, Report& report,
                       RecordCensus* census = nullptr);

// The format whose content check a regular file passes (ELF, Intel HEX,
// S-records, TI-TXT, a Verilog memory file), or null.
const Format* format_of_content(const std::string& path);

// The format of an input that neither -i nor its extension names. When its
// first bytes are plainly of a format that is read by its content (ELF,
// Intel HEX, S-records), that one, said on standard error ("fw.sx: read as
// S-records (its content); -iB reads it as raw bytes"). Else raw binary,
// after "Unknown input file type, load as bin" when `say_raw`, and a line
// on standard error that names the -i of a format it only looks like
// (TI-TXT, a Verilog memory file).
const Format* format_for_unnamed_input(const std::string& path, bool say_raw, Report& report);

// The format an input is read in, from -i or its extension, with the
// messages of a type that is read as raw binary or refused; null when it is
// refused. A name whose extension names no format is read as
// format_for_unnamed_input finds it.
const Format* input_format_for(const Source& source, bool say_unknown, Report& report);

}  // namespace varqo::detail
