// What the readers of text formats share: whole lines, and a fault told as
// "FILE:LINE: what is wrong".
#pragma once

#include <cstdint>
#include <string>

#include "image/image_builder.h"
#include "image/loaded.h"

namespace varqo::detail {

// A text line is read in pieces of this many characters (and then whole).
constexpr unsigned kLineBufferSize = 16385;

// Reads a line of any length, its '\n' included when there is one, so that
// no value is cut in two; false at the end of the file.
bool read_whole_line(InputStream& in, std::string& line);

// A fault in a text input: "FILE:LINE: what" on standard error.
LoadResult report_text_fault(Report& report, const std::string& name, uint32_t line, const std::string& what);

// A word as a message quotes it: a long one is cut, a control character is
// shown as \xNN.
std::string quoted(const std::string& word);

// The blanks between the values of a line.
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The image of a format whose lines say where their data go: its block is
// the data's, from the lowest byte to the highest. Bytes that two lines give
// differently are decided by the settings' overlap rule; false when that
// stops the load (said).
bool finish_addressed_load(ImageBuilder& builder, const std::string& name, const ReadSettings& settings,
                           Report& report, Loaded& loaded);

}  // namespace varqo::detail
