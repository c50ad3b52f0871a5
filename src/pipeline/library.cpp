#include "varqo/library.h"

#include <cstdio>

#include "pipeline/formats.h"
#include "pipeline/image_steps.h"
#include "pipeline/load.h"
#include "pipeline/save.h"

namespace varqo {

namespace {

// The reader of a letter, or of the name's extension (raw binary when it
// names none); null, with the reason said, when there is none.
const Format* reader_for(FormatCode letter, const std::string& name, Report& report) {
    const FormatCode code = letter ? letter : format_from_extension(name.c_str());
    const Format* format = format_of_code(code ? code : 'B');
    if (!format || !format->read) {
        report.err("%s: the format %c cannot be read\n", name.c_str(), code);
        return nullptr;
    }
    return format;
}

const Format* writer_for(FormatCode letter, Report& report) {
    const Format* format = format_of_code(letter);
    if (!format || !format->write) {
        report.err("the format %c cannot be written\n", letter ? letter : '?');
        return nullptr;
    }
    return format;
}

bool finish_read(LoadResult result, Loaded& loaded, Image& image, const std::string& name, Report& report) {
    if (result == LoadResult::failed && report.last_error().empty()) report.err("%s: cannot be read\n", name.c_str());
    if (result != LoadResult::loaded) return false;
    image = std::move(loaded.image);
    return true;
}

void span_of(const Image& image, const Span& span, uint64_t& first, uint64_t& end) {
    first = span.first.value_or(0);
    end = span.end ? *span.end : image.empty() ? first : uint64_t{image.highest()} + 1;
    if (end < first) end = first;
}

}  // namespace

std::vector<FormatInfo> list_formats() {
    std::vector<FormatInfo> out;
    for (const Format& f : formats()) {
        FormatInfo info{f.code, f.name, {}, f.read != nullptr, f.write != nullptr};
        for (const char* e : f.extensions) info.extensions.emplace_back(e);
        out.push_back(std::move(info));
    }
    return out;
}

FormatCode format_letter(const std::string& name) {
    const Format* f = format_named(name);
    return f ? f->code : 0;
}

bool read_image_file(const std::string& path, FormatCode format, Image& image, Report& report,
                     const ReadSettings& settings) {
    const Format* reader = reader_for(format, path, report);
    if (!reader) return false;
    Loaded loaded;
    return finish_read(load_file(path, *reader, settings, true, loaded, report), loaded, image, path, report);
}

bool read_image_bytes(const void* data, size_t size, FormatCode format, Image& image, Report& report,
                      const ReadSettings& settings, const std::string& name) {
    const Format* reader = reader_for(format ? format : 'B', name, report);
    if (!reader) return false;
    Loaded loaded;
    return finish_read(load_bytes(data, size, name, *reader, settings, loaded, report), loaded, image, name, report);
}

bool write_image_file(const Image& image, const std::string& path, FormatCode format, Report& report,
                      const WriteSettings& settings, const Span& span) {
    const Format* writer = writer_for(format ? format : format_from_extension(path.c_str()), report);
    if (!writer) return false;
    uint64_t first, end;
    span_of(image, span, first, end);
    WriteSettings s = settings;
    if (s.array_name_from.empty()) s.array_name_from = path;
    return save_file(image, first, end, *writer, s, path, report);
}

bool write_image_bytes(const Image& image, FormatCode format, std::string& out, Report& report,
                       const WriteSettings& settings, const Span& span) {
    const Format* writer = writer_for(format, report);
    if (!writer) return false;
    uint64_t first, end;
    span_of(image, span, first, end);
    WriteSettings s = settings;
    if (s.array_name_from.empty()) s.array_name_from = "image";
    return save_bytes(image, first, end, *writer, s, out, report);
}

bool merge_images(Image& image, const Image& other, int64_t offset, const std::string& overlap, std::string& error,
                  std::vector<Image::Difference>* differences) {
    if (overlap != "error" && overlap != "first" && overlap != "last") {
        error = "'" + overlap + "' is not an overlap rule (error, first or last)";
        return false;
    }
    // An offset that would carry data out of the address space loses
    // them: that is no merge, as on the command line.
    if (!other.empty()) {
        const int64_t low = int64_t{other.lowest()} + offset, high = int64_t{other.highest()} + offset;
        if (low < 0 || high > int64_t{0xFFFFFFFF}) {
            char line[128];
            std::snprintf(line, sizeof line, "the data at %08lXH-%08lXH would move %s by the offset %s%llXH",
                          static_cast<unsigned long>(other.lowest()), static_cast<unsigned long>(other.highest()),
                          low < 0 ? "below 0" : "past FFFFFFFFH", offset < 0 ? "-" : "",
                          static_cast<unsigned long long>(offset < 0 ? -offset : offset));
            error = line;
            return false;
        }
    }
    Image moved = other;
    moved.move(offset);
    Image joined = image;
    std::vector<Image::Difference> runs;
    joined.merge(moved, overlap == "last" ? Image::Overlap::take_last : Image::Overlap::keep_first, runs);
    if (differences) *differences = runs;
    const bool entries_differ = image.entry && moved.entry &&
                                (*image.entry != *moved.entry || image.entry_is_segment != moved.entry_is_segment);
    if (overlap == "error" && (!runs.empty() || entries_differ)) {
        char line[128];
        error.clear();
        for (size_t k = 0; k < runs.size() && k < 8; ++k) {
            std::snprintf(line, sizeof line, "%sdifferent bytes at %08lXH-%08lXH (%llu of them)", k ? "; " : "",
                          static_cast<unsigned long>(runs[k].range.first), static_cast<unsigned long>(runs[k].range.last),
                          static_cast<unsigned long long>(runs[k].bytes));
            error += line;
        }
        if (runs.size() > 8) error += "; and " + std::to_string(runs.size() - 8) + " more runs of different bytes";
        if (entries_differ) {
            std::snprintf(line, sizeof line, "%sdifferent entry points, %08lXH and %08lXH", runs.empty() ? "" : "; ",
                          static_cast<unsigned long>(*image.entry), static_cast<unsigned long>(*moved.entry));
            error += line;
        }
        return false;
    }
    if (moved.entry && (!image.entry || overlap == "last")) {
        joined.entry = moved.entry;
        joined.entry_is_segment = moved.entry_is_segment;
    } else {
        joined.entry = image.entry;
        joined.entry_is_segment = image.entry_is_segment;
    }
    image = std::move(joined);
    return true;
}

bool checksum_image(Image& image, const std::string& algorithm, uint32_t first, uint32_t last, uint8_t fill,
                    std::vector<uint8_t>& value, std::string& error, std::optional<uint32_t> address,
                    ByteOrder order) {
    if (last < first) {
        error = "the range ends before it begins";
        return false;
    }
    ChecksumStep step;
    if (!find_checksum_algorithm(algorithm, step.algorithm, error)) return false;
    step.range = Range{first, last};
    step.address = address;
    step.order = order;
    Loaded loaded;
    loaded.image = image;
    Report said;
    said.set_quiet(true);
    std::vector<ChecksumResult> results;
    if (!apply_steps({ImageStep{step}}, fill, loaded, said, &results)) {
        error = said.last_error();
        const std::string prefix = "varqo: ";
        if (error.rfind(prefix, 0) == 0) error.erase(0, prefix.size());
        return false;
    }
    value = results.front().value;
    if (address) image = std::move(loaded.image);
    return true;
}

}  // namespace varqo
