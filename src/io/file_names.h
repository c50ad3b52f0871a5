// The in-place operations on file names that every part of the program
// uses, in fixed fields of kPathField bytes. A backslash and a forward slash
// both separate directories; a colon ends a drive name.
#pragma once

namespace varqo::detail {

// A path field holds this many characters at most (plus its terminator).
constexpr unsigned kPathChars = 511;
constexpr unsigned kPathField = kPathChars + 1;

// ASCII letters compared without their case.
bool equal_ignoring_case(const char* a, const char* b);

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

}  // namespace varqo::detail
