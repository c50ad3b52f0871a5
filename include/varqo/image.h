// A memory image over the whole 32-bit address space: the data bytes that
// inputs gave, where they lie, kept apart from the gaps between them. A gap
// has no value of its own; an output that needs its bytes asks for them with
// a fill byte. Memory follows the data held, not the span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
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
// hold the same bytes share it, a change copies first), and what readers fill
// an image with.
namespace detail {
class Storage;
class ImageBuilder;
}  // namespace detail

class Image {
public:
    // A run of data bytes at consecutive addresses. Segments are sorted and
    // disjoint; two may touch (ranges() joins them).
    struct Segment {
        uint32_t address;
        uint64_t size;
        const uint8_t* bytes;
        uint64_t end() const { return address + size; }
    };

    Image();
    ~Image();
    Image(const Image&);
    Image& operator=(const Image&);
    Image(Image&&) noexcept;
    Image& operator=(Image&&) noexcept;

    bool empty() const { return pieces_.empty(); }
    // Data bytes held.
    uint64_t size() const;
    // The first and last address that hold data (0 when empty).
    uint32_t lowest() const;
    uint32_t highest() const;
    // The data as maximal runs of consecutive addresses.
    std::vector<Range> ranges() const;

    size_t segment_count() const { return pieces_.size(); }
    Segment segment(size_t i) const;
    // The index of the first segment that ends after `address`.
    size_t segment_after(uint64_t address) const;

    std::optional<uint8_t> at(uint32_t address) const;
    // Data bytes held from `from` to `to` - 1.
    uint64_t data_between(uint64_t from, uint64_t to) const;

    // The bytes of addresses from `from` on, n of them, into `out`, with
    // `fill` where there are no data.
    void copy(uint64_t from, size_t n, uint8_t* out, uint8_t fill) const;
    // The same with a pattern's or a generator's bytes in the gaps.
    void copy(uint64_t from, size_t n, uint8_t* out, const Fill& fill) const;
    // The same bytes, where they lie when one segment holds them all, else
    // copied into `scratch` (n bytes of room).
    const uint8_t* view(uint64_t from, size_t n, uint8_t* scratch, uint8_t fill) const;
    const uint8_t* view(uint64_t from, size_t n, uint8_t* scratch, const Fill& fill) const;

    // Puts bytes at `address`, over any there. Bytes whose address would
    // pass 0xFFFFFFFF are dropped; returns how many lie inside the space.
    uint64_t write(uint64_t address, const uint8_t* bytes, size_t n);
    // Every gap from `from` to `to` - 1 becomes data of the value (of the
    // pattern at those addresses).
    void fill(uint64_t from, uint64_t to, uint8_t value);
    void fill(uint64_t from, uint64_t to, const Fill& value);
    // The same for every range, in one pass over the image however many
    // segments and ranges there are; the ranges may come in any order.
    void fill(std::vector<Range> ranges, uint8_t value);
    void fill(std::vector<Range> ranges, const Fill& value);
    // Drops the data from `from` to `to` - 1.
    void erase(uint64_t from, uint64_t to);
    // Keeps only the data from `from` to `to` - 1.
    void keep(uint64_t from, uint64_t to);
    // Moves every byte by `offset`; bytes that land below 0 or above
    // 0xFFFFFFFF are dropped.
    void move(int64_t offset);

    // The pages of data mapped from a file, from `from` to `to` - 1, are let
    // go once read (the contents stay: the system reads them again when they
    // are touched), so that a pass over a large input keeps little of it
    // resident. Nothing for data in memory.
    void drop_file_pages(uint64_t from, uint64_t to) const;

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
    // no conflict); there the overlap rule decides.
    void merge(const Image& other, Overlap overlap, std::vector<Difference>& differences);

    // The start address (entry point) the input gave, if any, as the input
    // gave it: a move leaves it alone. For an Intel HEX start segment
    // address (CS:IP) it holds CS in its upper half and IP in its lower.
    std::optional<uint32_t> entry;
    bool entry_is_segment = false;

private:
    friend class detail::ImageBuilder;
    // A segment: 24 bytes, whatever holds its bytes. The memory is counted
    // once per block in blocks_, which many segments share (the small
    // records of a file live in a few blocks), not once per segment.
    struct Piece {
        uint32_t address;
        uint32_t block;  // index into blocks_
        uint64_t size;
        uint8_t* bytes;
        uint64_t end() const { return address + size; }
    };
    struct Block {
        std::shared_ptr<detail::Storage> storage;
        uint64_t users = 0;  // the pieces of this image on it
    };
    // The bytes of piece i, made the image's own to change.
    uint8_t* writable(size_t i);
    // True when n bytes written into piece i go over it in a piece of their
    // own rather than into a copy of it; overlay() puts bytes of `from` to
    // `to` - 1 there, and returns the index of the piece after them.
    bool overlays(size_t i, uint64_t n) const;
    size_t overlay(size_t i, uint64_t from, uint64_t to, const uint8_t* bytes);
    // Data of a new piece at `address`, inserted at index i.
    uint8_t* insert(size_t i, uint32_t address, uint64_t size);
    // A block for new bytes; its index.
    uint32_t add_block(std::shared_ptr<detail::Storage> storage, uint64_t users);
    void room_for_a_block();
    // Room for n new bytes in a block that no other image holds: small
    // ones share a pool block, which grows from a few KiB to a MiB; a piece
    // made there is to count itself as a user of `block`.
    uint8_t* take_room(uint64_t n, uint32_t& block);
    // Counts again which pieces use each block, and lets go of the blocks
    // that none does. After every change that drops pieces.
    void compact_blocks();
    // Every gap inside the sorted, disjoint spans (from, to) becomes data of
    // the value, in one pass.
    void fill_gaps(const std::vector<std::pair<uint64_t, uint64_t>>& spans, const Fill& value);

    std::vector<Piece> pieces_;
    std::vector<Block> blocks_;
    static constexpr uint32_t kNoPool = UINT32_MAX;
    uint32_t pool_ = kNoPool;  // the block of take_room's small rooms
    uint64_t pool_used_ = 0, pool_size_ = 0;
};

}  // namespace varqo
