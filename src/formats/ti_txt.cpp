/*
 * Turns TI-TXT text into an image and an image back into TI-TXT. The reader splits lines into
 * blank-separated tokens, collects data bytes in a run and hands the run to the ImageBuilder at an
 * address token or at the end of a line; finish_addressed_load then makes the image. Whether an
 * end token was seen is judged after that, since an empty image needs none. The writer puts an
 * address line before each range and leaves the bytes to write_ranges, whose pieces are formatted
 * from their addresses alone.
 */
#include "formats/ti_txt.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/text_input.h"
#include "formats/text_writer.h"
#include "image/image_builder.h"
#include "io/chunk_writer.h"
#include "io/digits.h"

namespace varqo::detail {

namespace {

// Used for writing; the reader takes any number of bytes on a line.
constexpr unsigned kBytesPerLine = 16;

// The value of a hexadecimal number of any length, held at most up to
// `most` + 1; false when a character is no digit.
bool hex_value(std::string_view digits, uint64_t most, uint64_t& value) {
    value = 0;
    for (const char c : digits) {
        const unsigned d = hex_digit_value(c);
        if (d > 15) return false;
        // The cap keeps a long number from wrapping round to a small one: with `most` 0xFF, "1FF"
        // goes 1, 31, 256 and stays at 256 whatever digits follow. Callers tell such a value by
        // its being above `most`. Leading zeros do no harm.
        value = std::min<uint64_t>(value * 16 + d, most + 1);
    }
    return !digits.empty();
}

}  // namespace

LoadResult read_ti_txt(InputStream& in, const std::string& name, const ReadSettings& settings, Loaded& loaded,
                       Report& report) {
    ImageBuilder builder;
    std::string text;
    std::vector<uint8_t> run;  // the bytes of a line since its address
    // 64 bits wide, so that after a byte at FFFFFFFF the position is 2^32 and not 0 again.
    uint64_t position = 0, run_at = 0;
    bool addressed = false, ended = false;
    uint32_t line = 0, last_line = 0;
    // Runs at every address and at the end of every line, so one line number holds for all bytes
    // of a run.
    auto put_run = [&] {
        if (!run.empty()) builder.put(run_at, run.data(), run.size(), line);
        run.clear();
    };
    // The tokens are read wherever they stand, as the flash loaders do: an
    // address and bytes may share a line, any number of bytes make one.
    while (!ended && read_whole_line(in, text)) {
        ++line;
        const char* p = text.data();
        const char* const end = p + text.size();
        for (;;) {
            while (p < end && is_blank(*p)) ++p;
            if (p == end) break;
            // Blank lines do not count here, so the message about a missing end names the last
            // line that held a token.
            last_line = line;
            const char* start = p;
            while (p < end && !is_blank(*p)) ++p;
            const std::string_view token(start, static_cast<size_t>(p - start));
            uint64_t value;
            // Leaves the token loop alone: bytes that stood before the q on this line are still
            // stored by put_run below, and whatever follows it is ignored.
            if (token == "q" || token == "Q") {
                ended = true;
                break;
            }
            if (token[0] == '@') {
                // Must come before the position changes, or the bytes after this address would be
                // joined to the run of the old one.
                put_run();
                if (token.size() == 1) return report_text_fault(report, name, line, "'@' without an address");
                if (!hex_value(token.substr(1), 0xFFFFFFFF, value))
                    return report_text_fault(report, name, line,
                                             quoted(std::string(token)) + " is not a hexadecimal address");
                if (value > 0xFFFFFFFF)
                    return report_text_fault(report, name, line,
                                             "address " + quoted(std::string(token)) +
                                                 " lies past the 32-bit address space");
                position = value;
                addressed = true;
                continue;
            }
            if (!hex_value(token, 0xFF, value))
                return report_text_fault(report, name, line,
                                         quoted(std::string(token)) + " is not a hexadecimal number");
            if (value > 0xFF)
                return report_text_fault(report, name, line, quoted(std::string(token)) + " does not fit in a byte");
            if (!addressed)
                return report_text_fault(report, name, line, "data before the first address line ('@ADDRESS')");
            // Tested before a byte is stored, not after the step forward, so data that end exactly
            // at FFFFFFFF are accepted.
            if (position >= kAddressSpace)
                return report_text_fault(report, name, line, "the data run past address FFFFFFFF");
            if (run.empty()) run_at = position;
            run.push_back(static_cast<uint8_t>(value));
            ++position;
        }
        put_run();
    }
    if (!finish_addressed_load(builder, name, settings, report, loaded)) return LoadResult::fault;
    // A file cut short, as a record file without its end record.
    if (!ended && !loaded.image.empty()) {
        report.err("%s: no end line (q) after line %u; the file may be cut short\n", name.c_str(),
                   static_cast<unsigned>(last_line));
        if (!settings.accept_truncated) {
            report.err("%s: nothing is written; --accept-truncated reads it as far as it goes\n", name.c_str());
            // The image is already in `loaded` here; it is dropped so that a fault hands back no
            // partial data.
            loaded = Loaded{};
            return LoadResult::fault;
        }
        report.note_incomplete();
    }
    return LoadResult::loaded;
}

void write_ti_txt(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out) {
    const Fill fill = settings.gap_fill();
    for (const Range& r : image.ranges()) {
        // A range's last address is inclusive; it is widened before 1 is added, or a range up to
        // FFFFFFFF would end at 0.
        const uint64_t first = std::max<uint64_t>(from, r.first), end = std::min<uint64_t>(to, uint64_t{r.last} + 1);
        if (first >= end) continue;
        // As wide as the address needs: 4, 6 or 8 digits, as TI's tools
        // and srec_cat write it.
        const uint32_t address = static_cast<uint32_t>(first);
        char* p = out.reserve(16);
        *p++ = '@';
        // FFFF gets 4 digits, 10000 becomes 010000 and 1000000 becomes 01000000.
        p = put_hex(p, address, address < 0x10000 ? 4 : address < 0x1000000 ? 6 : 8);
        *p++ = '\n';
        out.commit(p);
        RangeText text;
        // Exact: two digits and one blank or line end for each byte.
        text.length = [](uint64_t a, uint64_t b) { return static_cast<size_t>(b - a) * 3; };
        text.format = [&image, fill, first, end](char* p, uint64_t a, uint64_t b, uint8_t* scratch) {
            const size_t n = static_cast<size_t>(b - a);
            const uint8_t* bytes = image.view(a, n, scratch, fill);
            // A piece may begin in the middle of a line: 40 bytes after `first` it starts at
            // column 8.
            uint64_t column = (a - first) % kBytesPerLine;
            for (size_t i = 0; i < n; ++i) {
                p = put_hex_byte(p, bytes[i]);
                // The last byte of the range ends its line even when the line is short, so that
                // the next '@' or the q starts a new one.
                if (a + i + 1 == end || ++column == kBytesPerLine) {
                    *p++ = '\n';
                    column = 0;
                } else {
                    *p++ = ' ';
                }
            }
            return p;
        };
        write_ranges(out, first, end, kTextChunk, kTextBlock, text, settings.parallel_from);
    }
    out.put("q\n");
}

}  // namespace varqo::detail
