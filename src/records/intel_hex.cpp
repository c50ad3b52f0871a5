#include "records/intel_hex.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "image/image_builder.h"
#include "io/chunk_writer.h"
#include "records/parallel_records.h"
#include "records/record_emitter.h"
#include "records/record_faults.h"

namespace varqo::detail {

namespace {

// One pass over a HEX file. Records are read a character at a time, except
// runs of well-formed data records, which are taken where they lie in the
// stream's buffer; both ways give the same result.
class HexPass {
public:
    HexPass(InputStream& in, ImageBuilder& image, bool ignore_checksums)
        : in_(in), image_(image), ignore_checksums_(ignore_checksums) {}

    // Reads to the end record, the end of the file or the first fault.
    void run();

    RecordFault fault;
    ChecksumTally mismatches;
    bool ended = false;          // the end record was read
    uint32_t end_line = 0;       // its line
    uint32_t record_line = 0;    // the line of the last record read
    uint64_t lowest = UINT64_MAX;  // the lowest data record address
    // Bytes whose address would pass 0xFFFFFFFF, and the first line of them.
    PastTheTop past_the_top;
    std::optional<uint32_t> entry;
    bool entry_is_segment = false;

private:
    bool fail(const std::string& what) {
        fault = RecordFault{line_, what};
        return false;
    }
    // A digit of the record; false with the fault set.
    bool digit(unsigned& value);
    bool byte(unsigned& value);
    void put_data(uint32_t address, const uint8_t* bytes, unsigned count, uint32_t line) {
        if (address < lowest) lowest = address;
        past_the_top.add(line, count - image_.put(address, bytes, count, line));
    }
    // Skips blanks and blank lines before a record.
    void skip_blank_lines();
    // The rest of a record's line after its checksum: blanks, then the line
    // end (a LF, CR LF, a lone CR, or the end of the file).
    bool end_of_record(unsigned checksum, unsigned needed);
    bool read_data_records_fast();
    bool read_record();
    // After the end record: blank lines and lines of other text are left
    // alone, a record is a fault (files joined by cat).
    void check_after_end();

    InputStream& in_;
    ImageBuilder& image_;
    bool ignore_checksums_;
    uint32_t line_ = 1;
    uint32_t base_ = 0;
    unsigned sum_ = 0;
};

bool HexPass::digit(unsigned& value) {
    const int c = in_.get();
    if (c < 0) return fail("the file ends inside a record");
    if (c == '\n' || c == '\r') return fail("record shorter than its count");
    value = hex_digit_value(static_cast<char>(c));
    if (value > 15) return fail(describe_character(c) + " is not a hexadecimal digit");
    return true;
}

bool HexPass::byte(unsigned& value) {
    unsigned high, low;
    if (!digit(high) || !digit(low)) return false;
    value = high << 4 | low;
    sum_ += value;
    return true;
}

void HexPass::skip_blank_lines() {
    for (;;) {
        const int c = in_.peek();
        if (c == ' ' || c == '\t') {
            in_.get();
        } else if (c == '\n' || c == '\r') {
            in_.get();  // a CR LF pair is one line end
            ++line_;
        } else {
            return;
        }
    }
}

bool HexPass::end_of_record(unsigned checksum, unsigned needed) {
    int c = in_.get();
    while (c == ' ' || c == '\t') c = in_.get();
    if (c >= 0 && hex_digit_value(static_cast<char>(c)) <= 15) return fail("record longer than its count");
    if ((checksum & 0xFF) != (needed & 0xFF)) {
        if (!ignore_checksums_) return fail(checksum_message(checksum, needed));
        mismatches.add(line_, checksum_message(checksum, needed));
    }
    if (c == '\n' || c == '\r')
        ++line_;
    else if (c >= 0)
        return fail("unexpected " + describe_character(c) + " after the checksum");
    return true;
}

// Takes the whole well-formed data records with a matching checksum that lie
// in the stream's buffer, one after another, straight from it. Anything else
// (another type, a fault, a record cut by the buffer's end) is left to the
// character-by-character path. Returns false when not even one was taken.
bool HexPass::read_data_records_fast() {
    size_t available;
    const unsigned char* const start = in_.buffered(available);
    const unsigned char* const end = start + available;
    const bool text = in_.text_mode();
    const unsigned char* p = start;
    while (end - p >= 13 && p[0] == ':') {
        const unsigned count = hex_pair_value(p + 1), high = hex_pair_value(p + 3), low = hex_pair_value(p + 5),
                       type = hex_pair_value(p + 7);
        if ((count | high | low | type) > 0xFF || type != 0x00) break;
        const size_t checksum_end = 1 + 8 + 2 * count + 2;
        if (static_cast<size_t>(end - p) < checksum_end + 2) break;  // the line end and the byte after a CR
        const unsigned char line_end = p[checksum_end];
        if (line_end != '\n' && line_end != '\r') break;
        unsigned sum = count + high + low;
        uint8_t bytes[256];
        if (!decode_hex_bytes(p + 9, count + 1, bytes, sum) || (sum & 0xFF) != 0) break;  // the data, then the checksum
        put_data(base_ + (high << 8 | low), bytes, count, line_);
        record_line = line_++;
        const unsigned char* next = p + checksum_end + 1;
        if (text && line_end == '\r' && p[checksum_end + 1] == '\n') ++next;
        p = next;
    }
    in_.skip(static_cast<size_t>(p - start));
    return p != start;
}

bool HexPass::read_record() {
    record_line = line_;
    sum_ = 0;
    unsigned count, high, low, type;
    if (!byte(count) || !byte(high) || !byte(low) || !byte(type)) return false;
    const unsigned offset = high << 8 | low;
    uint8_t bytes[256];
    for (unsigned i = 0; i < count; ++i) {
        unsigned value;
        if (!byte(value)) return false;
        bytes[i] = static_cast<uint8_t>(value);
    }
    const unsigned needed = (256 - (sum_ & 0xFF)) & 0xFF;
    unsigned checksum;
    if (!byte(checksum)) return false;
    auto wrong_count = [&](const char* record, unsigned wanted) {
        return fail(std::string(record) + " of " + std::to_string(count) + " data bytes, not " +
                    std::to_string(wanted));
    };
    switch (type) {
    case 0x00:
        if (!end_of_record(checksum, needed)) return false;
        put_data(base_ + offset, bytes, count, record_line);
        return true;
    case 0x01:
        if (count != 0) return wrong_count("an end record", 0);
        if (!end_of_record(checksum, needed)) return false;
        ended = true;
        end_line = record_line;
        return true;
    case 0x02:
    case 0x04:
        if (count != 2) return wrong_count("an extended address record", 2);
        if (!end_of_record(checksum, needed)) return false;
        base_ = static_cast<uint32_t>(bytes[0] << 8 | bytes[1]) << (type == 0x02 ? 4 : 16);
        return true;
    case 0x03:
    case 0x05:
        if (count != 4) return wrong_count("a start address record", 4);
        if (!end_of_record(checksum, needed)) return false;
        entry = static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
        entry_is_segment = type == 0x03;
        return true;
    default: {
        char text[40];
        std::snprintf(text, sizeof text, "unknown record type %02X", type);
        return fail(text);
    }
    }
}

void HexPass::run() {
    while (!ended) {
        if (read_data_records_fast()) continue;
        skip_blank_lines();
        const int c = in_.get();
        if (c < 0) return;
        if (c != ':') {
            fail("a record begins with ':', not " + describe_character(c));
            return;
        }
        if (!read_record()) return;
    }
    check_after_end();
}

void HexPass::check_after_end() {
    for (;;) {
        skip_blank_lines();
        const int c = in_.get();
        if (c < 0) return;
        if (c == ':') {
            char text[96];
            std::snprintf(text, sizeof text, "records after the end record (line %u); to join files use --merge",
                          static_cast<unsigned>(end_line));
            fail(text);
            return;
        }
        // The rest of a line of other text.
        int d = in_.get();
        while (d >= 0 && d != '\n' && d != '\r') d = in_.get();
        if (d < 0) return;
        ++line_;
    }
}

// The fields before a record's data, for the threaded read: false unless the
// record begins with its mark and its whole length lies before `end`.
struct RecordHead {
    unsigned count, offset, type;
    size_t length;  // from the mark to the checksum's end
};

bool read_head(const unsigned char* p, const unsigned char* end, RecordHead& h) {
    if (end - p < 11 || p[0] != ':') return false;
    const unsigned count = hex_pair_value(p + 1), high = hex_pair_value(p + 3), low = hex_pair_value(p + 5),
                   type = hex_pair_value(p + 7);
    if ((count | high | low | type) > 0xFF) return false;
    h = RecordHead{count, high << 8 | low, type, 11 + 2 * size_t(count)};
    return static_cast<size_t>(end - p) >= h.length;
}

// For the threaded read: the records of a piece of the file, each a data,
// extended address or end record of the exact length its count gives.
bool survey_hex(const unsigned char* p, const unsigned char* end, bool last, bool text, PieceSurvey& out) {
    out.groups.assign(1, RecordGroup{});
    RecordHead h;
    while (p < end) {
        if (!read_head(p, end, h)) return false;
        switch (h.type) {
        case 0x00:
            out.groups.back().add(h.offset, h.count);
            break;
        case 0x02:
        case 0x04: {
            if (h.count != 2) return false;
            const unsigned a = hex_pair_value(p + 9), b = hex_pair_value(p + 11);
            if ((a | b) > 0xFF) return false;
            RecordGroup next;
            next.base = (a << 8 | b) << (h.type == 0x02 ? 4 : 16);
            out.groups.push_back(std::move(next));
            break;
        }
        case 0x01: {
            // The end record ends the file: anything after it but its line
            // end, if only blank lines, is left to the single-thread pass.
            if (h.count != 0) return false;
            const unsigned char* q = p + h.length;
            if (const unsigned char* next = plain_line_end(q, end, text)) q = next;
            while (q < end && (*q == '\n' || (text && end - q >= 2 && q[0] == '\r' && q[1] == '\n'))) q += *q == '\n' ? 1 : 2;
            if (q != end || !last) return false;
            out.ends_file = true;
            return true;
        }
        default:
            return false;
        }
        p = plain_line_end(p + h.length, end, text);
        if (!p) return false;
    }
    return true;
}

// Decodes and stores the records that survey_hex took, checking every digit
// and checksum.
bool load_hex(const unsigned char* p, const unsigned char* end, bool, bool text, uint32_t base, PieceStore& store) {
    uint8_t bytes[256];
    RecordHead h;
    while (p < end) {
        if (!read_head(p, end, h)) return false;
        unsigned sum = h.count + (h.offset >> 8) + (h.offset & 0xFF) + h.type;
        if (!decode_hex_bytes(p + 9, h.count + 1, bytes, sum) || (sum & 0xFF) != 0) return false;
        switch (h.type) {
        case 0x00:
            if (h.count && !store.put(uint64_t{base} + h.offset, bytes, h.count)) return false;
            break;
        case 0x02:
        case 0x04:
            if (h.count != 2) return false;
            base = static_cast<uint32_t>(bytes[0] << 8 | bytes[1]) << (h.type == 0x02 ? 4 : 16);
            break;
        case 0x01:
            return h.count == 0;
        default:
            return false;
        }
        p = plain_line_end(p + h.length, end, text);
        if (!p) return false;
    }
    return true;
}

const RecordSyntax kHexSyntax{survey_hex, load_hex, true, false};

}  // namespace

LoadResult read_hex(InputStream& in, const std::string& name, const ReadSettings& settings, Loaded& loaded,
                    Report& report) {
    uint64_t lowest = UINT64_MAX;
    loaded.read_in_parallel = load_records_in_parallel(in, kHexSyntax, settings, loaded.image, lowest);
    if (!loaded.read_in_parallel) {
        ImageBuilder builder;
        HexPass hex(in, builder, settings.ignore_checksums);
        hex.run();
        const char* warning = "Warning! Hex file checksum error!\n";
        if (!report_record_faults(name, warning, hex.fault, hex.mismatches, report)) return LoadResult::fault;
        if (!finish_image(builder, name, settings.overlap, report, loaded.image)) return LoadResult::fault;
        if (!hex.ended && !loaded.image.empty()) {
            char what[64];
            std::snprintf(what, sizeof what, "no end record (01) after line %u", static_cast<unsigned>(hex.record_line));
            if (!report_cut_short(name, hex.mismatches.count ? nullptr : warning, what, settings.accept_truncated, report))
                return LoadResult::fault;
        }
        report_bytes_past_the_top(name, hex.past_the_top, report);
        loaded.image.entry = hex.entry;
        loaded.image.entry_is_segment = hex.entry_is_segment;
        lowest = hex.lowest;
    }
    if (lowest != UINT64_MAX) loaded.lowest = static_cast<uint32_t>(lowest);
    if (!loaded.image.empty()) {
        loaded.highest = loaded.image.highest();
        loaded.extent = uint64_t{loaded.highest} + 1;
    }
    return LoadResult::loaded;
}

namespace {

constexpr size_t kExtendedAddressText = 16;  // ":02000004XXXXCC\n"
// Records per chunk of the parallel writer, and per piece formatted into
// the output buffer.
constexpr uint64_t kChunkRecords = 16384;
constexpr uint64_t kStepRecords = 64;
// The upper address before the first record: none, so that an extended
// address record comes first.
constexpr uint32_t kNoUpper = 0x10000;

// Walks the records of addresses `from` to `to` (from a record's start), n
// bytes each: an extended address record wherever the upper 16 bits of the
// output address change from `upper` (those of the record before), then the
// data record. A record may cross 64 KiB: with extended linear addresses
// its bytes follow on at the next address.
template <typename OnExtended, typename OnRecord>
void walk_data_records(uint32_t base, uint64_t from, uint64_t to, unsigned n, uint32_t upper, OnExtended on_extended,
                       OnRecord on_record) {
    for (uint64_t i = from; i < to;) {
        const uint32_t address = base + static_cast<uint32_t>(i);
        if (address >> 16 != upper) {
            on_extended(address);
            upper = address >> 16;
        }
        const unsigned count = to - i < n ? static_cast<unsigned>(to - i) : n;
        on_record(address, i, count);
        i += count;
    }
}

void put_extended_address(RecordEmitter& e, uint32_t address) {
    e.begin(':');
    e.emit_hex_byte(0x02);
    e.emit_hex_word(0x0000);
    e.emit_hex_byte(0x04);
    e.emit_hex_word(address >> 16);
    e.end((256 - e.record_sum) & 0xFF);
}

void put_data_record(RecordEmitter& e, uint32_t address, const uint8_t* bytes, unsigned n) {
    e.begin(':');
    e.emit_hex_byte(n);
    e.emit_hex_word(address & 0xFFFF);
    e.emit_hex_byte(0x00);
    e.emit_hex_bytes(bytes, n);
    e.end((256 - e.record_sum) & 0xFF);
}

// A start address record: 05 with the linear address, 03 with CS:IP.
void put_start_address(RecordEmitter& e, uint32_t entry, bool segment) {
    e.begin(':');
    e.emit_hex_byte(0x04);
    e.emit_hex_word(0x0000);
    e.emit_hex_byte(segment ? 0x03 : 0x05);
    e.emit_hex_word(entry >> 16);
    e.emit_hex_word(entry & 0xFFFF);
    e.end((256 - e.record_sum) & 0xFF);
}

}  // namespace

void write_hex(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out) {
    const uint32_t base = settings.remap_base;
    const Fill fill = settings.gap_fill();
    const unsigned n = record_bytes(settings);
    // Dense output begins with an extended address record when its last
    // address passes 64 KiB (wider than 32 bits, so that a base near the top
    // of the address space still gets it); sparse output always does.
    uint32_t upper = settings.sparse || uint64_t{base} + to > 0x10000 ? kNoUpper : 0;
    for (const auto& [first, end] : record_stretches(image, from, to, settings.sparse)) {
        const uint64_t a0 = first;
        const uint32_t upper_first = upper;
        // The records of a range start from the upper address of the record
        // before it, so that any range can be formatted on its own.
        auto upper_before = [=](uint64_t at) {
            return at == a0 ? upper_first : (base + static_cast<uint32_t>(at - n)) >> 16;
        };
        RangeText text;
        text.length = [=](uint64_t a, uint64_t b) {
            size_t length = 0;
            walk_data_records(
                base, a, b, n, upper_before(a), [&](uint32_t) { length += kExtendedAddressText; },
                [&](uint32_t, uint64_t, unsigned count) { length += 12 + 2 * count; });
            return length;
        };
        text.format = [=, &image](char* p, uint64_t a, uint64_t b) {
            thread_local std::vector<uint8_t> scratch;
            scratch.resize(static_cast<size_t>(b - a));
            const uint8_t* bytes = image.view(a, static_cast<size_t>(b - a), scratch.data(), fill);
            RecordEmitter e{p};
            walk_data_records(
                base, a, b, n, upper_before(a), [&](uint32_t address) { put_extended_address(e, address); },
                [&](uint32_t address, uint64_t i, unsigned count) {
                    put_data_record(e, address, bytes + (i - a), count);
                });
            return e.cursor;
        };
        write_ranges(out, first, end, n * kChunkRecords, n * kStepRecords, text, settings.parallel_from);
        upper = (base + static_cast<uint32_t>(first + (end - first - 1) / n * n)) >> 16;
    }
    if (settings.entry) {
        RecordEmitter e{out.reserve(kMaxRecordText)};
        put_start_address(e, *settings.entry, settings.entry_is_segment);
        out.commit(e.cursor);
    }
    out.put(":00000001FF\n");
}

}  // namespace varqo::detail
