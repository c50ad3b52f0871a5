// Image's members as the library's own code uses them: spans from `from` to
// `to` - 1 (an empty span is nothing), and a lack of memory thrown as
// std::bad_alloc, to unwind to where a job ends and says so.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "varqo/image.h"

namespace varqo::detail {

inline void or_throw(bool done) {
    if (!done) throw std::bad_alloc();
}

// The range of a span that is not empty and ends at 0x100000000 at most.
inline Range span(uint64_t from, uint64_t to) {
    return Range{static_cast<uint32_t>(from), static_cast<uint32_t>(to - 1)};
}

inline uint64_t data_between(const Image& image, uint64_t from, uint64_t to) {
    to = std::min(to, kAddressSpace);
    return from < to ? image.data_in(span(from, to)) : 0;
}

inline void erase_between(Image& image, uint64_t from, uint64_t to) {
    to = std::min(to, kAddressSpace);
    if (from < to) or_throw(image.erase(span(from, to)));
}

inline void fill_between(Image& image, uint64_t from, uint64_t to, uint8_t value) {
    to = std::min(to, kAddressSpace);
    if (from < to) or_throw(image.fill(span(from, to), value));
}

inline void drop_file_pages(const Image& image, uint64_t from, uint64_t to) {
    to = std::min(to, kAddressSpace);
    if (from < to) image.drop_file_pages(span(from, to));
}

inline std::vector<Range> ranges_of(const Image& image) {
    const Image::RangeList runs = image.ranges();
    return std::vector<Range>(runs.begin(), runs.end());
}

}  // namespace varqo::detail
