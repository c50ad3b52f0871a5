// Where the record readers put the data bytes of one pass.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "image/memory_image.h"
#include "io/input_stream.h"

namespace varqo {

constexpr uint64_t kAddressSpace = 0x100000000ull;

struct RecordStore {
    uint8_t* data;
    uint32_t capacity;
    bool overflow_allowed;  // keep bytes beyond the capacity (up to 16 MiB)
    uint8_t* overflow = nullptr;
    bool stored_any = false;
    uint32_t stored_high = 0;  // highest address stored, 0 when none
    // Added to every address before the byte is stored: a move down that
    // brings data from beyond 16 MiB into the image. Bytes that land below
    // 0 are dropped.
    int64_t shift = 0;

    // Puts count bytes from address on: below the capacity into the image,
    // beyond it into the overflow buffer when allowed. Bytes whose address
    // would pass 0xFFFFFFFF lie outside the address space and are dropped.
    // Returns how many bytes lie inside the address space.
    uint32_t put(uint64_t address, const uint8_t* bytes, unsigned count) {
        // The common case, a record wholly in the image or wholly in the
        // overflow buffer, unmoved, is taken here.
        const uint64_t end = address + count;
        uint8_t* target = nullptr;
        if (shift == 0 && count) {
            if (end <= capacity)
                target = data;
            else if (overflow && address >= capacity && end <= kMaxCapacity)
                target = overflow;
        }
        if (!target) return put_anywhere(address, bytes, count);
        // Full records of 16 bytes: one fixed-size copy.
        if (count == 16)
            std::memcpy(target + address, bytes, 16);
        else
            std::memcpy(target + address, bytes, count);
        if (end - 1 > stored_high || !stored_any) stored_high = static_cast<uint32_t>(end - 1);
        stored_any = true;
        mark_pages(address, end);
        return count;
    }

    uint32_t put_anywhere(uint64_t address, const uint8_t* bytes, unsigned count);
};

// What stopped the reading of a record file, and on which line; line 0
// when nothing did.
struct RecordFault {
    uint32_t line = 0;
    std::string what;
    explicit operator bool() const { return line != 0; }
};

// Records whose checksum did not match, taken as they stand.
struct ChecksumTally {
    unsigned count = 0;
    uint32_t first_line = 0;
    std::string first;  // what was wrong with the first one
    void add(uint32_t line, const std::string& what) {
        if (count++ == 0) {
            first_line = line;
            first = what;
        }
    }
};

// A character as a message shows it: 'G', a tab, byte 0x07.
std::string describe_character(int c);
// "checksum 3C, the record's bytes need 3D"
std::string checksum_message(unsigned found, unsigned needed);

// The end of a record file's reading, on the console: after the format's
// warning (on standard output), the fault that stopped it, or the records
// whose checksums were ignored, as "FILE:LINE: what" on standard error.
// Returns true when the load may go on (no fault).
bool report_record_faults(const char* path, const char* warning, const RecordFault& fault,
                          const ChecksumTally& mismatches);

// The move that -oA or a negative -o asks for, when the data (image.lowest
// to end_address) reach beyond 16 MiB, where the image cannot hold them
// before the move; 0 when there is none to make while reading. A block that
// the move would put wholly below 0 is not moved at all, as the move after
// the load would not move it.
int64_t move_while_reading(uint64_t end_address);

// After a load that stored every byte moved by `shift`: the limits as read,
// the move as the pipeline reports it, the image marked as moved. Returns
// the image length.
uint32_t note_moved_load(uint32_t lowest, uint64_t end_address, int64_t shift);

// When no move was asked for and every data byte lies at or beyond 16 MiB:
// the hint that -oA brings them down, on standard error.
void hint_at_high_data();

// One pass of a record reader over the stream into the store.
using RecordPass = int (*)(InputStream&, RecordStore&);

// The end of a record load. When the data reach beyond 16 MiB and -oA or a
// negative -o moves them down, the file is read again with every byte
// stored at its moved address, and the image is marked as moved. Otherwise,
// when the data of the first pass reach beyond the capacity, the image
// grows to end_address, from the overflow buffer when the pass kept the
// bytes there, else by reading the file a second time. Returns the image
// length: end_address (moved), at most 0xFFFFFFFF.
uint32_t finish_record_load(InputStream& in, const RecordStore& first, uint64_t end_address,
                            RecordPass second_pass);

}  // namespace varqo
