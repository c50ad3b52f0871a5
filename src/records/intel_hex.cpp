#include "records/intel_hex.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "front/file_names.h"
#include "front/process.h"
#include "image/memory_image.h"
#include "io/chunk_writer.h"
#include "records/parallel_records.h"
#include "records/record_emitter.h"
#include "records/record_store.h"

namespace varqo {

namespace {

// One pass over a HEX file. Records are read a character at a time, except
// runs of well-formed data records, which are taken where they lie in the
// stream's buffer; both ways give the same result.
class HexPass {
public:
    HexPass(InputStream& in, RecordStore& store, bool ignore_checksums)
        : in_(in), store_(store), ignore_checksums_(ignore_checksums) {}

    // Reads to the end record, the end of the file or the first fault.
    void run();

    RecordFault fault;
    ChecksumTally mismatches;
    bool ended = false;         // the end record was read
    uint32_t record_line = 0;   // the line of the last record read
    // One past the highest data address read, stored or not; bytes past
    // 0xFFFFFFFF are dropped, so this never exceeds 2^32.
    uint64_t end_address = 0;

private:
    bool fail(const std::string& what) {
        fault = RecordFault{line_, what};
        return false;
    }
    // A digit of the record; false with the fault set.
    bool digit(unsigned& value);
    bool byte(unsigned& value);
    void put_data(uint64_t address, const uint8_t* bytes, unsigned count) {
        const uint32_t in_space = store_.put(address, bytes, count);
        if (in_space && address + in_space > end_address) end_address = address + in_space;
    }
    // Skips blanks and blank lines before a record.
    void skip_blank_lines();
    // The rest of a record's line after its checksum: blanks, then the line
    // end (a LF, CR LF, a lone CR, or the end of the file).
    bool end_of_record(unsigned checksum, unsigned needed);
    bool read_data_records_fast();
    bool read_record();

    InputStream& in_;
    RecordStore& store_;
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
        const uint64_t address = static_cast<uint32_t>(base_ + (high << 8 | low));
        if (address < image.lowest) image.lowest = static_cast<uint32_t>(address);
        put_data(address, bytes, count);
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
    case 0x00: {
        if (!end_of_record(checksum, needed)) return false;
        const uint64_t address = static_cast<uint32_t>(base_ + offset);
        if (address < image.lowest) image.lowest = static_cast<uint32_t>(address);
        put_data(address, bytes, count);
        return true;
    }
    case 0x01:
        if (count != 0) return wrong_count("an end record", 0);
        if (!end_of_record(checksum, needed)) return false;
        ended = true;
        return true;
    case 0x02:
    case 0x04:
        if (count != 2) return wrong_count("an extended address record", 2);
        if (!end_of_record(checksum, needed)) return false;
        base_ = static_cast<uint32_t>(bytes[0] << 8 | bytes[1]) << (type == 0x02 ? 4 : 16);
        return true;
    case 0x03:
    case 0x05:
        // Start addresses: read and verified, their value is not needed.
        if (count != 4) return wrong_count("a start address record", 4);
        return end_of_record(checksum, needed);
    default: {
        char text[40];
        std::snprintf(text, sizeof text, "unknown record type %02X", type);
        return fail(text);
    }
    }
}

void HexPass::run() {
    image.lowest = kNothingLoaded;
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
}

bool ignoring_checksums() { return options.ignore_checksums; }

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
bool survey_hex(const unsigned char* p, const unsigned char* end, bool, bool text, PieceSurvey& out) {
    out.groups.assign(1, RecordGroup{});
    RecordHead h;
    while (p < end) {
        if (!read_head(p, end, h)) return false;
        const uint64_t offset = h.offset;
        RecordGroup& g = out.groups.back();
        switch (h.type) {
        case 0x00:
            g.first = std::min(g.first, offset);
            if (h.count) {
                g.low = std::min(g.low, offset);
                g.high = std::max(g.high, offset + h.count);
            }
            break;
        case 0x02:
        case 0x04: {
            if (h.count != 2) return false;
            const unsigned a = hex_pair_value(p + 9), b = hex_pair_value(p + 11);
            if ((a | b) > 0xFF) return false;
            RecordGroup next;
            next.base = (a << 8 | b) << (h.type == 0x02 ? 4 : 16);
            out.groups.push_back(next);
            break;
        }
        case 0x01:
            // Nothing after the end record counts.
            if (h.count != 0) return false;
            out.ends_file = true;
            return true;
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
            if (h.count && !store.put(base + h.offset, bytes, h.count)) return false;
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

const RecordSyntax kHexSyntax{survey_hex, load_hex, true};

}  // namespace

int read_hex_records(InputStream& in, RecordStore& pass) {
    HexPass hex(in, pass, ignoring_checksums());
    hex.run();
    image.highest = pass.stored_high;
    return hex.fault ? -1 : 0;
}

int read_hex(const char* path) {
    InputStream in;
    if (!open_input(in, path)) return 1;
    track_pages();
    RecordStore pass{image.data, image.capacity, true};
    uint64_t end_address = 0;
    if (!load_records_in_parallel(in, kHexSyntax, pass, end_address)) {
        HexPass hex(in, pass, ignoring_checksums());
        hex.run();
        if (!report_record_faults(path, "Warning! Hex file checksum error!\n", hex.fault, hex.mismatches))
        {
            // Bytes the pass kept beyond the capacity are not the image's.
            discard_overflow_buffer();
            return kLoadFault;
        }
        end_address = hex.end_address;
        if (!hex.ended && pass.stored_any) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s: no end record (01) after line %u\n", path, static_cast<unsigned>(hex.record_line));
            note_incomplete_data();
        }
    }
    image.highest = pass.stored_high;
    image.length = finish_record_load(in, pass, end_address, read_hex_records);
    if (image.lowest == kNothingLoaded) image.length = 0;
    return 0;
}

namespace {

constexpr unsigned kRecordBytes = 16;
constexpr size_t kExtendedAddressText = 16;  // ":02000004XXXXCC\n"
// Bytes of the image per chunk of the parallel writer, and per piece
// formatted into the output buffer.
constexpr uint64_t kChunkBytes = 256 * 1024;
constexpr uint64_t kStepBytes = 64 * kRecordBytes;

// Walks the records of bytes `from` to `to` (from a record's start): an
// extended address record wherever the upper 16 bits change from `upper`
// (those of the record before), then the data record.
template <typename OnExtended, typename OnRecord>
void walk_data_records(uint32_t base, uint64_t from, uint64_t to, uint32_t upper, OnExtended on_extended,
                       OnRecord on_record) {
    for (uint64_t i = from; i < to;) {
        const uint32_t address = base + static_cast<uint32_t>(i);
        if (address >> 16 != upper) {
            on_extended(address);
            upper = address >> 16;
        }
        const unsigned n = to - i < kRecordBytes ? static_cast<unsigned>(to - i) : kRecordBytes;
        on_record(address, i, n);
        i += n;
    }
}

char* put_extended_address(char* p, uint32_t address) {
    *p++ = ':';
    record_sum = 0;
    emit_hex_byte(p, 0x02);
    emit_hex_word(p, 0x0000);
    emit_hex_byte(p, 0x04);
    emit_hex_word(p, address >> 16);
    emit_hex_byte(p, (256 - record_sum) & 0xFF);
    *p++ = '\n';
    return p;
}

char* put_data_record(char* p, uint32_t address, const uint8_t* bytes, unsigned n) {
    *p++ = ':';
    record_sum = 0;
    emit_hex_byte(p, n);
    emit_hex_word(p, address & 0xFFFF);
    emit_hex_byte(p, 0x00);
    emit_hex_bytes(p, bytes, n);
    emit_hex_byte(p, (256 - record_sum) & 0xFF);
    *p++ = '\n';
    return p;
}

}  // namespace

void write_hex_records(OutputFile& out, uint32_t count, const uint8_t* data, uint32_t first_index) {
    const uint32_t base = options.remap_base;
    // Wider than 32 bits, so that a base near the top of the address space
    // still gets its extended address record.
    const bool leading = static_cast<uint64_t>(base) + count > 0x10000;
    // The records of a range start from the upper address of the record
    // before it, so that any range can be formatted on its own.
    auto upper_before = [=](uint64_t from) {
        return from == first_index ? (base + first_index) >> 16
                                   : (base + static_cast<uint32_t>(from - kRecordBytes)) >> 16;
    };
    RangeText text;
    text.length = [=](uint64_t from, uint64_t to) {
        size_t length = from == first_index && leading ? kExtendedAddressText : 0;
        walk_data_records(
            base, from, to, upper_before(from), [&](uint32_t) { length += kExtendedAddressText; },
            [&](uint32_t, uint64_t, unsigned n) { length += 12 + 2 * n; });
        return length;
    };
    text.format = [=](char* p, uint64_t from, uint64_t to) {
        if (from == first_index && leading) p = put_extended_address(p, base + first_index);
        walk_data_records(
            base, from, to, upper_before(from), [&](uint32_t address) { p = put_extended_address(p, address); },
            [&](uint32_t address, uint64_t i, unsigned n) { p = put_data_record(p, address, data + i, n); });
        return p;
    };
    write_ranges(out, first_index, static_cast<uint64_t>(first_index) + count, kChunkBytes, kStepBytes, text);
}

int write_hex() {
    if (!options.output_named) replace_extension(options.output_path, ".hex");
    OutputFile out;
    bool written = out.open(options.output_path, true);
    if (written) {
        write_hex_records(out, image.length, image.data, 0);
        out.put(":00000001FF\n");
        written = out.close();
    }
    return finish_writer(out, written, "Can't write file\n");
}

}  // namespace varqo
