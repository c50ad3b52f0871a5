#include "formats/e2p.h"

#include <cstdio>
#include <cstring>

#include "front/file_names.h"
#include "front/process.h"
#include "image/memory_image.h"

namespace varqo {

uint64_t read_in_chunks(uint8_t* buffer, uint32_t count, InputStream& in) {
    uint64_t got = 0;
    for (uint32_t done = 0; done < count;) {
        uint32_t piece = count - done < kE2pChunk ? count - done : kE2pChunk;
        got += in.read(buffer + done, piece);
        done += piece;
    }
    return got;
}

int read_e2p(const char* path) {
    InputStream in;
    if (!open_input(in, path)) return 1;
    uint8_t header[kE2pHeaderSize] = {};
    size_t got = in.read(header, sizeof header);
    if (got < 8 || std::memcmp(header, "E2P!Lanc", 8) != 0) {
        std::printf("Warning! E2P signature not present!\n");
        note_incomplete_data();
    }
    const uint8_t* s = header + kE2pSizeOffset;
    uint32_t size = s[0] | s[1] << 8 | s[2] << 16 | static_cast<uint32_t>(s[3]) << 24;
    grow_image(size);
    image.length = size > image.capacity ? image.capacity : size;
    const uint64_t data_bytes = read_in_chunks(image.data, image.length, in);
    // A file cut short is a damaged file, not an image padded with fill.
    if (data_bytes < size) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: the file ends after %llu of its %lu data bytes\n", path,
                     static_cast<unsigned long long>(data_bytes), static_cast<unsigned long>(size));
        return kLoadFault;
    }
    image.data_loaded = data_bytes > 0;
    image.lowest = 0;
    image.highest = image.length - 1;
    return 0;
}

}  // namespace varqo
