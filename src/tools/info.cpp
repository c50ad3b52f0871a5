#include "tools/info.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>

#include "pipeline/convert.h"
#include "pipeline/load.h"

namespace varqo {

namespace {

// What one input holds, as read.
struct FileInfo {
    std::string name;
    const Format* format = nullptr;
    int64_t offset = 0;  // where --merge puts it
    LoadResult result = LoadResult::failed;
    bool incomplete = false;
    Loaded loaded;
    std::vector<std::string> messages;
    std::map<std::string, uint64_t> records;  // by the type as the file writes it: "00", "S1"
};

struct Conflict {
    Image::Difference difference;
    std::string earlier, later;
};

// The image the inputs make together.
struct MergedInfo {
    Loaded loaded;
    std::vector<Image> moved;  // each input at its addresses in the image
    std::vector<Conflict> conflicts;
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

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Counts the record types of a record file, line by line: the type of each
// line that begins (after blanks) with a record mark. An Intel HEX file
// ends at its end record.
std::map<std::string, uint64_t> count_record_types(InputStream& in, bool hex) {
    std::map<std::string, uint64_t> counts;
    char head[9];
    size_t kept = 0;
    bool skip_rest = false, ended = false;
    auto finish_line = [&]() {
        if (hex && kept == 9 && head[0] == ':' && is_hex_digit(head[7]) && is_hex_digit(head[8])) {
            std::string type{static_cast<char>(std::toupper(static_cast<unsigned char>(head[7]))),
                             static_cast<char>(std::toupper(static_cast<unsigned char>(head[8])))};
            ++counts[type];
            if (type == "01") ended = true;
        } else if (!hex && kept >= 2 && (head[0] == 'S' || head[0] == 's') && head[1] >= '0' && head[1] <= '9') {
            ++counts[std::string{'S', head[1]}];
        }
        kept = 0;
        skip_rest = false;
    };
    size_t n;
    while (!ended) {
        const unsigned char* p = in.next_piece(1u << 20, n);
        if (!p) break;
        for (size_t i = 0; i < n && !ended; ++i) {
            const unsigned char c = p[i];
            if (c == 0x1A) {
                ended = true;
                break;
            }
            if (c == '\n') {
                finish_line();
                continue;
            }
            if (skip_rest) {
                const void* line_end = std::memchr(p + i, '\n', n - i);
                if (!line_end) break;
                i = static_cast<size_t>(static_cast<const unsigned char*>(line_end) - p) - 1;
                continue;
            }
            if (kept == 0 && (c == ' ' || c == '\t' || c == '\r')) continue;
            head[kept++] = static_cast<char>(c);
            if (kept == sizeof head) skip_rest = true;
        }
    }
    if (!ended) finish_line();
    return counts;
}

const char* record_type_name(const std::string& type) {
    static const std::map<std::string, const char*> names = {
        {"00", "data"}, {"01", "end of file"}, {"02", "extended segment address"},
        {"03", "start segment address"}, {"04", "extended linear address"}, {"05", "start linear address"},
        {"S0", "header"}, {"S1", "data, 16-bit address"}, {"S2", "data, 24-bit address"},
        {"S3", "data, 32-bit address"}, {"S5", "count"}, {"S6", "count"},
        {"S7", "end, 32-bit address"}, {"S8", "end, 24-bit address"}, {"S9", "end, 16-bit address"},
    };
    const auto it = names.find(type);
    return it == names.end() ? "unknown" : it->second;
}

void read_file(FileInfo& file, FormatCode given, const ReadSettings& settings) {
    Report said;
    file.format = input_format_for(file.name, given, said);
    if (file.format) {
        InputStream in;
        if (!file.format->read) {
            said.err("%s: %s files are written, not read\n", file.name.c_str(), file.format->title);
            file.result = LoadResult::failed;
        } else if (!in.open(file.name.c_str(), !file.format->text)) {
            said.err("Cannot open file!\n");
            said.err("%s: %s\n", file.name.c_str(), in.error().c_str());
            file.result = LoadResult::failed;
        } else {
            // One thread: the records are counted on the way.
            ReadSettings one = settings;
            one.parallel_from = UINT64_MAX;
            file.result = load_stream(in, file.name, *file.format, one, file.loaded, said);
            const bool records = file.format->code == 'H' || file.format->code == 'S';
            if (records && in.rewind()) file.records = count_record_types(in, file.format->code == 'H');
        }
    }
    file.incomplete = said.incomplete();
    file.messages = lines_of(said.text());
}

// Joins the inputs in order, under the overlap rule, and applies the range
// rules.
void merge_files(std::vector<FileInfo>& files, const Assembly& assembly, MergedInfo& merged) {
    struct Earlier {
        const std::string* name;
        const Image* image;
    };
    std::vector<Earlier> earlier;
    merged.moved.reserve(files.size());
    Image& image = merged.loaded.image;
    const std::string* entry_from = nullptr;
    std::vector<std::pair<std::string, Image>> lanes;
    for (FileInfo& file : files) {
        if (file.result != LoadResult::loaded) {
            merged.failed = merged.unread = true;
            continue;
        }
        merged.moved.push_back(file.loaded.image);
        Image& moved = merged.moved.back();
        if (!moved.empty()) {
            const int64_t low = int64_t{moved.lowest()} + file.offset, high = int64_t{moved.highest()} + file.offset;
            if (low < 0 || high > int64_t{0xFFFFFFFF}) {
                merged.messages.push_back(file.name + ": the offset would move its data " +
                                          (low < 0 ? "below 0" : "past FFFFFFFFH"));
                merged.failed = true;
                continue;
            }
        }
        moved.move(file.offset);
        if (assembly.join) {
            lanes.emplace_back(file.name, moved);
            continue;
        }
        std::vector<Image::Difference> runs;
        image.merge(moved, assembly.overlap == OverlapRule::last ? Image::Overlap::take_last : Image::Overlap::keep_first,
                    runs);
        for (const Image::Difference& run : runs) {
            const std::string* other = earlier.front().name;
            for (const Earlier& e : earlier) {
                if (!e.image->data_between(run.range.first, uint64_t{run.range.last} + 1)) continue;
                other = e.name;
                if (assembly.overlap != OverlapRule::last) break;
            }
            merged.conflicts.push_back(Conflict{run, *other, file.name});
        }
        if (moved.entry) {
            if (!image.entry || assembly.overlap == OverlapRule::last) {
                if (image.entry && (*image.entry != *moved.entry || image.entry_is_segment != moved.entry_is_segment))
                    merged.messages.push_back("the entry points differ: " + *entry_from + " and " + file.name);
                image.entry = moved.entry;
                image.entry_is_segment = moved.entry_is_segment;
                entry_from = &file.name;
            } else if (*image.entry != *moved.entry || image.entry_is_segment != moved.entry_is_segment) {
                merged.messages.push_back("the entry points differ: " + *entry_from + " and " + file.name);
            }
        }
        earlier.push_back(Earlier{&file.name, &moved});
    }
    // What goes wrong; the checksums' own lines are shown as the report's.
    std::string errors;
    Report said([&errors](Channel channel, std::string_view text) {
        if (channel == Channel::errors) errors += text;
    });
    if (assembly.join && !merged.failed && !join_inputs(lanes, *assembly.join, image, said)) merged.failed = true;
    apply_ranges(assembly, merged.loaded);
    if (!merged.failed && !apply_steps(assembly.steps, assembly.fill_byte, merged.loaded, said, &merged.checksums))
        merged.failed = true;
    const std::vector<std::string> lines = lines_of(errors);
    merged.messages.insert(merged.messages.end(), lines.begin(), lines.end());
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
    for (size_t k = 0; k < job.inputs.size(); ++k) {
        files.emplace_back();
        files.back().name = job.inputs[k];
    }
    for (const MergeInput& m : job.assembly.merges) {
        files.emplace_back();
        files.back().name = m.path;
        files.back().offset = m.offset;
    }
    MergedInfo merged;
    const bool show_merged = files.size() > 1 || job.assembly.any();
    try {
        for (size_t k = 0; k < files.size(); ++k) read_file(files[k], k == 0 ? job.input_format : 0, job.read);
        if (show_merged) merge_files(files, job.assembly, merged);
    } catch (const std::bad_alloc&) {
        report.out("Memory allocation error!\n");
        return 1;
    }

    // 1 over 2 over 0; a conflict is a fault under the error rule.
    int status = 0;
    auto raise_to = [&](int s) { status = status == 1 || s == 1 ? 1 : std::max(status, s); };
    for (const FileInfo& f : files) raise_to(f.result != LoadResult::loaded ? 1 : f.incomplete ? 2 : 0);
    const bool conflicting = !merged.conflicts.empty() || !merged.messages.empty();
    if (show_merged && !merged.failed && conflicting) raise_to(job.assembly.overlap == OverlapRule::error ? 1 : 2);
    if (show_merged && merged.failed) raise_to(1);

    std::string out;
    if (job.json) {
        out += "{\"inputs\": [";
        for (size_t k = 0; k < files.size(); ++k) {
            const FileInfo& f = files[k];
            out += k ? ",\n  " : "\n  ";
            out += "{\"file\": " + json_string(f.name) + ", \"format\": ";
            out += f.format ? json_string(f.format->title) : "null";
            out += ", \"status\": " + json_string(status_of(f));
            if (f.offset) out += ", \"offset\": " + std::to_string(f.offset);
            if (f.result == LoadResult::loaded) {
                out += ", ";
                json_image(f.loaded.image, out);
            }
            if (f.format && (f.format->code == 'H' || f.format->code == 'S')) {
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
            for (size_t k = 0; k < merged.conflicts.size(); ++k) {
                const Conflict& c = merged.conflicts[k];
                out += k ? ", " : "";
                const Range& r = c.difference.range;
                out += "{\"first\": " + std::to_string(r.first) + ", \"last\": " + std::to_string(r.last) +
                       ", \"different_bytes\": " + std::to_string(c.difference.bytes) + ", \"files\": [" +
                       json_string(c.earlier) + ", " + json_string(c.later) + "]}";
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
            out += f.name + ": " + (f.format ? f.format->title : "not read");
            if (f.offset) out += ", merged at offset " + std::string(f.offset < 0 ? "-" : "") +
                                 hex32(static_cast<uint64_t>(f.offset < 0 ? -f.offset : f.offset)) + "H";
            out += "\n";
            if (f.result == LoadResult::loaded) {
                text_image(f.loaded.image, out);
            }
            if (!f.records.empty()) {
                out += "  records:";
                bool first = true;
                for (const auto& [type, count] : f.records) {
                    out += std::string(first ? " " : ", ") + std::to_string(count) + " of type " + type + " (" +
                           record_type_name(type) + ")";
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
            for (const Conflict& c : merged.conflicts)
                out += "  different bytes at " + hex32(c.difference.range.first) + "-" +
                       hex32(c.difference.range.last) + " (" + std::to_string(c.difference.bytes) +
                       " of them): " + c.earlier + " and " + c.later + "\n";
            for (const ChecksumResult& c : merged.checksums)
                out += "  checksum " + c.step->algorithm.name + " over " + hex32(c.step->range.first) + "-" +
                       hex32(c.step->range.last) + ": " + checksum_text(c) + "\n";
            for (const std::string& m : merged.messages) out += "  " + m + "\n";
        }
    }
    report.say(Channel::output, out);
    return status;
}

}  // namespace varqo
