// What an image holds: its segments and the blocks of memory under them.
// Images that are copies of one another share one state until one of them
// changes, which takes a copy of its own first. Spans here are half-open,
// from `from` to `to` - 1. A change that finds no memory throws
// std::bad_alloc and leaves the data as they were (blocks it took and did
// not use may stay until compact_blocks()); Image's members turn that into
// false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "varqo/image.h"

namespace varqo::detail {

class ImageState {
public:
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
        std::shared_ptr<Storage> storage;
        uint64_t users = 0;   // the pieces of this state on it
        uint32_t index = 0;   // its index once compact_blocks() has let go of unused ones
    };

    size_t segment_after(uint64_t address) const;
    uint64_t data_between(uint64_t from, uint64_t to) const;
    void copy(uint64_t from, size_t n, uint8_t* out, uint8_t fill) const;
    void copy(uint64_t from, size_t n, uint8_t* out, const Fill& fill) const;
    const uint8_t* view(uint64_t from, size_t n, uint8_t* scratch, uint8_t fill) const;
    const uint8_t* view(uint64_t from, size_t n, uint8_t* scratch, const Fill& fill) const;
    std::vector<Range> ranges() const;

    void write(uint64_t address, const uint8_t* bytes, size_t n);
    // Every gap inside the sorted, disjoint spans (from, to) becomes data of
    // the value, in one pass.
    void fill_gaps(const std::vector<std::pair<uint64_t, uint64_t>>& spans, const Fill& value);
    void erase(uint64_t from, uint64_t to);
    void keep(uint64_t from, uint64_t to);
    void move(int64_t offset);
    void drop_file_pages(uint64_t from, uint64_t to) const;
    void merge(const ImageState& other, Image::Overlap overlap, std::vector<Image::Difference>& differences);

    // Counts again which pieces use each block, and lets go of the blocks
    // that none does. After every change that drops pieces.
    void compact_blocks() noexcept;

    std::vector<Piece> pieces_;
    std::vector<Block> blocks_;

private:
    // The bytes of piece i, made the image's own to change.
    uint8_t* writable(size_t i);
    // True when n bytes written into piece i go over it in a piece of their
    // own rather than into a copy of it; isolate() gives the bytes of `from`
    // to `to` - 1 such a piece (a copy of them, of the image's own), and
    // returns the index of the piece after it.
    bool overlays(size_t i, uint64_t n) const;
    size_t isolate(size_t i, uint64_t from, uint64_t to);
    // Data of a new piece at `address`, inserted at index i.
    uint8_t* insert(size_t i, uint32_t address, uint64_t size);
    // A block for new bytes; its index.
    uint32_t add_block(std::shared_ptr<Storage> storage, uint64_t users);
    void room_for_a_block();
    // Room for n new bytes in a block that no other image holds: small
    // ones share a pool block, which grows from a few KiB to a MiB; a piece
    // made there is to count itself as a user of `block`.
    uint8_t* take_room(uint64_t n, uint32_t& block);

    static constexpr uint32_t kNoPool = UINT32_MAX;
    uint32_t pool_ = kNoPool;  // the block of take_room's small rooms
    uint64_t pool_used_ = 0, pool_size_ = 0;
};

}  // namespace varqo::detail
