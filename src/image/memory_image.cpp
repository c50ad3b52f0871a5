#include "image/memory_image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "front/file_names.h"
#include "front/process.h"
#include "front/output_file.h"

namespace varqo {

MemoryImage image;

namespace {

// Large images come straight from the kernel as zeroed pages, in huge pages
// where the system allows: a 16 MiB image then costs a handful of page
// faults instead of thousands.
constexpr size_t kHugePage = 2u << 20;
size_t mapped_size = 0;  // size of the mapping behind image.data, 0 for malloc

uint8_t* allocate_zeroed(size_t size, size_t& mapped, bool huge) {
    if (size < kHugePage) {
        mapped = 0;
        return static_cast<uint8_t*>(std::calloc(size, 1));
    }
    size_t length = (size + kHugePage - 1) / kHugePage * kHugePage;
    void* p = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    // Align to a huge page and give back the rest.
    uintptr_t start = reinterpret_cast<uintptr_t>(p);
    uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) munmap(p, aligned - start);
    size_t tail = (start + length + kHugePage) - (aligned + length);
    if (tail) munmap(reinterpret_cast<void*>(aligned + length), tail);
    if (huge) madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    mapped = length;
    return reinterpret_cast<uint8_t*>(aligned);
}

void release_block(uint8_t* data, size_t mapped) {
    if (mapped)
        munmap(data, mapped);
    else
        std::free(data);
}

}  // namespace

bool allocate_image() {
    image = MemoryImage{};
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
    if (overflow && options.fill_byte != 0) std::memset(overflow, options.fill_byte, kMaxCapacity);
    return overflow;
}

void grow_image_from_overflow(uint64_t size) {
    if (size > kMaxCapacity) {
        std::printf("File too big, trunkated!\n");
        note_incomplete_data();
        size = kMaxCapacity;
    }
    if (size > image.capacity) {
        std::memcpy(overflow, image.data, image.capacity);
        release_block(image.data, mapped_size);
        image.data = overflow;
        mapped_size = overflow_mapped;
        image.capacity = static_cast<uint32_t>(size);
    } else {
        release_block(overflow, overflow_mapped);
    }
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
    if (size <= image.capacity) return;
    if (mapped_size) {
        // A mapped image grows by remapping its pages, not by copying them:
        // readers that grow in steps stay linear.
        size_t length = (size + 1 + kHugePage - 1) / kHugePage * kHugePage;
        uint8_t* grown = image.data;
        if (length > mapped_size) {
            void* p = mremap(image.data, mapped_size, length, MREMAP_MAYMOVE);
            if (p == MAP_FAILED) {
                std::printf("Memory allocation error!\n");
                note_incomplete_data();
                return;
            }
            grown = static_cast<uint8_t*>(p);
            madvise(grown, length, MADV_HUGEPAGE);
            mapped_size = length;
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

int read_raw_binary(const char* path) {
    InputStream in;
    if (!open_input(in, path)) return 1;
    grow_image(in.length());
    uint64_t wanted = in.length() < image.capacity ? in.length() : image.capacity;
    size_t n = in.read(image.data, static_cast<size_t>(wanted));
    if (in.failed()) {
        std::fflush(stdout);
        std::fputs("Cannot read file!\n", stderr);
        return 1;
    }
    image.length = static_cast<uint32_t>(n);
    image.lowest = 0;
    image.highest = image.length - 1;
    return 0;
}

int write_raw_binary() {
    if (!options.output_named) replace_extension(options.output_path, ".bin");
    OutputFile out;
    bool written = out.open(options.output_path);
    if (written) {
        out.write(image.data, image.length);
        written = out.close();
    }
    return finish_writer(written, "Cannot write file\n");
}

}  // namespace varqo
