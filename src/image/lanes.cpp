#include "image/lanes.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "image/image_builder.h"
#include "image/image_spans.h"

namespace varqo::detail {

namespace {

// The n bytes of `from` (whole words of `width` bytes) into `to` with the
// bytes of each word reversed; `to` may be `from`.
template <typename Word, Word (*Reverse)(Word)>
void reverse_each(const uint8_t* from, uint8_t* to, size_t n) {
    for (size_t i = 0; i < n; i += sizeof(Word)) {
        Word v;
        std::memcpy(&v, from + i, sizeof v);
        v = Reverse(v);
        std::memcpy(to + i, &v, sizeof v);
    }
}

uint16_t reverse16(uint16_t v) { return __builtin_bswap16(v); }
uint32_t reverse32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t reverse64(uint64_t v) { return __builtin_bswap64(v); }

void reverse_words(const uint8_t* from, uint8_t* to, size_t n, unsigned width) {
    if (width == 2)
        reverse_each<uint16_t, reverse16>(from, to, n);
    else if (width == 4)
        reverse_each<uint32_t, reverse32>(from, to, n);
    else
        reverse_each<uint64_t, reverse64>(from, to, n);
}

}  // namespace

void swap_words(Image& image, unsigned width, uint64_t from, uint64_t to, const Fill& fill) {
    to = std::min(to, kAddressSpace);
    // The aligned spans of the words that hold data in the range.
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (const Range& r : image.ranges()) {
        uint64_t a = std::max<uint64_t>(from, r.first), b = std::min<uint64_t>(to, uint64_t{r.last} + 1);
        if (a >= b) continue;
        a = a / width * width;
        b = (b + width - 1) / width * width;
        if (!spans.empty() && a <= spans.back().second)
            spans.back().second = std::max(spans.back().second, b);
        else
            spans.emplace_back(a, b);
    }
    // Every word whole first, in one pass over the image.
    std::vector<Range> words;
    words.reserve(spans.size());
    for (const auto& [a, b] : spans) words.push_back(Range{static_cast<uint32_t>(a), static_cast<uint32_t>(b - 1)});
    or_throw(image.fill(words, fill));
    uint64_t swapped = 0;
    for (const auto& [a, b] : spans) swapped += b - a;
    // A block is a whole number of words of every width.
    std::vector<uint8_t> block(1u << 20);
    if (swapped == image.size() && swapped / spans.size() >= 4096) {
        // Every byte changes (the common case, a whole image) and in long
        // runs: the words go reversed straight from where they lie into new
        // rooms, in one pass, rather than copied, reversed and written back
        // over a copy. (Many short runs are changed in place faster.)
        ImageBuilder builder;
        for (const auto& [a, b] : spans) {
            uint8_t* room = builder.room(static_cast<uint32_t>(a), b - a);
            for (uint64_t at = a; at < b;) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), b - at));
                reverse_words(image.view(at, n, block.data(), fill), room + (at - a), n, width);
                at += n;
            }
        }
        Image result = builder.finish();
        result.entry = image.entry;
        result.entry_is_segment = image.entry_is_segment;
        image = std::move(result);
        return;
    }
    for (const auto& [a, b] : spans) {
        for (uint64_t at = a; at < b;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), b - at));
            image.copy(at, n, block.data(), fill);
            reverse_words(block.data(), block.data(), n, width);
            or_throw(image.write(at, block.data(), n));
            at += n;
        }
    }
}

namespace {

// The most bytes of each lane that a join spreads into one room.
constexpr uint64_t kLaneStretch = 4u << 20;

// The loops below take the words of a block of groups apart (`gather`:
// lane k's words, packed) and put them together (`spread`: every lane's
// words, between the others'). The common lane sets have loops of their
// own, with pointers that do not alias, which the compiler vectorizes.
template <unsigned N, unsigned W>
void gather_fixed(const uint8_t* __restrict from, uint8_t* __restrict to, uint64_t words) {
    for (uint64_t i = 0; i < words; ++i)
        for (unsigned b = 0; b < W; ++b) to[i * W + b] = from[i * N * W + b];
}

template <unsigned W>
void spread2(const uint8_t* const* lanes, uint8_t* __restrict to, uint64_t words) {
    const uint8_t* __restrict a = lanes[0];
    const uint8_t* __restrict b = lanes[1];
    for (uint64_t i = 0; i < words; ++i)
        for (unsigned k = 0; k < W; ++k) {
            to[i * 2 * W + k] = a[i * W + k];
            to[i * 2 * W + W + k] = b[i * W + k];
        }
}

template <unsigned W>
void spread4(const uint8_t* const* lanes, uint8_t* __restrict to, uint64_t words) {
    const uint8_t* __restrict a = lanes[0];
    const uint8_t* __restrict b = lanes[1];
    const uint8_t* __restrict c = lanes[2];
    const uint8_t* __restrict d = lanes[3];
    for (uint64_t i = 0; i < words; ++i)
        for (unsigned k = 0; k < W; ++k) {
            to[i * 4 * W + k] = a[i * W + k];
            to[i * 4 * W + W + k] = b[i * W + k];
            to[i * 4 * W + 2 * W + k] = c[i * W + k];
            to[i * 4 * W + 3 * W + k] = d[i * W + k];
        }
}

void gather(const uint8_t* from, uint8_t* to, uint64_t words, unsigned n, unsigned k, unsigned w) {
    using Loop = void (*)(const uint8_t*, uint8_t*, uint64_t);
    struct Fixed {
        unsigned n, w;
        Loop loop;
    };
    static constexpr Fixed kFixed[] = {
        {2, 1, gather_fixed<2, 1>}, {4, 1, gather_fixed<4, 1>}, {8, 1, gather_fixed<8, 1>},
        {2, 2, gather_fixed<2, 2>}, {4, 2, gather_fixed<4, 2>}, {2, 4, gather_fixed<2, 4>},
        {4, 4, gather_fixed<4, 4>}, {2, 8, gather_fixed<2, 8>},
    };
    from += uint64_t{k} * w;
    for (const Fixed& f : kFixed)
        if (f.n == n && f.w == w) return f.loop(from, to, words);
    const uint64_t group = uint64_t{n} * w;
    for (uint64_t i = 0; i < words; ++i) std::memcpy(to + i * w, from + i * group, w);
}

void spread(const uint8_t* const* lanes, uint8_t* to, uint64_t words, unsigned n, unsigned w) {
    using Loop = void (*)(const uint8_t* const*, uint8_t*, uint64_t);
    struct Fixed {
        unsigned n, w;
        Loop loop;
    };
    static constexpr Fixed kFixed[] = {
        {2, 1, spread2<1>}, {2, 2, spread2<2>}, {2, 4, spread2<4>}, {2, 8, spread2<8>},
        {4, 1, spread4<1>}, {4, 2, spread4<2>}, {4, 4, spread4<4>},
    };
    for (const Fixed& f : kFixed)
        if (f.n == n && f.w == w) return f.loop(lanes, to, words);
    const uint64_t group = uint64_t{n} * w;
    for (unsigned k = 0; k < n; ++k)
        for (uint64_t i = 0; i < words; ++i) std::memcpy(to + i * group + uint64_t{k} * w, lanes[k] + i * w, w);
}

}  // namespace

Image split_lanes(const Image& image, unsigned n, unsigned k, unsigned w) {
    ImageBuilder builder;
    const uint64_t group = uint64_t{n} * w;
    // The part of group g that lane k holds within a segment, put as it is.
    auto put_part = [&](const Image::Segment& s, uint64_t g) {
        const uint64_t lane_from = g * group + uint64_t{k} * w;
        const uint64_t x = std::max<uint64_t>(s.address, lane_from), y = std::min(s.end(), lane_from + w);
        if (x < y) builder.put(g * w + (x - lane_from), s.bytes + (x - s.address), static_cast<size_t>(y - x));
    };
    for (size_t i = 0; i < image.segment_count(); ++i) {
        const Image::Segment s = image.segment(i);
        // The groups that the segment holds whole go into one room; those at
        // its ends in parts.
        const uint64_t first_whole = (s.address + group - 1) / group, end_whole = s.end() / group;
        if (end_whole <= first_whole) {
            for (uint64_t g = s.address / group; g * group < s.end(); ++g) put_part(s, g);
            continue;
        }
        for (uint64_t g = s.address / group; g < first_whole; ++g) put_part(s, g);
        gather(s.bytes + (first_whole * group - s.address),
               builder.room(static_cast<uint32_t>(first_whole * w), (end_whole - first_whole) * w),
               end_whole - first_whole, n, k, w);
        for (uint64_t g = end_whole; g * group < s.end(); ++g) put_part(s, g);
    }
    return builder.finish();
}

Image join_lanes(const std::vector<const Image*>& lanes, unsigned w, uint64_t& past_top, uint64_t& first_past) {
    ImageBuilder builder;
    past_top = 0;
    first_past = 0;
    const unsigned n = static_cast<unsigned>(lanes.size());
    // The addresses that any lane holds, walked in order: the output then
    // grows at its end.
    std::vector<Range> all;
    for (const Image* lane : lanes) {
        const Image::RangeList r = lane->ranges();
        all.insert(all.end(), r.begin(), r.end());
    }
    std::sort(all.begin(), all.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (const Range& r : all) {
        const uint64_t a = r.first / w * w, b = uint64_t{r.last} + 1;
        if (!spans.empty() && a <= spans.back().second)
            spans.back().second = std::max(spans.back().second, b);
        else
            spans.emplace_back(a, b);
    }
    std::vector<size_t> cursor(lanes.size(), 0);
    // The first segment of lane k that ends after `address`.
    auto segment_at = [&](size_t k, uint64_t address) {
        const Image& lane = *lanes[k];
        size_t& c = cursor[k];
        while (c < lane.segment_count() && lane.segment(c).end() <= address) ++c;
        return c;
    };
    // Word by word: the bytes each lane holds of each word.
    auto join_words = [&](uint64_t from, uint64_t to) {
        for (uint64_t word = from; word < to; word += w) {
            for (size_t k = 0; k < lanes.size(); ++k) {
                const Image& lane = *lanes[k];
                for (size_t j = segment_at(k, word); j < lane.segment_count() && lane.segment(j).address < word + w;
                     ++j) {
                    const Image::Segment s = lane.segment(j);
                    const uint64_t x = std::max<uint64_t>(word, s.address), y = std::min(word + w, s.end());
                    if (x >= y) continue;
                    const uint64_t dest = word / w * n * w + k * w + (x - word);
                    const uint64_t put = builder.put(dest, s.bytes + (x - s.address), static_cast<size_t>(y - x));
                    if (put < y - x) {
                        if (past_top == 0) first_past = x + put;
                        past_top += y - x - put;
                    }
                }
            }
        }
    };
    // Stretches of whole words that one segment of every lane holds are
    // spread straight into a room of their own, a few MiB at most; the
    // words where a lane has a gap or a segment ends go one at a time.
    std::vector<const uint8_t*> from(lanes.size());
    for (const auto& [a, b] : spans) {
        for (uint64_t at = a; at < b;) {
            uint64_t end = std::min(b, at + kLaneStretch) / w * w;
            for (size_t k = 0; k < lanes.size() && end > at; ++k) {
                const size_t j = segment_at(k, at);
                if (j == lanes[k]->segment_count() || lanes[k]->segment(j).address > at) {
                    end = at;
                    break;
                }
                const Image::Segment s = lanes[k]->segment(j);
                end = std::min(end, s.end() / w * w);
                from[k] = s.bytes + (at - s.address);
            }
            const uint64_t dest = at / w * n * w;
            if (end <= at || dest + (end - at) * n > kAddressSpace) {
                join_words(at, at + w);
                at += w;
                continue;
            }
            spread(from.data(), builder.room(static_cast<uint32_t>(dest), (end - at) * n), (end - at) / w, n, w);
            at = end;
        }
    }
    return builder.finish();
}

}  // namespace varqo::detail
