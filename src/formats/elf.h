// ELF executables, the linker's own output: the bytes of every allocated
// section with contents, at its load address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/input_stream.h"

namespace varqo {

// A run of file bytes and the address it loads at.
struct ElfPiece {
    uint64_t address;
    uint64_t offset;
    uint64_t size;
    std::string name;  // the section's, or "segment N"
};

// What an ELF file loads, in address order; false with `error` set to what
// is wrong with the file.
bool parse_elf(InputStream& in, std::vector<ElfPiece>& pieces, std::string& error);

int read_elf(const char* path);

}  // namespace varqo
