// E2P EEPROM images: a 152-byte header with the data size, then the data.
#pragma once

#include "image/loaded.h"

namespace varqo::detail {

constexpr unsigned kE2pHeaderSize = 152;
constexpr unsigned kE2pSizeOffset = 14;
constexpr uint32_t kE2pChunk = 0x8000;

LoadResult read_e2p(InputStream& in, const std::string& name, const ReadSettings& settings, Loaded& loaded,
                    Report& report);

// Reads count bytes in pieces of at most kE2pChunk; where the file ends
// early the rest of the buffer keeps what it held. Returns the bytes read.
uint64_t read_in_chunks(uint8_t* buffer, uint64_t count, InputStream& in);

}  // namespace varqo::detail
