// Byte order and byte lanes: words swapped in place, the lanes of a ROM set
// split out of an image and joined back into one.
#pragma once

#include <cstdint>
#include <vector>

#include "varqo/image.h"

namespace varqo::detail {

// Reverses the bytes of every aligned word of `width` bytes (2, 4 or 8) that
// holds data from `from` to `to` - 1; a word that the data cover only in
// part gets `fill` in its other bytes first, so that no byte is lost.
void swap_words(Image& image, unsigned width, uint64_t from, uint64_t to, const Fill& fill);

// Lane `k` of every group of `n` lanes of `w` bytes, packed: the byte of
// lane k at address A goes to (A - A mod n*w) / n + A mod w.
Image split_lanes(const Image& image, unsigned n, unsigned k, unsigned w);

// The reverse: lane k's byte at address B goes to (B / w) * n * w + k * w +
// B mod w, for the n = lanes.size() lanes in order. A byte that a lane does
// not hold is a gap. `past_top` receives the number of bytes whose address
// would pass 0xFFFFFFFF (they are not in the image), and `first_past` the
// lane address of the first of them.
Image join_lanes(const std::vector<const Image*>& lanes, unsigned w, uint64_t& past_top, uint64_t& first_past);

}  // namespace varqo::detail
