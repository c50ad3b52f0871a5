/*
 * Turns the limits of a loaded image into an output length, shifting the image in place on the
 * way, and tests the resulting span before it is written. lay_out changes the Loaded it is given,
 * so the checks, which take the image as const, are meant for the addresses after the move. Sums
 * of addresses are made in 64 bits, so that a result past FFFFFFFFH or below 0 shows as such
 * instead of wrapping. The reasons for a refusal or a warning go to the Report; the return values
 * tell the caller whether to go on.
 */
#include "pipeline/layout.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "image/image_spans.h"

namespace varqo::detail {

namespace {

// The longest run of fill an output may hold without -s.
constexpr uint64_t kLongestFill = 16u << 20;
// Data ranges named in the message of a refused output.
constexpr size_t kRangesShown = 8;

// An offset as -o takes it, and as messages show it.
std::string offset_text(int64_t d) {
    // The sign is printed apart because %llX takes an unsigned value: -16 gives "-10H". Sign, 16
    // digits, H and the closing NUL need at most 19 bytes.
    char text[24];
    std::snprintf(text, sizeof text, "%s%llXH", d < 0 ? "-" : "", static_cast<unsigned long long>(d < 0 ? -d : d));
    return text;
}

// Drops the H that offset_text ends with, so that -16 reads "-o-10", as it is typed.
std::string offset_option(int64_t d) {
    std::string text = "-o" + offset_text(d);
    text.pop_back();
    return text;
}

// The address of the last data byte below `limit`, where there is one.
uint64_t last_data_below(const Image& image, uint64_t limit) {
    // Needs limit above 0 and data below it, which both callers make sure of; otherwise i - 1
    // could pass below the first segment. With segments 0-FH and 40H-4FH and limit 20H, the
    // segment found starts at 40H, so the one before it gives FH.
    const size_t i = image.segment_after(limit - 1);
    if (i < image.segment_count() && image.segment(i).address < limit) return limit - 1;
    return image.segment(i - 1).end() - 1;
}

}  // namespace

// Values up to 7FFFFFFFH stay moves up; 80000000H becomes a move down by as much.
int64_t load_offset(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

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
    // A move given in auto_move wins over the block's own. With lowest at 8000000H and no
    // auto_move, d becomes -8000000H; with lowest at 0, d stays as settings.offset.
    if (settings.auto_offset) {
        if (settings.auto_move)
            d = *settings.auto_move;
        else if (loaded.lowest > 0)
            d = -static_cast<int64_t>(loaded.lowest);
    }
    if (!settings.quiet)
        report.progress(loaded.assembled ? "Image limits: 0%lXH-0%lXH\n" : "Load limits: 0%lXH-0%lXH\n",
                        static_cast<unsigned long>(loaded.lowest), static_cast<unsigned long>(loaded.highest));
    // The block moves as a whole. Data that would pass the top of the
    // address space stop the job; data that would land below 0 are dropped,
    // with a warning that says which.
    if (d != 0) {
        Image& image = loaded.image;
        const uint32_t data_low = image.lowest(), data_high = image.highest();
        // Testing the highest data byte is enough, since the block moves as a whole. This comes
        // before the move, so a refusal leaves the image as it was.
        if (int64_t{data_high} + d > int64_t{0xFFFFFFFF}) {
            report.fail("%s: the data at %08lXH-%08lXH would move past FFFFFFFFH by the offset %s; nothing is "
                        "written\n",
                        offset_option(d).c_str(), static_cast<unsigned long>(data_low),
                        static_cast<unsigned long>(data_high), offset_text(d).c_str());
            return 0;
        }
        // Counted before the move, which discards these bytes. Data at 100H-1FFH moved by -180H
        // give below = 180H, 80H bytes dropped and 17FH as the last of them.
        uint64_t dropped = 0, last_dropped = 0;
        if (int64_t{data_low} + d < 0) {
            const uint64_t below = static_cast<uint64_t>(-d);
            dropped = data_between(image, 0, below);
            last_dropped = last_data_below(image, below);
        }
        or_throw(image.move(d));
        if (!settings.quiet && !image.empty())
            report.progress("Remap to:   0%lXH-0%lXH\n",
                            static_cast<unsigned long>(std::max<int64_t>(int64_t{loaded.lowest} + d, 0)),
                            static_cast<unsigned long>(std::min<int64_t>(int64_t{loaded.highest} + d, 0xFFFFFFFF)));
        // Told even when quiet, because data are lost.
        if (dropped) {
            report.err("Warning: %s drops %llu data bytes, from address %08lXH to %08llXH, that would move below "
                       "address 0\n",
                       offset_option(d).c_str(), static_cast<unsigned long long>(dropped),
                       static_cast<unsigned long>(data_low), static_cast<unsigned long long>(last_dropped));
            report.note_incomplete();
        }
        // A length from the extent shifts with the block: 200H moved by -180H leaves 80H. A size
        // from -s is counted from address 0 of the output and stays.
        if (!settings.size)
            length = static_cast<uint64_t>(
                std::clamp<int64_t>(static_cast<int64_t>(length) + d, 0, static_cast<int64_t>(kAddressSpace)));
    }
    if (loaded.image.empty() || length == 0) {
        // Every data byte moved below 0.
        report.out("0 bytes loaded.\n");
        return 0;
    }
    // Without a move or a size, the length runs to the highest loaded address rather than the
    // extent.
    if (!settings.auto_offset && d == 0 && !settings.size) length = uint64_t{loaded.highest} + 1;
    return length;
}

bool check_remap(const Image& image, uint64_t from, uint64_t to, uint32_t base, bool sparse, Report& report,
                 unsigned unit) {
    if (base == 0 || from >= to) return true;
    uint64_t first = from, last = to - 1;
    if (sparse) {
        // In sparse output gaps make no records, so the test narrows to the data within the span.
        // Finding a segment that begins before `to` also guarantees last_data_below a byte to
        // return.
        const size_t i = image.segment_after(from);
        if (i >= image.segment_count() || image.segment(i).address >= to) return true;
        first = std::max<uint64_t>(from, image.segment(i).address);
        last = last_data_below(image, to);
    }
    // With unit 2 and base FFFF0000H, a last byte at 1FFFFH is word FFFFH and just fits at
    // FFFFFFFFH; a last byte at 20000H is refused.
    if (last / unit + base <= 0xFFFFFFFF) return true;
    report.fail("-r%lX: the records of %08llXH-%08llXH would move past FFFFFFFFH by the base %lXH; nothing is "
                "written\n",
                static_cast<unsigned long>(base), static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(last), static_cast<unsigned long>(base));
    return false;
}

void warn_of_cut_data(const Image& image, uint64_t length, Report& report) {
    const uint64_t cut = data_between(image, length, kAddressSpace);
    if (!cut) return;
    // The early return above means data lie at or past length, so the index is valid. A segment
    // that straddles the cut begins below length, hence the maximum.
    const size_t i = image.segment_after(static_cast<uint32_t>(length));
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
    // `at` is the end of the data seen so far. Starting it at 0 makes the space below the first
    // segment count as a gap too: a lone segment at 8000000H leaves 134217728 bytes of fill, over
    // the limit of 16777216.
    for (size_t i = 0; i < image.segment_count() && image.segment(i).address < length; ++i) {
        const Image::Segment s = image.segment(i);
        if (s.address - at > longest) {
            longest = s.address - at;
            gap_from = at;
        }
        at = std::max(at, s.end());
    }
    // The fill after the last data counts as well. The first test keeps the unsigned subtraction
    // from wrapping when a segment reaches past length.
    if (length > at && length - at > longest) {
        longest = length - at;
        gap_from = at;
    }
    if (longest <= kLongestFill) return true;
    report.err("%s: the output would hold fill with no data from %08llXH to %08llXH (%llu bytes); nothing is written\n",
               name.c_str(), static_cast<unsigned long long>(gap_from),
               static_cast<unsigned long long>(gap_from + longest - 1), static_cast<unsigned long long>(longest));
    const std::vector<Range> ranges = ranges_of(image);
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
