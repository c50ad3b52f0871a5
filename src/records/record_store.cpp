#include "records/record_store.h"

#include <cstring>

#include "image/memory_image.h"

namespace varqo {

uint32_t RecordStore::put(uint64_t address, const uint8_t* bytes, unsigned count) {
    if (address >= kAddressSpace || count == 0) return 0;
    const uint64_t in_space = kAddressSpace - address < count ? kAddressSpace - address : count;
    const uint64_t end = address + in_space;
    if (address < capacity) {
        uint64_t stop = end < capacity ? end : capacity;
        std::memcpy(data + address, bytes, stop - address);
        if (stop - 1 > stored_high || !stored_any) stored_high = static_cast<uint32_t>(stop - 1);
        stored_any = true;
    }
    uint64_t low = address > capacity ? address : capacity;
    uint64_t high = end < kMaxCapacity ? end : kMaxCapacity;
    if (low < high && overflow_allowed) {
        if (!overflow) overflow = overflow_buffer();
        if (overflow) {
            std::memcpy(overflow + low, bytes + (low - address), high - low);
            if (high - 1 > stored_high || !stored_any) stored_high = static_cast<uint32_t>(high - 1);
            stored_any = true;
        } else {
            overflow_allowed = false;
        }
    }
    return static_cast<uint32_t>(in_space);
}

uint32_t finish_record_load(InputStream& in, const RecordStore& first, uint64_t end_address,
                            int (*second_pass)(InputStream&, uint8_t*, uint32_t)) {
    if (end_address > image.capacity) {
        if (first.overflow) {
            grow_image_from_overflow(end_address);
        } else {
            grow_image(end_address);
            if (in.rewind()) second_pass(in, image.data, image.capacity);
        }
    }
    return end_address > 0xFFFFFFFFull ? 0xFFFFFFFF : static_cast<uint32_t>(end_address);
}

}  // namespace varqo
