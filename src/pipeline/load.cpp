/*
 * Turns a file, an open stream or bytes in memory into a Loaded by handing an input stream to the
 * reader of a chosen format. The entry points differ in how they get the stream; all the reading
 * then goes through read_with, which holds the UTF-16 check and the handling of failed allocation.
 * The second half chooses the format: an explicit code comes first, then the extension, then a
 * look at the content, with raw binary as the fallback. A caller chooses the format before it
 * loads, as the load functions take it as given.
 */
#include "pipeline/load.h"

#include <cstring>
#include <new>

#include "io/file_names.h"
#include "platform/platform.h"

namespace varqo::detail {

namespace {

// Reads an already open stream, whatever opened it, so a rule added here holds for files, streams
// and memory alike.
LoadResult read_with(InputStream& in, const std::string& name, const Format& format, const ReadSettings& settings,
                     Loaded& loaded, Report& report) {
    // load_stream and load_bytes come here without a test of their own, so a format with no reader
    // must stop here before the call below.
    if (!format.read) return LoadResult::failed;
    in.set_cancel(settings.cancel);
    // Binary formats skip this test, as their data may well begin with the same bytes as UTF-16
    // text.
    if (format.text && in.looks_like_utf16()) {
        report.err("%s: UTF-16 text; save it as ASCII or UTF-8\n", name.c_str());
        return LoadResult::fault;
    }
    try {
        return format.read(in, name, settings, loaded, report);
    } catch (const std::bad_alloc&) {
        report.out("Memory allocation error!\n");
        // The reader may have filled part of the result before memory ran out; an empty one keeps
        // the caller from taking a partial image for a whole.
        loaded = Loaded{};
        return LoadResult::failed;
    }
}

}  // namespace

LoadResult load_file(const std::string& path, const Format& format, const ReadSettings& settings, bool quiet,
                     Loaded& loaded, Report& report) {
    // Tested before the open, so a format that cannot be read gets this message whether or not the
    // file exists.
    if (!format.read) {
        report.err("%s: %s files are written, not read\n", path.c_str(), format.title);
        return LoadResult::failed;
    }
    InputStream in;
    in.set_cancel(settings.cancel);  // a stream is read to its end as it opens
    if (!in.open(path.c_str(), !format.text)) {
        report.err("Cannot open file!\n");
        report.err("%s: %s\n", path.c_str(), in.error().c_str());
        return LoadResult::failed;
    }
    if (!quiet) report.progress("Open file: %s\n", path.c_str());
    return read_with(in, path, format, settings, loaded, report);
}

LoadResult load_stream(InputStream& in, const std::string& name, const Format& format, const ReadSettings& settings,
                       Loaded& loaded, Report& report) {
    return read_with(in, name, format, settings, loaded, report);
}

LoadResult load_bytes(const void* data, size_t size, const std::string& name, const Format& format,
                      const ReadSettings& settings, Loaded& loaded, Report& report) {
    InputStream in;
    in.open_memory(data, size, !format.text);
    return read_with(in, name, format, settings, loaded, report);
}

LoadResult load_source(const Source& source, const Format& format, bool quiet, Loaded& loaded, Report& report,
                       RecordCensus* census) {
    // With nowhere to put the counts, or a format that cannot count, this is a plain load and
    // *census keeps the caller's value.
    if (!census || !format.census) return load_file(source.name, format, source.read, quiet, loaded, report);
    if (!format.read) {
        report.err("%s: %s files are written, not read\n", source.name.c_str(), format.title);
        return LoadResult::failed;
    }
    InputStream in;
    if (!in.open(source.name.c_str(), !format.text)) {
        report.err("Cannot open file!\n");
        report.err("%s: %s\n", source.name.c_str(), in.error().c_str());
        return LoadResult::failed;
    }
    if (!quiet) report.progress("Open file: %s\n", source.name.c_str());
    // The records are counted after the read, on its threads too.
    const LoadResult result = read_with(in, source.name, format, source.read, loaded, report);
    // The reader has used up the stream, so counting starts over from its beginning. It runs
    // whatever the read returned; if the stream cannot go back, *census is left as it was.
    if (in.rewind()) *census = format.census(in, source.read);
    return result;
}

const Format* format_of_content(const std::string& path) {
    // Only a regular file can be looked into without taking its bytes.
    if (path == "-" || platform::info_of_path(path.c_str()).kind != platform::Kind::regular) return nullptr;
    InputStream in;
    // Opened as binary so the checks see the bytes as stored. A failed open says nothing here and
    // counts as no match.
    if (!in.open(path.c_str(), true)) return nullptr;
    char head[1024];
    const size_t n = in.read(head, sizeof head);
    // A text file's first line may follow a UTF-8 byte-order mark.
    size_t i = n >= 3 && std::memcmp(head, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    while (i < n && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n')) ++i;
    // The first line that is not blank, without its line end or outer blanks: "\r\n :00 \n" gives
    // ":00". All-blank input gives an empty line, and one longer than the buffer is cut at 1024
    // bytes.
    size_t end = i;
    while (end < n && head[end] != '\r' && head[end] != '\n') ++end;
    std::string line(head + i, end - i);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    // The head still holds the byte-order mark and leading blanks that the line has lost. The
    // first format to accept wins, so the order of formats() settles ties.
    const ContentHead content{head, n, line, &in};
    for (const Format& f : formats())
        if (f.looks_like && f.looks_like(content)) return &f;
    return nullptr;
}

const Format* format_for_unnamed_input(const std::string& path, bool say_raw, Report& report) {
    const Format* content = format_of_content(path);
    // A match alone is not enough: a format without read_by_content goes on below, where it is
    // named as a hint and the input is still read as raw binary.
    if (content && content->read_by_content) {
        report.err("%s: read as %s (its content); -iB reads it as raw bytes\n", path.c_str(),
                   content->read_by_content);
        return content;
    }
    if (say_raw) report.out("Unknown input file type, load as bin\n");
    if (content)
        report.err("%s: looks like %s; -i%c reads it as one\n", path.c_str(), content->content_name, content->code);
    return &raw_binary_format();
}

const Format* input_format_for(const Source& source, bool say_unknown, Report& report) {
    const std::string& name = source.name;
    // A given format hides the extension completely; the content is looked at when neither yields
    // a code.
    const FormatCode code = source.format ? source.format : format_from_extension(name.c_str());
    if (code == 0) return format_for_unnamed_input(name, say_unknown, report);
    const Format* format = format_of_code(code);
    if (format->refused_as_input) {
        report.out("Convert from this type [%s] unsupported!\n", extension_of(name.c_str()));
        return nullptr;
    }
    return format;
}

}  // namespace varqo::detail
