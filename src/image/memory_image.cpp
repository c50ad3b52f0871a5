/*
 * Keeps the process's image in one buffer that starts on the heap and moves to zeroed system pages
 * once a growth reaches 2 MiB. A size stored beside each buffer records which of the two it is, so
 * data and size must change together or the wrong release is called. allocate_image() comes first,
 * because growth copies from the existing buffer. A reader grows the image directly or swaps in
 * the overflow buffer, and the raw writer then uses the page marks to leave holes.
 */
#include "image/memory_image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/file_names.h"
#include "front/process.h"
#include "io/output_file.h"
#include "platform/platform.h"

namespace varqo {

MemoryImage image;

namespace {

// Large images come from the system as zeroed pages (huge pages for the
// image itself); small ones from the heap.
constexpr size_t kPagesFrom = 2u << 20;
size_t mapped_size = 0;  // size of the pages behind image.data, 0 for the heap

// `mapped` receives 0 for a heap block, which is what release_block() goes by.
uint8_t* allocate_zeroed(size_t size, size_t& mapped, bool huge) {
    if (size < kPagesFrom) {
        mapped = 0;
        return static_cast<uint8_t*>(std::calloc(size, 1));
    }
    return platform::allocate_zeroed_pages(size, huge, mapped);
}

void release_block(uint8_t* data, size_t mapped) {
    if (mapped)
        platform::release_pages(data, mapped);
    else
        std::free(data);
}

}  // namespace

bool allocate_image() {
    image = MemoryImage{};
    // The bytes are not initialised here; fill_image() sets them. The block is one byte longer
    // than the capacity, as are the later ones.
    image.data = static_cast<uint8_t*>(std::malloc(kInitialCapacity + 1));
    if (!image.data) return false;
    image.capacity = kInitialCapacity;
    return true;
}

void release_image() {
    release_block(image.data, mapped_size);
    mapped_size = 0;
    image.data = nullptr;
    image.capacity = 0;
}

namespace {

uint8_t* overflow = nullptr;
size_t overflow_mapped = 0;

}  // namespace

uint8_t* overflow_buffer() {
    if (overflow) return overflow;
    // Small pages: record files are often sparse, and only the pages that
    // data land on are ever touched.
    overflow = allocate_zeroed(kMaxCapacity + 1, overflow_mapped, false);
    // A zero fill needs no pass, since the pages arrive zeroed, and so untouched pages stay
    // untouched.
    if (overflow && options.fill_byte != 0) std::memset(overflow, options.fill_byte, kMaxCapacity);
    return overflow;
}

// When `size` exceeds the capacity, overflow_buffer() must have returned a buffer before this
// call. Otherwise the overflow buffer is released, with what it holds.
void grow_image_from_overflow(uint64_t size) {
    if (size > kMaxCapacity) {
        std::printf("File too big, trunkated!\n");
        note_incomplete_data();
        size = kMaxCapacity;
    }
    if (size > image.capacity) {
        // Below the old capacity the image's bytes win over whatever the overflow buffer held
        // there.
        std::memcpy(overflow, image.data, image.capacity);
        release_block(image.data, mapped_size);
        image.data = overflow;
        mapped_size = overflow_mapped;
        // The capacity is the size asked for, although the pages span 16 MiB; mapped_size keeps
        // the whole span for the release.
        image.capacity = static_cast<uint32_t>(size);
    } else {
        release_block(overflow, overflow_mapped);
    }
    overflow = nullptr;
    overflow_mapped = 0;
}

void discard_overflow_buffer() {
    if (overflow) release_block(overflow, overflow_mapped);
    overflow = nullptr;
    overflow_mapped = 0;
}

void fill_image() { std::memset(image.data, options.fill_byte, image.capacity); }

void grow_image(uint64_t size) {
    if (size > kMaxCapacity) {
        std::printf("File too big, trunkated!\n");
        note_incomplete_data();
        size = kMaxCapacity;
    }
    // The image never shrinks here.
    if (size <= image.capacity) return;
    if (mapped_size) {
        // Pages grow in place where the system can: readers that grow in
        // steps stay linear.
        uint8_t* grown = platform::grow_zeroed_pages(image.data, mapped_size, size + 1, true);
        // On failure the old buffer and capacity stay in force, so a caller learns of it from
        // `capacity`.
        if (!grown) {
            std::printf("Memory allocation error!\n");
            note_incomplete_data();
            return;
        }
        // Bytes past the capacity were never touched: they are still zero.
        if (options.fill_byte != 0) std::memset(grown + image.capacity, options.fill_byte, size - image.capacity);
        image.data = grown;
        image.capacity = static_cast<uint32_t>(size);
        return;
    }
    size_t mapped;
    uint8_t* grown = allocate_zeroed(size + 1, mapped, true);
    if (!grown) {
        std::printf("Memory allocation error!\n");
        note_incomplete_data();
        return;
    }
    std::memcpy(grown, image.data, image.capacity);
    if (options.fill_byte != 0) std::memset(grown + image.capacity, options.fill_byte, size - image.capacity);
    release_block(image.data, mapped_size);
    mapped_size = mapped;
    image.data = grown;
    image.capacity = static_cast<uint32_t>(size);
}

namespace page_marks {
// One bit per page, 64 to a word: page 70 is bit 6 of word 1.
uint64_t bits[kTrackedPages / 64];
bool on = false;
}  // namespace page_marks

void track_pages() {
    std::memset(page_marks::bits, 0, sizeof page_marks::bits);
    page_marks::on = true;
}

// The old bits stay behind; track_pages() clears them before they count again.
void forget_pages() { page_marks::on = false; }

bool pages_known() { return page_marks::on; }

bool page_touched(uint32_t page) {
    // A page past the map counts as touched, so it is written out rather than skipped, and the
    // test keeps the index within `bits`.
    return page >= kTrackedPages || (page_marks::bits[page / 64] >> (page % 64) & 1);
}

int read_raw_binary(const char* path) {
    InputStream in;
    if (!open_input(in, path)) return 1;
    grow_image(in.length());
    // Growth may have stopped at 16 MiB or failed, so no more is read than the buffer holds.
    uint64_t wanted = in.length() < image.capacity ? in.length() : image.capacity;
    size_t n = in.read(image.data, static_cast<size_t>(wanted));
    if (in.failed()) {
        std::fflush(stdout);
        std::fputs("Cannot read file!\n", stderr);
        return 1;
    }
    image.length = static_cast<uint32_t>(n);
    image.data_loaded = n > 0;
    image.lowest = 0;
    image.highest = image.length - 1;
    return 0;
}

int write_raw_binary() {
    if (!options.output_named) replace_extension(options.output_path, ".bin");
    OutputFile out;
    bool written = out.open(options.output_path);
    if (written) {
        // A hole reads back as zeros, so it can stand for untouched pages only when the fill byte
        // is 0.
        if (pages_known() && options.fill_byte == 0) {
            // Runs of pages that data reached, and holes for the rest.
            for (uint32_t at = 0; at < image.length;) {
                const bool data = page_touched(at / kTrackedPage);
                uint32_t end = at;
                // Neighbouring pages of the same kind join into one run. With a length of 10000
                // and pages 0 and 2 touched, the runs are 0 to 4095 data, 4096 to 8191 zeros, and
                // 8192 to 9999 data, the last cut from 12288.
                while (end < image.length && page_touched(end / kTrackedPage) == data)
                    end = (end / kTrackedPage + 1) * kTrackedPage;
                if (end > image.length) end = image.length;
                if (data)
                    out.write(image.data + at, end - at);
                else
                    out.write_zeros(end - at);
                at = end;
            }
        } else {
            out.write(image.data, image.length);
        }
        written = out.close();
    }
    return finish_writer(out, written, "Cannot write file\n");
}

}  // namespace varqo
