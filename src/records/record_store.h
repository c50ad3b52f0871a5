// Where the record readers put the data bytes of one pass.
#pragma once

#include <cstdint>

namespace varqo {

constexpr uint64_t kAddressSpace = 0x100000000ull;

struct RecordStore {
    uint8_t* data;
    uint32_t capacity;
    bool overflow_allowed;  // keep bytes beyond the capacity (up to 16 MiB)
    uint8_t* overflow = nullptr;
    bool stored_any = false;
    uint32_t stored_high = 0;  // highest address stored, 0 when none

    // Puts count bytes from address on: below the capacity into the image,
    // beyond it into the overflow buffer when allowed. Bytes whose address
    // would pass 0xFFFFFFFF lie outside the address space and are dropped.
    // Returns how many bytes lie inside the address space.
    uint32_t put(uint64_t address, const uint8_t* bytes, unsigned count);
};

}  // namespace varqo
