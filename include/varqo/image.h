// A memory image over the whole 32-bit address space: the data bytes that
// inputs gave, where they lie, kept apart from the gaps between them. A gap
// has no value of its own; an output that needs its bytes asks for them with
// a fill byte. Memory follows the data held, not the span.
//
// Addresses: a span of addresses is a Range, first and last both inclusive
// (so that 0xFFFFFFF0..0xFFFFFFFF and the whole space are one value each);
// bytes read or written at consecutive addresses are an address and a
// count (copy, view, write), the bytes past 0xFFFFFFFF lying outside the
// space.
//
// Errors: nothing here throws. A member that may need memory returns false
// when there is none, and the image then holds what it held, each byte at
// its address (its segments may be split otherwise); one that returns true
// did all it was asked.
// Copies cost no memory: an image copied or assigned shares what it holds
// with the original (its list of segments and their bytes) until one of the
// two changes, and the change, which makes its own copy first, is what may
// fail. So a copy and an assignment cannot fail and never throw, as the
// containers and values of the standard library expect of a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "varqo/fill.h"

namespace varqo {

// One past the highest address.
constexpr uint64_t kAddressSpace = 0x100000000ull;

// Addresses first to last, both inclusive.
struct Range {
    uint32_t first = 0, last = 0;
    uint64_t size() const { return uint64_t{last} - first + 1; }
    bool operator==(const Range&) const = default;
};

// The library's internals that an image is made of: where the bytes of a
// segment live (memory of the image's own, or a view of a file; images that
// hold the same bytes share it, a change copies first), the segments of an
// image, and what readers fill an image with.
namespace detail {
class Storage;
class ImageState;
class ImageBuilder;
}  // namespace detail

class Image {
public:
    // A run of data bytes at consecutive addresses: `size` bytes from
    // `address` on. Segments are sorted and disjoint; two may touch
    // (ranges() joins them).
    struct Segment {
        uint32_t address;
        uint64_t size;
        const uint8_t* bytes;
        uint32_t last() const { return static_cast<uint32_t>(address + size - 1); }
        // The address after the last byte (0x100000000 for a segment that
        // reaches the top), for loops that step over segments.
        uint64_t end() const { return address + size; }
    };

    Image() noexcept;
    ~Image();
    Image(const Image&) noexcept;
    Image& operator=(const Image&) noexcept;
    Image(Image&&) noexcept;
    Image& operator=(Image&&) noexcept;

    bool empty() const noexcept;
    // Data bytes held.
    uint64_t size() const noexcept;
    // The first and last address that hold data (0 when empty).
    uint32_t lowest() const noexcept;
    uint32_t highest() const noexcept;

    // The data as maximal runs of consecutive addresses, found as they are
    // walked (nothing is allocated): for (const Range& r : image.ranges()).
    // A change of the image ends the walk.
    class RangeList;
    RangeList ranges() const noexcept;

    size_t segment_count() const noexcept;
    Segment segment(size_t i) const noexcept;
    // The index of the first segment that holds `address` or lies above it
    // (segment_count() when none does).
    size_t segment_after(uint32_t address) const noexcept;

    std::optional<uint8_t> at(uint32_t address) const noexcept;
    // Data bytes held in the range.
    uint64_t data_in(Range range) const noexcept;

    // The bytes of n addresses from `address` on into `out`, with `fill`
    // where there are no data (and past 0xFFFFFFFF).
    void copy(uint32_t address, size_t n, uint8_t* out, uint8_t fill) const noexcept;
    // The same with a pattern's or a generator's bytes in the gaps.
    void copy(uint32_t address, size_t n, uint8_t* out, const Fill& fill) const noexcept;
    // The same bytes, where they lie when one segment holds them all, else
    // copied into `scratch` (n bytes of room).
    const uint8_t* view(uint32_t address, size_t n, uint8_t* scratch, uint8_t fill) const noexcept;
    const uint8_t* view(uint32_t address, size_t n, uint8_t* scratch, const Fill& fill) const noexcept;

    // Puts n bytes at `address`, over any there. The bytes whose address
    // would pass 0xFFFFFFFF are dropped (0x100000000 - address lie inside).
    [[nodiscard]] bool write(uint32_t address, const uint8_t* bytes, size_t n) noexcept;
    // Every gap in the range becomes data of the value (of the pattern at
    // those addresses).
    [[nodiscard]] bool fill(Range range, uint8_t value) noexcept;
    [[nodiscard]] bool fill(Range range, const Fill& value) noexcept;
    // The same for every range, in one pass over the image however many
    // segments and ranges there are; the ranges may come in any order and
    // overlap.
    [[nodiscard]] bool fill(const std::vector<Range>& ranges, uint8_t value) noexcept;
    [[nodiscard]] bool fill(const std::vector<Range>& ranges, const Fill& value) noexcept;
    // Drops the data in the range.
    [[nodiscard]] bool erase(Range range) noexcept;
    // Keeps only the data in the range.
    [[nodiscard]] bool keep(Range range) noexcept;
    // Moves every byte by `offset`; bytes that land below 0 or above
    // 0xFFFFFFFF are dropped.
    [[nodiscard]] bool move(int64_t offset) noexcept;

    // The pages of data mapped from a file, in the range, are let go once
    // read (the contents stay: the system reads them again when they are
    // touched), so that a pass over a large input keeps little of it
    // resident. Nothing for data in memory.
    void drop_file_pages(Range range) const noexcept;

    // Which byte stands where two images hold different ones.
    enum class Overlap { keep_first, take_last };
    // Where two images both hold data and some of their bytes differ: from
    // the first differing address to the last of one run of data that both
    // hold, and how many bytes differ in it.
    struct Difference {
        Range range;
        uint64_t bytes = 0;
    };
    // Joins the data of `other` to these. `differences` receives the runs
    // where both hold data of different values (a byte of the same value is
    // no conflict); there the overlap rule decides. False, with the image as
    // it was and `differences` empty, when there is no memory.
    [[nodiscard]] bool merge(const Image& other, Overlap overlap, std::vector<Difference>& differences) noexcept;

    // The start address (entry point) the input gave, if any, as the input
    // gave it: a move leaves it alone. For an Intel HEX start segment
    // address (CS:IP) it holds CS in its upper half and IP in its lower.
    std::optional<uint32_t> entry;
    bool entry_is_segment = false;

private:
    friend class detail::ImageBuilder;
    // The segments and their blocks, shared by copies; null when empty.
    std::shared_ptr<detail::ImageState> state_;
    // The state, made this image's alone to change (a copy when another
    // image shares it). Throws std::bad_alloc.
    detail::ImageState& own();
    // Runs a change on the image's own state; false, with the image as it
    // was, when the change found no memory.
    template <typename Change>
    bool change(Change&& change) noexcept;
};

// The runs of an image, walked one segment after another. The list holds
// the segments it walks: a change of the image meanwhile (which then makes
// its own copy of them) is not seen, and the list outlives the image.
class Image::RangeList {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Range;
        using difference_type = std::ptrdiff_t;
        using pointer = const Range*;
        using reference = const Range&;
        iterator() = default;
        const Range& operator*() const noexcept { return range_; }
        const Range* operator->() const noexcept { return &range_; }
        iterator& operator++() noexcept {
            at_ = next_;
            next_ = list_->run_from(at_, range_);
            return *this;
        }
        iterator operator++(int) noexcept {
            iterator was = *this;
            ++*this;
            return was;
        }
        bool operator==(const iterator& o) const noexcept { return at_ == o.at_; }

    private:
        friend class RangeList;
        const RangeList* list_ = nullptr;
        size_t at_ = 0, next_ = 0;  // the first segment of the run, and the one after it
        Range range_;
    };

    iterator begin() const noexcept;
    iterator end() const noexcept;
    bool empty() const noexcept { return !state_ || count_ == 0; }
    // The same runs.
    bool operator==(const RangeList& other) const noexcept;

private:
    friend class Image;
    explicit RangeList(std::shared_ptr<const detail::ImageState> state) noexcept;
    // The run that begins at segment i into `range`; the segment after it.
    size_t run_from(size_t i, Range& range) const noexcept;
    std::shared_ptr<const detail::ImageState> state_;
    size_t count_ = 0;
};

}  // namespace varqo
