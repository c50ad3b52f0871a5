/*
 * Draws a memory map as an SVG picture, alone or inside an HTML page with a table of the same
 * ranges. Addresses become pixels in stages: regions_of cuts the address axis at its long gaps,
 * lay_out_regions gives the regions their place and width, and bars_of turns runs into bars on
 * that axis. svg_of ties these together, drawing lane after lane down a shared y position and
 * adding the size at the end, when the height is known. Regions must be laid out before anything
 * is placed on them. save_map builds the whole text before it opens the output.
 */
#include "pipeline/memory_map.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <utility>

#include "image/image_spans.h"
#include "io/file_names.h"
#include "io/output_file.h"

namespace varqo::detail {

namespace {

// The picture's measures, in pixels.
constexpr double kMargin = 16;
constexpr double kNameWidth = 176;    // the column of the lanes' names
constexpr double kBarsWidth = 960;    // the address axis, breaks included
// A range such as 08000000-08000FFF has 17 characters, 17 * 6.7 = 113.9 pixels. The two edge
// addresses of a region take 107.2 together, so both fit in 132.
constexpr double kLeastRegion = 132;  // a region is never narrower: its labels fit
constexpr double kBreakWidth = 40;
constexpr double kBarHeight = 18;
constexpr double kLabelTier = 26;  // two lines of label text
// An estimate used to place text without measuring it. Text of another size scales it, as in
// kCharWidth * 10 / 11 for 10 pixels.
constexpr double kCharWidth = 6.7;  // of the 11-pixel monospace text
constexpr size_t kLabelTiers = 2;
// Also bounds the width: eight regions at their least take 8 * 132 + 7 * 40 = 1336 pixels, more
// than kBarsWidth.
constexpr size_t kMostRegions = 8;
// A gap is drawn as a break when it is at least this long and more than
// half of the axis that is drawn without it.
constexpr uint64_t kLeastBreak = 0x10000;
constexpr size_t kNameChars = 24;

const char* const kLaneColours[] = {"#4e79a7", "#f28e2b", "#59a14f", "#b07aa1",
                                    "#76b7b2", "#9c755f", "#edc948", "#ff9da7"};
constexpr const char* kResultColour = "#2f4b7c";
constexpr const char* kConflictColour = "#d62728";
constexpr const char* kChecksumColour = "#111111";
constexpr const char* kFieldColour = "#e6a100";

// Wraps round after eight lanes, so the ninth input has the first one's colour again.
const char* lane_colour(size_t k) { return kLaneColours[k % (sizeof kLaneColours / sizeof *kLaneColours)]; }

std::string hex8(uint64_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(v));
    return text;
}

// Both ends are inclusive; a single address is written once.
std::string range_text(uint64_t first, uint64_t last) {
    return first == last ? hex8(first) : hex8(first) + "-" + hex8(last);
}

std::string bytes_text(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// A length in binary units, for a gap: "255.9 MiB".
std::string short_size(uint64_t n) {
    const char* units[] = {"bytes", "KiB", "MiB", "GiB"};
    double v = static_cast<double>(n);
    size_t u = 0;
    // Stops at GiB, the last unit, however large the value is.
    while (v >= 1024 && u + 1 < sizeof units / sizeof *units) {
        v /= 1024;
        ++u;
    }
    char text[32];
    // Bytes are printed from the integer. Larger units get one decimal below 100 unless they are
    // nearly whole: 1536 gives "1.5 KiB", 65536 gives "64 KiB" and 0x07FFF000 gives "128 MiB".
    if (u == 0)
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(n));
    else
        std::snprintf(text, sizeof text, v < 100 && std::fabs(v - std::round(v)) > 0.05 ? "%.1f %s" : "%.0f %s", v,
                      units[u]);
    return text;
}

// Text for XML: the five characters escaped, bytes that are no UTF-8
// shown as '?'.
std::string xml(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Made unsigned first: where char is signed, a byte from 0x80 up would be negative and
        // pass the test for control characters.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else if (c == '\'') out += "&apos;";
        else if (c < 0x20) out += '?';
        else if (c < 0x80) out += static_cast<char>(c);
        else {
            // A whole UTF-8 sequence stays; anything else is one '?'.
            const size_t n = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            // The end of the text is tested before the following bytes are read. A continuation
            // byte has 10 as its top two bits, which the mask 0xC0 picks out.
            bool whole = n > 0 && i + n <= text.size();
            for (size_t k = 1; whole && k < n; ++k) whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            // One byte is replaced and the loop resumes at the next, so valid text right after a
            // broken sequence is kept.
            if (!whole) {
                out += '?';
                continue;
            }
            out.append(text, i, n);
            // The loop's own ++i adds the last step past the sequence.
            i += n - 1;
        }
    }
    return out;
}

// A name cut to fit its column, its end kept: "…/build/app.hex".
std::string fitted(const std::string& name, size_t chars) {
    if (name.size() <= chars) return name;
    // The ellipsis takes one of the columns: with chars = 24, a longer name keeps its last 23
    // bytes.
    return "\xE2\x80\xA6" + name.substr(name.size() - (chars - 1));
}

// Text cut to `chars` characters, its start kept and "…" after it; never
// within the bytes of one UTF-8 character.
std::string cut_to(const std::string& text, size_t chars) {
    // Zero is turned away here because chars - 1 would wrap to a huge value.
    if (text.size() <= chars || chars == 0) return text;
    size_t end = chars - 1;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end) + "\xE2\x80\xA6";
}

// A coordinate to a tenth of a pixel, with a needless ".0" dropped to keep the picture small:
// 12.34 gives "12.3" and 12.0 gives "12".
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    std::string s = text;
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s;
}

// A stretch of the axis, drawn at its own scale.
struct Region {
    uint64_t first, end;  // addresses first to end - 1
    double x = 0, width = 0;
    // Passing `end` gives the right edge, which is how a bar's last + 1 is placed. The region must
    // be laid out and not empty, or the result is no position.
    double at(uint64_t address) const {
        return x + width * static_cast<double>(address - first) / static_cast<double>(end - first);
    }
};

// The regions: the addresses that hold anything, cut at the longest gaps.
std::vector<Region> regions_of(std::vector<std::pair<uint64_t, uint64_t>> spans) {
    // Sorted by start, so a span can overlap or touch just the last joined one. What is left in
    // `joined` is in order with a gap of at least one address between neighbours.
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<uint64_t, uint64_t>> joined;
    for (const auto& s : spans) {
        if (!joined.empty() && s.first <= joined.back().second)
            joined.back().second = std::max(joined.back().second, s.second);
        else
            joined.push_back(s);
    }
    if (joined.empty()) return {};
    // The gaps, longest first: each that is most of the axis still drawn
    // becomes a break.
    std::vector<size_t> gaps;  // gap k lies after joined[k]
    for (size_t k = 0; k + 1 < joined.size(); ++k) gaps.push_back(k);
    auto gap = [&joined](size_t k) { return joined[k + 1].first - joined[k].second; };
    std::stable_sort(gaps.begin(), gaps.end(), [&](size_t a, size_t b) { return gap(a) > gap(b); });
    // Starts as the whole stretch from first to last address and loses each gap that is cut, so
    // later gaps are measured against what is still on show.
    uint64_t drawn = joined.back().second - joined.front().first;
    std::vector<bool> cut(joined.size(), false);
    size_t breaks = 0;
    for (const size_t k : gaps) {
        // Two spans of 0x1000 bytes at 0 and 0x08000000 leave a gap of 0x07FFF000 in 0x08001000
        // drawn; twice the gap is more, so it is cut and 0x2000 stay drawn. Stopping at the first
        // gap that fails is enough: the rest are no longer, and `drawn` has not changed.
        if (breaks + 1 == kMostRegions || gap(k) < kLeastBreak || 2 * gap(k) <= drawn) break;
        cut[k] = true;
        drawn -= gap(k);
        ++breaks;
    }
    std::vector<Region> regions;
    // Grows over the gaps that stay and is closed at a cut, so the regions come out in address
    // order.
    Region r{joined.front().first, joined.front().second};
    for (size_t k = 0; k + 1 < joined.size(); ++k) {
        if (cut[k]) {
            regions.push_back(r);
            r = Region{joined[k + 1].first, joined[k + 1].second};
        } else {
            r.end = joined[k + 1].second;
        }
    }
    regions.push_back(r);
    return regions;
}

// Widths in proportion to the regions' lengths, none narrower than the
// least; returns the width of the axis.
double lay_out_regions(std::vector<Region>& regions, double left) {
    // Needs at least one region: size() - 1 would wrap on an empty list.
    const double breaks = kBreakWidth * static_cast<double>(regions.size() - 1);
    // Up to five regions share the normal width less the breaks. With six, 960 - 200 = 760 is
    // below 6 * 132 = 792, so the axis grows to 992 with its breaks.
    double room = std::max(kBarsWidth - breaks, kLeastRegion * static_cast<double>(regions.size()));
    std::vector<bool> least(regions.size(), false);
    // Pinning a region at the least width takes room from the others, which may push another below
    // it, so the shares are worked out again until none changes. Lengths of 0x1000 and 0x100000 in
    // 920 pixels first give 3.6 and 916.4; the first is pinned at 132 and the second gets 788. A
    // round that repeats has pinned at least one more region, so the loop ends.
    for (;;) {
        double rest = room, length = 0;
        for (size_t k = 0; k < regions.size(); ++k) {
            if (least[k]) rest -= kLeastRegion;
            else length += static_cast<double>(regions[k].end - regions[k].first);
        }
        bool changed = false;
        for (size_t k = 0; k < regions.size(); ++k) {
            if (least[k]) {
                regions[k].width = kLeastRegion;
                continue;
            }
            regions[k].width = rest * static_cast<double>(regions[k].end - regions[k].first) / length;
            if (regions[k].width < kLeastRegion) {
                least[k] = true;
                changed = true;
            }
        }
        if (!changed) break;
    }
    double x = left;
    for (Region& r : regions) {
        r.x = x;
        x += r.width + kBreakWidth;
    }
    // Takes back the break added after the last region and the starting offset, leaving regions
    // and inner breaks.
    return x - kBreakWidth - left;
}

// A bar as drawn: runs close enough to share a pixel are one bar.
struct Bar {
    size_t region;
    double x1, x2;
    uint64_t first, last;  // of its first and last run
    // The sum of the runs' own sizes, which is less than last - first + 1 when the bar covers
    // small gaps.
    uint64_t bytes = 0;
    size_t runs = 0;
    size_t index = 0;  // of its first run, in address order
};

// Null for an address inside a cut gap or outside the axis; `index` is then left alone. With at
// most kMostRegions entries a plain search will do.
const Region* region_of(const std::vector<Region>& regions, uint64_t address, size_t& index) {
    for (size_t k = 0; k < regions.size(); ++k)
        if (address >= regions[k].first && address < regions[k].end) {
            index = k;
            return &regions[k];
        }
    return nullptr;
}

// The runs must come in address order.
std::vector<Bar> bars_of(const std::vector<Region>& regions, const std::vector<Range>& runs) {
    std::vector<Bar> bars;
    for (size_t i = 0; i < runs.size(); ++i) {
        const Range& run = runs[i];
        size_t k = 0;
        const Region* r = region_of(regions, run.first, k);
        if (!r) continue;
        // Both ends can use one region, as the regions are built from these same runs and a cut
        // never falls inside one. The + 1 is done in 64 bits, so a run ending at 0xFFFFFFFF does
        // not wrap to zero.
        const double x1 = r->at(run.first), x2 = r->at(uint64_t{run.last} + 1);
        // On a region of 1 MiB drawn 960 pixels wide, a pixel is about 1092 bytes, so runs 500
        // bytes apart merge. Bars of different regions never do, as a break lies between them.
        if (!bars.empty() && bars.back().region == k && x1 - bars.back().x2 < 1.0) {
            Bar& b = bars.back();
            b.x2 = std::max(b.x2, x2);
            b.last = run.last;
            b.bytes += run.size();
            ++b.runs;
            continue;
        }
        // Keeps the place in `runs`, not in `bars`, so a caller can get back to the item a lone
        // run came from.
        bars.push_back(Bar{k, x1, x2, run.first, run.last, run.size(), 1, i});
    }
    // The narrowest bar is still seen.
    for (Bar& b : bars) {
        // Done after merging, so the widening does not decide which runs join. The bar grows about
        // its middle, then is moved back inside its region; at the right edge x2 is held and x1
        // becomes x2 - 2. Regions are far wider than two pixels, so that stays inside.
        if (b.x2 - b.x1 >= 2) continue;
        const Region& r = regions[b.region];
        const double middle = (b.x1 + b.x2) / 2;
        b.x1 = std::max(r.x, middle - 1);
        b.x2 = std::min(r.x + r.width, b.x1 + 2);
        b.x1 = b.x2 - 2;
    }
    return bars;
}

// The two lines under a bar.
struct Label {
    double middle;
    std::string top, bottom;
    const char* colour;
    // Points into the caller's vector of regions, which must not change while labels wait to be
    // placed.
    const Region* region;
};

// Spans first to last run, so for a merged bar it includes the small gaps that the byte count
// leaves out.
std::string label_top(const Bar& b) { return range_text(b.first, b.last); }
std::string label_bottom(const Bar& b) {
    return b.runs == 1 ? bytes_text(b.bytes) : std::to_string(b.runs) + " runs, " + bytes_text(b.bytes);
}

// Places labels in tiers under a lane, each where it overlaps no other;
// those that find no room are left to the bars' titles. Returns the tiers
// used; appends the text.
size_t place_labels(const std::vector<Label>& labels, double top, std::string& out) {
    // The stretches already taken in each tier. Nothing is moved once placed, so labels early in
    // the list win the space.
    std::vector<std::vector<std::pair<double, double>>> tiers(kLabelTiers);
    size_t used = 0;
    for (const Label& l : labels) {
        const double width = kCharWidth * static_cast<double>(std::max(l.top.size(), l.bottom.size()));
        double x1 = l.middle - width / 2;
        // Within its region where it fits, else from the region's start.
        const double rx1 = l.region->x, rx2 = l.region->x + l.region->width;
        // The right edge is dealt with first and the left one last, so text wider than its region
        // starts at the region's edge and runs over on the right.
        if (x1 + width > rx2) x1 = rx2 - width;
        if (x1 < rx1) x1 = rx1;
        const double x2 = x1 + width;
        for (size_t t = 0; t < kLabelTiers; ++t) {
            bool free = true;
            // Labels keep 8 pixels apart. If neither tier has room, the loop ends and nothing is
            // written for this label.
            for (const auto& [a, b] : tiers[t]) free = free && (x2 + 8 <= a || x1 >= b + 8);
            if (!free) continue;
            tiers[t].emplace_back(x1, x2);
            used = std::max(used, t + 1);
            const double y = top + kLabelTier * static_cast<double>(t);
            out += "<text x=\"" + number(x1) + "\" y=\"" + number(y + 11) + "\" fill=\"" + l.colour + "\">" +
                   xml(l.top) + "</text>\n";
            out += "<text x=\"" + number(x1) + "\" y=\"" + number(y + 23) + "\" fill=\"#555555\">" + xml(l.bottom) +
                   "</text>\n";
            break;
        }
    }
    return used;
}

// The title becomes a tooltip and is escaped here, so callers pass it plain. `fill` and `extra` go
// out as they are and must be valid markup already.
void rect(std::string& out, double x, double y, double w, double h, const std::string& fill, const std::string& title,
          const std::string& extra = "") {
    out += "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(w) + "\" height=\"" + number(h) +
           "\" fill=\"" + fill + "\"" + extra + "><title>" + xml(title) + "</title></rect>\n";
}

std::string bar_title(const std::string& lane, const Bar& b) {
    return lane + ": " + label_top(b) + ", " + label_bottom(b);
}

const char* mark_colour(MapMarkKind kind) {
    switch (kind) {
    case MapMarkKind::conflict:
    case MapMarkKind::differ:
        return kConflictColour;
    case MapMarkKind::checksum:
        return kChecksumColour;
    case MapMarkKind::field:
        return kFieldColour;
    case MapMarkKind::only_first:
        // The same colour as the first input's lane, so the mark shows whose bytes they are;
        // only_second takes that of the second lane.
        return lane_colour(0);
    case MapMarkKind::only_second:
        break;
    }
    return lane_colour(1);
}

// What a kind of mark is called in the legend.
std::string mark_name(MapMarkKind kind, const MemoryMap& map) {
    switch (kind) {
    case MapMarkKind::conflict:
        return "different bytes";
    case MapMarkKind::checksum:
        return "checksum: the range it sums, \xE2\x96\xBC where its value is stored";
    case MapMarkKind::field:
        return "bytes a step writes";
    case MapMarkKind::differ:
        return "bytes that differ";
    case MapMarkKind::only_first:
        // Uses the input's own name, with a general wording for a map that has too few inputs.
        return "only in " + (map.inputs.empty() ? std::string("the first") : map.inputs[0].name);
    case MapMarkKind::only_second:
        break;
    }
    return "only in " + (map.inputs.size() < 2 ? std::string("the second") : map.inputs[1].name);
}

// Marks drawn as bars on the result's lane (the others above it).
bool is_bar_mark(MapMarkKind kind) {
    return kind == MapMarkKind::conflict || kind == MapMarkKind::differ || kind == MapMarkKind::only_first ||
           kind == MapMarkKind::only_second;
}

std::string svg_of(const MemoryMap& map, bool standalone) {
    // Everything the picture places, for the regions.
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    // Runs in address order closer than the least break join at once: a
    // gap that short is never drawn as a break, and the sort has less to do.
    auto add = [&spans](const Range& r) {
        // A run that starts before the last span gets a span of its own, since joining would lose
        // its start; regions_of sorts and joins these later.
        if (!spans.empty() && r.first >= spans.back().first && r.first <= spans.back().second + kLeastBreak) {
            spans.back().second = std::max(spans.back().second, uint64_t{r.last} + 1);
            return;
        }
        spans.emplace_back(r.first, uint64_t{r.last} + 1);
    };
    for (const MapLane& lane : map.inputs)
        for (const Range& r : lane.runs) add(r);
    if (map.result)
        for (const Range& r : map.result->runs) add(r);
    // Marks and stored addresses count too. A checksum stored far from any data needs a region
    // there, or region_of finds none and its triangle is not drawn.
    for (const MapMark& m : map.marks) {
        add(m.range);
        if (m.address) add(Range{*m.address, *m.address});
    }
    std::vector<Region> regions = regions_of(spans);
    const double left = kMargin + kNameWidth;
    // An empty map never reaches lay_out_regions, which needs a region; the picture then keeps its
    // normal width.
    const double axis = regions.empty() ? kBarsWidth : lay_out_regions(regions, left);
    const double width = left + axis + kMargin;

    std::string body;
    double y = kMargin + 14;
    // The title is 14 pixels high, so its characters are taken as 6.7 * 14 / 11 wide. At the
    // normal width of 1168 that leaves room for 133; the full title stays in the tooltip.
    body += "<text x=\"" + number(kMargin) + "\" y=\"" + number(y) +
            "\" font-size=\"14\" font-weight=\"bold\" fill=\"#222222\">" +
            xml(cut_to(map.title, static_cast<size_t>((width - 2 * kMargin) / (kCharWidth * 14 / 11)))) + "<title>" +
            xml(map.title) + "</title></text>\n";
    if (regions.empty()) {
        y += 24;
        body += "<text x=\"" + number(kMargin) + "\" y=\"" + number(y) + "\" fill=\"#555555\">no data</text>\n";
    }
    // The axis: the gaps that breaks stand for, then each region's first
    // and last address.
    const double gaps_y = y + 22, edges_y = y + 36;
    const double lanes_top = edges_y + 10;
    std::string axis_text;
    for (size_t k = 0; k < regions.size(); ++k) {
        const Region& r = regions[k];
        axis_text += "<text x=\"" + number(r.x) + "\" y=\"" + number(edges_y) + "\" fill=\"#666666\">" + hex8(r.first) +
                     "</text>\n";
        // `end` is one past the region, so the address shown is end - 1, set to finish at the
        // right edge.
        axis_text += "<text x=\"" + number(r.x + r.width) + "\" y=\"" + number(edges_y) +
                     "\" fill=\"#666666\" text-anchor=\"end\">" + hex8(r.end - 1) + "</text>\n";
        if (k + 1 < regions.size()) {
            const double middle = r.x + r.width + kBreakWidth / 2;
            axis_text += "<text x=\"" + number(middle) + "\" y=\"" + number(gaps_y) +
                         "\" fill=\"#888888\" font-size=\"10\" text-anchor=\"middle\">" +
                         short_size(regions[k + 1].first - r.end) + "</text>\n";
        }
    }

    // The lanes.
    std::string lanes;
    // The running top of the next lane. draw_lane moves it on, so lanes appear in the order of the
    // calls.
    double lane_y = lanes_top + 6;
    auto draw_lane = [&](const std::string& name, const std::vector<Range>& runs, const char* colour,
                         const std::vector<const MapMark*>& marks) {
        // Marks above the bars first: checksums and fields.
        bool above = false;
        // Room for brackets and their text, 16 pixels, is added just for lanes that have such
        // marks. It must come before bar_y is fixed, as all else in the lane is placed from that.
        for (const MapMark* m : marks) above = above || !is_bar_mark(m->kind);
        if (above) lane_y += 16;
        const double bar_y = lane_y;
        lanes += "<text x=\"" + number(kMargin) + "\" y=\"" + number(bar_y + 13) +
                 "\" fill=\"#222222\" font-weight=\"bold\">" + xml(fitted(name, kNameChars)) + "<title>" + xml(name) +
                 "</title></text>\n";
        // Under the name: how much it holds.
        uint64_t bytes = 0;
        for (const Range& r : runs) bytes += r.size();
        if (!runs.empty())
            lanes += "<text x=\"" + number(kMargin) + "\" y=\"" + number(bar_y + 28) + "\" fill=\"#666666\">" +
                     std::to_string(runs.size()) + (runs.size() == 1 ? " run, " : " runs, ") + bytes_text(bytes) +
                     "</text>\n";
        // The pale ground shows the full region even where this lane holds nothing. SVG paints in
        // document order, so it must come before the bars.
        for (const Region& r : regions)
            rect(lanes, r.x, bar_y, r.width, kBarHeight, "#eef0f3", name + ": " + range_text(r.first, r.end - 1));
        std::vector<Label> labels;
        // The marks' labels come first: they matter most.
        std::vector<Label> plain;
        for (const Bar& b : bars_of(regions, runs)) {
            rect(lanes, b.x1, bar_y, b.x2 - b.x1, kBarHeight, colour, bar_title(name, b));
            plain.push_back(Label{(b.x1 + b.x2) / 2, label_top(b), label_bottom(b), "#222222", &regions[b.region]});
        }
        // Marks drawn as bars, a kind at a time, those closer than a pixel
        // as one bar: a million scattered differences make a few hundred.
        for (const MapMarkKind kind : {MapMarkKind::differ, MapMarkKind::only_first, MapMarkKind::only_second,
                                       MapMarkKind::conflict}) {
            // `of_kind` and `ranges` must keep the same order: a bar's index from bars_of is used
            // to find the mark. Sorting happens before `ranges` is built for that reason.
            // Conflicts are the last kind drawn and so end on top.
            std::vector<const MapMark*> of_kind;
            for (const MapMark* m : marks)
                if (m->kind == kind) of_kind.push_back(m);
            const auto earlier = [](const MapMark* x, const MapMark* y) { return x->range.first < y->range.first; };
            if (!std::is_sorted(of_kind.begin(), of_kind.end(), earlier))
                std::stable_sort(of_kind.begin(), of_kind.end(), earlier);
            std::vector<Range> ranges;
            for (const MapMark* m : of_kind) ranges.push_back(m->range);
            const char* c = mark_colour(kind);
            for (const Bar& b : bars_of(regions, ranges)) {
                // A mark's own text fits a bar of one mark; a merged bar stands for several and
                // shows a count instead. Either way the choice makes a new string, which the
                // reference keeps alive for this pass.
                const std::string& label = b.runs == 1 ? of_kind[b.index]->label : std::string();
                const std::string title = label.empty() ? bar_title(name, b) : label + ": " + label_top(b);
                // Stands out 3 pixels above and below the lane, so a conflict two pixels wide is
                // still noticed.
                if (kind == MapMarkKind::conflict)
                    rect(lanes, b.x1, bar_y - 3, b.x2 - b.x1, kBarHeight + 6, c, title,
                         " fill-opacity=\"0.85\" stroke=\"#7f0000\" stroke-width=\"1\"");
                else
                    rect(lanes, b.x1, bar_y, b.x2 - b.x1, kBarHeight, c, title);
                labels.push_back(
                    Label{(b.x1 + b.x2) / 2, label_top(b), label.empty() ? label_bottom(b) : label, c, &regions[b.region]});
            }
        }
        for (const MapMark* m : marks) {
            if (is_bar_mark(m->kind)) continue;
            const char* c = mark_colour(m->kind);
            // The range as a bracket above the bars, the stored value as a
            // triangle at its address.
            for (const Bar& b : bars_of(regions, {m->range})) {
                const double top = bar_y - 8;
                lanes += "<path d=\"M" + number(b.x1) + " " + number(bar_y - 2) + "V" + number(top) + "H" +
                         number(b.x2) + "V" + number(bar_y - 2) + "\" fill=\"none\" stroke=\"" + c +
                         "\" stroke-width=\"1.2\"><title>" + xml(m->label + ": " + label_top(b)) + "</title></path>\n";
                // A label that would pass the picture's right edge ends there.
                const double label_width = kCharWidth * 10 / 11 * static_cast<double>(m->label.size());
                // The left margin is applied last: text too long for the picture starts there and
                // passes the right edge rather than losing its start.
                const double label_x = std::max(kMargin, std::min(b.x1 + 3, width - kMargin - label_width));
                lanes += "<text x=\"" + number(label_x) + "\" y=\"" + number(top - 3) + "\" fill=\"" + c +
                         "\" font-size=\"10\">" + xml(m->label) + "</text>\n";
            }
            if (m->address) {
                size_t k = 0;
                if (const Region* r = region_of(regions, *m->address, k)) {
                    const double x = r->at(*m->address);
                    // A triangle pointing down, its tip one pixel inside the lane at the left edge
                    // of the stored byte.
                    lanes += "<path d=\"M" + number(x - 5) + " " + number(bar_y - 9) + "H" + number(x + 5) + "L" +
                             number(x) + " " + number(bar_y + 1) + "Z\" fill=\"" + c + "\"><title>" +
                             xml(m->label + " stored at " + hex8(*m->address)) + "</title></path>\n";
                }
            }
        }
        // place_labels serves the front of the list first, so when space is short the runs' own
        // labels are the ones dropped.
        labels.insert(labels.end(), plain.begin(), plain.end());
        const size_t tiers = place_labels(labels, bar_y + kBarHeight + 3, lanes);
        // One tier is reserved even without labels, since the run count under the name reaches
        // down beside it. A lane thus takes 18 + 3 + 26 + 10 = 57 pixels, or 83 with two tiers.
        lane_y = bar_y + kBarHeight + 3 + kLabelTier * static_cast<double>(std::max<size_t>(tiers, 1)) + 10;
    };
    // The lane is the index of an input, or -1 for the result. The pointers lead into map.marks,
    // which stays unchanged during the drawing.
    auto marks_of = [&map](int lane) {
        std::vector<const MapMark*> marks;
        for (const MapMark& m : map.marks)
            if (m.lane == lane) marks.push_back(&m);
        return marks;
    };
    for (size_t k = 0; k < map.inputs.size(); ++k)
        draw_lane(map.inputs[k].name, map.inputs[k].runs, lane_colour(k), marks_of(static_cast<int>(k)));
    if (map.result) {
        lanes += "<line x1=\"" + number(kMargin) + "\" y1=\"" + number(lane_y - 4) + "\" x2=\"" + number(width - kMargin) +
                 "\" y2=\"" + number(lane_y - 4) + "\" stroke=\"#cccccc\" stroke-dasharray=\"4 3\"/>\n";
        lane_y += 6;
        draw_lane(map.result->name, map.result->runs, kResultColour, marks_of(-1));
    }
    const double lanes_bottom = lane_y - 6;

    // The breaks across every lane.
    std::string breaks;
    // Drawn after the lanes because the strokes run from top to bottom of all of them, and that
    // bottom is known just now.
    for (size_t k = 0; k + 1 < regions.size(); ++k) {
        const double x = regions[k].x + regions[k].width + kBreakWidth / 2;
        for (const double dx : {-4.0, 4.0})
            breaks += "<path d=\"M" + number(x + dx - 5) + " " + number(lanes_bottom) + "L" + number(x + dx + 5) + " " +
                      number(lanes_top) + "\" stroke=\"#999999\" stroke-width=\"1.5\"/>\n";
    }

    // The legend of the marks shown.
    std::string legend;
    double legend_y = lanes_bottom + 16;
    double lx = kMargin;
    // Kinds in the order the marks first show them, each once, so the legend explains nothing that
    // is not in the map.
    std::vector<MapMarkKind> kinds;
    for (const MapMark& m : map.marks)
        if (std::find(kinds.begin(), kinds.end(), m.kind) == kinds.end()) kinds.push_back(m.kind);
    for (const MapMarkKind kind : kinds) {
        const std::string name = mark_name(kind, map);
        legend += "<rect x=\"" + number(lx) + "\" y=\"" + number(legend_y - 9) + "\" width=\"10\" height=\"10\" fill=\"" +
                  mark_colour(kind) + "\"/>\n";
        legend += "<text x=\"" + number(lx + 14) + "\" y=\"" + number(legend_y) + "\" fill=\"#333333\">" + xml(name) +
                  "</text>\n";
        // Moves on by an estimated text width plus 20 pixels. The size is in bytes, so a name with
        // characters beyond ASCII gets a little more space.
        lx += 14 + kCharWidth * static_cast<double>(name.size()) + 20;
    }
    if (!regions.empty()) {
        if (!kinds.empty()) legend_y += 18;
        legend += "<text x=\"" + number(kMargin) + "\" y=\"" + number(legend_y) +
                  "\" fill=\"#666666\" font-size=\"10\">Addresses as the files hold them, hexadecimal. Each region is "
                  "drawn to its own scale" +
                  std::string(regions.size() > 1 ? "; // stands for the gap above it" : "") + ".</text>\n";
    }
    // Fixed once lanes and legend are done, which is why the parts are gathered in strings and the
    // opening svg tag is written after them.
    const double height = legend_y + kMargin;

    std::string out;
    // The declaration may stand only at the start of an XML document, so a picture placed inside
    // the HTML page goes without it.
    if (standalone) out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" + number(height) +
           "\" viewBox=\"0 0 " + number(width) + " " + number(height) +
           "\" font-family=\"DejaVu Sans Mono, Menlo, Consolas, monospace\" font-size=\"11\">\n";
    out += "<title>" + xml(map.title) + "</title>\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    // This order is also the painting order: the break strokes must follow the lanes to cross over
    // them.
    out += body + axis_text + lanes + breaks + legend;
    out += "</svg>\n";
    return out;
}

// The rows of the ranges table, at most this many for a lane.
constexpr size_t kMostTableRows = 1000;

// Writes a row for each range up to the limit and one closing row for the rest. The note is
// repeated in every row written.
void table_rows(std::string& out, const std::string& lane, const char* colour, const std::vector<Range>& runs,
                const std::string& note = "") {
    size_t shown = 0;
    for (const Range& r : runs) {
        // True on the 1001st run: 2500 runs give 1000 rows and "1500 more runs", while exactly
        // 1000 give no closing row.
        if (shown++ == kMostTableRows) {
            out += "<tr><td class=\"name\" colspan=\"5\">" + xml(lane) + ": " + std::to_string(runs.size() - kMostTableRows) +
                   " more runs</td></tr>\n";
            break;
        }
        out += "<tr><td class=\"name\"><span class=\"swatch\" style=\"background:" + std::string(colour) + "\"></span>" +
               xml(lane) + "</td><td>" + hex8(r.first) + "</td><td>" + hex8(r.last) + "</td><td>" +
               std::to_string(r.size()) + "</td><td class=\"name\">" + xml(note) + "</td></tr>\n";
    }
}

}  // namespace

std::vector<Range> runs_of(const Image& image) { return ranges_of(image); }

std::string map_svg(const MemoryMap& map) { return svg_of(map, true); }

// Puts the same drawing as map_svg beside a table, which gives exact figures for runs that the
// picture merges or leaves without a label. The lane colours match, as both use lane_colour with
// the same index.
std::string map_html(const MemoryMap& map) {
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + xml(map.title) +
        "</title>\n<style>\n"
        "body { font-family: \"DejaVu Sans Mono\", Menlo, Consolas, monospace; font-size: 13px; color: #222; margin: "
        "16px; }\n"
        "h1 { font-size: 16px; }\n"
        ".page { display: flex; flex-wrap: wrap; gap: 24px; align-items: flex-start; }\n"
        ".map { overflow-x: auto; max-width: 100%; }\n"
        "table { border-collapse: collapse; }\n"
        "th, td { padding: 2px 8px; border-bottom: 1px solid #ddd; text-align: right; white-space: nowrap; }\n"
        "th { background: #f4f5f7; }\n"
        "td.name, th.name { text-align: left; }\n"
        ".swatch { display: inline-block; width: 10px; height: 10px; margin-right: 6px; }\n"
        "</style>\n</head>\n<body>\n<h1>" +
        xml(map.title) + "</h1>\n<div class=\"page\">\n<div class=\"map\">\n" + svg_of(map, false) +
        "</div>\n<table>\n<tr><th class=\"name\">lane</th><th>first</th><th>last</th><th>bytes</th><th "
        "class=\"name\"></th></tr>\n";
    for (size_t k = 0; k < map.inputs.size(); ++k) table_rows(out, map.inputs[k].name, lane_colour(k), map.inputs[k].runs);
    if (map.result) table_rows(out, map.result->name, kResultColour, map.result->runs);
    // The marks, at most as many rows of a kind as of a lane.
    std::vector<size_t> shown(6, 0);
    for (const MapMark& m : map.marks) {
        // One counter for each kind, indexed by the value of the enum; a new kind needs the
        // vector's size raised with it.
        size_t& n = shown[static_cast<size_t>(m.kind)];
        // Marks of all kinds are mixed in the list, so the limit is kept here by kind. The first
        // one over it writes the closing row, and the total is counted at that point, once for a
        // kind.
        if (n++ == kMostTableRows) {
            size_t more = 0;
            for (const MapMark& o : map.marks) more += o.kind == m.kind;
            out += "<tr><td class=\"name\" colspan=\"5\">" + xml(mark_name(m.kind, map)) + ": " +
                   std::to_string(more - kMostTableRows) + " more runs</td></tr>\n";
        }
        if (n > kMostTableRows) continue;
        std::string note = m.label;
        // A comma is put in just when there is a label before it: label "sum" at 0x1FFC gives
        // "sum, stored at 00001FFC", and no label gives "stored at 00001FFC".
        if (m.address) note += (note.empty() ? "" : ", ") + std::string("stored at ") + hex8(*m.address);
        // Passed as a list of one range, so the limit inside table_rows does not come into play.
        table_rows(out, mark_name(m.kind, map), mark_colour(m.kind), {m.range}, note);
    }
    out += "</table>\n</div>\n</body>\n</html>\n";
    return out;
}

// Compares without regard to case, so "MAP.SVG" counts as well.
bool is_map_name(const std::string& path) {
    const char* extension = extension_of(path.c_str());
    return equal_ignoring_case(extension, "svg") || equal_ignoring_case(extension, "html") ||
           equal_ignoring_case(extension, "htm");
}

bool save_map(const MemoryMap& map, const std::string& path, Report& report) {
    // Any extension but svg gets the HTML page; a caller that wants other names turned away asks
    // is_map_name first.
    const bool svg = equal_ignoring_case(extension_of(path.c_str()), "svg");
    std::string text;
    try {
        // The text is complete before the file is opened, so running out of memory here leaves a
        // file already at that path untouched.
        text = svg ? map_svg(map) : map_html(map);
    } catch (const std::bad_alloc&) {
        report.out("Memory allocation error!\n");
        return false;
    }
    OutputFile out;
    if (out.open(path.c_str(), true)) {
        out.write(text.data(), text.size());
        // Success is judged by the close, which comes after the write. A failed open or close
        // falls through to the one message below.
        if (out.close()) return true;
    }
    report.err("Cannot write file\n");
    // The stream's own reason is used when it has one, else a general wording, so the line never
    // ends after the colon.
    report.err("%s: %s\n", path.c_str(), out.error().empty() ? "cannot be written" : out.error().c_str());
    return false;
}

}  // namespace varqo::detail
