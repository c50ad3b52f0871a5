/*
 * Reads every input, gathers what is known about it and prints it as text or JSON, with a map on
 * request. print_info first fills one FileInfo per input through read_file. Checksums then come
 * either from checksum_file, for each file, or from merge_files, for the image made of all of
 * them, but not from both. The exit status is worked out from these records, and only then is the
 * whole output built in one string and printed. Checksum results hold pointers to their steps, so
 * the step lists must outlive the records.
 */
#include "tools/info.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <variant>

#include "image/image_spans.h"
#include "pipeline/load.h"
#include "pipeline/memory_map.h"
#include "tools/json_text.h"

namespace varqo::detail {

namespace {

// What one input holds, as read.
struct FileInfo {
    Source source;
    // Stays null when no format was accepted for the input; this is how status_of tells "refused"
    // from "unreadable".
    const Format* format = nullptr;
    int64_t offset = 0;  // where --merge puts it
    // Starts as failed, so an input whose loading is never tried counts as not read.
    LoadResult result = LoadResult::failed;
    // A message said that the data may not be as expected; alone it gives the status 2, not 1.
    bool incomplete = false;
    bool failed_step = false;  // a checksum of it could not be made
    Loaded loaded;
    std::vector<std::string> messages;
    RecordCensus records;
    // Filled only when no merged image is shown.
    std::vector<ChecksumResult> checksums;
};

// The image the inputs make together.
struct MergedInfo {
    Loaded loaded;
    // Keeps the conflicts, names and offsets of the join; its image is moved out into `loaded`.
    MergeResult merge;
    std::vector<std::string> messages;
    std::vector<ChecksumResult> checksums;
    bool failed = false;  // the image is not what a job would make of the inputs
    bool unread = false;  // because an input could not be read
};

// Splits at line feeds and drops empty lines, while a last line without a line feed is kept:
// "a\n\nb" gives "a" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The local report collects what the reader says, so the messages can be shown with their file and
// not as they arise. Without a format nothing is loaded and the result stays at failed.
void read_file(FileInfo& file) {
    Report said;
    file.format = input_format_for(file.source, true, said);
    if (file.format) file.result = load_source(file.source, *file.format, true, file.loaded, said, &file.records);
    file.incomplete = said.incomplete();
    file.messages = lines_of(said.text());
}

// The checksum steps alone, of the steps asked for.
std::vector<ImageStep> checksums_of(const std::vector<ImageStep>& steps) {
    // These are copies: results made with this list point into it, not into the job's steps.
    std::vector<ImageStep> sums;
    for (const ImageStep& step : steps)
        if (std::holds_alternative<ChecksumStep>(step)) sums.push_back(step);
    return sums;
}

// True when the steps make an image of their own: more than checksums
// that are only told.
bool steps_change_the_image(const std::vector<ImageStep>& steps) {
    for (const ImageStep& step : steps) {
        const ChecksumStep* sum = std::get_if<ChecksumStep>(&step);
        // A checksum without an address is only told; one with an address goes into the image, as
        // does the work of any other kind of step, so a single such step decides.
        if (!sum || sum->address) return true;
    }
    return false;
}

// The checksums of one file, as a job of that file alone would make them:
// computed on a copy of its image, its lines kept as the report's.
void checksum_file(FileInfo& file, const std::vector<ImageStep>& sums, const Fill& fill) {
    std::string errors;
    // The lambda holds a reference to `errors`, which therefore is declared before the report.
    // Text on the other channels is dropped, because the checksums themselves are shown from their
    // results.
    Report said([&errors](Channel channel, std::string_view text) {
        if (channel == Channel::errors) errors += text;
    });
    Loaded copy;
    // Only the image is copied; the steps work on the copy and file.loaded stays as it was read.
    copy.image = file.loaded.image;
    if (!apply_steps(sums, StepSettings{fill}, copy, said, &file.checksums)) file.failed_step = true;
    // Raised but never cleared here, so a warning from reading the file survives checksums that go
    // well.
    if (said.incomplete()) file.incomplete = true;
    const std::vector<std::string> lines = lines_of(errors);
    file.messages.insert(file.messages.end(), lines.begin(), lines.end());
}

// Joins the inputs in order, under the overlap rule, and applies the range
// rules and the steps: what a job would do with them.
void merge_files(const std::vector<FileInfo>& files, const Assembly& assembly, MergedInfo& merged) {
    // What goes wrong; the checksums' own lines are shown as the report's.
    std::string errors;
    Report said([&errors](Channel channel, std::string_view text) {
        if (channel == Channel::errors) errors += text;
    });
    {
        // Every run is shown: under the error rule the earlier bytes stand
        // for the image shown, and the runs make the status.
        Merger merger(assembly.overlap == OverlapRule::error ? OverlapRule::first : assembly.overlap, assembly.join);
        for (const FileInfo& file : files) {
            if (file.result != LoadResult::loaded) {
                // The other inputs are still joined, so that the image can be shown without this
                // one; the mark keeps the steps from running on it.
                merged.failed = merged.unread = true;
                continue;
            }
            // Only a refused offset ends the join here. When add returns false for another reason,
            // the loop goes on with the next file.
            if (!merger.add(file.source.name, file.loaded.image, file.offset) && merger.result().refused) {
                const MergeResult& r = merger.result();
                // The sign of the sum tells which end was passed: data from 100H with an offset of
                // -200H would start at -100H, so the message says "below 0".
                merged.messages.push_back(r.names[*r.refused] + ": the offset would move its data " +
                                          (int64_t{r.refused_data.first} + r.offsets[*r.refused] < 0
                                               ? "below 0"
                                               : "past FFFFFFFFH"));
                merged.failed = true;
                break;
            }
        }
        // An incomplete join is not finished, but its result is taken all the same, so what was
        // joined so far can be shown.
        if (!merged.failed && !merger.finish(said)) merged.failed = true;
        merged.merge = merger.take();
    }
    if (merged.merge.stopped) merged.failed = true;
    // The merger may have run under the first rule in place of error; the rule asked for is put
    // back before the result goes to say_entry_points and later to mark_conflicts.
    merged.merge.rule = assembly.overlap;
    merged.loaded.image = std::move(merged.merge.image);
    // A moved-from image has no state to rely on, so it is replaced by an empty one. The other
    // fields of the result stay in use.
    merged.merge.image = Image();
    if (!merged.failed) say_entry_points(merged.merge, merged.loaded.image, said);
    // Applied after a failure too, so the image shown is cut to the ranges asked for. The steps
    // below need a complete image, as a checksum over a partial one would not be the one a job
    // makes.
    apply_ranges(assembly, merged.loaded);
    if (!merged.failed && !apply_steps(assembly.steps, StepSettings{assembly.fill_byte, assembly.overlap, "the image", false},
                                       merged.loaded, said, &merged.checksums))
        merged.failed = true;
    const std::vector<std::string> lines = lines_of(errors);
    merged.messages.insert(merged.messages.end(), lines.begin(), lines.end());
}

// The names of the files of a conflict: "a.hex and b.hex", "a.hex, b.hex
// and c.hex".
std::vector<std::string> files_of(const MergeResult& r, const MergeConflict& c) {
    std::vector<std::string> names;
    // `earlier` and `later` are indexes into r.names, in the order in which the files were joined.
    for (const size_t k : c.earlier) names.push_back(r.names[k]);
    names.push_back(r.names[c.later]);
    return names;
}

std::string listed(const std::vector<std::string>& names) {
    std::string text;
    // The first item is tested before the last, so a single name gets no " and " in front; an
    // empty list gives empty text.
    for (size_t k = 0; k < names.size(); ++k)
        text += (k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + names[k];
    return text;
}

// Text and JSON pieces.
std::string hex32(uint64_t v) {
    char text[24];
    // Eight digits at least, more when the value needs them; the buffer has room for the 16 digits
    // of a full 64-bit value.
    std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(v));
    return text;
}

std::string entry_text(const Image& image) {
    if (!image.entry) return "none";
    if (image.entry_is_segment) {
        char text[32];
        // The upper 16 bits are the segment and the lower 16 the offset: 12340010H is shown as
        // 1234:0010.
        std::snprintf(text, sizeof text, "%04X:%04X (CS:IP)", *image.entry >> 16, *image.entry & 0xFFFF);
        return text;
    }
    return hex32(*image.entry);
}

// A header's bytes as text between quotes, as C writes a string: printable
// ASCII as it is, a backslash or a quote after a backslash, the rest as \xNN.
std::string header_text(const std::string& bytes) {
    std::string text;
    // Unsigned, because a byte from 80H on could be negative as a plain char and would then print
    // as FFFFFF80 and the like, not as two digits.
    for (const unsigned char c : bytes) {
        if (c == '\\' || c == '"') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    return text;
}

// Two digits for each byte and nothing between them, so "HDR" becomes 484452.
std::string hex_of(const std::string& bytes) {
    std::string text;
    char digits[3];
    for (const unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", c);
        text += digits;
    }
    return text;
}

// "16-bit", "20-bit and 32-bit".
std::string address_widths(const std::vector<unsigned>& bits) {
    std::string text;
    for (size_t k = 0; k < bits.size(); ++k)
        text += (k == 0 ? "" : k + 1 == bits.size() ? " and " : ", ") + std::to_string(bits[k]) + "-bit";
    return text;
}

// For a file that loaded, a failed checksum outranks a warning. The break for a failed load leads
// to the last line, where the format decides between the two words.
const char* status_of(const FileInfo& file) {
    switch (file.result) {
    case LoadResult::loaded:
        return file.failed_step ? "fault" : file.incomplete ? "warnings" : "ok";
    case LoadResult::fault:
        return "fault";
    case LoadResult::failed:
        break;
    }
    return file.format ? "unreadable" : "refused";
}

void text_image(const Image& image, std::string& out) {
    const std::vector<Range> ranges = ranges_of(image);
    for (size_t k = 0; k < ranges.size(); ++k) {
        // Later ranges are indented by the eight characters of "  data: ", so the addresses line
        // up. An image without data has no such line, only the count of 0 bytes in 0 ranges.
        out += k == 0 ? "  data: " : "        ";
        out += hex32(ranges[k].first) + "-" + hex32(ranges[k].last) + " (" + std::to_string(ranges[k].size()) +
               " bytes)\n";
    }
    out += "  data bytes: " + std::to_string(image.size()) + " in " + std::to_string(ranges.size()) +
           (ranges.size() == 1 ? " range\n" : " ranges\n");
    out += "  entry point: " + entry_text(image) + "\n";
}

void text_checksums(const std::vector<ChecksumResult>& checksums, std::string& out) {
    for (const ChecksumResult& c : checksums) {
        out += "  checksum " + c.step->algorithm.name + " over " + hex32(c.step->range.first) + "-" +
               hex32(c.step->range.last) + ": " + checksum_text(c) + "\n";
    }
}

// Writes members without the braces around them: the caller has opened the object and placed the
// comma. A segmented entry is still a single number here, and the flag that tells how to read it
// appears only when there is an entry.
void json_image(const Image& image, std::string& out) {
    out += "\"ranges\": " + json_ranges(ranges_of(image)) + ", \"data_bytes\": " + std::to_string(image.size()) +
           ", \"entry\": ";
    out += image.entry ? std::to_string(*image.entry) : "null";
    if (image.entry) out += std::string(", \"entry_is_segment\": ") + (image.entry_is_segment ? "true" : "false");
}

// A checksum's value as a number (null when wider than 64 bits) and as
// hexadecimal digits, most significant first.
void json_checksums(const std::vector<ChecksumResult>& checksums, std::string& out) {
    out += "[";
    for (size_t k = 0; k < checksums.size(); ++k) {
        const ChecksumResult& c = checksums[k];
        std::string number = "null";
        if (c.value.size() <= 8) {
            uint64_t v = 0;
            // The value is held with its least significant byte first, so the loop runs from the
            // back: the bytes 34 12 give 1234H, written as 4660.
            for (size_t i = c.value.size(); i > 0; --i) v = v << 8 | c.value[i - 1];
            number = std::to_string(v);
        }
        out += k ? ", " : "";
        out += "{\"algorithm\": " + json_string(c.step->algorithm.name) +
               ", \"first\": " + std::to_string(c.step->range.first) +
               ", \"last\": " + std::to_string(c.step->range.last) + ", \"value\": " + number +
               ", \"hex\": " + json_string(checksum_text(c)) + ", \"address\": " +
               (c.step->address ? std::to_string(*c.step->address) : std::string("null"));
        if (c.step->address)
            out += std::string(", \"byte_order\": ") + (c.step->order == ByteOrder::little ? "\"little\"" : "\"big\"");
        out += "}";
    }
    out += "]";
}

void json_file(const FileInfo& f, std::string& out) {
    out += "{\"file\": " + json_string(f.source.name) + ", \"format\": ";
    out += f.format ? json_string(f.format->title) : "null";
    out += ", \"status\": " + json_string(status_of(f));
    // Left out at 0, also for a merged file, so a reader of the JSON has to take a missing offset
    // as 0.
    if (f.offset) out += ", \"offset\": " + std::to_string(f.offset);
    if (f.result == LoadResult::loaded) {
        out += ", ";
        json_image(f.loaded.image, out);
    }
    // Depends on the format, not on what was counted: a format with a census gets this member even
    // when no record was read, while the text form leaves the line out.
    if (f.format && f.format->census) {
        out += ", \"records\": {";
        bool first = true;
        for (const auto& [type, count] : f.records.types) {
            out += (first ? "" : ", ") + json_string(type) + ": " + std::to_string(count);
            first = false;
        }
        out += "}, \"address_bits\": [";
        for (size_t k = 0; k < f.records.address_bits.size(); ++k)
            out += (k ? ", " : "") + std::to_string(f.records.address_bits[k]);
        out += "]";
    }
    // The text form changes bytes that are not UTF-8 into characters, so the hexadecimal form is
    // given too, to keep the exact bytes.
    if (f.loaded.srec_header)
        out += ", \"srec_header\": {\"text\": " + json_string(*f.loaded.srec_header) +
               ", \"hex\": " + json_string(hex_of(*f.loaded.srec_header)) + "}";
    out += ", \"header\": " + json_list(f.loaded.header);
    if (!f.checksums.empty()) {
        out += ", \"checksums\": ";
        json_checksums(f.checksums, out);
    }
    out += ", \"messages\": " + json_list(f.messages) + "}";
}

void text_file(const FileInfo& f, std::string& out) {
    out += f.source.name + ": " + (f.format ? f.format->title : "not read");
    if (f.offset)
        out += ", merged at offset " + std::string(f.offset < 0 ? "-" : "") +
               hex32(static_cast<uint64_t>(f.offset < 0 ? -f.offset : f.offset)) + "H";
    out += "\n";
    if (f.result == LoadResult::loaded) text_image(f.loaded.image, out);
    // Records are counted only by load_source, which runs only with a format, so f.format is not
    // null inside this block.
    if (!f.records.empty()) {
        out += "  records:";
        bool first = true;
        for (const auto& [type, count] : f.records.types) {
            out += std::string(first ? " " : ", ") + std::to_string(count) + " of type " + type + " (" +
                   f.format->record_type_name(type) + ")";
            first = false;
        }
        out += "\n";
        if (!f.records.address_bits.empty()) out += "  addresses: " + address_widths(f.records.address_bits) + "\n";
    }
    if (f.loaded.srec_header) out += "  S0 header: \"" + header_text(*f.loaded.srec_header) + "\"\n";
    for (const std::string& line : f.loaded.header) out += "  " + line + "\n";
    text_checksums(f.checksums, out);
    for (const std::string& m : f.messages) out += "  " + m + "\n";
}

// The picture: each file that was read in a lane, where a merge puts it,
// and the image they make with its different bytes and checksums.
MemoryMap map_of(const std::vector<FileInfo>& files, const MergedInfo* merged) {
    MemoryMap map;
    std::vector<std::string> names;
    for (const FileInfo& f : files) {
        // Added before the test below, so the title also names files that could not be read and
        // have no lane.
        names.push_back(f.source.name);
        if (f.result != LoadResult::loaded) continue;
        MapLane lane{f.source.name, {}};
        for (const Range& r : f.loaded.image.ranges()) {
            // Added in 64 bits and then clipped to the 32-bit address space: a run 0-FFH at offset
            // -80H would be -80H to 7FH and is drawn as 0-7FH. A run wholly outside is dropped.
            const int64_t first = int64_t{r.first} + f.offset, last = int64_t{r.last} + f.offset;
            if (last < 0 || first > 0xFFFFFFFF) continue;
            lane.runs.push_back(Range{static_cast<uint32_t>(std::max<int64_t>(first, 0)),
                                      static_cast<uint32_t>(std::min<int64_t>(last, 0xFFFFFFFF))});
        }
        map.inputs.push_back(std::move(lane));
        // No offset is added to these ranges: a file has checksums of its own only when nothing is
        // merged, and then its offset is 0.
        for (const ChecksumResult& c : f.checksums) {
            MapMark mark{MapMarkKind::checksum, c.step->range, checksum_label(c), c.step->address};
            // The index of the lane just added, so the push_back above has to come first.
            mark.lane = static_cast<int>(map.inputs.size() - 1);
            map.marks.push_back(mark);
        }
    }
    map.title = "What " + listed(names) + (names.size() == 1 ? " holds" : " hold");
    if (merged) {
        map.result = MapLane{"merged image", runs_of(merged->loaded.image)};
        mark_conflicts(merged->merge, map);
        for (const ChecksumResult& c : merged->checksums)
            map.marks.push_back(MapMark{MapMarkKind::checksum, c.step->range, checksum_label(c), c.step->address});
    }
    return map;
}

}  // namespace

int print_info(const InfoJob& job, Report& report) {
    std::vector<FileInfo> files;
    for (const Source& input : job.inputs) {
        files.emplace_back();
        files.back().source = input;
    }
    for (const MergeSource& m : job.assembly.merges) {
        files.emplace_back();
        // Merged files have no read settings of their own: they take those of the first input, or
        // the defaults when there is none. The 0 asks for no particular format.
        files.back().source = Source{m.path, 0, job.inputs.empty() ? ReadSettings{} : job.inputs.front().read};
        files.back().offset = m.offset;
    }
    const Assembly& a = job.assembly;
    // Each file on its own, unless the options make one image of them.
    const bool show_merged = !a.merges.empty() || a.join || !a.crop.empty() || !a.exclude.empty() || !a.fill.empty() ||
                             steps_change_the_image(a.steps);
    MergedInfo merged;
    // The checksums' results point at their steps here.
    const std::vector<ImageStep> sums = checksums_of(a.steps);
    try {
        for (FileInfo& file : files) {
            read_file(file);
            // With a merged image the checksum steps run in merge_files instead, on that image.
            if (!show_merged && !sums.empty() && file.result == LoadResult::loaded)
                checksum_file(file, sums, a.fill_byte);
        }
        if (show_merged) merge_files(files, a, merged);
    } catch (const std::bad_alloc&) {
        report.out("Memory allocation error!\n");
        return 1;
    }

    // 1 over 2 over 0; a conflict is a fault under the error rule, and the
    // user's choice under the others.
    int status = 0;
    // 1 is the worst status though 2 is the larger number, so max alone will not do: the results
    // 2, 1, 2 in turn leave the status at 1.
    auto raise_to = [&](int s) { status = status == 1 || s == 1 ? 1 : std::max(status, s); };
    for (const FileInfo& f : files)
        raise_to(f.result != LoadResult::loaded || f.failed_step ? 1 : f.incomplete ? 2 : 0);
    // Empty when no merged image was asked for, since `merged` then keeps its defaults.
    const std::vector<MergeConflict>& conflicts = merged.merge.conflicts;
    const bool conflicting = !conflicts.empty();
    if (show_merged && !merged.failed && conflicting && a.overlap == OverlapRule::error) raise_to(1);
    if (show_merged && merged.failed) raise_to(1);

    std::string out;
    if (job.json) {
        out += "{\"schema\": 1, \"inputs\": [";
        for (size_t k = 0; k < files.size(); ++k) {
            out += k ? ",\n  " : "\n  ";
            json_file(files[k], out);
        }
        out += "\n]";
        if (show_merged) {
            out += ",\n\"merged\": {\"status\": ";
            // An incomplete image outranks conflicts here. "conflicts" is told under every overlap
            // rule, while the exit status minds them only under the error rule.
            out += json_string(merged.failed ? "incomplete" : conflicting ? "conflicts" : "ok");
            out += std::string(", \"overlap\": ") +
                   json_string(a.overlap == OverlapRule::error   ? "error"
                               : a.overlap == OverlapRule::first ? "first"
                                                                 : "last");
            out += ", ";
            json_image(merged.loaded.image, out);
            out += ", \"conflicts\": [";
            for (size_t k = 0; k < conflicts.size(); ++k) {
                const MergeConflict& c = conflicts[k];
                out += k ? ", " : "";
                out += "{\"first\": " + std::to_string(c.range.first) + ", \"last\": " + std::to_string(c.range.last) +
                       ", \"different_bytes\": " + std::to_string(c.bytes) +
                       ", \"files\": " + json_list(files_of(merged.merge, c)) + "}";
            }
            out += "], \"checksums\": ";
            json_checksums(merged.checksums, out);
            out += ", \"messages\": " + json_list(merged.messages) + "}";
        }
        out += "}\n";
    } else {
        for (const FileInfo& f : files) text_file(f, out);
        if (show_merged) {
            out += "merged image";
            if (merged.unread) out += " (without the inputs that could not be read)";
            out += ":\n";
            text_image(merged.loaded.image, out);
            for (const MergeConflict& c : conflicts)
                out += "  different bytes at " + hex32(c.range.first) + "-" + hex32(c.range.last) + " (" +
                       std::to_string(c.bytes) + " of them): " + listed(files_of(merged.merge, c)) + "\n";
            text_checksums(merged.checksums, out);
            for (const std::string& m : merged.messages) out += "  " + m + "\n";
        }
    }
    // Passed on as plain text and not through a format string, since file names and headers may
    // hold a percent sign.
    report.say(Channel::output, out);
    // The map comes after the printed output, so a map that cannot be saved still leaves the
    // description shown, but turns the status into 1.
    if (!job.map.empty() && !save_map(map_of(files, show_merged ? &merged : nullptr), job.map, report)) return 1;
    return status;
}

}  // namespace varqo::detail
