/*
 * Builds one image from an input and the files merged into it, then applies the job's range rules
 * and steps. A caller runs choose_input_format first, since open_inputs dereferences the format it
 * sets. assemble_inputs returns right after loading when the job asks for nothing more; otherwise
 * the images pass through a Merger, and the result moves back into Loaded, where ranges and then
 * steps change it in place. A MemoryMap, when given, collects a lane per input as it loads, and
 * later the result's runs and marks.
 */
#include "pipeline/assemble.h"

#include <algorithm>
#include <new>
#include <string>
#include <variant>

#include "image/image_spans.h"

namespace varqo::detail {

namespace {

void say_limits(const Loaded& loaded, bool quiet, Report& report) {
    if (quiet || loaded.image.empty()) return;
    report.progress("Load limits: 0%lXH-0%lXH\n", static_cast<unsigned long>(loaded.lowest),
                    static_cast<unsigned long>(loaded.highest));
}

// Keeps only the data inside the ranges.
void crop_to(Image& image, std::vector<Range> ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    // Works in 64 bits, so that a range ending at FFFFFFFF moves this on to 100000000 instead of
    // wrapping to 0. Keeping 10-1F and 30-3F (hex) erases 0 up to 10, 20 up to 30, and 40 up to
    // the end of the address space.
    uint64_t kept_to = 0;  // everything below is done with
    for (const Range& r : ranges) {
        if (r.first > kept_to) erase_between(image, kept_to, r.first);
        // The maximum matters for nested ranges: after 10-4F, a range 20-2F must not pull the mark
        // back to 30, or kept data would be erased.
        kept_to = std::max(kept_to, uint64_t{r.last} + 1);
    }
    erase_between(image, kept_to, kAddressSpace);
}

// --section and --no-section choose among the sections of ELF input: where
// no input has sections, they choose nothing, and that is said.
void warn_of_sections_unused(const ReadSettings& read, Report& report) {
    if (read.sections.empty() && read.no_sections.empty()) return;
    report.err("Warning: --section and --no-section apply to ELF input only; no input is ELF, each is read whole\n");
    report.note_incomplete();
}

// An input's runs where the merge puts them.
MapLane lane_of(const std::string& name, const Image& image, int64_t offset) {
    MapLane lane{name, {}};
    for (const Range& r : image.ranges()) {
        // Signed 64-bit sums let an offset push a run past either end of the 32-bit addresses. The
        // part outside is cut off: 10-2F (hex) moved by -20 becomes -10 to F, and is drawn as 0-F.
        // A run wholly outside is left out.
        const int64_t first = int64_t{r.first} + offset, last = int64_t{r.last} + offset;
        if (last < 0 || first > 0xFFFFFFFF) continue;
        lane.runs.push_back(Range{static_cast<uint32_t>(std::max<int64_t>(first, 0)),
                                  static_cast<uint32_t>(std::min<int64_t>(last, 0xFFFFFFFF))});
    }
    return lane;
}

// Loads the merged files one by one into the merge, saying what each did.
LoadResult merge_files(const Source& input, const Assembly& job, bool quiet, Loaded& loaded, Merger& merger,
                       bool& sections_read, Report& report, MemoryMap* map) {
    merger.add(input.name, loaded.image);
    for (const MergeSource& m : job.merges) {
        const Source source{m.path, 0, input.read};
        const Format* format = input_format_for(source, true, report);
        if (!format) return LoadResult::fault;
        sections_read = sections_read || format->has(Capability::sections);
        Loaded more;
        const LoadResult result = load_source(source, *format, quiet, more, report);
        // A failure is told here and returned as a fault, because open_inputs says the same line
        // for a failed result and would repeat it.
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
        // The lane is taken before the image is moved into the merger below.
        if (map) map->inputs.push_back(lane_of(m.path, more.image, m.offset));
        loaded.input_damaged.insert(loaded.input_damaged.end(), more.input_damaged.begin(), more.input_damaged.end());
        const bool merged = merger.add(m.path, std::move(more.image), m.offset);
        // Said before the outcome is tested, so that a merge that stops the job is reported too.
        // The file just added is the last of the names.
        say_merge_of(merger.result(), merger.result().names.size() - 1, Listener::command_line, report);
        if (!merged) return LoadResult::fault;
    }
    return merger.finish(report) ? LoadResult::loaded : LoadResult::fault;
}

}  // namespace

void mark_conflicts(const MergeResult& merge, MemoryMap& map) {
    for (const MergeConflict& c : merge.conflicts) {
        std::string files;
        // Goes one step past the earlier inputs to add the later one. With earlier inputs a and b
        // and later input c, the text ends in "a, b and c"; with a single earlier input it is "a
        // and c".
        for (size_t k = 0; k <= c.earlier.size(); ++k) {
            const size_t input = k < c.earlier.size() ? c.earlier[k] : c.later;
            files += (k == 0 ? "" : k == c.earlier.size() ? " and " : ", ") + merge.names[input];
        }
        map.marks.push_back(MapMark{MapMarkKind::conflict, c.range,
                                    std::to_string(c.bytes) + " differ: " + files, std::nullopt});
    }
}

void mark_steps(const std::vector<ImageStep>& steps, const std::vector<ChecksumResult>& checksums, MemoryMap& map,
                int lane) {
    // Every kind of step has its case: a step that writes bytes of its own
    // (a value put at an address) marks them as a field.
    struct Mark {
        const std::vector<ChecksumResult>& checksums;
        MemoryMap& map;
        int lane;
        void operator()(const SwapStep&) const {}
        void operator()(const SplitStep&) const {}
        void operator()(const ChecksumStep& step) const {
            // Results are matched by the step's address in memory, not by its content, so `steps`
            // must be the very vector the checksums were computed from; a copy of it would get no
            // checksum marks.
            for (const ChecksumResult& c : checksums)
                if (c.step == &step) {
                    MapMark mark{MapMarkKind::checksum, step.range, checksum_label(c), step.address};
                    mark.lane = lane;
                    map.marks.push_back(mark);
                }
        }
        void operator()(const PutStep& step) const {
            // A file's size is known only once it is read: its bytes show in
            // the result's runs, without a mark.
            const PutValue& v = step.value;
            if (v.kind == PutValue::Kind::file) return;
            const uint64_t size = v.kind == PutValue::Kind::bytes ? v.bytes.size() : v.width;
            // Size 0 is ruled out first, as size - 1 would wrap. The end is computed in 64 bits: 4
            // bytes at FFFFFFFE would end at 100000001, beyond the address space, and get no mark.
            if (size == 0 || step.address + size - 1 > 0xFFFFFFFF) return;
            const size_t comma = step.label.find(',');
            // The field is named by what follows the label's first comma, or by the whole label
            // when it has none.
            MapMark mark{MapMarkKind::field, Range{step.address, static_cast<uint32_t>(step.address + size - 1)},
                         comma == std::string::npos ? step.label : step.label.substr(comma + 1), std::nullopt};
            mark.lane = lane;
            map.marks.push_back(mark);
        }
        void operator()(const AlignStep&) const {}  // its bytes are the result's runs
    };
    for (const ImageStep& step : steps) std::visit(Mark{checksums, map, lane}, step);
}

void apply_ranges(const Assembly& job, Loaded& loaded) {
    Image& image = loaded.image;
    // An empty crop list means keep everything, while crop_to would erase the whole image for it.
    // Filling comes last, so a range both excluded and filled ends up holding the fill byte.
    if (!job.crop.empty()) crop_to(image, job.crop);
    for (const Range& r : job.exclude) or_throw(image.erase(r));
    for (const Range& r : job.fill) or_throw(image.fill(r, job.fill_byte));
    loaded.take_block_from_image();
}

LoadResult assemble_inputs(const Source& input, const Format& format, const Assembly& job, bool quiet,
                           Loaded& loaded, Report& report, MergeResult* merge, MemoryMap* map) {
    // The lanes are counted before anything is read.
    if (job.join && !join_count_fits(*job.join, job.merges.size() + 1, report)) return LoadResult::fault;
    const LoadResult first = load_source(input, format, quiet, loaded, report);
    bool sections_read = format.has(Capability::sections);
    // With files to merge, the warning waits until their formats are known, since one of them may
    // have sections.
    if (first == LoadResult::loaded && job.merges.empty() && !sections_read) warn_of_sections_unused(input.read, report);
    if (first == LoadResult::loaded && map) map->inputs.push_back(lane_of(input.name, loaded.image, 0));
    if (first != LoadResult::loaded || !job.any()) return first;
    try {
        say_limits(loaded, quiet, report);
        MergeResult result;
        {
            // The merger lives in this inner block, so that whatever it still holds is released
            // before the ranges and steps run.
            Merger merger(job.overlap, job.join);
            const LoadResult merged = merge_files(input, job, quiet, loaded, merger, sections_read, report, map);
            if (merged != LoadResult::loaded) {
                // Different bytes that stop the merge are where a map helps
                // most: it shows them, and the image up to them.
                if (map && !merger.result().conflicts.empty()) {
                    map->result = MapLane{"", runs_of(merger.result().image)};
                    mark_conflicts(merger.result(), *map);
                }
                return merged;
            }
            if (!job.merges.empty() && !sections_read) warn_of_sections_unused(input.read, report);
            result = merger.take();
        }
        if (map) mark_conflicts(result, *map);
        // The image is the merge's alone from here (the inputs' copies are
        // gone): ranges and steps change it in place.
        loaded.image = std::move(result.image);
        // A moved-from image has no promised content; the merge result handed to the caller gets a
        // plainly empty one.
        result.image = Image();
        if (merge) *merge = std::move(result);
        // Remembered so that an input without data from the start is not blamed on the ranges.
        const bool had_data = !loaded.image.empty();
        apply_ranges(job, loaded);
        if (had_data && loaded.image.empty()) report.fail("no data lie in the ranges kept\n");
        const StepSettings steps{job.fill_byte, job.overlap, job.merges.empty() ? input.name : "the image"};
        std::vector<ChecksumResult> checksums;
        // Checksum results are collected only for a map, whose runs are taken after the steps so
        // that they include the bytes these write.
        if (!apply_steps(job.steps, steps, loaded, report, map ? &checksums : nullptr)) return LoadResult::fault;
        if (map) {
            map->result = MapLane{"", runs_of(loaded.image)};
            mark_steps(job.steps, checksums, *map);
        }
    } catch (const std::bad_alloc&) {
        report.out("Memory allocation error!\n");
        return LoadResult::failed;
    }
    return LoadResult::loaded;
}

bool choose_input_format(const Source& input, Unnamed unnamed, const Assembly& job, Opening& opening,
                         Report& report) {
    // A format given with the input wins over the extension; code 0 means that neither names one.
    const FormatCode code = input.format ? input.format : format_from_extension(input.name.c_str());
    const Format* raw = &raw_binary_format();
    if (unnamed == Unnamed::as_stored && (code == 0 || code == raw->code)) {
        // Taken as stored, unless its content names its format: no line
        // says that it is raw binary.
        opening.format = code == 0 ? format_for_unnamed_input(input.name, false, report) : raw;
    } else {
        opening.format = input_format_for(input, true, report);
    }
    // A raw input counts as unconverted only when it is taken as stored and the job changes
    // nothing.
    opening.converted = unnamed == Unnamed::load_as_bin || opening.format != raw || job.any();
    return opening.format != nullptr;
}

LoadResult open_inputs(const Source& input, const Assembly& job, bool quiet, Opening& opening, Report& report) {
    const LoadResult result =
        assemble_inputs(input, *opening.format, job, quiet, opening.loaded, report, &opening.merge, opening.map);
    // Only a failed result gets this line; a fault passes through without it, as does the failure
    // of an unconverted input.
    if (result == LoadResult::failed && opening.converted) report.out("Error load Input file\n");
    return result;
}

}  // namespace varqo::detail
