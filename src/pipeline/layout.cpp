#include "pipeline/layout.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace varqo::detail {

namespace {

// The longest run of fill an output may hold without -s.
constexpr uint64_t kLongestFill = 16u << 20;
// Data ranges named in the message of a refused output.
constexpr size_t kRangesShown = 8;

}  // namespace

uint64_t lay_out(Loaded& loaded, const LayoutSettings& settings, Report& report) {
    if (loaded.image.empty()) {
        report.out("0 bytes loaded.\n");
        return 0;
    }
    uint64_t length = settings.size ? *settings.size : loaded.extent;
    if (length == 0) {
        report.out("0 bytes loaded.\n");
        return 0;
    }
    int64_t d = settings.offset;
    if (settings.auto_offset) {
        if (settings.auto_move)
            d = *settings.auto_move;
        else if (loaded.lowest > 0)
            d = -static_cast<int64_t>(loaded.lowest);
    }
    // The block moves as a whole, but for bytes that would land below 0 or
    // above the top; a block that would land wholly outside does not move.
    int64_t moved_low = 0, moved_high = 0;
    if (d != 0) {
        moved_low = int64_t{loaded.lowest} + d;
        moved_high = int64_t{loaded.highest} + d;
        bool moves = true;
        if (moved_low < 0)
            moved_low = 0;
        else if (moved_low >= static_cast<int64_t>(kAddressSpace))
            moves = false;
        if (moves && moved_high < 0) moves = false;
        if (moves) {
            moved_high = std::min<int64_t>(moved_high, static_cast<int64_t>(kAddressSpace) - 1);
            loaded.image.move(d);
            if (!settings.size)
                length = static_cast<uint64_t>(
                    std::clamp<int64_t>(static_cast<int64_t>(length) + d, 0, static_cast<int64_t>(kAddressSpace)));
        }
    }
    if (!settings.quiet) {
        report.progress(loaded.assembled ? "Image limits: 0%lXH-0%lXH\n" : "Load limits: 0%lXH-0%lXH\n", static_cast<unsigned long>(loaded.lowest),
                   static_cast<unsigned long>(loaded.highest));
        if (d != 0)
            report.progress("Remap to:   0%lXH-0%lXH\n", static_cast<unsigned long>(static_cast<uint32_t>(moved_low)),
                       static_cast<unsigned long>(static_cast<uint32_t>(moved_high)));
    }
    if (!settings.auto_offset && d == 0 && !settings.size) length = uint64_t{loaded.highest} + 1;
    return length;
}

void warn_of_cut_data(const Image& image, uint64_t length, Report& report) {
    const uint64_t cut = image.data_between(length, kAddressSpace);
    if (!cut) return;
    const size_t i = image.segment_after(length);
    const uint64_t from = std::max<uint64_t>(length, image.segment(i).address);
    report.err("Warning: -s cuts %llu data bytes, from address %08llXH on\n", static_cast<unsigned long long>(cut),
               static_cast<unsigned long long>(from));
    report.note_incomplete();
}

bool check_output_span(const Image& image, uint64_t length, bool size_given, const std::string& name,
                       Report& report) {
    if (size_given) {
        warn_of_cut_data(image, length, report);
        return true;
    }
    // The longest gap between data in the output's span.
    uint64_t at = 0, gap_from = 0, longest = 0;
    for (size_t i = 0; i < image.segment_count() && image.segment(i).address < length; ++i) {
        const Image::Segment s = image.segment(i);
        if (s.address - at > longest) {
            longest = s.address - at;
            gap_from = at;
        }
        at = std::max(at, s.end());
    }
    if (length > at && length - at > longest) {
        longest = length - at;
        gap_from = at;
    }
    if (longest <= kLongestFill) return true;
    report.err("%s: the output would hold fill with no data from %08llXH to %08llXH (%llu bytes); nothing is written\n",
               name.c_str(), static_cast<unsigned long long>(gap_from),
               static_cast<unsigned long long>(gap_from + longest - 1), static_cast<unsigned long long>(longest));
    const std::vector<Range> ranges = image.ranges();
    std::string list;
    for (size_t k = 0; k < ranges.size() && k < kRangesShown; ++k) {
        char text[64];
        std::snprintf(text, sizeof text, "%s%08lXH-%08lXH (%llu bytes)", k ? ", " : "",
                      static_cast<unsigned long>(ranges[k].first), static_cast<unsigned long>(ranges[k].last),
                      static_cast<unsigned long long>(ranges[k].size()));
        list += text;
    }
    if (ranges.size() > kRangesShown) list += ", and " + std::to_string(ranges.size() - kRangesShown) + " more";
    report.err("%s: its data lie at %s\n", name.c_str(), list.c_str());
    report.err("%s: -oA moves the data to 0; -s sets the output's size\n", name.c_str());
    report.err("%s: --crop=RANGE keeps the data of a range; --sparse writes HEX and S-record output without fill\n",
               name.c_str());
    return false;
}

}  // namespace varqo::detail
