// Source text out: an assembler listing of DB lines, and a C array.
#pragma once

#include "image/loaded.h"

namespace varqo::detail {

constexpr unsigned kAsmValuesPerLine = 16;

void write_asm(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out);
void write_cpp(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out);

// The C identifier made from an output file name (at most kPathField - 1
// characters), into `name` (room for kPathField + 2).
void make_array_name(char* name, const char* output_path);

}  // namespace varqo::detail
