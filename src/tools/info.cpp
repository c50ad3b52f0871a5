#include "tools/info.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>

#include "pipeline/load.h"

namespace varqo::detail {

namespace {

// What one input holds, as read.
struct FileInfo {
    Source source;
    const Format* format = nullptr;
    int64_t offset = 0;  // where --merge puts it
    LoadResult result = LoadResult::failed;
    bool incomplete = false;
    Loaded loaded;
    std::vector<std::string> messages;
    RecordCensus records;
};

// The image the inputs make together.
struct MergedInfo {
    Loaded loaded;
    MergeResult merge;
    std::vector<std::string> messages;
    std::vector<ChecksumResult> checksums;
    bool failed = false;  // the image is not what a job would make of the inputs
    bool unread = false;  // because an input could not be read
};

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

void read_file(FileInfo& file) {
    Report said;
    file.format = input_format_for(file.source, true, said);
    if (file.format) file.result = load_source(file.source, *file.format, true, file.loaded, said, &file.records);
    file.incomplete = said.incomplete();
    file.messages = lines_of(said.text());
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
                merged.failed = merged.unread = true;
                continue;
            }
            if (!merger.add(file.source.name, file.loaded.image, file.offset) && merger.result().refused) {
                const MergeResult& r = merger.result();
                merged.messages.push_back(r.names[*r.refused] + ": the offset would move its data " +
                                          (int64_t{r.refused_data.first} + r.offsets[*r.refused] < 0
                                               ? "below 0"
                                               : "past FFFFFFFFH"));
                merged.failed = true;
                break;
            }
        }
        if (!merged.failed && !merger.finish(said)) merged.failed = true;
        merged.merge = merger.take();
    }
    if (merged.merge.stopped) merged.failed = true;
    merged.merge.rule = assembly.overlap;
    merged.loaded.image = std::move(merged.merge.image);
    merged.merge.image = Image();
    if (!merged.failed) say_entry_points(merged.merge, merged.loaded.image, said);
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
    for (const size_t k : c.earlier) names.push_back(r.names[k]);
    names.push_back(r.names[c.later]);
    return names;
}

std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (size_t k = 0; k < names.size(); ++k)
        text += (k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + names[k];
    return text;
}

// Text and JSON pieces.
std::string hex32(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(v));
    return text;
}

std::string entry_text(const Image& image) {
    if (!image.entry) return "none";
    if (image.entry_is_segment) {
        char text[32];
        std::snprintf(text, sizeof text, "%04X:%04X (CS:IP)", *image.entry >> 16, *image.entry & 0xFFFF);
        return text;
    }
    return hex32(*image.entry);
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char text[8];
            std::snprintf(text, sizeof text, "\\u%04x", c);
            out += text;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

const char* status_of(const FileInfo& file) {
    switch (file.result) {
    case LoadResult::loaded:
        return file.incomplete ? "warnings" : "ok";
    case LoadResult::fault:
        return "fault";
    case LoadResult::failed:
        break;
    }
    return file.format ? "unreadable" : "refused";
}

void text_image(const Image& image, std::string& out) {
    const std::vector<Range> ranges = image.ranges();
    for (size_t k = 0; k < ranges.size(); ++k) {
        out += k == 0 ? "  data: " : "        ";
        out += hex32(ranges[k].first) + "-" + hex32(ranges[k].last) + " (" + std::to_string(ranges[k].size()) +
               " bytes)\n";
    }
    out += "  data bytes: " + std::to_string(image.size()) + " in " + std::to_string(ranges.size()) +
           (ranges.size() == 1 ? " range\n" : " ranges\n");
    out += "  entry point: " + entry_text(image) + "\n";
}

void json_image(const Image& image, std::string& out) {
    out += "\"ranges\": [";
    const std::vector<Range> ranges = image.ranges();
    for (size_t k = 0; k < ranges.size(); ++k) {
        out += k ? ", " : "";
        out += "{\"first\": " + std::to_string(ranges[k].first) + ", \"last\": " + std::to_string(ranges[k].last) +
               ", \"size\": " + std::to_string(ranges[k].size()) + "}";
    }
    out += "], \"data_bytes\": " + std::to_string(image.size()) + ", \"entry\": ";
    out += image.entry ? std::to_string(*image.entry) : "null";
    if (image.entry) out += std::string(", \"entry_is_segment\": ") + (image.entry_is_segment ? "true" : "false");
}

void json_list(const std::vector<std::string>& items, std::string& out) {
    out += "[";
    for (size_t k = 0; k < items.size(); ++k) out += (k ? ", " : "") + json_string(items[k]);
    out += "]";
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
        files.back().source = Source{m.path, 0, job.inputs.empty() ? ReadSettings{} : job.inputs.front().read};
        files.back().offset = m.offset;
    }
    MergedInfo merged;
    const bool show_merged = files.size() > 1 || job.assembly.any();
    try {
        for (FileInfo& file : files) read_file(file);
        if (show_merged) merge_files(files, job.assembly, merged);
    } catch (const std::bad_alloc&) {
        report.out("Memory allocation error!\n");
        return 1;
    }

    // 1 over 2 over 0; a conflict is a fault under the error rule, and the
    // user's choice under the others.
    int status = 0;
    auto raise_to = [&](int s) { status = status == 1 || s == 1 ? 1 : std::max(status, s); };
    for (const FileInfo& f : files) raise_to(f.result != LoadResult::loaded ? 1 : f.incomplete ? 2 : 0);
    const std::vector<MergeConflict>& conflicts = merged.merge.conflicts;
    const bool conflicting = !conflicts.empty();
    if (show_merged && !merged.failed && conflicting && job.assembly.overlap == OverlapRule::error) raise_to(1);
    if (show_merged && merged.failed) raise_to(1);

    std::string out;
    if (job.json) {
        out += "{\"inputs\": [";
        for (size_t k = 0; k < files.size(); ++k) {
            const FileInfo& f = files[k];
            out += k ? ",\n  " : "\n  ";
            out += "{\"file\": " + json_string(f.source.name) + ", \"format\": ";
            out += f.format ? json_string(f.format->title) : "null";
            out += ", \"status\": " + json_string(status_of(f));
            if (f.offset) out += ", \"offset\": " + std::to_string(f.offset);
            if (f.result == LoadResult::loaded) {
                out += ", ";
                json_image(f.loaded.image, out);
                if (!f.loaded.header.empty()) {
                    out += ", \"header\": ";
                    json_list(f.loaded.header, out);
                }
            }
            if (f.format && f.format->census) {
                out += ", \"records\": {";
                bool first = true;
                for (const auto& [type, count] : f.records) {
                    out += (first ? "" : ", ") + json_string(type) + ": " + std::to_string(count);
                    first = false;
                }
                out += "}";
            }
            out += ", \"messages\": ";
            json_list(f.messages, out);
            out += "}";
        }
        out += "\n]";
        if (show_merged) {
            out += ",\n\"merged\": {\"status\": ";
            out += json_string(merged.failed ? "incomplete" : conflicting ? "conflicts" : "ok");
            out += std::string(", \"overlap\": ") +
                   json_string(job.assembly.overlap == OverlapRule::error   ? "error"
                               : job.assembly.overlap == OverlapRule::first ? "first"
                                                                            : "last");
            out += ", ";
            json_image(merged.loaded.image, out);
            out += ", \"conflicts\": [";
            for (size_t k = 0; k < conflicts.size(); ++k) {
                const MergeConflict& c = conflicts[k];
                out += k ? ", " : "";
                out += "{\"first\": " + std::to_string(c.range.first) + ", \"last\": " + std::to_string(c.range.last) +
                       ", \"different_bytes\": " + std::to_string(c.bytes) + ", \"files\": ";
                json_list(files_of(merged.merge, c), out);
                out += "}";
            }
            out += "], \"checksums\": [";
            for (size_t k = 0; k < merged.checksums.size(); ++k) {
                const ChecksumResult& c = merged.checksums[k];
                out += k ? ", " : "";
                out += "{\"algorithm\": " + json_string(c.step->algorithm.name) +
                       ", \"first\": " + std::to_string(c.step->range.first) +
                       ", \"last\": " + std::to_string(c.step->range.last) + ", \"value\": " +
                       json_string(checksum_text(c)) + ", \"address\": " +
                       (c.step->address ? std::to_string(*c.step->address) : std::string("null")) + "}";
            }
            out += "], \"messages\": ";
            json_list(merged.messages, out);
            out += "}";
        }
        out += "}\n";
    } else {
        for (const FileInfo& f : files) {
            out += f.source.name + ": " + (f.format ? f.format->title : "not read");
            if (f.offset) out += ", merged at offset " + std::string(f.offset < 0 ? "-" : "") +
                                 hex32(static_cast<uint64_t>(f.offset < 0 ? -f.offset : f.offset)) + "H";
            out += "\n";
            if (f.result == LoadResult::loaded) {
                text_image(f.loaded.image, out);
                // What the file says of itself, and how it was read.
                for (const std::string& line : f.loaded.header) out += "  " + line + "\n";
            }
            if (!f.records.empty()) {
                out += "  records:";
                bool first = true;
                for (const auto& [type, count] : f.records) {
                    out += std::string(first ? " " : ", ") + std::to_string(count) + " of type " + type + " (" +
                           f.format->record_type_name(type) + ")";
                    first = false;
                }
                out += "\n";
            }
            for (const std::string& m : f.messages) out += "  " + m + "\n";
        }
        if (show_merged) {
            out += "merged image";
            if (merged.unread) out += " (without the inputs that could not be read)";
            out += ":\n";
            text_image(merged.loaded.image, out);
            for (const MergeConflict& c : conflicts)
                out += "  different bytes at " + hex32(c.range.first) + "-" + hex32(c.range.last) + " (" +
                       std::to_string(c.bytes) + " of them): " + listed(files_of(merged.merge, c)) + "\n";
            for (const ChecksumResult& c : merged.checksums)
                out += "  checksum " + c.step->algorithm.name + " over " + hex32(c.step->range.first) + "-" +
                       hex32(c.step->range.last) + ": " + checksum_text(c) + "\n";
            for (const std::string& m : merged.messages) out += "  " + m + "\n";
        }
    }
    report.say(Channel::output, out);
    return status;
}

}  // namespace varqo::detail
