// One target per input format (FUZZ_FORMAT picks it): the input is parsed
// from memory by the format's reader, laid out and written by a writer and
// with settings chosen by its first byte; what was read is checked against
// an oracle of its own where the format has one.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/elf.h"
#include "fuzz_common.h"
#include "pipeline/layout.h"
#include "pipeline/load.h"
#include "pipeline/save.h"

using namespace varqo;
using namespace varqo::detail;

namespace {

[[noreturn]] void fail(const char*) { std::abort(); }

// The bytes of the image from `from` for `n` bytes, gaps as `fill`.
std::string bytes_of(const Image& image, uint64_t from, size_t n, uint8_t fill) {
    std::string out(n, '\0');
    image.copy(from, n, reinterpret_cast<uint8_t*>(out.data()), fill);
    return out;
}

// The segments of an image are sorted, disjoint and within the space.
void check_segments(const Image& image) {
    uint64_t end = 0;
    for (size_t i = 0; i < image.segment_count(); ++i) {
        const Image::Segment s = image.segment(i);
        if (s.size == 0 || s.address < end || s.end() > kAddressSpace) fail("segments");
        end = s.end();
    }
}

struct Read {
    LoadResult result;
    std::string said;
    Loaded loaded;
};

Read read(const uint8_t* data, size_t size, const Format& format, const ReadSettings& settings) {
    Read r;
    Report report;
    r.result = load_bytes(data, size, "input", format, settings, r.loaded, report);
    r.said = report.text();
    return r;
}

// A record file read on several threads (in pieces of a few lines) loads
// what the single-thread read loads, and says what it says, whatever the
// file's end (an end record with bytes after it, none, records after it)
// and whatever the rules for a file cut short and bytes given twice.
void expect_threaded_read_alike(const uint8_t* data, size_t size, const Format& format, ReadSettings settings) {
    settings.piece_size = 61;
    settings.parallel_from = UINT64_MAX;
    const Read one = read(data, size, format, settings);
    settings.parallel_from = 0;
    const Read many = read(data, size, format, settings);
    if (one.result != many.result || one.said != many.said) fail("threaded result");
    if (one.loaded.image.entry_is_segment != many.loaded.image.entry_is_segment) fail("threaded entry");
    if (one.loaded.lowest != many.loaded.lowest || one.loaded.highest != many.loaded.highest ||
        one.loaded.extent != many.loaded.extent || one.loaded.image.entry != many.loaded.image.entry)
        fail("threaded limits");
    if (one.loaded.image.ranges() != many.loaded.image.ranges()) fail("threaded ranges");
    for (const Range& r : one.loaded.image.ranges())
        if (bytes_of(one.loaded.image, r.first, r.size(), 0) != bytes_of(many.loaded.image, r.first, r.size(), 0))
            fail("threaded bytes");
}

// A dump, a table or a Verilog memory or TI-TXT file written back reads to
// the same bytes, from 0 to the length the input gave (a Verilog memory file
// in the words it was read in: whole words, which it writes whole).
void expect_written_back_alike(const Loaded& loaded, const Format& format, uint8_t fill, const ReadSettings& read) {
    if (loaded.image.empty() || loaded.extent > (1u << 20)) return;
    WriteSettings settings;
    settings.fill = fill;
    settings.line_length = 1 + fill % 37;
    settings.word_size = read.word_size;
    settings.byte_order = read.byte_order;
    std::string text;
    Report report;
    if (!save_bytes(loaded.image, 0, loaded.extent, format, settings, text, report)) fail("write back");
    Loaded back;
    if (load_bytes(text.data(), text.size(), "back", format, read, back, report) != LoadResult::loaded)
        fail("read back");
    if (back.extent != loaded.extent) fail("back length");
    const size_t n = static_cast<size_t>(loaded.extent);
    if (bytes_of(back.image, 0, n, fill) != bytes_of(loaded.image, 0, n, fill)) fail("back bytes");
}

// A UF2 or DFU file written back holds every data byte where it was (UF2
// adds the fill of its windows).
void expect_data_kept(const Loaded& loaded, const Format& format, uint8_t choice) {
    if (loaded.image.empty() || loaded.extent > (1u << 20)) return;
    WriteSettings settings;
    settings.fill = choice;
    settings.fill_given = choice & 0x04;
    settings.uf2_payload = 4 * (1 + choice % 119);
    settings.dfuse = choice & 0x02;
    std::string text;
    Report report;
    if (!save_bytes(loaded.image, 0, loaded.extent, format, settings, text, report)) fail("write back");
    Loaded back;
    if (load_bytes(text.data(), text.size(), "back", format, ReadSettings{}, back, report) != LoadResult::loaded)
        fail("read back");
    for (const Range& r : loaded.image.ranges())
        if (bytes_of(back.image, r.first, r.size(), 0) != bytes_of(loaded.image, r.first, r.size(), 0)) fail("kept");
}

// A word-addressed record file written back in its words (sparse, lengths
// in bytes or in words) reads back with every data byte where it was; a
// word the data cover in part gets the fill in its other bytes.
void expect_words_kept(const Loaded& loaded, const Format& format, uint8_t choice, const ReadSettings& read) {
    if (loaded.image.empty()) return;
    WriteSettings settings;
    settings.fill = choice;
    settings.sparse = true;
    settings.word_addresses = true;
    settings.word_size = read.word_size;
    settings.byte_order = read.byte_order;
    settings.hex_count_words = format.code == 'H' && read.word_size == 2 && (choice & 0x40);
    settings.record_size = read.word_size * (1 + choice % 60);
    // The writer's addresses count words: an S-record's type is chosen for
    // the last of them.
    std::string text;
    Report report;
    if (!format.layout_problem(loaded.image, 0, kAddressSpace, settings).empty()) return;
    if (!save_bytes(loaded.image, 0, kAddressSpace, format, settings, text, report)) fail("words write");
    Loaded back;
    if (load_bytes(text.data(), text.size(), "back", format, read, back, report) != LoadResult::loaded)
        fail("words read back");
    for (const Range& r : loaded.image.ranges())
        if (bytes_of(back.image, r.first, r.size(), 0) != bytes_of(loaded.image, r.first, r.size(), 0))
            fail("words kept");
}

// Every piece an ELF file loads lies inside the file.
void expect_elf_pieces_inside(const uint8_t* data, size_t size) {
    InputStream in;
    in.open_memory(data, size, true);
    std::vector<ElfPiece> pieces;
    uint64_t entry;
    std::string error;
    if (!parse_elf(in, pieces, entry, error)) return;
    for (const ElfPiece& p : pieces)
        if (p.offset > size || p.size > size - p.offset || p.address + p.size > kAddressSpace) fail("elf piece");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t choice = size ? data[0] : 0;
    if (size) {
        ++data;
        --size;
    }
    const Format& format = *format_of_code(FUZZ_FORMAT);
    // A MIF range of a few characters may fill its whole DEPTH: a memory of
    // gigabytes is no fault, but more than a fuzzer's memory.
    if (format.code == 'Q') {
        const std::string text(reinterpret_cast<const char*>(data), size);
        for (size_t at = 0; (at = text.find_first_of("dD", at)) != std::string::npos; ++at) {
            if (text.compare(at + 1, 4, "EPTH") != 0 && text.compare(at + 1, 4, "epth") != 0) continue;
            size_t digits = text.find_first_of("0123456789", at);
            if (digits != std::string::npos && text.find_first_not_of("0123456789", digits) - digits > 6) return 0;
        }
    }
    // A '*' line of a dump repeats the line before it up to the next
    // offset, which may lie gigabytes on: no fault either.
    if (format.code == 'D') {
        const std::string text(reinterpret_cast<const char*>(data), size);
        if (text.find('*') != std::string::npos) {
            size_t significant = 0;
            for (const char c : text) {
                const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                if (!digit) {
                    significant = 0;
                    continue;
                }
                if (significant || c != '0') ++significant;
                if (significant > 6) return 0;
            }
        }
    }
    ReadSettings read_settings;
    if (choice & 0x20) read_settings.bits = 16;
    if (choice & 0x01) read_settings.ignore_checksums = true;
    if (choice & 0x02) read_settings.accept_truncated = true;
    static const OverlapRule kRules[] = {OverlapRule::error, OverlapRule::first, OverlapRule::last};
    read_settings.overlap = kRules[(choice >> 2) % 3];
    if (format.code == 'M' || format.code == 'X' || format.code == 'L' || format.code == 'D') {
        static const unsigned kWords[] = {1, 2, 4, 8, 16};
        read_settings.word_size = kWords[(choice >> 1) % 5];
        if (choice & 0x01) read_settings.byte_order = ByteOrder::little;
    }
    // Record files in words, for one choice in four.
    const bool in_words = (format.code == 'H' || format.code == 'S') && (choice & 0x30) == 0x30;
    if (in_words) {
        read_settings.word_addresses = true;
        read_settings.word_size = choice & 0x08 ? 4 : 2;
        if (choice & 0x80) read_settings.byte_order = ByteOrder::little;
    }
    if (format.code == 'H' || format.code == 'S') expect_threaded_read_alike(data, size, format, read_settings);
    if (format.code == 'F') expect_elf_pieces_inside(data, size);

    Read r = read(data, size, format, read_settings);
    if (r.result != LoadResult::loaded) return 0;
    check_segments(r.loaded.image);
    if (format.code == 'D' || (format.code == 'T' && read_settings.bits == 8) || format.code == 'M' ||
        format.code == 'I')
        expect_written_back_alike(r.loaded, format, choice, read_settings);
    // MIF and MEM files give their own width: written back in bytes.
    if (format.code == 'Q' || format.code == 'L') {
        ReadSettings bytes = read_settings;
        bytes.word_size = 1;
        expect_written_back_alike(r.loaded, format, choice, bytes);
    }
    if (format.code == 'X') expect_written_back_alike(r.loaded, format, choice, read_settings);
    if (format.code == 'U' || format.code == 'G') expect_data_kept(r.loaded, format, choice);
    if (in_words) expect_words_kept(r.loaded, format, choice, read_settings);

    // The first byte chooses the writer and a few settings that change the
    // paths taken: offsets, a remap base near the top.
    LayoutSettings layout;
    layout.quiet = true;
    if (choice & 0x08) layout.auto_offset = true;
    if (choice & 0x40) layout.offset = (choice & 0x04) ? -0x100 : 0x100;
    WriteSettings write;
    write.fill = choice;
    write.line_length = 1 + (choice & 3) * 7;
    if (choice & 0x10) write.remap_base = 0xFFFFFFF0;
    write.array_name_from = "fuzz.cpp";
    const bool whole = choice & 0x80;
    if (!whole) layout.size = 0x100 + (choice & 0x3F) * 16;
    Report report;
    const uint64_t length = lay_out(r.loaded, layout, report);
    if (length == 0) return 0;
    check_segments(r.loaded.image);
    if (whole) {
        // The whole image, raw, into a real file (where zero blocks become
        // holes), which must then hold exactly the image's bytes.
        if (!check_output_span(r.loaded.image, length, false, "input", report) || length > (8u << 20)) return 0;
        static const std::string output = varqo_fuzz::write_scratch_file("output.bin", nullptr, 0);
        if (!save_file(r.loaded.image, 0, length, *format_of_code('B'), write, output, report)) fail("save");
        if (varqo_fuzz::read_file(output) != bytes_of(r.loaded.image, 0, static_cast<size_t>(length), write.fill))
            fail("whole image");
        return 0;
    }
    // A slice of the image through a writer.
    std::string text;
    save_bytes(r.loaded.image, 0, length, *format_of_code("BHSDTVAC"[choice & 7]), write, text, report);
    return 0;
}
