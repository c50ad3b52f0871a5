/*
 * Stores the data bytes of a record pass and then settles the image they belong to. Readers put
 * bytes through a RecordStore during the first pass, then hand it to finish_record_load, which
 * keeps the image, grows it, or reads the stream again with the bytes moved down. The functions
 * share the global image and options, so image.lowest must be set before the load is finished.
 */
#include "records/record_store.h"

#include <cstdio>
#include <cstring>

#include "front/options.h"
#include "front/process.h"
#include "image/memory_image.h"

namespace varqo {

uint32_t RecordStore::put_anywhere(uint64_t address, const uint8_t* bytes, unsigned count) {
    if (address >= kAddressSpace || count == 0) return 0;
    // Cuts the record at the top of the address space: 4 bytes at FFFFFFFEH leave 2.
    const uint64_t in_space = kAddressSpace - address < count ? kAddressSpace - address : count;
    const int64_t to = static_cast<int64_t>(address) + shift;
    // Counts the leading bytes that the shift takes below 0. With a shift of -1000008H, 16 bytes
    // from 1000000H begin at -8, so 8 are skipped and the rest land at 0 to 7.
    const uint64_t below_zero = to >= 0 ? 0 : static_cast<uint64_t>(-to);
    if (below_zero >= in_space) return static_cast<uint32_t>(in_space);
    bytes += below_zero;
    const uint64_t start = static_cast<uint64_t>(to) + below_zero;
    const uint64_t end = start + (in_space - below_zero);
    mark_pages(start, end < kMaxCapacity ? end : kMaxCapacity);
    if (start < capacity) {
        uint64_t stop = end < capacity ? end : capacity;
        std::memcpy(data + start, bytes, stop - start);
        if (stop - 1 > stored_high || !stored_any) stored_high = static_cast<uint32_t>(stop - 1);
        stored_any = true;
    }
    // A record may straddle the capacity: with 10000H bytes of image, 16 bytes from FFF8H put 8 in
    // the image and 8 in the overflow buffer. That buffer is indexed by the full address, not from
    // the capacity.
    uint64_t low = start > capacity ? start : capacity;
    uint64_t high = end < kMaxCapacity ? end : kMaxCapacity;
    if (low < high && overflow_allowed) {
        if (!overflow) overflow = overflow_buffer();
        if (overflow) {
            std::memcpy(overflow + low, bytes + (low - start), high - low);
            if (high - 1 > stored_high || !stored_any) stored_high = static_cast<uint32_t>(high - 1);
            stored_any = true;
        } else {
            // Without a buffer the pass goes on but stops asking for one; finish_record_load then
            // sees a null overflow and reads the stream again.
            overflow_allowed = false;
        }
    }
    // Bytes dropped below 0 or beyond the storage still count here; only those past FFFFFFFFH do
    // not.
    return static_cast<uint32_t>(in_space);
}

std::string describe_character(int c) {
    if (c == '\t') return "a tab";
    if (c == '\n' || c == '\r') return "the line end";
    if (c > 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    if (c == ' ') return "a space";
    char text[16];
    std::snprintf(text, sizeof text, "byte 0x%02X", static_cast<unsigned>(c) & 0xFF);
    return text;
}

std::string checksum_message(unsigned found, unsigned needed) {
    char text[64];
    std::snprintf(text, sizeof text, "checksum %02X, the record's bytes need %02X", found & 0xFF, needed & 0xFF);
    return text;
}

bool report_record_faults(const char* path, const char* warning, const RecordFault& fault,
                          const ChecksumTally& mismatches) {
    if (!fault && mismatches.count == 0) return true;
    std::printf("%s", warning);
    // Flushed so that the warning comes out before the details on standard error.
    std::fflush(stdout);
    if (fault) {
        std::fprintf(stderr, "%s:%u: %s\n", path, static_cast<unsigned>(fault.line), fault.what.c_str());
        return false;
    }
    std::fprintf(stderr, "%s:%u: %s\n", path, static_cast<unsigned>(mismatches.first_line), mismatches.first.c_str());
    if (mismatches.count > 1)
        std::fprintf(stderr, "%s: %u more %s whose checksum does not match\n", path, mismatches.count - 1,
                     mismatches.count == 2 ? "record" : "records");
    note_incomplete_data();
    return true;
}

int64_t move_while_reading(uint64_t end_address) {
    if (end_address <= kMaxCapacity || image.lowest == kNothingLoaded) return 0;
    int64_t shift = options.load_offset;
    // The automatic move replaces a given offset, unless the data already begin at 0.
    if (options.auto_offset && image.lowest > 0) shift = -static_cast<int64_t>(image.lowest);
    // Only a downward move that leaves something above 0 counts: with an end of 1000010H, a shift
    // of -1000000H leaves 16 bytes, while -1000010H leaves none and gives 0.
    if (shift >= 0 || static_cast<int64_t>(end_address) + shift <= 0) return 0;
    return shift;
}

uint32_t note_moved_load(uint32_t lowest, uint64_t end_address, int64_t shift) {
    // The limits as read; the move is reported as the pipeline reports it.
    image.lowest = lowest;
    // The end is exclusive and must not be 0, or this would wrap.
    image.highest = static_cast<uint32_t>(end_address - 1);
    const int64_t moved_low = static_cast<int64_t>(lowest) + shift;
    const int64_t moved_high = static_cast<int64_t>(end_address - 1) + shift;
    // The moved limits are clamped to the image, as a move may push the first bytes below 0.
    image.moved_low = static_cast<int32_t>(moved_low < 0 ? 0 : moved_low);
    image.moved_high = static_cast<int32_t>(moved_high < image.capacity ? moved_high : image.capacity - 1);
    image.moved_while_reading = true;
    // Records the shift really used, which -oA works out from the data.
    options.load_offset = static_cast<int32_t>(shift);
    const uint64_t moved_end = static_cast<uint64_t>(static_cast<int64_t>(end_address) + shift);
    return moved_end > 0xFFFFFFFFull ? 0xFFFFFFFF : static_cast<uint32_t>(moved_end);
}

void hint_at_high_data() {
    if (image.lowest != kNothingLoaded && image.lowest >= kMaxCapacity && !options.auto_offset &&
        options.load_offset == 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "Data begin at %08lXH: -oA moves them to 0\n", static_cast<unsigned long>(image.lowest));
    }
}

namespace {

uint32_t load_moved(InputStream& in, const RecordStore& first, uint64_t end_address, int64_t shift,
                    RecordPass second_pass) {
    // Kept from the first pass, so that note_moved_load can restore it whatever the second pass
    // leaves there.
    const uint32_t lowest = image.lowest;
    const uint64_t moved_end = static_cast<uint64_t>(static_cast<int64_t>(end_address) + shift);
    if (first.overflow)
        grow_image_from_overflow(moved_end);
    else
        grow_image(moved_end);
    // The first pass put its bytes where they were read.
    fill_image();
    // Made only after the image has grown, because it copies the data pointer and the capacity. No
    // overflow is needed: the image was grown for the moved end.
    RecordStore pass{image.data, image.capacity, false};
    pass.shift = shift;
    second_pass(in, pass);
    image.data_loaded = pass.stored_any;
    return note_moved_load(lowest, end_address, shift);
}

}  // namespace

uint32_t finish_record_load(InputStream& in, const RecordStore& first, uint64_t end_address,
                            RecordPass second_pass) {
    const int64_t shift = move_while_reading(end_address);
    // If the stream cannot be rewound, the load falls through and is finished unmoved.
    if (shift != 0 && in.rewind()) return load_moved(in, first, end_address, shift, second_pass);
    image.data_loaded = first.stored_any;
    if (end_address > image.capacity) {
        if (first.overflow) {
            grow_image_from_overflow(end_address);
        } else {
            grow_image(end_address);
            RecordStore pass{image.data, image.capacity, false};
            // Without a rewind this store stays empty, and data_loaded becomes false.
            if (in.rewind()) second_pass(in, pass);
            image.data_loaded = pass.stored_any;
        }
    }
    hint_at_high_data();
    // Data up to the very top end at 100000000H, which 32 bits cannot hold, so the length stops at
    // FFFFFFFFH.
    return end_address > 0xFFFFFFFFull ? 0xFFFFFFFF : static_cast<uint32_t>(end_address);
}

}  // namespace varqo
