#include "image/lanes.h"

#include <algorithm>
#include <utility>

#include "image/image_builder.h"
#include "image/image_spans.h"

namespace varqo::detail {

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
    // A block is a whole number of words of every width.
    std::vector<uint8_t> block(1u << 20);
    for (const auto& [a, b] : spans) {
        for (uint64_t at = a; at < b;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), b - at));
            image.copy(at, n, block.data(), fill);
            for (size_t i = 0; i < n; i += width) std::reverse(block.data() + i, block.data() + i + width);
            or_throw(image.write(at, block.data(), n));
            at += n;
        }
    }
}

Image split_lanes(const Image& image, unsigned n, unsigned k, unsigned w) {
    ImageBuilder builder;
    const uint64_t group = uint64_t{n} * w;
    for (size_t i = 0; i < image.segment_count(); ++i) {
        const Image::Segment s = image.segment(i);
        const uint64_t end = s.end();
        for (uint64_t g = s.address / group; g * group < end; ++g) {
            const uint64_t lane_from = g * group + uint64_t{k} * w;
            const uint64_t x = std::max<uint64_t>(s.address, lane_from), y = std::min(end, lane_from + w);
            if (x < y) builder.put(g * w + (x - lane_from), s.bytes + (x - s.address), static_cast<size_t>(y - x));
        }
    }
    return builder.finish();
}

Image join_lanes(const std::vector<const Image*>& lanes, unsigned w, uint64_t& past_top, uint64_t& first_past) {
    ImageBuilder builder;
    past_top = 0;
    first_past = 0;
    const uint64_t n = lanes.size();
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
    for (const auto& [a, b] : spans) {
        for (uint64_t word = a; word < b; word += w) {
            for (size_t k = 0; k < lanes.size(); ++k) {
                const Image& lane = *lanes[k];
                size_t& c = cursor[k];
                while (c < lane.segment_count() && lane.segment(c).end() <= word) ++c;
                for (size_t j = c; j < lane.segment_count() && lane.segment(j).address < word + w; ++j) {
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
    }
    return builder.finish();
}

}  // namespace varqo::detail
