#include "image/memory_image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/file_names.h"
#include "front/output_file.h"

namespace varqo {

MemoryImage image;

bool allocate_image() {
    image = MemoryImage{};
    image.data = static_cast<uint8_t*>(std::malloc(kInitialCapacity + 1));
    if (!image.data) return false;
    image.capacity = kInitialCapacity;
    return true;
}

void release_image() {
    std::free(image.data);
    image.data = nullptr;
    image.capacity = 0;
}

void fill_image() { std::memset(image.data, options.fill_byte, image.capacity); }

void grow_image(uint64_t size) {
    if (size > kMaxCapacity) {
        std::printf("File too big, trunkated!\n");
        size = kMaxCapacity;
    }
    if (size <= image.capacity) return;
    // calloc hands out pages that are already zero, so the common fill byte
    // 0 costs no pass over the new bytes.
    const bool zero_fill = options.fill_byte == 0;
    uint8_t* grown = static_cast<uint8_t*>(zero_fill ? std::calloc(size + 1, 1) : std::malloc(size + 1));
    if (!grown) {
        std::printf("Memory allocation error!\n");
        return;
    }
    std::memcpy(grown, image.data, image.capacity);
    if (!zero_fill) std::memset(grown + image.capacity, options.fill_byte, size - image.capacity);
    std::free(image.data);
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
