#include "image/image_builder.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <new>
#include <numeric>

#include "image/image_state.h"
#include "image/storage.h"

namespace varqo::detail {

namespace {

// Runs begin in a shared arena, so that a file of many small scattered
// records costs little more than its bytes; a run that outgrows it moves
// to a block of its own, which then doubles as it grows. The first arena
// is small and each next one twice the last, up to kArenaSize: a small
// file, one of many merged, costs a few KiB.
constexpr size_t kFirstArena = 4u << 10;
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

uint32_t ImageBuilder::add_block(std::shared_ptr<Storage> storage) {
    blocks_.push_back(std::move(storage));
    return static_cast<uint32_t>(blocks_.size() - 1);
}

uint8_t* ImageBuilder::arena_room(size_t n) {
    if (arena_ == kNoArena || arena_size_ - arena_used_ < n) {
        const size_t size = std::max(n, std::clamp(2 * arena_size_, kFirstArena, kArenaSize));
        // Blocks are added before runs refer to them, so that a failure
        // leaves no run without its block.
        arena_ = add_block(allocate_or_throw(size));
        arena_size_ = size;
        arena_used_ = 0;
    }
    return blocks_[arena_]->data() + arena_used_;
}

void ImageBuilder::close_run() {
    if (!open_) return;
    Run& r = runs_.back();
    r.size = end_ - r.address;
    if (r.block == arena_) arena_used_ = static_cast<size_t>(tail_ - blocks_[arena_]->data());
    open_ = false;
    end_ = UINT64_MAX;
    room_ = 0;
}

uint64_t ImageBuilder::put_slow(uint64_t address, const uint8_t* bytes, size_t n, uint32_t line) {
    if (n == 0 || address >= kAddressSpace) return 0;
    const uint64_t count = std::min<uint64_t>(n, kAddressSpace - address);
    if (open_ && address == end_) {
        if (line != next_line_ || n != mark_size_) mark(address, line, n);
        next_line_ = line + (line != 0);
        // The run goes on past its room: a block of its own, twice as large.
        Run& r = runs_.back();
        const uint64_t used = end_ - r.address;
        const uint64_t most = kAddressSpace - r.address;
        const uint64_t wanted = std::min<uint64_t>(std::max<uint64_t>(2 * used, used + count), most);
        if (r.block == arena_) {
            std::shared_ptr<Storage> own = allocate_or_throw(static_cast<size_t>(wanted));
            std::memcpy(own->data(), r.bytes, static_cast<size_t>(used));
            r.block = add_block(std::move(own));
        } else if (!blocks_[r.block]->grow(static_cast<size_t>(wanted))) {
            throw std::bad_alloc();
        }
        r.bytes = blocks_[r.block]->data();
        tail_ = r.bytes + used;
        room_ = static_cast<size_t>(wanted - used);
    } else {
        close_run();
        const uint64_t most = kAddressSpace - address;
        uint8_t* start;
        uint32_t block;
        if (count >= kOwnBlockFrom) {
            const uint64_t capacity = std::min<uint64_t>(2 * count, most);
            block = add_block(allocate_or_throw(static_cast<size_t>(capacity)));
            start = blocks_[block]->data();
            room_ = static_cast<size_t>(capacity);
        } else {
            start = arena_room(static_cast<size_t>(count));
            block = arena_;
            room_ = static_cast<size_t>(std::min<uint64_t>(arena_size_ - arena_used_, most));
        }
        runs_.push_back(Run{static_cast<uint32_t>(address), block, 0, start, marks_.size()});
        mark(address, line, n);
        next_line_ = line + (line != 0);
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
    uint8_t* bytes;
    uint32_t block;
    if (size < kOwnBlockFrom) {
        // Small rooms share the arena: a file of many small runs read on
        // several threads costs no more than one read on one.
        bytes = arena_room(static_cast<size_t>(size));
        block = arena_;
        arena_used_ += static_cast<size_t>(size);
    } else {
        block = add_block(allocate_or_throw(static_cast<size_t>(size)));
        bytes = blocks_[block]->data();
    }
    runs_.push_back(Run{address, block, size, bytes, marks_.size()});
    return bytes;
}

void ImageBuilder::adopt(uint32_t address, std::shared_ptr<Storage> storage, const uint8_t* bytes, uint64_t size) {
    close_run();
    if (!size) return;
    // Runs adopted from one storage share its block.
    const uint32_t block = !blocks_.empty() && blocks_.back() == storage ? static_cast<uint32_t>(blocks_.size() - 1)
                                                                         : add_block(std::move(storage));
    runs_.push_back(Run{address, block, size, const_cast<uint8_t*>(bytes), marks_.size()});
}

void ImageBuilder::trim_blocks() {
    // The runs of each block, and the end of the last byte any of them uses.
    std::vector<uint64_t> users(blocks_.size(), 0), used(blocks_.size(), 0);
    for (const Run& r : runs_) {
        ++users[r.block];
        const uint64_t end = static_cast<uint64_t>(r.bytes - blocks_[r.block]->data()) + r.size;
        used[r.block] = std::max(used[r.block], end);
    }
    // A storage adopted in turns with others is several blocks: it keeps
    // its room, as moving its bytes would leave the other blocks' runs
    // behind.
    std::vector<std::pair<const Storage*, size_t>> storages;
    for (size_t k = 0; k < blocks_.size(); ++k)
        if (users[k]) storages.emplace_back(blocks_[k].get(), k);
    std::sort(storages.begin(), storages.end());
    std::vector<bool> repeated(blocks_.size(), false);
    for (size_t i = 1; i < storages.size(); ++i)
        if (storages[i].first == storages[i - 1].first) repeated[storages[i].second] = repeated[storages[i - 1].second] = true;
    std::vector<uint8_t*> moved_from(blocks_.size(), nullptr);
    bool moved = false;
    for (size_t k = 0; k < blocks_.size(); ++k) {
        if (!users[k]) {
            blocks_[k].reset();
            continue;
        }
        // A block of our own with room it will never use (an arena's end, a
        // run's doubled block) gives the room back; its bytes may move.
        Storage& s = *blocks_[k];
        if (repeated[k] || !s.writable() || s.capacity() - used[k] < kFirstArena) continue;
        uint8_t* before = s.data();
        if (s.shrink(static_cast<size_t>(used[k])) && s.data() != before) {
            moved_from[k] = before;
            moved = true;
        }
    }
    if (moved)
        for (Run& r : runs_)
            if (moved_from[r.block]) r.bytes = blocks_[r.block]->data() + (r.bytes - moved_from[r.block]);
}

uint32_t ImageBuilder::line_at(size_t i, uint64_t address) const {
    const auto first = marks_.begin() + static_cast<ptrdiff_t>(runs_[i].first_mark);
    const auto last = i + 1 < runs_.size() ? marks_.begin() + static_cast<ptrdiff_t>(runs_[i + 1].first_mark) : marks_.end();
    // The last mark at or below the address, and the lines in order after it.
    const auto after = std::upper_bound(first, last, address, [](uint64_t a, const Mark& m) { return a < m.address; });
    if (after == first) return 0;
    const Mark& m = *(after - 1);
    return m.size ? m.line + static_cast<uint32_t>((address - m.address) / m.size) : m.line;
}

void ImageBuilder::merge_group(const std::vector<size_t>& group, uint64_t first, uint8_t* bytes, OverlapRule rule,
                               std::vector<Conflict>* conflicts) {
    if (!conflicts) {
        // In file order: a later byte stands over an earlier one.
        for (size_t g : group)
            std::memcpy(bytes + (runs_[g].address - first), runs_[g].bytes, static_cast<size_t>(runs_[g].size));
        return;
    }
    // Which run's byte stands where: disjoint stretches, from their start
    // to their end and the run.
    struct Owner {
        uint64_t end;
        size_t run;
    };
    std::map<uint64_t, Owner> owners;
    // Cuts the stretch that holds `at` inside it in two there.
    auto split_at = [&](uint64_t at) {
        auto it = owners.upper_bound(at);
        if (it == owners.begin()) return;
        --it;
        if (it->first < at && it->second.end > at) {
            owners.emplace(at, Owner{it->second.end, it->second.run});
            it->second.end = at;
        }
    };
    const bool later_stands = rule == OverlapRule::last;
    for (size_t g : group) {
        const Run& r = runs_[g];
        const uint64_t a = r.address, b = a + r.size;
        // The stretches it overlaps, compared byte for byte.
        auto it = owners.upper_bound(a);
        if (it != owners.begin() && std::prev(it)->second.end > a) --it;
        uint64_t at = a;
        std::vector<std::pair<uint64_t, uint64_t>> gaps;  // what no run gave yet
        for (; it != owners.end() && it->first < b; ++it) {
            const uint64_t x = std::max(it->first, a), y = std::min(it->second.end, b);
            if (at < x) gaps.emplace_back(at, x);
            at = y;
            const uint8_t* standing = bytes + (x - first);
            const uint8_t* given = r.bytes + (x - a);
            const size_t n = static_cast<size_t>(y - x);
            if (std::memcmp(standing, given, n) == 0) continue;
            Conflict c;
            for (size_t k = 0; k < n; ++k) {
                if (standing[k] == given[k]) continue;
                if (c.bytes++ == 0) c.range.first = static_cast<uint32_t>(x + k);
                c.range.last = static_cast<uint32_t>(x + k);
            }
            c.earlier_line = line_at(it->second.run, c.range.first);
            c.later_line = line_at(g, c.range.first);
            conflicts->push_back(c);
        }
        if (at < b) gaps.emplace_back(at, b);
        if (later_stands) {
            std::memcpy(bytes + (a - first), r.bytes, static_cast<size_t>(r.size));
            split_at(a);
            split_at(b);
            owners.erase(owners.lower_bound(a), owners.lower_bound(b));
            owners.emplace(a, Owner{b, g});
        } else {
            for (const auto& [x, y] : gaps) {
                std::memcpy(bytes + (x - first), r.bytes + (x - a), static_cast<size_t>(y - x));
                owners.emplace(x, Owner{y, g});
            }
        }
    }
}

Image ImageBuilder::finish() { return finish(OverlapRule::last, nullptr); }

Image ImageBuilder::finish(OverlapRule rule, std::vector<Conflict>& conflicts) {
    conflicts.clear();
    Image image = finish(rule, &conflicts);
    std::sort(conflicts.begin(), conflicts.end(),
              [](const Conflict& x, const Conflict& y) { return x.range.first < y.range.first; });
    return image;
}

Image ImageBuilder::finish(OverlapRule rule, std::vector<Conflict>* conflicts) {
    close_run();
    arena_ = kNoArena;
    trim_blocks();
    Image image;
    image.state_ = std::make_shared<ImageState>();
    ImageState& state = *image.state_;
    bool ordered = true;
    for (size_t i = 1; i < runs_.size() && ordered; ++i)
        ordered = uint64_t{runs_[i - 1].address} + runs_[i - 1].size <= runs_[i].address;
    if (ordered) {
        // No address given twice: the lines are not needed, and their
        // memory goes before the image's segments take theirs (a vector
        // assigned {} would keep its capacity).
        marks_ = std::vector<Mark>();
        state.pieces_.reserve(runs_.size());
        for (const Run& r : runs_) state.pieces_.push_back(ImageState::Piece{r.address, r.block, r.size, r.bytes});
        runs_ = std::vector<Run>();
        for (std::shared_ptr<Storage>& b : blocks_) state.blocks_.push_back(ImageState::Block{std::move(b), 0, 0});
        clear();
        state.compact_blocks();
        return image;
    }
    // Runs out of order: in address order, each group of runs that overlap
    // or touch becomes one segment, its bytes where two runs overlap as the
    // rule says. A block goes once its every run is copied.
    std::vector<uint64_t> runs_on(blocks_.size(), 0);
    for (const Run& r : runs_) ++runs_on[r.block];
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
            const Run& r = runs_[order[k]];
            state.pieces_.push_back(ImageState::Piece{r.address, r.block, r.size, r.bytes});
        } else {
            std::vector<size_t> group(order.begin() + static_cast<ptrdiff_t>(k),
                                      order.begin() + static_cast<ptrdiff_t>(stop));
            std::sort(group.begin(), group.end());
            std::shared_ptr<Storage> storage = allocate_or_throw(static_cast<size_t>(end - first));
            merge_group(group, first, storage->data(), rule, conflicts);
            for (size_t g : group)
                if (--runs_on[runs_[g].block] == 0) blocks_[runs_[g].block].reset();
            uint8_t* bytes = storage->data();
            state.pieces_.push_back(ImageState::Piece{static_cast<uint32_t>(first), add_block(std::move(storage)),
                                                 end - first, bytes});
        }
        k = stop;
    }
    for (std::shared_ptr<Storage>& b : blocks_) state.blocks_.push_back(ImageState::Block{std::move(b), 0, 0});
    clear();
    state.compact_blocks();
    return image;
}

void ImageBuilder::clear() {
    runs_ = std::vector<Run>();
    marks_ = std::vector<Mark>();
    blocks_ = std::vector<std::shared_ptr<Storage>>();
    next_line_ = 0;
    mark_size_ = 0;
}

namespace {

// Runs of different bytes told one by one; the rest are counted.
constexpr size_t kConflictsShown = 8;

}  // namespace

bool finish_image(ImageBuilder& builder, const std::string& name, OverlapRule rule, Report& report, Image& image) {
    std::vector<ImageBuilder::Conflict> conflicts;
    image = builder.finish(rule, conflicts);
    if (conflicts.empty()) return true;
    const char* file = name.c_str();
    if (rule != OverlapRule::error) {
        // The user chose which line stands: told as a merge tells the runs
        // it decided between files, and no reason to doubt the data.
        for (size_t k = 0; k < conflicts.size() && k < kConflictsShown; ++k) {
            const ImageBuilder::Conflict& c = conflicts[k];
            const unsigned standing = rule == OverlapRule::last ? c.later_line : c.earlier_line;
            report.note("%s:%u and %s:%u hold different bytes at %08lXH-%08lXH (%llu of them); %s:%u's stand\n", file,
                        static_cast<unsigned>(c.earlier_line), file, static_cast<unsigned>(c.later_line),
                        static_cast<unsigned long>(c.range.first), static_cast<unsigned long>(c.range.last),
                        static_cast<unsigned long long>(c.bytes), file, standing);
        }
        if (conflicts.size() > kConflictsShown)
            report.note("and %llu more runs of different bytes\n",
                        static_cast<unsigned long long>(conflicts.size() - kConflictsShown));
        return true;
    }
    for (size_t k = 0; k < conflicts.size() && k < kConflictsShown; ++k) {
        const ImageBuilder::Conflict& c = conflicts[k];
        report.err("%s:%u and %s:%u hold different bytes at %08lXH-%08lXH (%llu of them)\n", file,
                   static_cast<unsigned>(c.earlier_line), file, static_cast<unsigned>(c.later_line),
                   static_cast<unsigned long>(c.range.first), static_cast<unsigned long>(c.range.last),
                   static_cast<unsigned long long>(c.bytes));
    }
    if (conflicts.size() > kConflictsShown)
        report.err("%s: and %llu more runs of different bytes\n", file,
                   static_cast<unsigned long long>(conflicts.size() - kConflictsShown));
    report.err("%s: nothing is written; --overlap=first keeps the earlier line's bytes, --overlap=last the later "
               "line's\n",
               file);
    image = Image();
    return false;
}

}  // namespace varqo::detail
