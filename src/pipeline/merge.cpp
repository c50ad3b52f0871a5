/*
 * Folds inputs into one image and records what happened along the way, for separate functions to
 * put into words. Without a join rule each added input is moved by its offset and merged at once
 * over the image so far; with one, inputs are only collected, and the finishing step interleaves
 * them. A stop is lasting: once the stopped flag is set, later adds and the finish return false.
 * The functions that say things read only the recorded result, by input index, so names and
 * offsets must stay in the order of adding.
 */
#include "pipeline/merge.h"

#include <cstdio>

#include "image/image_spans.h"
#include "image/lanes.h"

namespace varqo::detail {

namespace {

// Runs of different bytes said for each merged input.
constexpr size_t kRunsShown = 8;

// Both images must have an entry point, since the optionals are dereferenced unchecked.
bool entries_differ(const Image& a, const Image& b) {
    return *a.entry != *b.entry || a.entry_is_segment != b.entry_is_segment;
}

// "a.hex", "a.hex and b.hex", "a.hex, b.hex and c.hex".
std::string names_of(const MergeResult& r, const std::vector<size_t>& inputs) {
    std::string text;
    for (size_t k = 0; k < inputs.size(); ++k)
        text += (k == 0 ? "" : k + 1 == inputs.size() ? " and " : ", ") + r.names[inputs[k]];
    return text;
}

}  // namespace

// The value 12340005H gives "1234:0005 (CS:IP)" as a segment entry, the high half being CS, and
// "12340005H" otherwise.
std::string entry_point_text(uint32_t entry, bool segment) {
    char text[32];
    if (segment)
        std::snprintf(text, sizeof text, "%04X:%04X (CS:IP)", entry >> 16, entry & 0xFFFF);
    else
        std::snprintf(text, sizeof text, "%08lXH", static_cast<unsigned long>(entry));
    return text;
}

Merger::Merger(OverlapRule rule, std::optional<JoinRule> join) : rule_(rule), join_(join) { result_.rule = rule; }

bool Merger::add(std::string name, Image image, int64_t offset) {
    if (result_.stopped) return false;
    // The name and offset are stored before anything can fail, so that a refused or conflicting
    // input can still be named by its index.
    const size_t index = result_.names.size();
    result_.names.push_back(std::move(name));
    result_.offsets.push_back(offset);
    // An offset that would move data out of the address space loses them:
    // that is no merge.
    if (!image.empty()) {
        // The sums are made in 64 bits because 32 would wrap: a highest address of FFFFFFF0H moved
        // by 10H gives 100000000H, which is refused.
        const int64_t low = int64_t{image.lowest()} + offset, high = int64_t{image.highest()} + offset;
        if (low < 0 || high > int64_t{0xFFFFFFFF}) {
            result_.refused = index;
            // The range is kept as it was before the move; the message adds the offset again to
            // tell which end was passed.
            result_.refused_data = Range{image.lowest(), image.highest()};
            result_.stopped = true;
            return false;
        }
    }
    or_throw(image.move(offset));
    // Lanes are not compared with each other here, and the result's image stays unfilled until
    // finish has all of them.
    if (join_) {
        inputs_.push_back(std::move(image));
        return true;
    }
    Image& joined = result_.image;
    // The first input has nothing to conflict with. It is copied into the image and also kept by
    // itself, so that later conflicts can be traced to it.
    if (index == 0) {
        joined = image;
        if (joined.entry) result_.entry_from = index;
        inputs_.push_back(std::move(image));
        return true;
    }
    std::vector<Image::Difference> runs;
    // The merge works on a copy, so that a stop under the error rule leaves the image as the
    // earlier inputs made it. That rule merges as keep_first, but its copy is dropped when any run
    // differs.
    Image merged = joined;
    or_throw(merged.merge(image, rule_ == OverlapRule::last ? Image::Overlap::take_last : Image::Overlap::keep_first, runs));
    for (const Image::Difference& d : runs) {
        MergeConflict c{d.range, d.bytes, {}, index};
        // The earlier inputs whose data lie in the run, in input order.
        for (size_t k = 0; k < inputs_.size(); ++k)
            if (inputs_[k].data_in(d.range)) c.earlier.push_back(k);
        // A conflict must name at least one earlier input, or the message would have an empty
        // name; the first input stands in.
        if (c.earlier.empty()) c.earlier.push_back(0);
        result_.conflicts.push_back(std::move(c));
    }
    if (!runs.empty() && rule_ == OverlapRule::error) {
        result_.stopped = true;
        return false;
    }
    // The first entry point in input order is the image's, whatever the
    // rule for bytes; a different one later is left out.
    merged.entry = joined.entry;
    merged.entry_is_segment = joined.entry_is_segment;
    // With inputs that have no entry, 100H and 200H in that order, the second gives the image's
    // entry and the third is recorded as dropped. An entry equal to the kept one is not recorded.
    if (image.entry) {
        if (!joined.entry) {
            merged.entry = image.entry;
            merged.entry_is_segment = image.entry_is_segment;
            result_.entry_from = index;
        } else if (entries_differ(joined, image)) {
            result_.entries_dropped.push_back(DroppedEntry{index, *image.entry, image.entry_is_segment});
        }
    }
    joined = std::move(merged);
    inputs_.push_back(std::move(image));
    return true;
}

bool Merger::finish(Report& report) {
    // Without a join rule the image is already complete, so only the outcome of the adds is
    // returned.
    if (!join_ || result_.stopped) return !result_.stopped;
    if (!join_count_fits(*join_, inputs_.size(), report)) {
        result_.stopped = true;
        return false;
    }
    std::vector<const Image*> lanes;
    for (const Image& lane : inputs_) lanes.push_back(&lane);
    uint64_t past_top, first_past;
    Image joined = join_lanes(lanes, join_->width, past_top, first_past);
    if (past_top) {
        report.fail("--join=%u: %llu data bytes from lane address %08llXH on would lie past FFFFFFFFH; nothing is "
                    "written\n",
                    join_->lanes, static_cast<unsigned long long>(past_top),
                    static_cast<unsigned long long>(first_past));
        result_.stopped = true;
        return false;
    }
    // The first lane's entry point, as a split keeps the image's.
    joined.entry = inputs_.front().entry;
    // Taking the front needs at least one input, which the count check ensures for a rule of one
    // lane or more.
    joined.entry_is_segment = inputs_.front().entry_is_segment;
    if (joined.entry) result_.entry_from = 0;
    result_.image = std::move(joined);
    return true;
}

bool join_count_fits(const JoinRule& rule, size_t given, Report& report) {
    if (given == rule.lanes) return true;
    // The main input is itself a lane, so a rule of 4 lanes asks for 3 --merge files.
    report.fail("--join=%u joins %u lanes: the input and %u --merge files; %zu are given\n", rule.lanes, rule.lanes,
                rule.lanes - 1, given);
    return false;
}

void say_merge_of(const MergeResult& r, size_t input, Listener listener, Report& report) {
    if (r.refused == input) {
        const int64_t offset = r.offsets[input];
        // Input is refused for one of two reasons, so data that do not fall below 0 went past the
        // top.
        const bool below = int64_t{r.refused_data.first} + offset < 0;
        report.fail("%s: its data at %08lXH-%08lXH would move %s by the offset %s%llXH; nothing is written\n",
                    r.names[input].c_str(), static_cast<unsigned long>(r.refused_data.first),
                    static_cast<unsigned long>(r.refused_data.last), below ? "below 0" : "past FFFFFFFFH",
                    offset < 0 ? "-" : "", static_cast<unsigned long long>(offset < 0 ? -offset : offset));
        return;
    }
    const bool error = r.rule == OverlapRule::error;
    size_t shown = 0, more = 0;
    for (const MergeConflict& c : r.conflicts) {
        // The result holds the conflicts of all inputs in one list; this call says those where the
        // given input came later.
        if (c.later != input) continue;
        // With 10 runs, eight get a line each and the last line counts 2 more.
        if (shown == kRunsShown) {
            ++more;
            continue;
        }
        ++shown;
        std::vector<size_t> files = c.earlier;
        files.push_back(c.later);
        const std::string names = names_of(r, files), earlier = names_of(r, c.earlier), later = r.names[c.later];
        const unsigned long first = c.range.first, last = c.range.last;
        const unsigned long long bytes = c.bytes;
        if (error) {
            report.fail("%s hold different bytes at %08lXH-%08lXH (%llu of them)\n", names.c_str(), first, last, bytes);
            continue;
        }
        // Under keep_first with several earlier files, the standing bytes may come from more than
        // one of them, so no single name is given.
        const std::string standing = r.rule == OverlapRule::last ? later + "'s"
                                     : c.earlier.size() == 1    ? earlier + "'s"
                                                                : std::string("the earlier files'");
        report.note("%s hold different bytes at %08lXH-%08lXH (%llu of them); %s stand\n", names.c_str(), first, last,
                    bytes, standing.c_str());
    }
    if (more && error) report.fail("and %zu more runs of different bytes\n", more);
    if (more && !error) report.note("and %zu more runs of different bytes\n", more);
    if (shown && error && listener == Listener::command_line)
        report.fail("nothing is written; --overlap=first keeps the earlier bytes, --overlap=last the later\n");
}

// The entry shown as kept is that of the image passed in, not the result's own; if it has none,
// nothing is said even where entries were dropped.
void say_entry_points(const MergeResult& r, const Image& image, Report& report) {
    if (!r.entry_from || !image.entry) return;
    const std::string kept = entry_point_text(*image.entry, image.entry_is_segment);
    for (const DroppedEntry& d : r.entries_dropped)
        report.note("entry point %s of %s kept, %s of %s left out\n", kept.c_str(), r.names[*r.entry_from].c_str(),
                    entry_point_text(d.entry, d.segment).c_str(), r.names[d.input].c_str());
}

}  // namespace varqo::detail
