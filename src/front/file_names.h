// Format codes chosen by extension, the in-place file-name operations, and
// the one way in which input files are opened.
#pragma once

#include "io/input_stream.h"
#include "front/options.h"

namespace varqo {

FormatCode format_from_extension(const char* name);

// ASCII letters compared without their case.
bool equal_ignoring_case(const char* a, const char* b);

// The format an input is read in: the one -i named, else its extension's.
FormatCode input_format_of(const char* name);

// True for the formats that are text (records, dumps, tables, sources):
// their files are never patched byte by byte.
bool is_text_format(FormatCode code);

// The text after the extension's dot, a view into the name; "" when none.
const char* extension_of(const char* name);

// Both return 1 for an empty name (unchanged), else 0. The name lives in a
// field of kPathField bytes; an extension that would not fit is cut there.
int replace_extension(char* name, const char* extension);
int strip_extension(char* name);

// The part of a path after its last directory separator or colon.
const char* file_name_part(const char* path);

// Cuts the path at its last directory separator (empty when there is none).
void directory_part(char* path);

void remove_quotes(char* text);
void remove_char(char* text, char drop, char replacement);

// Copies text into a path field, cut to its length.
void copy_path(char* field, const char* text);

// For an input whose extension names no format, read as raw binary: when
// its first bytes are plainly an ELF file, an Intel HEX or an S-record
// file, one line on standard error says so and names the -i that reads it.
void hint_at_format_of_content(const char* path);

// Opens an input file in the mode that options.binary_open names, printing
// "Open file" unless options.quiet; prints "Cannot open file!" on failure.
bool open_input(InputStream& stream, const char* path);

}  // namespace varqo
