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

namespace varqo::detail {

// The text of a range of image bytes, which depends on nothing but where
// the range begins and ends.
struct RangeText {
    // The length of the text of bytes from to to - 1: exact when `exact`,
    // else room enough.
    std::function<size_t(uint64_t from, uint64_t to)> length;
    bool exact = true;
    // Formats bytes from to to - 1 at `out`; returns the end of the text.
    // `scratch` is room for a byte of each address of the range and
    // `scratch_extra` more, the caller's (each formatting thread has its
    // own, allocated before the formatting starts).
    std::function<char*(char* out, uint64_t from, uint64_t to, uint8_t* scratch)> format;
    size_t scratch_extra = 0;
};

// Writes the text of bytes from to to - 1: from `parallel_from` bytes on,
// in ranges of `chunk` bytes formatted by several threads (out.threads(),
// less the one that writes); else (or when the buffers or not a single
// thread can be had) through the output buffer in ranges of `step` bytes,
// whose text must fit it. Ranges begin at `from` plus a multiple of the
// size: the record writers choose sizes that are whole records. What a
// formatting thread throws (std::bad_alloc) is thrown here, as is a failure
// to allocate the scratch.
void write_ranges(OutputFile& out, uint64_t from, uint64_t to, uint64_t chunk, uint64_t step, const RangeText& text,
                  uint64_t parallel_from);

}  // namespace varqo::detail
