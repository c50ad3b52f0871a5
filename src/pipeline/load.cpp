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

void hint_at_format_of_content(const std::string& path, Report& report) {
    // Only a regular file can be looked into without taking its bytes.
    if (path == "-" || platform::info_of_path(path.c_str()).kind != platform::Kind::regular) return;
    InputStream in;
    if (!in.open(path.c_str(), true)) return;
    char head[1024];
    const size_t n = in.read(head, sizeof head);
    const char* kind = nullptr;
    const char* letter = nullptr;
    if (n >= 4 && std::memcmp(head, "\x7F" "ELF", 4) == 0) {
        kind = "an ELF file";
        letter = "F";
    } else if (n >= 8 && std::memcmp(head, "UF2\nWQ]\x9E", 8) == 0) {
        kind = "a UF2 file";
        letter = "U";
    } else if (n >= 6 && std::memcmp(head, "DfuSe\x01", 6) == 0) {
        kind = "a DfuSe file";
        letter = "G";
    } else {
        size_t i = 0;
        while (i < n && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n')) ++i;
        size_t end = i;
        while (end < n && head[end] != '\r' && head[end] != '\n') ++end;
        std::string line(head + i, end - i);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
        if (line.size() > 1 && line[0] == ':' && is_record_line(line, 1, true)) {
            kind = "an Intel HEX file";
            letter = "H";
        } else if (line.size() > 2 && (line[0] == 'S' || line[0] == 's') && is_decimal_digit(line[1]) &&
                   is_record_line(line, 2, false)) {
            kind = "an S-record file";
            letter = "S";
        } else if (is_address_line(line)) {
            // Both begin with an address line; TI-TXT ends with its q.
            const bool ti = ends_with_q(in);
            kind = ti ? "a TI-TXT file" : "a Verilog memory file";
            letter = ti ? "I" : "M";
        }
    }
    if (kind) report.err("%s: looks like %s; -i%s reads it as one\n", path.c_str(), kind, letter);
}

}  // namespace varqo
