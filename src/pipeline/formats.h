// The table of formats: one row a format, with its letter, its name, the
// extensions that select it, how its files are opened, its reader and its
// writer. Adding a format is one row here and one file pair beside the
// others.
#pragma once

#include <string_view>
#include <vector>

#include "image/loaded.h"
#include "varqo/settings.h"

namespace varqo {

struct Format {
    FormatCode code;
    const char* name;                 // "hex", "srec", ... for the library
    const char* title;                // "Intel HEX", ... for --info
    std::vector<const char*> extensions;  // any letter case
    bool text;                        // line ends read and written as text
    ReadFunction read;                // null: no reader
    bool refused_as_input;            // source text: "Convert from this type ... unsupported!"
    WriteFunction write;              // null: no writer
    const char* write_failure;        // the writer's message when its file cannot be written
    const char* extension;            // the writer's extension for an output without a name
    // The writer writes only the data, each run at its address: no fill,
    // so no span is too wide, and the output holds the data bytes alone.
    bool sparse;
};

const std::vector<Format>& formats();

// The row of a letter, or null.
const Format* format_of_code(FormatCode code);
// The letter of a file name's extension, or 0.
FormatCode format_from_extension(const char* name);
// The row of a letter or a name ("H", "hex", "ihex", "srec", "s19", ...),
// in any letter case, or null.
const Format* format_named(std::string_view name);

// True for the formats whose files are text (records, dumps, tables,
// sources): they are never patched byte by byte.
bool is_text_format(FormatCode code);

}  // namespace varqo
