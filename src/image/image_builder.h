// How a reader fills an image: bytes put in the order the file gives them.
// Bytes that continue the run before them go on its end, with one copy;
// anything else starts a new run. finish() sorts the runs, lets a later byte
// stand over an earlier one at the same address, and gives the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "varqo/image.h"

namespace varqo {

class Storage;

class ImageBuilder {
public:
    ImageBuilder();
    ~ImageBuilder();
    ImageBuilder(const ImageBuilder&) = delete;
    ImageBuilder& operator=(const ImageBuilder&) = delete;

    // Puts n bytes from `address` on. Bytes whose address would pass
    // 0xFFFFFFFF lie outside the address space and are dropped; returns how
    // many lie inside. Throws std::bad_alloc when there is no memory.
    uint64_t put(uint64_t address, const uint8_t* bytes, size_t n) {
        if (address == end_ && n <= room_) {
            std::memcpy(tail_, bytes, n);
            tail_ += n;
            room_ -= n;
            end_ += n;
            return n;
        }
        return put_slow(address, bytes, n);
    }

    // Room for `size` bytes at `address`, in a run of its own, to be filled
    // by the caller (on any thread) before finish().
    uint8_t* room(uint32_t address, uint64_t size);
    // Bytes that live in `storage` (a view of a file), taken as they are.
    void adopt(uint32_t address, std::shared_ptr<Storage> storage, const uint8_t* bytes, uint64_t size);

    bool any() const { return !runs_.empty(); }

    // The image of everything put; the builder is empty afterwards.
    Image finish();

private:
    // 24 bytes, as a segment of the image: the memory of a file of many
    // small records is its runs.
    struct Run {
        uint32_t address;
        uint32_t block;  // index into blocks_
        uint64_t size;
        uint8_t* bytes;
    };
    uint64_t put_slow(uint64_t address, const uint8_t* bytes, size_t n);
    // Records the size of the run being appended to and stops appending.
    void close_run();
    // Gives back the room that no run uses at the ends of the blocks.
    void trim_blocks();

    std::vector<Run> runs_;
    // The memory of the runs, each block shared by the runs in it.
    std::vector<std::shared_ptr<Storage>> blocks_;
    // The open run: the last of runs_, while bytes go on its end.
    bool open_ = false;
    uint64_t end_ = UINT64_MAX;  // the address after it
    uint8_t* tail_ = nullptr;    // where its next byte goes
    size_t room_ = 0;            // bytes left in its block
    // Where small runs begin: a block that grows from a few KiB for the
    // first runs to a MiB, so that a small file costs little.
    uint32_t arena_ = kNoArena;
    size_t arena_used_ = 0;
    size_t arena_size_ = 0;
    static constexpr uint32_t kNoArena = UINT32_MAX;
    uint32_t add_block(std::shared_ptr<Storage> storage);
    // Room for n bytes in the arena, a new one when it lacks them.
    uint8_t* arena_room(size_t n);
};

}  // namespace varqo
