/*
 * Loads a header of fixed size and the raw data after it, which go to address 0. A missing
 * signature only warns and marks the load incomplete, while a file with fewer data bytes than its
 * header states is refused before anything is read into the image.
 */
#include "formats/e2p.h"

#include <cstring>

#include "image/image_builder.h"

namespace varqo::detail {

uint64_t read_in_chunks(uint8_t* buffer, uint64_t count, InputStream& in) {
    uint64_t got = 0;
    for (uint64_t done = 0; done < count;) {
        const size_t piece = static_cast<size_t>(count - done < kE2pChunk ? count - done : kE2pChunk);
        got += in.read(buffer + done, piece);
        // Moves on by the bytes asked for, not those received, so the loop ends even when the file
        // runs out; `got` then falls short of count.
        done += piece;
    }
    return got;
}

LoadResult read_e2p(InputStream& in, const std::string& name, const ReadSettings&, Loaded& loaded, Report& report) {
    uint8_t header[kE2pHeaderSize] = {};
    const size_t got = in.read(header, sizeof header);
    if (got < 8 || std::memcmp(header, "E2P!Lanc", 8) != 0) {
        report.out("Warning! E2P signature not present!\n");
        report.note_incomplete();
    }
    const uint8_t* s = header + kE2pSizeOffset;
    // The top byte is widened before its shift, as values from 80H up would overflow an int.
    const uint32_t size = s[0] | s[1] << 8 | s[2] << 16 | static_cast<uint32_t>(s[3]) << 24;
    // A file cut short is a damaged file, not an image padded with fill.
    const uint64_t held = in.length() > kE2pHeaderSize ? in.length() - kE2pHeaderSize : 0;
    if (held < size) {
        report.err("%s: the file ends after %llu of its %lu data bytes\n", name.c_str(),
                   static_cast<unsigned long long>(held), static_cast<unsigned long>(size));
        return LoadResult::fault;
    }
    ImageBuilder builder;
    if (size) {
        if (read_in_chunks(builder.room(0, size), size, in) < size || in.failed()) {
            report.err("Cannot read file!\n");
            return LoadResult::failed;
        }
    }
    loaded.image = builder.finish();
    loaded.lowest = 0;
    loaded.extent = size;
    loaded.highest = size - 1;
    return LoadResult::loaded;
}

}  // namespace varqo::detail
