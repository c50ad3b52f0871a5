#include "image/image_builder.h"

#include <algorithm>
#include <new>
#include <numeric>

#include "image/storage.h"

namespace varqo::detail {

namespace {

// Runs begin in a shared arena, so that a file of many small scattered
// records costs little more than its bytes; a run that outgrows it moves
// to a block of its own, which then doubles as it grows.
constexpr size_t kArenaSize = 1u << 20;
constexpr size_t kOwnBlockFrom = kArenaSize / 4;

std::shared_ptr<Storage> allocate_or_throw(size_t capacity) {
    std::shared_ptr<Storage> s = Storage::allocate(capacity);
    if (!s) throw std::bad_alloc();
    return s;
}

}  // namespace

ImageBuilder::ImageBuilder() = default;
ImageBuilder::~ImageBuilder() = default;

void ImageBuilder::close_run() {
    if (!open_) return;
    Run& r = runs_.back();
    r.size = end_ - r.address;
    if (r.storage == arena_) arena_used_ = static_cast<size_t>(tail_ - arena_->data());
    open_ = false;
    end_ = UINT64_MAX;
    room_ = 0;
}

uint64_t ImageBuilder::put_slow(uint64_t address, const uint8_t* bytes, size_t n) {
    if (n == 0 || address >= kAddressSpace) return 0;
    const uint64_t count = std::min<uint64_t>(n, kAddressSpace - address);
    if (open_ && address == end_) {
        // The run goes on past its room: a block of its own, twice as large.
        Run& r = runs_.back();
        const uint64_t used = end_ - r.address;
        const uint64_t most = kAddressSpace - r.address;
        const uint64_t wanted = std::min<uint64_t>(std::max<uint64_t>(2 * used, used + count), most);
        if (r.storage == arena_) {
            std::shared_ptr<Storage> own = allocate_or_throw(static_cast<size_t>(wanted));
            std::memcpy(own->data(), r.bytes, static_cast<size_t>(used));
            r.storage = std::move(own);
        } else if (!r.storage->grow(static_cast<size_t>(wanted))) {
            throw std::bad_alloc();
        }
        r.bytes = r.storage->data();
        tail_ = r.bytes + used;
        room_ = static_cast<size_t>(wanted - used);
    } else {
        close_run();
        const uint64_t most = kAddressSpace - address;
        uint8_t* start;
        std::shared_ptr<Storage> storage;
        if (count >= kOwnBlockFrom) {
            const uint64_t capacity = std::min<uint64_t>(2 * count, most);
            storage = allocate_or_throw(static_cast<size_t>(capacity));
            start = storage->data();
            room_ = static_cast<size_t>(capacity);
        } else {
            if (!arena_ || kArenaSize - arena_used_ < count) {
                arena_ = allocate_or_throw(kArenaSize);
                arena_used_ = 0;
            }
            storage = arena_;
            start = arena_->data() + arena_used_;
            room_ = static_cast<size_t>(std::min<uint64_t>(kArenaSize - arena_used_, most));
        }
        runs_.push_back(Run{static_cast<uint32_t>(address), 0, std::move(storage), start});
        open_ = true;
        end_ = address;
        tail_ = start;
    }
    std::memcpy(tail_, bytes, static_cast<size_t>(count));
    tail_ += count;
    room_ -= static_cast<size_t>(count);
    end_ += count;
    return count;
}

uint8_t* ImageBuilder::room(uint32_t address, uint64_t size) {
    close_run();
    std::shared_ptr<Storage> storage = allocate_or_throw(static_cast<size_t>(size));
    uint8_t* bytes = storage->data();
    runs_.push_back(Run{address, size, std::move(storage), bytes});
    return bytes;
}

void ImageBuilder::adopt(uint32_t address, std::shared_ptr<Storage> storage, const uint8_t* bytes, uint64_t size) {
    close_run();
    if (size) runs_.push_back(Run{address, size, std::move(storage), const_cast<uint8_t*>(bytes)});
}

Image ImageBuilder::finish() {
    close_run();
    arena_.reset();
    Image image;
    bool ordered = true;
    for (size_t i = 1; i < runs_.size() && ordered; ++i)
        ordered = uint64_t{runs_[i - 1].address} + runs_[i - 1].size <= runs_[i].address;
    if (ordered) {
        image.pieces_.reserve(runs_.size());
        for (Run& r : runs_) image.pieces_.push_back(Image::Piece{r.address, r.size, std::move(r.storage), r.bytes});
        runs_.clear();
        return image;
    }
    // Runs out of order: in address order, each group of runs that overlap
    // or touch becomes one segment, written in the order the file gave them,
    // so that a later byte stands over an earlier one.
    std::vector<size_t> order(runs_.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return runs_[a].address < runs_[b].address; });
    for (size_t k = 0; k < order.size();) {
        const uint64_t first = runs_[order[k]].address;
        uint64_t end = first + runs_[order[k]].size;
        size_t stop = k + 1;
        while (stop < order.size() && runs_[order[stop]].address <= end) {
            end = std::max(end, runs_[order[stop]].address + runs_[order[stop]].size);
            ++stop;
        }
        if (stop == k + 1) {
            Run& r = runs_[order[k]];
            image.pieces_.push_back(Image::Piece{r.address, r.size, std::move(r.storage), r.bytes});
        } else {
            std::vector<size_t> group(order.begin() + static_cast<ptrdiff_t>(k),
                                      order.begin() + static_cast<ptrdiff_t>(stop));
            std::sort(group.begin(), group.end());
            std::shared_ptr<Storage> storage = allocate_or_throw(static_cast<size_t>(end - first));
            for (size_t g : group) {
                std::memcpy(storage->data() + (runs_[g].address - first), runs_[g].bytes,
                            static_cast<size_t>(runs_[g].size));
                runs_[g].storage.reset();
            }
            uint8_t* bytes = storage->data();
            image.pieces_.push_back(Image::Piece{static_cast<uint32_t>(first), end - first, std::move(storage), bytes});
        }
        k = stop;
    }
    runs_.clear();
    return image;
}

}  // namespace varqo::detail
