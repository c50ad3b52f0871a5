/*
 * Keeps a sparse image of a 32-bit address space as sorted pieces that do not overlap, each
 * pointing into a reference-counted storage block. Image is the outer handle: copies share one
 * ImageState, and change() clones a shared state before running an operation on it and turns a
 * failed allocation into false. Bytes are copied only when their storage is not this image's own
 * to alter. Operations must keep the address order, since segment_after searches by it, and must
 * keep each piece's block index and the users counts in step or call compact_blocks, which
 * recounts them.
 */
#include "varqo/image.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>

#include "image/image_state.h"
#include "image/storage.h"

namespace varqo {

namespace detail {

namespace {

// New bytes (the fill of a gap, a copy made to be changed) below this size
// share pool blocks of up to this size; more have a block of their own, let
// go with their piece.
constexpr uint64_t kSharedFillBelow = 64u << 10;
constexpr uint64_t kSharedFillBlock = 1u << 20;
constexpr uint64_t kFirstPool = 4u << 10;

// Storage::allocate reports failure with a null pointer; thrown as bad_alloc it reaches
// Image::change, which returns false.
std::shared_ptr<Storage> allocate_or_throw(uint64_t size) {
    std::shared_ptr<Storage> s = Storage::allocate(static_cast<size_t>(size));
    if (!s) throw std::bad_alloc();
    return s;
}

}  // namespace

// Finds the first piece that ends beyond the address: the one holding it, or else the next one up.
// With pieces 10-19 and 30-39, address 19 gives 0, 20 gives 1 and 40 gives 2, the piece count.
// Callers must therefore still compare the piece's start with the address.
size_t ImageState::segment_after(uint64_t address) const {
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), address,
                               [](uint64_t a, const Piece& p) { return a < p.end(); });
    return static_cast<size_t>(it - pieces_.begin());
}

// Counts data bytes in the half-open range, clipping the pieces at its ends: with pieces 10-19 and
// 30-39, from 15 to 35 gives 5 + 5 = 10.
uint64_t ImageState::data_between(uint64_t from, uint64_t to) const {
    uint64_t n = 0;
    for (size_t i = segment_after(from); i < pieces_.size() && pieces_[i].address < to; ++i) {
        const uint64_t a = std::max<uint64_t>(from, pieces_[i].address), b = std::min(to, pieces_[i].end());
        n += b - a;
    }
    return n;
}

// The bytes of addresses `from` on, n of them, into `out`; `gap(at, out, n)`
// puts the fill of a gap.
template <typename Pieces, typename Gap>
void copy_pieces(const Pieces& pieces, size_t first, uint64_t from, size_t n, uint8_t* out, Gap gap) {
    // `first` must be segment_after(from), as a piece ending before `from` would make the copy
    // length wrap. With pieces 10-19 and 30-39, from 15 and n 20 copy 5 bytes, pass the gap 20-29
    // to `gap`, and copy 5 more.
    const uint64_t to = from + n;
    uint64_t at = from;
    for (size_t i = first; i < pieces.size() && pieces[i].address < to; ++i) {
        const auto& p = pieces[i];
        if (p.address > at) {
            gap(at, out + (at - from), static_cast<size_t>(p.address - at));
            at = p.address;
        }
        const uint64_t stop = std::min(to, p.end());
        std::memcpy(out + (at - from), p.bytes + (at - p.address), static_cast<size_t>(stop - at));
        at = stop;
    }
    if (at < to) gap(at, out + (at - from), static_cast<size_t>(to - at));
}

void ImageState::copy(uint64_t from, size_t n, uint8_t* out, uint8_t fill) const {
    copy_pieces(pieces_, segment_after(from), from, n, out,
                [fill](uint64_t, uint8_t* p, size_t k) { std::memset(p, fill, k); });
}

void ImageState::copy(uint64_t from, size_t n, uint8_t* out, const Fill& fill) const {
    if (fill.is_byte()) return copy(from, n, out, fill.byte());
    // The gap's own address is passed on, so a pattern or random fill follows the addresses and
    // does not start anew in each gap.
    copy_pieces(pieces_, segment_after(from), from, n, out,
                [&fill](uint64_t at, uint8_t* p, size_t k) { fill.bytes(at, p, k); });
}

uint32_t ImageState::add_block(std::shared_ptr<Storage> storage, uint64_t users) {
    blocks_.push_back(Block{std::move(storage), users});
    return static_cast<uint32_t>(blocks_.size() - 1);
}

// Returns room for n bytes and puts the index of its block in `block`. The users count is not
// raised here: the caller does that once a piece points at the room, or leaves it to
// compact_blocks. If the change fails before then, the block has no users and is dropped.
uint8_t* ImageState::take_room(uint64_t n, uint32_t& block) {
    room_for_a_block();
    if (n >= kSharedFillBelow) {
        std::shared_ptr<Storage> own = allocate_or_throw(n);
        uint8_t* bytes = own->data();
        block = add_block(std::move(own), 0);
        return bytes;
    }
    // The pool is ours to fill only while no copy of this image shares it.
    const bool usable =
        pool_ < blocks_.size() && blocks_[pool_].storage && blocks_[pool_].storage.use_count() == 1;
    // What is left of the old pool is given up, while the pieces already in it stay where they
    // are.
    if (!usable || pool_size_ - pool_used_ < n) {
        // Each pool is twice the size of the last, held between 4 KiB and 1 MiB but never below n:
        // after one of 4 KiB comes 8 KiB, or 40 KiB when n is 40 KiB.
        pool_size_ = std::max(n, std::clamp<uint64_t>(2 * pool_size_, kFirstPool, kSharedFillBlock));
        pool_ = add_block(allocate_or_throw(pool_size_), 0);
        pool_used_ = 0;
        room_for_a_block();
    }
    block = pool_;
    uint8_t* bytes = blocks_[pool_].storage->data() + pool_used_;
    pool_used_ += n;
    return bytes;
}

void ImageState::room_for_a_block() {
    // Doubling, so that a block added for each of many changes stays cheap;
    // a block then goes in without a failure to undo.
    if (blocks_.size() == blocks_.capacity()) blocks_.reserve(2 * blocks_.size() + 1);
}

// Recounts users from the pieces, drops the blocks that none of them uses and renumbers the rest.
// As the counts are rebuilt from nothing, callers may arrive with stale ones, as fill_gaps, move
// and merge do.
void ImageState::compact_blocks() noexcept {
    // Without memory of its own, so that a change that failed can still
    // let go of what it took.
    for (Block& b : blocks_) b.users = 0;
    for (const Piece& p : pieces_) ++blocks_[p.block].users;
    const bool pool_kept = pool_ < blocks_.size() && blocks_[pool_].users;
    size_t kept = 0;
    // Gives each used block the position it will have after the shift: users of 2, 0 and 1 give
    // the first block index 0 and the third index 1.
    for (Block& b : blocks_)
        if (b.users) b.index = static_cast<uint32_t>(kept++);
    // With no block to drop, each index equals its position, so the pieces already point at the
    // right blocks.
    if (kept == blocks_.size()) return;
    pool_ = pool_kept ? blocks_[pool_].index : kNoPool;
    // The pieces must be renumbered before the blocks shift, while their old indexes still find
    // the entries that hold the new ones.
    for (Piece& p : pieces_) p.block = blocks_[p.block].index;
    kept = 0;
    // Blocks only move down (kept <= k), so none is overwritten before it has been moved itself.
    for (size_t k = 0; k < blocks_.size(); ++k) {
        if (!blocks_[k].users) continue;
        if (kept != k) blocks_[kept] = std::move(blocks_[k]);
        ++kept;
    }
    while (blocks_.size() > kept) blocks_.pop_back();
}

// Returns the bytes of piece i ready to be changed, first moving them to room of this image's own
// if needed. The room is taken before the piece is touched, so a failed allocation leaves it as it
// was.
uint8_t* ImageState::writable(size_t i) {
    Piece& p = pieces_[i];
    // The pieces of one block never share a byte: a block that no other
    // image holds is changed in place.
    Block& block = blocks_[p.block];
    if (block.storage.use_count() == 1 && block.storage->writable()) return p.bytes;
    uint32_t own;
    uint8_t* bytes = take_room(p.size, own);
    std::memcpy(bytes, p.bytes, static_cast<size_t>(p.size));
    // The block is looked up again because take_room may have reallocated blocks_, which would
    // leave the reference above dangling.
    Block& shared = blocks_[p.block];
    // The storage goes at once, but the empty entry stays until compact_blocks, as removing it
    // here would shift the indexes other pieces hold.
    if (--shared.users == 0) shared.storage.reset();
    ++blocks_[own].users;
    p.block = own;
    p.bytes = bytes;
    return p.bytes;
}

bool ImageState::overlays(size_t i, uint64_t n) const {
    // A few bytes written into a large piece that is not the image's own to
    // change (a mapped input, bytes another image shares) go over it in a
    // piece of their own: the cost is theirs, not a copy of the piece.
    const Piece& p = pieces_[i];
    const Block& block = blocks_[p.block];
    if (block.storage.use_count() == 1 && block.storage->writable()) return false;
    // For a shared piece of 1 MiB, writes of up to 256 KiB get a piece of their own, and a larger
    // one copies the whole piece. Pieces below 64 KiB are always copied whole.
    return p.size >= kSharedFillBelow && n <= p.size / 4;
}

// Cuts piece i so that from..to lies in room of the image's own, holding the same bytes, and
// returns the index after that middle part. A piece 0-99999 cut at 500..600 becomes 0-499, 500-599
// and 600-99999, and the result is i + 2. The range must lie inside the piece and be smaller than
// it, which overlays() ensures, so that at least two parts result.
size_t ImageState::isolate(size_t i, uint64_t from, uint64_t to) {
    uint32_t own;
    uint8_t* room = take_room(to - from, own);
    // Room for two more pieces is reserved before anything changes, so the insertion below cannot
    // fail halfway.
    pieces_.reserve(pieces_.size() + 2);
    // The piece's parts before and after stay on its block.
    const Piece p = pieces_[i];
    std::memcpy(room, p.bytes + (from - p.address), static_cast<size_t>(to - from));
    Piece parts[3];
    size_t count = 0;
    if (p.address < from) parts[count++] = Piece{p.address, p.block, from - p.address, p.bytes};
    const size_t middle = count;
    parts[count++] = Piece{static_cast<uint32_t>(from), own, to - from, room};
    if (to < p.end()) parts[count++] = Piece{static_cast<uint32_t>(to), p.block, p.end() - to, p.bytes + (to - p.address)};
    blocks_[p.block].users += count - 2;  // a part is left on each side (the size rule keeps one at least)
    ++blocks_[own].users;
    pieces_[i] = parts[0];
    pieces_.insert(pieces_.begin() + static_cast<ptrdiff_t>(i + 1), parts + 1, parts + count);
    return i + middle + 1;
}

// Makes data of a gap and returns where its bytes go; the caller must write them. `i` must be
// segment_after(address), and no piece may lie in the range. The result may be the tail of piece i
// - 1 rather than a new piece, so callers must not assume that a piece now starts at `address`.
uint8_t* ImageState::insert(size_t i, uint32_t address, uint64_t size) {
    // Bytes that follow the segment before, in room of its own block, go
    // on the end of it: an image written byte by byte stays one segment.
    if (i > 0) {
        Piece& before = pieces_[i - 1];
        Block& block = blocks_[before.block];
        // (Not in the pool, whose bytes after it take_room gives out.)
        if (before.end() == address && before.block != pool_ && block.users == 1 &&
            block.storage.use_count() == 1 && block.storage->writable()) {
            Storage& storage = *block.storage;
            // The position is kept as an offset, since growing the storage may move its bytes.
            const size_t offset = static_cast<size_t>(before.bytes - storage.data());
            const size_t needed = offset + static_cast<size_t>(before.size + size);
            if (needed > storage.capacity()) {
                // Doubling keeps byte-by-byte appends cheap, and the exact size is the second try
                // when memory is short: a full block of 4096 bytes tries 8192 for one more byte,
                // then 4097.
                const size_t doubled = 2 * storage.capacity();
                if (!storage.grow(std::max(needed, doubled)) && !storage.grow(needed)) throw std::bad_alloc();
                before.bytes = storage.data() + offset;
            }
            uint8_t* at = before.bytes + before.size;
            before.size += size;
            return at;
        }
    }
    std::shared_ptr<Storage> storage = allocate_or_throw(size);
    uint8_t* bytes = storage->data();
    // The piece is inserted with the index its block will get. The slot for that block is reserved
    // first, so that once the piece is in, add_block cannot fail and leave it pointing past the
    // end.
    room_for_a_block();
    pieces_.insert(pieces_.begin() + static_cast<ptrdiff_t>(i),
                   Piece{address, static_cast<uint32_t>(blocks_.size()), size, bytes});
    add_block(std::move(storage), 1);
    return bytes;
}

// Turns the gaps inside the spans into data and leaves existing bytes alone. The spans must be in
// address order and must not overlap, because the joining pass copies the pieces in one sweep.
// each_gap runs twice, to count and then to fill, so pieces_ must not change in between.
void ImageState::fill_gaps(const std::vector<std::pair<uint64_t, uint64_t>>& spans, const Fill& value) {
    // Calls `on_gap(from, to, i)` for each gap inside the spans, in address
    // order, i the index of the piece after it.
    auto each_gap = [&](auto on_gap) {
        for (const auto& [from, to] : spans) {
            uint64_t at = from;
            size_t i = segment_after(at);
            while (at < to) {
                if (i < pieces_.size() && pieces_[i].address <= at) {
                    at = pieces_[i].end();
                    ++i;
                    continue;
                }
                // Pieces 10-19 and 30-39 under a span of 0-49 give the gaps 0-9, 20-29 and 40-49,
                // with i = 0, 1 and 2.
                const uint64_t stop = i < pieces_.size() ? std::min<uint64_t>(to, pieces_[i].address) : to;
                on_gap(at, stop, i);
                at = stop;
            }
        }
    };
    size_t gaps = 0;
    uint64_t first = 0, end = 0;
    each_gap([&](uint64_t from, uint64_t to, size_t) {
        if (!gaps++) first = from, end = to;
    });
    if (gaps == 0) return;
    if (gaps == 1) {
        // One gap: where it follows a block of the image's own, it grows it.
        value.bytes(first, insert(segment_after(first), static_cast<uint32_t>(first), end - first),
                    static_cast<size_t>(end - first));
        return;
    }
    // The pieces and the gaps' new ones, in one new list of the exact size.
    std::vector<Piece> joined;
    joined.reserve(pieces_.size() + gaps);
    size_t copied = 0;
    each_gap([&](uint64_t from, uint64_t to, size_t i) {
        // Brings over the pieces between the last gap and this one. Two gaps before the same piece
        // have the same i, and the second then copies none.
        joined.insert(joined.end(), pieces_.begin() + static_cast<ptrdiff_t>(copied),
                      pieces_.begin() + static_cast<ptrdiff_t>(i));
        copied = i;
        uint32_t block;
        uint8_t* bytes = take_room(to - from, block);
        value.bytes(from, bytes, static_cast<size_t>(to - from));
        joined.push_back(Piece{static_cast<uint32_t>(from), block, to - from, bytes});
    });
    joined.insert(joined.end(), pieces_.begin() + static_cast<ptrdiff_t>(copied), pieces_.end());
    // Until here pieces_ is untouched, so an allocation that throws leaves the data as they were.
    // The new blocks still have no users, which compact_blocks puts right.
    pieces_ = std::move(joined);
    compact_blocks();
}

// Bytes that would fall past the top of the address space are cut off; they do not wrap round to
// address 0.
void ImageState::write(uint64_t address, const uint8_t* bytes, size_t n) {
    if (address >= kAddressSpace || n == 0) return;
    const uint64_t count = std::min<uint64_t>(n, kAddressSpace - address);
    const uint64_t to = address + count;
    size_t i = segment_after(address);
    // What may fail comes first, and changes no byte: the pieces under the
    // bytes become the image's own, then the gaps among them data (over
    // several gaps in one pass, rather than one insertion each). The copy
    // that follows needs no memory.
    size_t gaps = 0, gap_at = 0;
    uint64_t at = address, gap_from = 0, gap_to = 0;
    // Counting stops at two gaps, as only none, one or several matter below; the place of the
    // first is kept for the single insertion.
    for (size_t k = i; at < to && gaps < 2; ++k) {
        if (k < pieces_.size() && pieces_[k].address <= at) {
            at = pieces_[k].end();
            continue;
        }
        if (!gaps++) {
            gap_at = k;
            gap_from = at;
            gap_to = k < pieces_.size() ? std::min<uint64_t>(to, pieces_[k].address) : to;
        }
        if (k >= pieces_.size()) break;
        at = pieces_[k].end();
    }
    for (size_t k = i; k < pieces_.size() && pieces_[k].address < to;) {
        const uint64_t from = std::max<uint64_t>(address, pieces_[k].address), stop = std::min(to, pieces_[k].end());
        if (overlays(k, stop - from)) {
            const size_t after = isolate(k, from, stop);
            // A gap after piece k means that the write runs to that piece's end, so isolate left
            // no part behind the middle. Then after - k - 1 is the number of pieces added ahead of
            // the gap: 1 if a part stays in front, otherwise 0.
            if (k < gap_at) gap_at += after - k - 1;
            k = after;
        } else {
            writable(k++);
        }
    }
    if (gaps > 1)
        fill_gaps({{address, to}}, Fill(0));
    else if (gaps == 1)
        insert(gap_at, static_cast<uint32_t>(gap_from), gap_to - gap_from);
    // Isolated parts and filled gaps shift the indexes, and insert may have extended the piece
    // before, so the start is searched for again.
    i = segment_after(address);
    at = address;
    // The pieces now cover the whole range without a gap, so i stays valid until `at` reaches
    // `to`.
    while (at < to) {
        const uint64_t stop = std::min(to, pieces_[i].end());
        std::memcpy(writable(i) + (at - pieces_[i].address), bytes + (at - address), static_cast<size_t>(stop - at));
        at = stop;
        ++i;
    }
}

// Removes the half-open range from..to by cutting pieces; no data bytes are copied. With pieces
// 10-19, 20-29 and 30-39, erasing 15..35 leaves 10-14 and 35-39, still in their old blocks.
void ImageState::erase(uint64_t from, uint64_t to) {
    if (from >= to) return;
    // Only the pieces that the range touches change: at most two parts of
    // them stay in their place.
    const size_t first = segment_after(from);
    size_t last = first;
    while (last < pieces_.size() && pieces_[last].address < to) ++last;
    if (first == last) return;
    // One piece cut in two needs room for one more, taken before anything
    // changes.
    if (last - first == 1 && pieces_[first].address < from && pieces_[first].end() > to)
        pieces_.reserve(pieces_.size() + 1);
    Piece parts[2];
    size_t kept = 0;
    const Piece& a = pieces_[first];
    if (a.address < from) parts[kept++] = Piece{a.address, a.block, from - a.address, a.bytes};
    const Piece& b = pieces_[last - 1];
    if (b.end() > to) parts[kept++] = Piece{static_cast<uint32_t>(to), b.block, b.end() - to, b.bytes + (to - b.address)};
    // The removed pieces are counted out and the remaining parts counted in before pieces_
    // changes, while the old block indexes can still be read.
    for (size_t k = first; k < last; ++k) --blocks_[pieces_[k].block].users;
    for (size_t k = 0; k < kept; ++k) ++blocks_[parts[k].block].users;
    const size_t removed = last - first;
    if (removed >= kept) {
        std::copy(parts, parts + kept, pieces_.begin() + static_cast<ptrdiff_t>(first));
        pieces_.erase(pieces_.begin() + static_cast<ptrdiff_t>(first + kept),
                      pieces_.begin() + static_cast<ptrdiff_t>(last));
    } else {
        // One piece cut in two.
        pieces_[first] = parts[0];
        pieces_.insert(pieces_.begin() + static_cast<ptrdiff_t>(first + 1), parts[1]);
    }
    bool unused = false;
    for (Block& block : blocks_)
        if (!block.users && block.storage) {
            block.storage.reset();
            unused = true;
        }
    if (unused) compact_blocks();
}

// Each range reaches an end of the address space, so neither call can cut one piece in two, and
// erase needs no memory for them.
void ImageState::keep(uint64_t from, uint64_t to) {
    if (to < kAddressSpace) erase(to, kAddressSpace);
    erase(0, from);
}

// Shifts the addresses and leaves the bytes where they are. Pieces wholly outside the address
// space are dropped and those partly outside are cut. As all shift by the same amount, their order
// holds.
void ImageState::move(int64_t offset) {
    if (offset == 0) return;
    std::vector<Piece> moved;
    moved.reserve(pieces_.size());
    for (Piece& p : pieces_) {
        int64_t start = int64_t{p.address} + offset;
        int64_t end = start + static_cast<int64_t>(p.size);
        if (end <= 0 || start >= static_cast<int64_t>(kAddressSpace)) continue;
        uint8_t* bytes = p.bytes;
        // A piece at 0x10 of size 0x20 moved by -0x18 starts at -8, so its first 8 bytes are
        // skipped and 0x18 bytes remain at address 0.
        if (start < 0) {
            bytes += -start;
            start = 0;
        }
        end = std::min<int64_t>(end, static_cast<int64_t>(kAddressSpace));
        moved.push_back(Piece{static_cast<uint32_t>(start), p.block, static_cast<uint64_t>(end - start), bytes});
    }
    // A piece that was only cut still uses its block, so the counts change only when a whole piece
    // went.
    const bool dropped = moved.size() != pieces_.size();
    pieces_ = std::move(moved);
    if (dropped) compact_blocks();
}

void ImageState::drop_file_pages(uint64_t from, uint64_t to) const {
    for (size_t i = segment_after(from); i < pieces_.size() && pieces_[i].address < to; ++i) {
        const Piece& p = pieces_[i];
        const uint64_t a = std::max<uint64_t>(from, p.address), b = std::min(to, p.end());
        blocks_[p.block].storage->drop_pages(p.bytes + (a - p.address), static_cast<size_t>(b - a));
    }
}

std::vector<Range> ImageState::ranges() const {
    std::vector<Range> out;
    for (const Piece& p : pieces_) {
        const uint32_t last = static_cast<uint32_t>(p.end() - 1);
        // Touching pieces become one range, as pieces may be split only by storage. The sum is
        // 64-bit because a last address of 0xFFFFFFFF would wrap to 0 and seem to touch a piece
        // there.
        if (!out.empty() && uint64_t{out.back().last} + 1 == p.address)
            out.back().last = last;
        else
            out.push_back(Range{p.address, last});
    }
    return out;
}

// Returns a pointer straight into the piece when the whole run lies in it, and otherwise assembles
// the run in `scratch`, which needs room for n bytes. A run over two touching pieces is assembled
// too. Callers must read through the result, since `scratch` may not have been written.
const uint8_t* ImageState::view(uint64_t from, size_t n, uint8_t* scratch, uint8_t fill) const {
    const size_t i = segment_after(from);
    if (i < pieces_.size() && pieces_[i].address <= from && from + n <= pieces_[i].end())
        return pieces_[i].bytes + (from - pieces_[i].address);
    copy(from, n, scratch, fill);
    return scratch;
}

const uint8_t* ImageState::view(uint64_t from, size_t n, uint8_t* scratch, const Fill& fill) const {
    if (fill.is_byte()) return view(from, n, scratch, fill.byte());
    const size_t i = segment_after(from);
    if (i < pieces_.size() && pieces_[i].address <= from && from + n <= pieces_[i].end())
        return pieces_[i].bytes + (from - pieces_[i].address);
    copy(from, n, scratch, fill);
    return scratch;
}

// Reports where both images hold different bytes, then joins their pieces. Everything that can
// fail is done on local lists first, so the pieces are replaced only when the new list is
// complete.
void ImageState::merge(const ImageState& other, Image::Overlap overlap, std::vector<Image::Difference>& differences) {
    using Difference = Image::Difference;
    differences.clear();
    // The runs that both hold, compared a block at a time.
    const std::vector<Range> mine = ranges(), theirs = other.ranges();
    std::vector<uint8_t> a_scratch, b_scratch;
    constexpr size_t kBlock = 1u << 16;
    // Walks both sorted lists together and advances the run that ends first. Mine 0-99 against
    // theirs 50-59 and 90-120 compares 50-59 and then 90-99.
    for (size_t i = 0, k = 0; i < mine.size() && k < theirs.size();) {
        const uint64_t from = std::max(mine[i].first, theirs[k].first), last = std::min(mine[i].last, theirs[k].last);
        if (from <= last) {
            Difference d;
            for (uint64_t at = from; at <= last;) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, last + 1 - at));
                a_scratch.resize(n);
                b_scratch.resize(n);
                const uint8_t* a = view(at, n, a_scratch.data(), 0);
                const uint8_t* b = other.view(at, n, b_scratch.data(), 0);
                if (std::memcmp(a, b, n) != 0) {
                    for (size_t j = 0; j < n; ++j) {
                        if (a[j] == b[j]) continue;
                        // There is one Difference for each overlap, from the first differing byte
                        // to the last, while `bytes` counts only those that differ: differences at
                        // 5 and 9 give the range 5-9 and 2 bytes.
                        if (d.bytes == 0) d.range.first = static_cast<uint32_t>(at + j);
                        d.range.last = static_cast<uint32_t>(at + j);
                        ++d.bytes;
                    }
                }
                at += n;
            }
            if (d.bytes) differences.push_back(d);
        }
        if (mine[i].last < theirs[k].last)
            ++i;
        else
            ++k;
    }
    // The bytes that stand keep their pieces whole; the others keep the
    // parts outside them. Both share their storage, nothing is copied; the
    // other image's blocks follow these (as blocks of their own, also where
    // the two images share one, which a change then copies).
    std::vector<Block> their_blocks = other.blocks_;
    std::vector<Piece> their_pieces = other.pieces_;
    const uint32_t shift = static_cast<uint32_t>(blocks_.size());
    // Their blocks will stand behind this image's own, so their indexes move up by the number of
    // blocks here.
    for (Piece& p : their_pieces) p.block += shift;
    const std::vector<Piece>& standing = overlap == Image::Overlap::take_last ? their_pieces : pieces_;
    const std::vector<Piece>& yielding = overlap == Image::Overlap::take_last ? pieces_ : their_pieces;
    std::vector<Piece> left;
    size_t k = 0;
    for (const Piece& y : yielding) {
        // Both lists are in address order, so standing pieces that end before this one matter to
        // no later one either, and k never goes back.
        uint64_t at = y.address;
        while (k < standing.size() && standing[k].end() <= at) ++k;
        // Keeps what the standing pieces leave free: 0-99 under 20-29 and 50-59 leaves 0-19, 30-49
        // and 60-99.
        for (size_t s = k; at < y.end(); ++s) {
            const uint64_t stop = s < standing.size() ? std::min(y.end(), uint64_t{standing[s].address}) : y.end();
            if (stop > at) left.push_back(Piece{static_cast<uint32_t>(at), y.block, stop - at, y.bytes + (at - y.address)});
            if (s >= standing.size()) break;
            at = std::max(at, standing[s].end());
        }
    }
    std::vector<Piece> joined;
    joined.reserve(standing.size() + left.size());
    std::merge(standing.begin(), standing.end(), left.begin(), left.end(), std::back_inserter(joined),
               [](const Piece& a, const Piece& b) { return a.address < b.address; });
    // The last step that can fail: with the room reserved, the blocks and the piece list go in
    // without an exception.
    blocks_.reserve(blocks_.size() + their_blocks.size());
    blocks_.insert(blocks_.end(), std::make_move_iterator(their_blocks.begin()),
                   std::make_move_iterator(their_blocks.end()));
    pieces_ = std::move(joined);
    // Sets the users counts for the joined list and drops blocks whose pieces were wholly covered.
    compact_blocks();
}

}  // namespace detail

using detail::ImageState;

namespace {

// Lets an Image without a state read as one with no pieces, so the callers need no null check.
const std::vector<ImageState::Piece>& pieces_of(const ImageState* state) noexcept {
    static const std::vector<ImageState::Piece> none;
    return state ? state->pieces_ : none;
}

// The end is 64-bit because a range up to 0xFFFFFFFF ends at 0x100000000.
uint64_t after(Range r) { return uint64_t{r.last} + 1; }

}  // namespace

Image::Image() noexcept = default;
Image::~Image() = default;
Image::Image(const Image&) noexcept = default;
Image& Image::operator=(const Image&) noexcept = default;
Image::Image(Image&&) noexcept = default;
Image& Image::operator=(Image&&) noexcept = default;

// Gives this Image a state that no other holder shares. The clone copies the piece and block lists
// but not the bytes; the storage is then held twice, which makes writable() copy a piece before it
// is changed.
ImageState& Image::own() {
    if (!state_)
        state_ = std::make_shared<ImageState>();
    else if (state_.use_count() != 1)
        state_ = std::make_shared<ImageState>(*state_);
    return *state_;
}

template <typename Change>
bool Image::change(Change&& change) noexcept {
    // The function is noexcept, so an exception of any other type would end the process.
    try {
        change(own());
        return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    // The data are as they were; blocks taken for them go again.
    if (state_ && state_.use_count() == 1) state_->compact_blocks();
    return false;
}

bool Image::empty() const noexcept { return pieces_of(state_.get()).empty(); }

uint64_t Image::size() const noexcept {
    uint64_t n = 0;
    for (const ImageState::Piece& p : pieces_of(state_.get())) n += p.size;
    return n;
}

// An empty image gives 0, just as one that starts at address 0 does; empty() tells them apart.
uint32_t Image::lowest() const noexcept {
    const auto& pieces = pieces_of(state_.get());
    return pieces.empty() ? 0 : pieces.front().address;
}

uint32_t Image::highest() const noexcept {
    const auto& pieces = pieces_of(state_.get());
    return pieces.empty() ? 0 : static_cast<uint32_t>(pieces.back().end() - 1);
}

// The list holds the state itself, so a later change to the image clones the state, and the list
// goes on showing the old ranges.
Image::RangeList Image::ranges() const noexcept { return RangeList(state_); }

Image::RangeList::RangeList(std::shared_ptr<const ImageState> state) noexcept
    : state_(std::move(state)), count_(pieces_of(state_.get()).size()) {}

// Joins touching pieces from i on into `range` and returns the index after them: pieces 0-9, 10-19
// and 30-39 give 0-19 and 2 from index 0. At the end of the list `range` is left unchanged.
size_t Image::RangeList::run_from(size_t i, Range& range) const noexcept {
    if (i >= count_) return i;
    const auto& pieces = state_->pieces_;
    range = Range{pieces[i].address, static_cast<uint32_t>(pieces[i].end() - 1)};
    for (++i; i < count_ && uint64_t{range.last} + 1 == pieces[i].address; ++i)
        range.last = static_cast<uint32_t>(pieces[i].end() - 1);
    return i;
}

Image::RangeList::iterator Image::RangeList::begin() const noexcept {
    iterator it;
    it.list_ = this;
    it.next_ = run_from(0, it.range_);
    return it;
}

Image::RangeList::iterator Image::RangeList::end() const noexcept {
    iterator it;
    it.list_ = this;
    it.at_ = it.next_ = count_;
    return it;
}

// Compares joined runs, so two images that cover the same addresses are equal here even if their
// pieces are cut differently.
bool Image::RangeList::operator==(const RangeList& other) const noexcept {
    return std::equal(begin(), end(), other.begin(), other.end());
}

size_t Image::segment_count() const noexcept { return pieces_of(state_.get()).size(); }

// The index must be below segment_count(); it is not checked. Segments are the stored pieces, so
// two may touch where ranges() shows one run.
Image::Segment Image::segment(size_t i) const noexcept {
    const ImageState::Piece& p = state_->pieces_[i];
    return Segment{p.address, p.size, p.bytes};
}

size_t Image::segment_after(uint32_t address) const noexcept {
    return state_ ? state_->segment_after(address) : 0;
}

std::optional<uint8_t> Image::at(uint32_t address) const noexcept {
    if (!state_) return std::nullopt;
    const auto& pieces = state_->pieces_;
    const size_t i = state_->segment_after(address);
    // segment_after may return the next piece above a gap, so the start must be checked before the
    // byte is read.
    if (i < pieces.size() && pieces[i].address <= address) return pieces[i].bytes[address - pieces[i].address];
    return std::nullopt;
}

uint64_t Image::data_in(Range range) const noexcept {
    return state_ && range.first <= range.last ? state_->data_between(range.first, after(range)) : 0;
}

void Image::copy(uint32_t address, size_t n, uint8_t* out, uint8_t fill) const noexcept {
    if (state_)
        state_->copy(address, n, out, fill);
    else if (n)
        std::memset(out, fill, n);
}

void Image::copy(uint32_t address, size_t n, uint8_t* out, const Fill& fill) const noexcept {
    if (state_)
        state_->copy(address, n, out, fill);
    else
        fill.bytes(address, out, n);
}

const uint8_t* Image::view(uint32_t address, size_t n, uint8_t* scratch, uint8_t fill) const noexcept {
    if (state_) return state_->view(address, n, scratch, fill);
    if (n) std::memset(scratch, fill, n);
    return scratch;
}

const uint8_t* Image::view(uint32_t address, size_t n, uint8_t* scratch, const Fill& fill) const noexcept {
    if (state_) return state_->view(address, n, scratch, fill);
    fill.bytes(address, scratch, n);
    return scratch;
}

bool Image::write(uint32_t address, const uint8_t* bytes, size_t n) noexcept {
    if (n == 0) return true;
    return change([&](ImageState& s) { s.write(address, bytes, n); });
}

bool Image::fill(Range range, uint8_t value) noexcept { return fill(range, Fill(value)); }

// Only gaps take the value; bytes that are already data stay. A range with first above last
// changes nothing.
bool Image::fill(Range range, const Fill& value) noexcept {
    if (range.first > range.last) return true;
    return change([&](ImageState& s) { s.fill_gaps({{range.first, after(range)}}, value); });
}

bool Image::fill(const std::vector<Range>& ranges, uint8_t value) noexcept { return fill(ranges, Fill(value)); }

bool Image::fill(const std::vector<Range>& ranges, const Fill& value) noexcept {
    return change([&](ImageState& s) {
        // fill_gaps needs ordered spans that do not overlap, so the ranges are sorted and joined
        // on a copy. 10-19, 0-9 and 15-30 become the one span 0..31. This runs inside change(),
        // which catches a failed allocation here too.
        std::vector<Range> sorted = ranges;
        std::sort(sorted.begin(), sorted.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
        std::vector<std::pair<uint64_t, uint64_t>> spans;
        for (const Range& r : sorted) {
            if (r.last < r.first) continue;
            if (!spans.empty() && r.first <= spans.back().second)
                spans.back().second = std::max(spans.back().second, after(r));
            else
                spans.emplace_back(r.first, after(r));
        }
        s.fill_gaps(spans, value);
    });
}

bool Image::erase(Range range) noexcept {
    // Tested before change(), which would otherwise create or clone a state for nothing.
    if (empty() || range.first > range.last) return true;
    return change([&](ImageState& s) { s.erase(range.first, after(range)); });
}

bool Image::keep(Range range) noexcept {
    if (empty()) return true;
    // A range with first above last holds no address, so keeping it removes everything, while
    // erase and fill do nothing for such a range.
    if (range.first > range.last) return change([](ImageState& s) { s.erase(0, kAddressSpace); });
    return change([&](ImageState& s) { s.keep(range.first, after(range)); });
}

bool Image::move(int64_t offset) noexcept {
    if (offset == 0 || empty()) return true;
    return change([&](ImageState& s) { s.move(offset); });
}

void Image::drop_file_pages(Range range) const noexcept {
    if (state_ && range.first <= range.last) state_->drop_file_pages(range.first, after(range));
}

bool Image::merge(const Image& other, Overlap overlap, std::vector<Difference>& differences) noexcept {
    differences.clear();
    if (other.empty()) return true;
    if (empty()) {
        // Nothing to join: the other's segments, shared.
        state_ = other.state_;
        return true;
    }
    // The other's state stays alive (and unchanged) while this one, made
    // its own, takes its pieces.
    const std::shared_ptr<const ImageState> theirs = other.state_;
    // Holding `theirs` also covers an image merged with itself: the state then has a second
    // holder, so own() works on a clone.
    const bool done = change([&](ImageState& s) { s.merge(*theirs, overlap, differences); });
    // The differences are collected before the pieces are joined, so a later failure can leave
    // entries for a merge that did not happen.
    if (!done) differences.clear();
    return done;
}

}  // namespace varqo
