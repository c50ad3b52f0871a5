#include "varqo/library.h"

#include "pipeline/formats.h"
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

}  // namespace varqo
