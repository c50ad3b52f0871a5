// ELF executables, the linker's own output: the bytes of every allocated
// section with contents, at its load address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/loaded.h"

namespace varqo::detail {

// A run of file bytes and the address it loads at.
struct ElfPiece {
    uint64_t address;
    uint64_t offset;
    uint64_t size;
    std::string name;  // the section's, or "segment N"
};

// What --info tells of an ELF file: a line for each allocated section and
// each program header.
struct ElfLayout {
    std::vector<std::string> lines;
};

// What an ELF file loads, in address order, and its entry point; false with
// `error` set to what is wrong with the file. With `settings`, only the
// sections its globs choose (ReadSettings::sections, no_sections); `left_out`
// receives the names of the allocated sections with contents that they
// leave out, `layout` the lines of --info.
bool parse_elf(InputStream& in, std::vector<ElfPiece>& pieces, uint64_t& entry, std::string& error,
               const ReadSettings* settings = nullptr, std::vector<std::string>* left_out = nullptr,
               ElfLayout* layout = nullptr);

LoadResult read_elf(InputStream& in, const std::string& name, const ReadSettings& settings, Loaded& loaded,
                    Report& report);

}  // namespace varqo::detail
