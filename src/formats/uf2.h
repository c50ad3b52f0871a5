// UF2, the format of drag-and-drop bootloaders: 512-byte blocks, each with
// its magic numbers, flags, target address, payload size, block number and
// count, family ID, up to 476 data bytes and a final magic number, every
// field little-endian.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "image/loaded.h"

namespace varqo::detail {

// A family of the UF2 family list: the name --uf2-family takes and the ID.
struct Uf2Family {
    const char* name;
    uint32_t id;
};
const std::vector<Uf2Family>& uf2_families();
// The ID of a family's name, in any letter case, '_' for '-'; false for
// none.
bool uf2_family_id(std::string_view name, uint32_t& id);
// The name of an ID, or null.
const char* uf2_family_name(uint32_t id);

// Every block checked: magic numbers, payload size, the block numbers and
// count of each family's sequence (a missing or doubled block is a fault);
// blocks not meant for the main flash (flagged so, or files of a file
// container) are skipped with a note; blocks that put different bytes at
// one address are a fault. The header lines give the families and blocks.
LoadResult read_uf2(InputStream& in, const std::string& name, const ReadSettings& settings, Loaded& loaded,
                    Report& report);
// One block for each window of uf2_payload bytes (at a multiple of the
// payload from address 0) that holds data; the rest of a window gets the
// fill (0xFF unless -f is given); windows without data are not written.
void write_uf2(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out);

}  // namespace varqo::detail
