#include "pipeline/load.h"

#include <cstring>
#include <new>

#include "io/digits.h"
#include "platform/platform.h"

namespace varqo {

namespace {

LoadResult read_with(InputStream& in, const std::string& name, const Format& format, const ReadSettings& settings,
                     Loaded& loaded, Report& report) {
    if (!format.read) return LoadResult::failed;
    if (format.text && in.looks_like_utf16()) {
        report.err("%s: UTF-16 text; save it as ASCII or UTF-8\n", name.c_str());
        return LoadResult::fault;
    }
    try {
        return format.read(in, name, settings, loaded, report);
    } catch (const std::bad_alloc&) {
        report.out("Memory allocation error!\n");
        loaded = Loaded{};
        return LoadResult::failed;
    }
}

// A first line that is one whole record with a matching checksum: the
// digits from `start` of the line, by the checksum rule of the format.
bool is_record_line(const std::string& line, size_t start, bool hex) {
    const size_t digits = line.size() - start;
    if (digits < (hex ? 10u : 6u) || digits % 2) return false;
    unsigned sum = 0;
    for (size_t i = start; i < line.size(); i += 2) {
        const unsigned high = hex_digit_value(line[i]), low = hex_digit_value(line[i + 1]);
        if (high > 15 || low > 15) return false;
        sum += high << 4 | low;
    }
    const unsigned count = hex_digit_value(line[start]) << 4 | hex_digit_value(line[start + 1]);
    if (hex) return digits == 2 * count + 10 && (sum & 0xFF) == 0;
    return digits == 2 * count + 2 && (sum & 0xFF) == 0xFF;
}

// "@ADDRESS" alone on a line: hexadecimal digits after the '@', then blanks.
bool is_address_line(const std::string& line) {
    size_t i = 1, digits = 0;
    for (; i < line.size() && hex_digit_value(line[i]) <= 15; ++i) ++digits;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return line[0] == '@' && digits >= 1 && digits <= 16 && i == line.size();
}

// The last line of the file, blanks aside, is "q": the end of TI-TXT.
bool ends_with_q(InputStream& in) {
    const uint64_t length = in.length();
    char tail[64];
    const size_t n = static_cast<size_t>(length < sizeof tail ? length : sizeof tail);
    if (n == 0 || !in.read_at(length - n, tail, n)) return false;
    size_t end = n;
    while (end && (tail[end - 1] == ' ' || tail[end - 1] == '\t' || tail[end - 1] == '\r' || tail[end - 1] == '\n' ||
                   tail[end - 1] == 0x1A))
        --end;
    return end && (tail[end - 1] == 'q' || tail[end - 1] == 'Q') &&
           (end == 1 ? length == n : tail[end - 2] == '\n' || tail[end - 2] == '\r');
}

}  // namespace

LoadResult load_file(const std::string& path, const Format& format, const ReadSettings& settings, bool quiet,
                     Loaded& loaded, Report& report) {
    if (!format.read) {
        report.err("%s: %s files are written, not read\n", path.c_str(), format.title);
        return LoadResult::failed;
    }
    InputStream in;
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

namespace {

// What the first bytes of a file plainly are: 'F' (ELF), 'H' (Intel HEX),
// 'S' (S-records), or, as a hint only, 'I' (TI-TXT) and 'M' (Verilog
// memory); 0 for none of them.
FormatCode format_of_content(const std::string& path) {
    // Only a regular file can be looked into without taking its bytes.
    if (path == "-" || platform::info_of_path(path.c_str()).kind != platform::Kind::regular) return 0;
    InputStream in;
    if (!in.open(path.c_str(), true)) return 0;
    char head[1024];
    const size_t n = in.read(head, sizeof head);
    if (n >= 4 && std::memcmp(head, "\x7F" "ELF", 4) == 0) return 'F';
    size_t i = n >= 3 && std::memcmp(head, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    while (i < n && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n')) ++i;
    size_t end = i;
    while (end < n && head[end] != '\r' && head[end] != '\n') ++end;
    std::string line(head + i, end - i);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.size() > 1 && line[0] == ':' && is_record_line(line, 1, true)) return 'H';
    if (line.size() > 2 && (line[0] == 'S' || line[0] == 's') && is_decimal_digit(line[1]) &&
        is_record_line(line, 2, false))
        return 'S';
    // Both begin with an address line; TI-TXT ends with its q.
    if (is_address_line(line)) return ends_with_q(in) ? 'I' : 'M';
    return 0;
}

}  // namespace

FormatCode format_for_unnamed_input(const std::string& path, bool say_raw, Report& report) {
    const FormatCode code = format_of_content(path);
    const char* read_as = code == 'F' ? "an ELF file" : code == 'H' ? "Intel HEX" : code == 'S' ? "S-records" : nullptr;
    if (read_as) {
        report.err("%s: read as %s (its content); -iB reads it as raw bytes\n", path.c_str(), read_as);
        return code;
    }
    if (say_raw) report.out("Unknown input file type, load as bin\n");
    if (code) {
        const bool ti = code == 'I';
        report.err("%s: looks like %s; -i%c reads it as one\n", path.c_str(), ti ? "a TI-TXT file" : "a Verilog memory file",
                   code);
    }
    return 'B';
}

}  // namespace varqo
