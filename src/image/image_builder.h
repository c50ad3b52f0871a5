// How a reader fills an image: bytes put in the order the file gives them.
// Bytes that continue the run before them go on its end, with one copy;
// anything else starts a new run. finish() sorts the runs, decides which
// byte stands where two runs give one address, and gives the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "varqo/image.h"
#include "varqo/report.h"
#include "varqo/settings.h"

namespace varqo::detail {

class Storage;

class ImageBuilder {
public:
    ImageBuilder();
    ~ImageBuilder();
    ImageBuilder(const ImageBuilder&) = delete;
    ImageBuilder& operator=(const ImageBuilder&) = delete;

    // Puts n bytes from `address` on, given by line `line` of the input (0
    // when the input has no lines), so that finish() can name the lines of
    // bytes given twice. Bytes whose address would pass 0xFFFFFFFF lie
    // outside the address space and are dropped; returns how many lie
    // inside. Throws std::bad_alloc when there is no memory.
    uint64_t put(uint64_t address, const uint8_t* bytes, size_t n, uint32_t line = 0) {
        if (address == end_ && n <= room_) {
            // Lines in order, of bytes alike, need no mark of their own.
            if (line != next_line_ || n != mark_size_) mark(address, line, n);
            next_line_ = line + (line != 0);
            std::memcpy(tail_, bytes, n);
            tail_ += n;
            room_ -= n;
            end_ += n;
            return n;
        }
        return put_slow(address, bytes, n, line);
    }

    // Room for `size` bytes at `address`, in a run of its own, to be filled
    // by the caller (on any thread) before finish().
    uint8_t* room(uint32_t address, uint64_t size);
    // Bytes that live in `storage` (a view of a file), taken as they are.
    void adopt(uint32_t address, std::shared_ptr<Storage> storage, const uint8_t* bytes, uint64_t size);

    bool any() const { return !runs_.empty(); }

    // The image of everything put, a later byte standing over an earlier
    // one at the same address; the builder is empty afterwards.
    Image finish();

    // Where two lines gave different bytes at one address: from the first
    // differing address to the last of one stretch that both gave, how many
    // bytes differ there, and the two lines (of the first differing byte).
    struct Conflict {
        Range range;
        uint64_t bytes = 0;
        uint32_t earlier_line = 0, later_line = 0;
    };
    // The same, with the rule deciding which byte stands (the earlier under
    // OverlapRule::error) and the conflicts, in address order, in
    // `conflicts`. Bytes of the same value given twice are no conflict.
    Image finish(OverlapRule rule, std::vector<Conflict>& conflicts);

private:
    // 32 bytes, a segment of the image's 24 and where its lines are told:
    // the memory of a file of many small records is its runs.
    struct Run {
        uint32_t address;
        uint32_t block;  // index into blocks_
        uint64_t size;
        uint8_t* bytes;
        size_t first_mark;  // its marks are marks_[first_mark] up to the next run's
    };
    static_assert(sizeof(Run) <= 32, "a run costs at most 32 bytes beside its data");
    // The lines that gave a run's bytes: from `address` on, each put of
    // `size` bytes came from the line after the one before, from `line` on,
    // until the next mark. A file of records of one size needs a mark where
    // its lines skip one (an extended address record) or the size changes.
    struct Mark {
        uint32_t address, line, size;
    };
    void mark(uint64_t address, uint32_t line, size_t size) {
        if (line) marks_.push_back(Mark{static_cast<uint32_t>(address), line, static_cast<uint32_t>(size)});
        mark_size_ = size;
    }
    // The line of run i that gave the byte at `address` (0 when none is known).
    uint32_t line_at(size_t i, uint64_t address) const;
    Image finish(OverlapRule rule, std::vector<Conflict>* conflicts);
    // The runs of one group that overlap or touch, from `first` to `end`,
    // into `bytes`, the rule deciding where they overlap.
    void merge_group(const std::vector<size_t>& group, uint64_t first, uint8_t* bytes, OverlapRule rule,
                     std::vector<Conflict>* conflicts);
    uint64_t put_slow(uint64_t address, const uint8_t* bytes, size_t n, uint32_t line);
    void clear();
    // Records the size of the run being appended to and stops appending.
    void close_run();
    // Gives back the room that no run uses at the ends of the blocks.
    void trim_blocks();

    std::vector<Run> runs_;
    std::vector<Mark> marks_;
    uint32_t next_line_ = 0;  // the line a put that follows the last one in order comes from
    size_t mark_size_ = 0;    // the size of the puts since the last mark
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

// The image of what a reader put, for an input whose lines say where their
// bytes go: where two lines give different bytes at one address, the rule
// decides. Under OverlapRule::error each run of them is told ("NAME:12 and
// NAME:40 hold different bytes at ..."; eight, then a count) and false
// returned; under first and last the earlier or the later line's bytes
// stand, each run told as a note (nothing when the report is quiet): the
// user chose so.
bool finish_image(ImageBuilder& builder, const std::string& name, OverlapRule rule, Report& report, Image& image);

}  // namespace varqo::detail
