#include "pipeline/image_steps.h"

#include <algorithm>
#include <cstdio>
#include <variant>

#include "image/lanes.h"

namespace varqo::detail {

namespace {

// The bytes of addresses `from` to `to` - 1, with the fill byte for a gap.
void feed(Checksum& sum, const Image& image, uint64_t from, uint64_t to, uint8_t fill) {
    uint64_t at = from;
    for (size_t i = image.segment_after(from); i < image.segment_count() && at < to; ++i) {
        const Image::Segment s = image.segment(i);
        if (s.address >= to) break;
        if (s.address > at) {
            sum.update_repeated(fill, s.address - at);
            at = s.address;
        }
        const uint64_t stop = std::min(to, s.end());
        sum.update(s.bytes + (at - s.address), static_cast<size_t>(stop - at));
        at = stop;
    }
    if (at < to) sum.update_repeated(fill, to - at);
}

bool apply_checksum(const ChecksumStep& c, uint8_t fill, Loaded& loaded, Report& report,
                    std::vector<ChecksumResult>* results) {
    const uint64_t from = c.range.first, to = uint64_t{c.range.last} + 1;
    const unsigned width = c.algorithm.width_bytes;
    if (c.address && uint64_t{*c.address} + width > kAddressSpace) {
        report.fail("--checksum=%s: its %u bytes at %08lXH would pass the top of the address space\n",
                   c.algorithm.name.c_str(), width, static_cast<unsigned long>(*c.address));
        return false;
    }
    // The value's own bytes, where they lie in the range, are left out.
    uint64_t skip_from = to, skip_to = to;
    if (c.address) {
        skip_from = std::max<uint64_t>(from, *c.address);
        skip_to = std::min<uint64_t>(to, uint64_t{*c.address} + width);
        if (skip_from >= skip_to) skip_from = skip_to = to;
    }
    Checksum sum(c.algorithm);
    feed(sum, loaded.image, from, skip_from, fill);
    feed(sum, loaded.image, skip_to, to, fill);
    ChecksumResult result{&c, {}};
    Report said;
    if (!sum.finish(result.value, said)) {
        report.fail("--checksum=%s over %08lXH-%08lXH: %s\n", c.algorithm.name.c_str(),
                    static_cast<unsigned long>(c.range.first), static_cast<unsigned long>(c.range.last),
                    said.last_error().c_str());
        return false;
    }
    const std::string text = checksum_text(result);
    if (c.address) {
        uint8_t bytes[32];
        sum.bytes(c.order, bytes);
        loaded.image.write(*c.address, bytes, sum.width_bytes());
        report.out("Checksum %s over %08lXH-%08lXH: %s, written at %08lXH, %s-endian\n", c.algorithm.name.c_str(),
                        static_cast<unsigned long>(c.range.first), static_cast<unsigned long>(c.range.last),
                        text.c_str(), static_cast<unsigned long>(*c.address),
                        c.order == ByteOrder::little ? "little" : "big");
    } else {
        report.out("Checksum %s over %08lXH-%08lXH: %s\n", c.algorithm.name.c_str(),
                        static_cast<unsigned long>(c.range.first), static_cast<unsigned long>(c.range.last),
                        text.c_str());
    }
    if (results) results->push_back(std::move(result));
    return true;
}

}  // namespace

std::string checksum_text(const ChecksumResult& result) {
    std::string text;
    char digits[3];
    for (auto it = result.value.rbegin(); it != result.value.rend(); ++it) {
        std::snprintf(digits, sizeof digits, "%02X", *it);
        text += digits;
    }
    return text;
}

bool apply_steps(const std::vector<ImageStep>& steps, uint8_t fill, Loaded& loaded, Report& report,
                 std::vector<ChecksumResult>* results) {
    // Every kind of step has its case here: one left out does not compile.
    struct Apply {
        uint8_t fill;
        Loaded& loaded;
        Report& report;
        std::vector<ChecksumResult>* results;
        bool operator()(const SwapStep& swap) const {
            swap_words(loaded.image, swap.width, swap.range.first, uint64_t{swap.range.last} + 1, fill);
            return true;
        }
        bool operator()(const SplitStep& split) const {
            Image lane = split_lanes(loaded.image, split.lanes, split.lane, split.width);
            lane.entry = loaded.image.entry;
            lane.entry_is_segment = loaded.image.entry_is_segment;
            loaded.image = std::move(lane);
            return true;
        }
        bool operator()(const ChecksumStep& checksum) const {
            return apply_checksum(checksum, fill, loaded, report, results);
        }
    };
    for (const ImageStep& step : steps)
        if (!std::visit(Apply{fill, loaded, report, results}, step)) return false;
    if (!steps.empty()) loaded.take_block_from_image();
    return true;
}

}  // namespace varqo::detail
