// Text whose pieces depend only on their place in the image (fixed-length
// records between extended-address records, dump and table lines) is
// formatted in parallel: a few threads format large chunks into buffers, in
// order, while this thread writes them. Where the length of every chunk is
// known in advance, each buffer starts at the same place within a 4 KiB page
// as its text does within the file; elsewhere a chunk whose place would be
// just past its buffer's (1 to 31 bytes, where the kernel copies into the
// page cache three times slower) is moved before it is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "io/output_file.h"

namespace varqo {

// Images smaller than this are formatted on the writing thread alone; a
// setting, so that the tests can compare both ways on the same image.
extern uint64_t parallel_from;

struct ChunkText {
    // The exact length of chunk i's text when `exact`, else room enough.
    std::function<size_t(size_t)> length;
    bool exact = true;
    // Formats chunk i at `out` (room for length(i) bytes); returns the end.
    std::function<char*(size_t, char*)> format;
};

// Writes chunks 0 to count - 1 of `text` to `out`, in order. False when a
// buffer could not be had (nothing was written then: the caller formats on
// its own).
bool write_chunks(OutputFile& out, size_t count, const ChunkText& text);

// Threads that format, beside the one that writes.
unsigned formatting_threads();

}  // namespace varqo
