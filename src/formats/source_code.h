// Source text out: an assembler listing of DB lines, and a C array.
#pragma once

namespace varqo {

constexpr unsigned kAsmValuesPerLine = 16;

int write_asm();
int write_cpp();

// The C identifier made from an output file name.
void make_array_name(char* name, const char* output_path);

}  // namespace varqo
