#include "varqo/image.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "image/storage.h"

namespace varqo {

using detail::Storage;

Image::Image() = default;
Image::~Image() = default;
Image::Image(const Image&) = default;
Image& Image::operator=(const Image&) = default;
Image::Image(Image&&) noexcept = default;
Image& Image::operator=(Image&&) noexcept = default;

uint64_t Image::size() const {
    uint64_t n = 0;
    for (const Piece& p : pieces_) n += p.size;
    return n;
}

uint32_t Image::lowest() const { return pieces_.empty() ? 0 : pieces_.front().address; }

uint32_t Image::highest() const { return pieces_.empty() ? 0 : static_cast<uint32_t>(pieces_.back().end() - 1); }

std::vector<Range> Image::ranges() const {
    std::vector<Range> out;
    for (const Piece& p : pieces_) {
        const uint32_t last = static_cast<uint32_t>(p.end() - 1);
        if (!out.empty() && uint64_t{out.back().last} + 1 == p.address)
            out.back().last = last;
        else
            out.push_back(Range{p.address, last});
    }
    return out;
}

Image::Segment Image::segment(size_t i) const {
    const Piece& p = pieces_[i];
    return Segment{p.address, p.size, p.bytes};
}

size_t Image::segment_after(uint64_t address) const {
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), address,
                               [](uint64_t a, const Piece& p) { return a < p.end(); });
    return static_cast<size_t>(it - pieces_.begin());
}

std::optional<uint8_t> Image::at(uint32_t address) const {
    const size_t i = segment_after(address);
    if (i < pieces_.size() && pieces_[i].address <= address) return pieces_[i].bytes[address - pieces_[i].address];
    return std::nullopt;
}

uint64_t Image::data_between(uint64_t from, uint64_t to) const {
    uint64_t n = 0;
    for (size_t i = segment_after(from); i < pieces_.size() && pieces_[i].address < to; ++i) {
        const uint64_t a = std::max<uint64_t>(from, pieces_[i].address), b = std::min(to, pieces_[i].end());
        n += b - a;
    }
    return n;
}

void Image::copy(uint64_t from, size_t n, uint8_t* out, uint8_t fill) const {
    const uint64_t to = from + n;
    uint64_t at = from;
    for (size_t i = segment_after(from); i < pieces_.size() && pieces_[i].address < to; ++i) {
        const Piece& p = pieces_[i];
        if (p.address > at) {
            std::memset(out + (at - from), fill, static_cast<size_t>(p.address - at));
            at = p.address;
        }
        const uint64_t stop = std::min(to, p.end());
        std::memcpy(out + (at - from), p.bytes + (at - p.address), static_cast<size_t>(stop - at));
        at = stop;
    }
    if (at < to) std::memset(out + (at - from), fill, static_cast<size_t>(to - at));
}

const uint8_t* Image::view(uint64_t from, size_t n, uint8_t* scratch, uint8_t fill) const {
    const size_t i = segment_after(from);
    if (i < pieces_.size() && pieces_[i].address <= from && from + n <= pieces_[i].end())
        return pieces_[i].bytes + (from - pieces_[i].address);
    copy(from, n, scratch, fill);
    return scratch;
}

uint8_t* Image::writable(size_t i) {
    Piece& p = pieces_[i];
    if (p.storage.use_count() == 1 && p.storage->writable()) return p.bytes;
    std::shared_ptr<Storage> own = Storage::allocate(static_cast<size_t>(p.size));
    if (!own) throw std::bad_alloc();
    std::memcpy(own->data(), p.bytes, static_cast<size_t>(p.size));
    p.storage = std::move(own);
    p.bytes = p.storage->data();
    return p.bytes;
}

uint8_t* Image::insert(size_t i, uint32_t address, uint64_t size) {
    // Bytes that follow the segment before, in room of its own block, go
    // on the end of it: an image written byte by byte stays one segment.
    if (i > 0) {
        Piece& before = pieces_[i - 1];
        if (before.end() == address && before.storage.use_count() == 1 && before.storage->writable()) {
            const size_t offset = static_cast<size_t>(before.bytes - before.storage->data());
            const size_t needed = offset + static_cast<size_t>(before.size + size);
            if (needed > before.storage->capacity()) {
                const size_t doubled = 2 * before.storage->capacity();
                if (!before.storage->grow(std::max(needed, doubled)) && !before.storage->grow(needed))
                    throw std::bad_alloc();
                before.bytes = before.storage->data() + offset;
            }
            uint8_t* at = before.bytes + before.size;
            before.size += size;
            return at;
        }
    }
    std::shared_ptr<Storage> storage = Storage::allocate(static_cast<size_t>(size));
    if (!storage) throw std::bad_alloc();
    uint8_t* bytes = storage->data();
    pieces_.insert(pieces_.begin() + static_cast<ptrdiff_t>(i), Piece{address, size, std::move(storage), bytes});
    return bytes;
}

uint64_t Image::write(uint64_t address, const uint8_t* bytes, size_t n) {
    if (address >= kAddressSpace || n == 0) return 0;
    const uint64_t count = std::min<uint64_t>(n, kAddressSpace - address);
    const uint64_t to = address + count;
    uint64_t at = address;
    size_t i = segment_after(at);
    while (at < to) {
        if (i < pieces_.size() && pieces_[i].address <= at) {
            const uint64_t stop = std::min(to, pieces_[i].end());
            std::memcpy(writable(i) + (at - pieces_[i].address), bytes + (at - address), static_cast<size_t>(stop - at));
            at = stop;
            ++i;
            continue;
        }
        const uint64_t stop = i < pieces_.size() ? std::min<uint64_t>(to, pieces_[i].address) : to;
        const size_t before = pieces_.size();
        uint8_t* room = insert(i, static_cast<uint32_t>(at), stop - at);
        std::memcpy(room, bytes + (at - address), static_cast<size_t>(stop - at));
        if (pieces_.size() > before) ++i;
        at = stop;
    }
    return count;
}

void Image::fill(uint64_t from, uint64_t to, uint8_t value) {
    to = std::min(to, kAddressSpace);
    uint64_t at = from;
    size_t i = segment_after(at);
    while (at < to) {
        if (i < pieces_.size() && pieces_[i].address <= at) {
            at = pieces_[i].end();
            ++i;
            continue;
        }
        const uint64_t stop = i < pieces_.size() ? std::min<uint64_t>(to, pieces_[i].address) : to;
        const size_t before = pieces_.size();
        std::memset(insert(i, static_cast<uint32_t>(at), stop - at), value, static_cast<size_t>(stop - at));
        if (pieces_.size() > before) ++i;
        at = stop;
    }
}

void Image::erase(uint64_t from, uint64_t to) {
    if (from >= to) return;
    std::vector<Piece> kept;
    kept.reserve(pieces_.size() + 1);
    for (Piece& p : pieces_) {
        if (p.end() <= from || p.address >= to) {
            kept.push_back(std::move(p));
            continue;
        }
        if (p.address < from) kept.push_back(Piece{p.address, from - p.address, p.storage, p.bytes});
        if (p.end() > to)
            kept.push_back(Piece{static_cast<uint32_t>(to), p.end() - to, p.storage, p.bytes + (to - p.address)});
    }
    pieces_ = std::move(kept);
}

void Image::keep(uint64_t from, uint64_t to) {
    if (to < kAddressSpace) erase(to, kAddressSpace);
    erase(0, from);
}

void Image::move(int64_t offset) {
    if (offset == 0) return;
    std::vector<Piece> moved;
    moved.reserve(pieces_.size());
    for (Piece& p : pieces_) {
        int64_t start = int64_t{p.address} + offset;
        int64_t end = start + static_cast<int64_t>(p.size);
        if (end <= 0 || start >= static_cast<int64_t>(kAddressSpace)) continue;
        uint8_t* bytes = p.bytes;
        if (start < 0) {
            bytes += -start;
            start = 0;
        }
        end = std::min<int64_t>(end, static_cast<int64_t>(kAddressSpace));
        moved.push_back(Piece{static_cast<uint32_t>(start), static_cast<uint64_t>(end - start), std::move(p.storage), bytes});
    }
    pieces_ = std::move(moved);
}

void Image::drop_file_pages(uint64_t from, uint64_t to) const {
    for (size_t i = segment_after(from); i < pieces_.size() && pieces_[i].address < to; ++i) {
        const Piece& p = pieces_[i];
        const uint64_t a = std::max<uint64_t>(from, p.address), b = std::min(to, p.end());
        p.storage->drop_pages(p.bytes + (a - p.address), static_cast<size_t>(b - a));
    }
}

void Image::merge(const Image& other, Overlap overlap, std::vector<Difference>& differences) {
    differences.clear();
    // The runs that both hold, compared a block at a time.
    const std::vector<Range> mine = ranges(), theirs = other.ranges();
    std::vector<uint8_t> a_scratch, b_scratch;
    constexpr size_t kBlock = 1u << 16;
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
    // parts outside them. Both share their storage, nothing is copied.
    const std::vector<Piece>& standing = overlap == Overlap::take_last ? other.pieces_ : pieces_;
    const std::vector<Piece>& yielding = overlap == Overlap::take_last ? pieces_ : other.pieces_;
    std::vector<Piece> left;
    size_t k = 0;
    for (const Piece& y : yielding) {
        uint64_t at = y.address;
        while (k < standing.size() && standing[k].end() <= at) ++k;
        for (size_t s = k; at < y.end(); ++s) {
            const uint64_t stop = s < standing.size() ? std::min(y.end(), uint64_t{standing[s].address}) : y.end();
            if (stop > at) left.push_back(Piece{static_cast<uint32_t>(at), stop - at, y.storage, y.bytes + (at - y.address)});
            if (s >= standing.size()) break;
            at = std::max(at, standing[s].end());
        }
    }
    std::vector<Piece> joined;
    joined.reserve(standing.size() + left.size());
    std::merge(standing.begin(), standing.end(), left.begin(), left.end(), std::back_inserter(joined),
               [](const Piece& a, const Piece& b) { return a.address < b.address; });
    pieces_ = std::move(joined);
}

}  // namespace varqo
