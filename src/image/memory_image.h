// The one byte image of the process, its growth, and raw binary in and out.
#pragma once

#include <cstdint>

namespace varqo {

constexpr uint32_t kInitialCapacity = 0x20000;
constexpr uint32_t kMaxCapacity = 0x1000000;  // 16 MiB
constexpr uint32_t kNothingLoaded = 0xFFFFFFFF;  // `lowest` before a load

struct MemoryImage {
    uint8_t* data;
    uint32_t capacity;
    uint32_t length;
    uint32_t lowest;
    uint32_t highest;
    int32_t moved_low;
    int32_t moved_high;
    // The reader stored every byte at its moved address (data beyond 16 MiB
    // moved down by -oA or -o): the pipeline does not move them again.
    bool moved_while_reading;
    // The reader took at least one data byte from its input (fill and
    // declared lengths do not count).
    bool data_loaded;
};

// What a reader returns beside 0: its input could not be opened or read
// (the conversion then ends with "Error load Input file"), or the input
// holds a fault that the reader has reported (nothing is written).
constexpr int kLoadFailed = 1;
constexpr int kLoadFault = 2;

extern MemoryImage image;

// Allocates the start-up buffer; false when there is no memory for it.
bool allocate_image();
void release_image();

// Sets every byte below `capacity` to the fill byte.
void fill_image();

// Enlarges the image to `size` bytes (at most 16 MiB); new bytes hold the
// fill byte. Callers read `capacity` afterwards.
void grow_image(uint64_t size);

// A record reader that meets data beyond the capacity keeps them in the
// overflow buffer, which spans the whole 16 MiB range with the fill byte
// wherever nothing was put, so that the file need not be read a second time
// once the image has grown. Null when there is no memory for it (the reader
// then grows the image and reads the file again).
uint8_t* overflow_buffer();

// Grows the image to `size` as grow_image would, keeping the bytes put into
// the overflow buffer from the old capacity on; the buffer becomes the image.
void grow_image_from_overflow(uint64_t size);

// Lets the overflow buffer go, with whatever was put into it.
void discard_overflow_buffer();

// The 4 KiB pages that a record reader stored bytes in. While they are
// known, the raw writer leaves every other page (which holds the fill byte,
// 0) as a hole without reading it: a sparse image of 16 MiB is written in
// the time its data take.
constexpr uint32_t kTrackedPage = 4096;
constexpr uint32_t kTrackedPages = kMaxCapacity / kTrackedPage;
void track_pages();         // a reader that marks its pages begins
void forget_pages();        // the pages are not known (a move, another reader)
bool pages_known();
bool page_touched(uint32_t page);

namespace page_marks {
extern uint64_t bits[kTrackedPages / 64];
extern bool on;
}  // namespace page_marks

// Marks the pages of addresses from to to - 1 (below 16 MiB) in `bits`, a
// map of kTrackedPages bits.
inline void mark_pages_in(uint64_t* bits, uint64_t from, uint64_t to) {
    if (from >= to) return;
    const uint64_t first = from / kTrackedPage;
    uint64_t last = (to - 1) / kTrackedPage;
    if (first == last && first < kTrackedPages) {
        bits[first / 64] |= 1ull << (first % 64);
        return;
    }
    if (last >= kTrackedPages) last = kTrackedPages - 1;
    for (uint64_t page = first; page <= last; ++page) bits[page / 64] |= 1ull << (page % 64);
}

// Marks the pages of addresses from to to - 1 (below 16 MiB) as stored in.
inline void mark_pages(uint64_t from, uint64_t to) {
    if (page_marks::on) mark_pages_in(page_marks::bits, from, to);
}

int read_raw_binary(const char* path);
int write_raw_binary();

}  // namespace varqo
