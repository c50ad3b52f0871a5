#include "pipeline/assemble.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "image/lanes.h"
#include "pipeline/convert.h"
#include "pipeline/load.h"

namespace varqo {

namespace {

// Runs of different bytes named, for each merged file.
constexpr size_t kRunsShown = 8;

struct Input {
    std::string name;
    Image image;
};

void say_limits(const Loaded& loaded, bool quiet, Report& report) {
    if (quiet || loaded.image.empty()) return;
    report.progress("Load limits: 0%lXH-0%lXH\n", static_cast<unsigned long>(loaded.lowest),
                    static_cast<unsigned long>(loaded.highest));
}

// The earlier inputs whose data lie in the run, in input order: "a.hex",
// or "a.hex, b.hex" when the run spans the data of several.
std::string earlier_names(const std::vector<Input>& earlier, const Range& run, size_t& count) {
    std::string names;
    count = 0;
    for (const Input& in : earlier) {
        if (!in.image.data_between(run.first, uint64_t{run.last} + 1)) continue;
        names += (count++ ? ", " : "") + in.name;
    }
    if (count == 0) {
        names = earlier.front().name;
        count = 1;
    }
    return names;
}

// An entry point as messages show it: an address, or CS:IP.
std::string entry_text(const Image& image) {
    char text[32];
    if (image.entry_is_segment)
        std::snprintf(text, sizeof text, "%04X:%04X (CS:IP)", *image.entry >> 16, *image.entry & 0xFFFF);
    else
        std::snprintf(text, sizeof text, "%08lXH", static_cast<unsigned long>(*image.entry));
    return text;
}

// Keeps only the data inside the ranges.
void crop_to(Image& image, std::vector<Range> ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    uint64_t kept_to = 0;  // everything below is done with
    for (const Range& r : ranges) {
        if (r.first > kept_to) image.erase(kept_to, r.first);
        kept_to = std::max(kept_to, uint64_t{r.last} + 1);
    }
    image.erase(kept_to, kAddressSpace);
}

}  // namespace

void apply_ranges(const Assembly& job, Loaded& loaded) {
    Image& image = loaded.image;
    if (!job.crop.empty()) crop_to(image, job.crop);
    for (const Range& r : job.exclude) image.erase(r.first, uint64_t{r.last} + 1);
    for (const Range& r : job.fill) image.fill(r.first, uint64_t{r.last} + 1, job.fill_byte);
    loaded.assembled = true;
    // The block is now the image's data, wherever they came from.
    if (!image.empty()) {
        loaded.lowest = image.lowest();
        loaded.highest = image.highest();
        loaded.extent = uint64_t{loaded.highest} + 1;
    }
}

bool join_inputs(const std::vector<std::pair<std::string, Image>>& inputs, const JoinRule& rule, Image& image,
                 Report& report) {
    if (inputs.size() != rule.lanes) {
        report.err("varqo: --join=%u joins %u lanes: the input and %u --merge files; %zu are given\n", rule.lanes,
                   rule.lanes, rule.lanes - 1, inputs.size());
        return false;
    }
    std::vector<const Image*> lanes;
    for (const auto& input : inputs) lanes.push_back(&input.second);
    uint64_t past_top, first_past;
    Image joined = join_lanes(lanes, rule.width, past_top, first_past);
    if (past_top) {
        report.err("varqo: --join=%u: %llu data bytes from lane address %08llXH on would lie past FFFFFFFFH; nothing is "
                   "written\n",
                   rule.lanes, static_cast<unsigned long long>(past_top), static_cast<unsigned long long>(first_past));
        return false;
    }
    // The first lane's entry point, as a split keeps the image's.
    joined.entry = inputs.front().second.entry;
    joined.entry_is_segment = inputs.front().second.entry_is_segment;
    image = std::move(joined);
    return true;
}

LoadResult assemble_inputs(const std::string& input, const Format& format, const Assembly& job,
                           const ReadSettings& read, bool quiet, Loaded& loaded, Report& report) {
    if (job.join && job.merges.size() + 1 != job.join->lanes) {
        report.err("varqo: --join=%u joins %u lanes: the input and %u --merge files; %zu are given\n", job.join->lanes,
                   job.join->lanes, job.join->lanes - 1, job.merges.size() + 1);
        return LoadResult::fault;
    }
    const LoadResult first = load_file(input, format, read, quiet, loaded, report);
    if (first != LoadResult::loaded || !job.any()) return first;
    try {
        std::vector<Input> earlier;
        std::vector<std::pair<std::string, Image>> lanes;
        std::string entry_from;
        say_limits(loaded, quiet, report);
        earlier.push_back(Input{input, loaded.image});
        if (job.join) lanes.emplace_back(input, loaded.image);
        if (loaded.image.entry) entry_from = input;
        for (const MergeInput& m : job.merges) {
            const Format* merged_format = input_format_for(m.path, 0, report);
            if (!merged_format) return LoadResult::fault;
            Loaded more;
            const LoadResult result = load_file(m.path, *merged_format, read, quiet, more, report);
            if (result == LoadResult::failed) {
                report.out("Error load Input file\n");
                return LoadResult::fault;
            }
            if (result != LoadResult::loaded) return result;
            if (more.image.empty()) {
                report.out("0 bytes loaded.\n");
                report.err("%s: no data to merge\n", m.path.c_str());
                return LoadResult::fault;
            }
            say_limits(more, quiet, report);
            // An offset that would move data out of the address space loses
            // them: that is no merge.
            const int64_t low = int64_t{more.image.lowest()} + m.offset, high = int64_t{more.image.highest()} + m.offset;
            if (low < 0 || high > int64_t{0xFFFFFFFF}) {
                report.err("varqo: %s: its data at %08lXH-%08lXH would move %s by the offset %s%llXH; nothing is written\n",
                           m.path.c_str(), static_cast<unsigned long>(more.image.lowest()),
                           static_cast<unsigned long>(more.image.highest()), low < 0 ? "below 0" : "past FFFFFFFFH",
                           m.offset < 0 ? "-" : "",
                           static_cast<unsigned long long>(m.offset < 0 ? -m.offset : m.offset));
                return LoadResult::fault;
            }
            more.image.move(m.offset);
            loaded.input_damaged.insert(loaded.input_damaged.end(), more.input_damaged.begin(),
                                        more.input_damaged.end());
            if (job.join) {
                lanes.emplace_back(m.path, std::move(more.image));
                continue;
            }
            std::vector<Image::Difference> conflicts;
            Image joined = loaded.image;
            joined.merge(more.image, job.overlap == OverlapRule::last ? Image::Overlap::take_last : Image::Overlap::keep_first,
                         conflicts);
            for (size_t k = 0; k < conflicts.size() && k < kRunsShown; ++k) {
                const Image::Difference& d = conflicts[k];
                size_t count;
                const std::string other = earlier_names(earlier, d.range, count);
                if (job.overlap == OverlapRule::error) {
                    report.err("varqo: %s and %s hold different bytes at %08lXH-%08lXH (%llu of them)\n",
                               other.c_str(), m.path.c_str(), static_cast<unsigned long>(d.range.first),
                               static_cast<unsigned long>(d.range.last), static_cast<unsigned long long>(d.bytes));
                } else {
                    const std::string standing = job.overlap == OverlapRule::last ? m.path + "'s"
                                                 : count == 1                     ? other + "'s"
                                                                                  : std::string("the earlier files'");
                    report.err("Warning: %s and %s hold different bytes at %08lXH-%08lXH (%llu of them); %s stand\n",
                               other.c_str(), m.path.c_str(), static_cast<unsigned long>(d.range.first),
                               static_cast<unsigned long>(d.range.last), static_cast<unsigned long long>(d.bytes),
                               standing.c_str());
                }
            }
            if (conflicts.size() > kRunsShown)
                report.err("%s: and %llu more runs of different bytes\n", job.overlap == OverlapRule::error ? "varqo" : "Warning",
                           static_cast<unsigned long long>(conflicts.size() - kRunsShown));
            if (!conflicts.empty() && job.overlap != OverlapRule::error) report.note_incomplete();
            // Entry points: one, or the same in all, is kept; different ones
            // conflict under the same rule as bytes.
            bool entries_conflict = false;
            if (more.image.entry) {
                if (!joined.entry) {
                    joined.entry = more.image.entry;
                    joined.entry_is_segment = more.image.entry_is_segment;
                    entry_from = m.path;
                } else if (*joined.entry != *more.image.entry ||
                           joined.entry_is_segment != more.image.entry_is_segment) {
                    const std::string a = entry_text(joined), b = entry_text(more.image);
                    if (job.overlap == OverlapRule::error) {
                        report.err("varqo: %s and %s give different entry points, %s and %s\n", entry_from.c_str(),
                                   m.path.c_str(), a.c_str(), b.c_str());
                    } else {
                        report.err("Warning: %s and %s give different entry points, %s and %s; %s's stands\n",
                                   entry_from.c_str(), m.path.c_str(), a.c_str(), b.c_str(),
                                   job.overlap == OverlapRule::last ? m.path.c_str() : entry_from.c_str());
                        report.note_incomplete();
                        if (job.overlap == OverlapRule::last) {
                            joined.entry = more.image.entry;
                            joined.entry_is_segment = more.image.entry_is_segment;
                            entry_from = m.path;
                        }
                    }
                    entries_conflict = true;
                }
            }
            if ((!conflicts.empty() || entries_conflict) && job.overlap == OverlapRule::error) {
                report.err("varqo: nothing is written; --overlap=first keeps the earlier bytes, --overlap=last the later\n");
                return LoadResult::fault;
            }
            earlier.push_back(Input{m.path, more.image});
            loaded.image = std::move(joined);
        }
        if (job.join && !join_inputs(lanes, *job.join, loaded.image, report)) return LoadResult::fault;
        // The inputs as read are named no more: the steps then change the
        // image in place, with no copy of it kept.
        earlier = {};
        lanes = {};
        const bool had_data = !loaded.image.empty();
        apply_ranges(job, loaded);
        if (had_data && loaded.image.empty()) report.err("varqo: no data lie in the ranges kept\n");
        if (!apply_steps(job.steps, job.fill_byte, loaded, report)) return LoadResult::fault;
    } catch (const std::bad_alloc&) {
        report.out("Memory allocation error!\n");
        return LoadResult::failed;
    }
    return LoadResult::loaded;
}

}  // namespace varqo
