#include "records/intel_hex.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/image_builder.h"
#include "image/image_spans.h"
#include "io/chunk_writer.h"
#include "records/parallel_records.h"
#include "records/record_emitter.h"
#include "records/record_faults.h"
#include "records/record_words.h"

namespace varqo::detail {

namespace {

// One pass over a HEX file. Records are read a character at a time, except
// runs of well-formed data records, which are taken where they lie in the
// stream's buffer; both ways give the same result.
class HexPass {
public:
    HexPass(InputStream& in, ImageBuilder& image, bool ignore_checksums, RecordWords words = {})
        : in_(in), image_(image), ignore_checksums_(ignore_checksums), words_(words) {}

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
    // Word-addressed files: how their record lengths count, once a record
    // has told (a length of 0 tells nothing), and the line that told.
    enum class Counts { untold, bytes, words } counts = Counts::untold;
    uint32_t counts_line = 0;

private:
    bool fail(const std::string& what) {
        fault = RecordFault{line_, what};
        return false;
    }
    // A digit of the record; false with the fault set.
    bool digit(unsigned& value);
    bool byte(unsigned& value);
    void put_data(uint64_t address, const uint8_t* bytes, unsigned count, uint32_t line) {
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
    // A record of a word-addressed file, after its mark.
    bool read_word_record();
    // Whether a record whose field holds `field` bytes counts them as
    // bytes or as words, by its length; false with the fault set.
    bool count_form(unsigned count, unsigned field, bool& in_words);
    // After the end record: blank lines and lines of other text are left
    // alone, a record is a fault (files joined by cat).
    void check_after_end();

    InputStream& in_;
    ImageBuilder& image_;
    bool ignore_checksums_;
    RecordWords words_;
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
        if (!words_.any() && read_data_records_fast()) continue;
        skip_blank_lines();
        const int c = in_.get();
        if (c < 0) return;
        if (c != ':') {
            fail("a record begins with ':', not " + describe_character(c));
            return;
        }
        if (!(words_.any() ? read_word_record() : read_record())) return;
    }
    check_after_end();
}

bool HexPass::count_form(unsigned count, unsigned field, bool& in_words) {
    const unsigned unit = words_.unit;
    in_words = count != field;
    if (in_words && count * unit != field) {
        char text[112];
        std::snprintf(text, sizeof text, "a record of %u bytes, not the %u bytes or %u words of %u bytes that its "
                      "length gives", field, count, count, unit);
        return fail(text);
    }
    // A record tells the file's way of counting when the two ways differ
    // for it; the others must count the same way.
    if (count == 0 || field % unit != 0) return true;
    const Counts form = in_words ? Counts::words : Counts::bytes;
    if (counts == Counts::untold) {
        counts = form;
        counts_line = line_;
    } else if (counts != form) {
        char text[112];
        std::snprintf(text, sizeof text, "its length %02X counts %s, line %u's counted %s", count,
                      in_words ? "words" : "bytes", static_cast<unsigned>(counts_line), in_words ? "bytes" : "words");
        return fail(text);
    }
    return true;
}

bool HexPass::read_word_record() {
    record_line = line_;
    // The digits up to the line end: count, address, type, the record's
    // field and its checksum, read as pairs.
    uint8_t b[4 + 255 * 4 + 1];
    unsigned n = 0, sum = 0;
    int c;
    for (;;) {
        c = in_.get();
        const unsigned high = c < 0 ? 16 : hex_digit_value(static_cast<char>(c));
        if (high > 15) break;
        c = in_.get();
        if (c < 0) return fail("the file ends inside a record");
        const unsigned low = hex_digit_value(static_cast<char>(c));
        if (low > 15) {
            if (c == '\n' || c == '\r' || c == ' ' || c == '\t') return fail("a record of an odd number of digits");
            return fail(describe_character(c) + " is not a hexadecimal digit");
        }
        if (n == sizeof b) return fail("record longer than its count");
        b[n++] = static_cast<uint8_t>(high << 4 | low);
        sum += high << 4 | low;
    }
    while (c == ' ' || c == '\t') c = in_.get();
    if (c >= 0 && c != '\n' && c != '\r') {
        if (n < 5) return fail(describe_character(c) + " is not a hexadecimal digit");
        return fail("unexpected " + describe_character(c) + " after the checksum");
    }
    if (n < 5) return fail(c < 0 && n == 0 ? "the file ends inside a record" : "record shorter than its count");
    const unsigned count = b[0], type = b[3], field = n - 5;
    const unsigned checksum = b[n - 1], needed = (256 - ((sum - checksum) & 0xFF)) & 0xFF;
    if ((sum & 0xFF) != 0) {
        if (!ignore_checksums_) return fail(checksum_message(checksum, needed));
        mismatches.add(line_, checksum_message(checksum, needed));
    }
    uint8_t* data = b + 4;
    bool in_words = false;
    auto wrong_field = [&](const char* record, unsigned wanted) {
        return fail(std::string(record) + " of " + std::to_string(field) + " bytes, not " + std::to_string(wanted));
    };
    // The fields of records that count words are words too.
    auto field_value = [&]() {
        if (in_words) order_words(data, field, words_);
        uint32_t v = 0;
        for (unsigned k = 0; k < field; ++k) v = v << 8 | data[k];
        return v;
    };
    const unsigned unit = words_.unit;
    switch (type) {
    case 0x00: {
        if (!count_form(count, field, in_words)) return false;
        if (field % unit) {
            char text[80];
            std::snprintf(text, sizeof text, "a data record of %u bytes, not of whole %u-byte words", field, unit);
            return fail(text);
        }
        order_words(data, field, words_);
        put_data((uint64_t{base_} + (b[1] << 8 | b[2])) * unit, data, field, record_line);
        break;
    }
    case 0x01:
        if (field != 0) return wrong_field("an end record", 0);
        ended = true;
        end_line = record_line;
        break;
    case 0x02:
    case 0x04:
        if (field != 2) return wrong_field("an extended address record", 2);
        if (!count_form(count, field, in_words)) return false;
        base_ = field_value() << (type == 0x02 ? 4 : 16);
        break;
    case 0x03:
    case 0x05: {
        if (field != 4) return wrong_field("a start address record", 4);
        if (!count_form(count, field, in_words)) return false;
        const uint32_t value = field_value();
        // A linear start address counts words; CS:IP is kept as it stands.
        if (type == 0x05 && uint64_t{value} * unit > 0xFFFFFFFF) {
            char text[96];
            std::snprintf(text, sizeof text, "the start address %08lXH counts words: byte %09llXH lies past FFFFFFFFH",
                          static_cast<unsigned long>(value), static_cast<unsigned long long>(uint64_t{value} * unit));
            return fail(text);
        }
        entry = type == 0x05 ? value * unit : value;
        entry_is_segment = type == 0x03;
        break;
    }
    default: {
        char text[40];
        std::snprintf(text, sizeof text, "unknown record type %02X", type);
        return fail(text);
    }
    }
    if (c >= 0) ++line_;
    return true;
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
// extended address, start address or end record of the exact length its
// count gives.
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
        case 0x03:
        case 0x05: {
            // objcopy writes a start address for every executable with an
            // entry point; the last one in the file counts.
            if (h.count != 4) return false;
            uint32_t value = 0;
            for (int k = 0; k < 4; ++k) {
                const unsigned v = hex_pair_value(p + 9 + 2 * k);
                if (v > 0xFF) return false;
                value = value << 8 | v;
            }
            out.entry = value;
            out.entry_is_segment = h.type == 0x03;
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
        case 0x03:
        case 0x05:
            if (h.count != 4) return false;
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
    const RecordWords words = record_words(settings);
    // Word-addressed files are read on one thread.
    loaded.read_in_parallel = !words.any() && load_records_in_parallel(in, kHexSyntax, settings, loaded.image, lowest);
    if (!loaded.read_in_parallel) {
        ImageBuilder builder;
        HexPass hex(in, builder, settings.ignore_checksums, words);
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
        if (words.any()) {
            loaded.header.push_back(word_addresses_line(words));
            const bool as_srec_cat = hex.counts == HexPass::Counts::words && words.unit == 2 &&
                                     words.order == ByteOrder::little;
            loaded.header.push_back(std::string("record lengths: ") +
                                    (hex.counts == HexPass::Counts::untold ? "bytes or words (no record tells)"
                                     : hex.counts == HexPass::Counts::bytes ? "bytes"
                                     : as_srec_cat                          ? "words (srec_cat's -Intel_HeX_16)"
                                                                            : "words"));
        }
    }
    if (lowest != UINT64_MAX) loaded.lowest = static_cast<uint32_t>(std::min<uint64_t>(lowest, 0xFFFFFFFF));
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

// How an output's records are made: the address of each byte, the way the
// record lengths count, the records that give the upper addresses.
struct HexLayout {
    RecordWords words;
    uint32_t base = 0;          // -r, added to the records' addresses
    bool count_words = false;   // lengths count words (of 2 bytes)
    unsigned address_bits = 32;  // 16: no extended address records; 20: 02 records; 32: 04 records

    unsigned shift = 0;          // log2 of the bytes per address

    explicit HexLayout(const WriteSettings& s)
        : words(record_words(s)), base(s.remap_base), count_words(s.hex_count_words),
          address_bits(s.hex_address_bits), shift(words.unit == 4 ? 2 : words.unit == 2 ? 1 : 0) {}

    // The record address of image byte i (the start of a word): -r's base
    // plus the words before it, 32 bits wide as records hold it.
    uint32_t address(uint64_t i) const { return base + static_cast<uint32_t>(i >> shift); }
    // The same, without the wrap: where the address space of the records
    // ends is the layout's check.
    uint64_t wide_address(uint64_t i) const { return uint64_t{base} + (i >> shift); }
};

// Walks the records of addresses `from` to `to` of a stretch that begins
// at `first`, n bytes each from `first` on: an extended address record
// wherever the upper 16 bits of the record address change from `upper`
// (those of the record before), then the data record. With extended linear
// addresses a record may cross 64 KiB, its bytes following on at the next
// address; a segment's offset wraps at 64 KiB, so with extended segment
// addresses a record ends there, and the next begins with its segment.
template <typename OnExtended, typename OnRecord>
void walk_data_records(const HexLayout& layout, uint64_t first, uint64_t from, uint64_t to, unsigned n,
                       uint32_t upper, OnExtended on_extended, OnRecord on_record) {
    const unsigned unit = layout.words.unit;
    for (uint64_t i = from; i < to;) {
        const uint32_t address = layout.address(i);
        if (layout.address_bits != 16 && address >> 16 != upper) {
            on_extended(address);
            upper = address >> 16;
        }
        uint64_t count = std::min<uint64_t>(n, to - i);
        if (layout.address_bits == 20) {
            // Records on the grid of n bytes from the stretch's start, cut
            // where a segment ends.
            count = std::min<uint64_t>({n - (i - first) % n, to - i, uint64_t{0x10000 - (address & 0xFFFF)} * unit});
        }
        on_record(address, i, static_cast<unsigned>(count));
        i += count;
    }
}

// A record of the field's n bytes; its length counts them, or the words
// of the records that count words.
void put_record(RecordEmitter& e, const HexLayout& layout, unsigned type, uint32_t offset, const uint8_t* field,
                unsigned n) {
    e.begin(':');
    e.emit_hex_byte(layout.count_words ? n / layout.words.unit : n);
    e.emit_hex_word(offset & 0xFFFF);
    e.emit_hex_byte(type);
    e.emit_hex_bytes(field, n);
    e.end((256 - e.record_sum) & 0xFF);
}

// The address fields of records that count words are words too, in their
// order; those of records that count bytes are as every HEX file has them.
void put_address_record(RecordEmitter& e, const HexLayout& layout, unsigned type, uint8_t* field, unsigned n) {
    if (layout.count_words) order_words(field, n, layout.words);
    put_record(e, layout, type, 0, field, n);
}

// An extended linear address record (04) with the upper 16 bits of the
// address, or an extended segment address record (02) whose segment
// reaches it.
void put_extended_address(RecordEmitter& e, const HexLayout& layout, uint32_t address) {
    const uint32_t value = layout.address_bits == 20 ? (address >> 16) << 12 : address >> 16;
    uint8_t field[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    put_address_record(e, layout, layout.address_bits == 20 ? 0x02 : 0x04, field, 2);
}

void put_data_record(RecordEmitter& e, const HexLayout& layout, uint32_t address, const uint8_t* bytes, unsigned n) {
    if (layout.words.unit < 2 || layout.words.order == ByteOrder::big) {
        put_record(e, layout, 0x00, address, bytes, n);
        return;
    }
    uint8_t field[256];
    std::memcpy(field, bytes, n);
    order_words(field, n, layout.words);
    put_record(e, layout, 0x00, address, field, n);
}

// The entry point in records: its record address (a byte address, in
// words where the addresses count them), or CS:IP.
uint32_t entry_address(const HexLayout& layout, const WriteSettings& settings) {
    return settings.entry_is_segment ? *settings.entry : *settings.entry / layout.words.unit;
}
uint32_t linear_entry(const HexLayout& layout, const WriteSettings& settings) {
    const uint32_t e = entry_address(layout, settings);
    return settings.entry_is_segment ? (e >> 16) * 16 + (e & 0xFFFF) : e;
}

// The start address: a start linear address record (05), or a start
// segment address record (03) with CS:IP, the one 20-bit addresses have.
// 16-bit files have neither: their end record's address gives it, as
// srec_cat writes them.
void put_start_address(RecordEmitter& e, const HexLayout& layout, const WriteSettings& settings) {
    uint32_t value = entry_address(layout, settings);
    bool segment = settings.entry_is_segment;
    if (layout.address_bits == 20 && !segment) {
        value = (value >> 16) << 28 | (value & 0xFFFF);
        segment = true;
    }
    uint8_t field[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    put_address_record(e, layout, segment ? 0x03 : 0x05, field, 4);
}

// The upper address of the last record of a stretch.
uint32_t last_upper(const HexLayout& layout, uint64_t first, uint64_t end, unsigned n) {
    const uint64_t last = layout.address_bits == 20 ? end - layout.words.unit : first + (end - first - 1) / n * n;
    return layout.address(last) >> 16;
}

std::string hex_text(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%08llXH", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

std::string hex_layout_problem(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings) {
    const HexLayout layout(settings);
    const unsigned unit = layout.words.unit;
    if (settings.hex_count_words && unit != 2)
        return "--hex-count=words: record lengths count 2-byte words where --word=2 makes the addresses count them";
    if (record_bytes(settings) % unit) {
        return "--record-size=" + std::to_string(record_bytes(settings)) + ": the records hold whole " +
               std::to_string(unit) + "-byte words";
    }
    const std::string option = "--hex-address=" + std::to_string(layout.address_bits);
    const uint64_t reach = layout.address_bits == 16 ? 0xFFFF : layout.address_bits == 20 ? 0xFFFFF : UINT64_MAX;
    if (settings.entry) {
        if (!settings.entry_is_segment && *settings.entry % unit)
            return "--entry: the entry point " + hex_text(*settings.entry) + " does not begin a " +
                   std::to_string(unit) + "-byte word";
        if (uint64_t{linear_entry(layout, settings)} > reach)
            return option + ": the entry point " + hex_text(*settings.entry) + " lies beyond the reach of " +
                   std::to_string(layout.address_bits) + "-bit addresses";
    }
    const auto stretches = whole_words(record_stretches(image, from, to, settings.sparse), unit);
    if (reach == UINT64_MAX || stretches.empty() || layout.wide_address(stretches.back().second - 1) <= reach)
        return {};
    // The bytes whose address lies beyond: from the first past the reach (or
    // all, for a base beyond it) to the last.
    const uint64_t beyond = layout.base > reach ? 0 : (reach + 1 - layout.base) * unit;
    uint64_t first = std::max<uint64_t>(beyond, stretches.front().first), last = stretches.back().second - 1;
    const bool data = data_between(image, first, last + 1) > 0;
    if (data) {
        for (const Range& r : image.ranges())
            if (uint64_t{r.last} >= first) {
                first = std::max<uint64_t>(first, r.first);
                break;
            }
        last = std::min<uint64_t>(last, image.highest());
    }
    return option + ": " + std::to_string(layout.address_bits) + "-bit addresses reach " + hex_text(reach) +
           (unit > 1 ? " (in words)" : "") + "; the " + (data ? "data" : "output") + " at " + hex_text(first) + "-" +
           hex_text(last) + " lie beyond";
}

void write_hex(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out) {
    const HexLayout layout(settings);
    const Fill fill = settings.gap_fill();
    const unsigned n = record_bytes(settings);
    auto stretches = whole_words(record_stretches(image, from, to, settings.sparse), layout.words.unit);
    // Records below 64 KiB need no extended address record; beyond, the
    // first record has one (also for a base near the top of the address
    // space, whose addresses wrap).
    uint32_t upper = 0;
    if (!stretches.empty() && layout.wide_address(stretches.back().second - 1) > 0xFFFF) upper = kNoUpper;
    if (settings.intelhex_layout) {
        // As the intelhex package writes: the start record first and no
        // record across a 64 KiB boundary (a stretch ends at each).
        const uint64_t base = settings.remap_base;
        std::vector<std::pair<uint64_t, uint64_t>> within;
        for (auto [a, b] : stretches) {
            while (a < b) {
                const uint64_t to_boundary = 0x10000 - ((base + a) & 0xFFFF);
                within.emplace_back(a, std::min(b, a + to_boundary));
                a = within.back().second;
            }
        }
        stretches.swap(within);
        if (settings.entry) {
            RecordEmitter e{out.reserve(kMaxRecordText)};
            put_start_address(e, layout, settings);
            out.commit(e.cursor);
        }
    }
    for (const auto& [first, end] : stretches) {
        const uint64_t a0 = first;
        const uint32_t upper_first = upper;
        // The records of a range start from the upper address of the record
        // before it, so that any range can be formatted on its own.
        auto upper_before = [=](uint64_t at) {
            if (at == a0) return upper_first;
            return last_upper(layout, a0, at, n);
        };
        RangeText text;
        text.length = [=](uint64_t a, uint64_t b) {
            size_t length = 0;
            walk_data_records(
                layout, a0, a, b, n, upper_before(a), [&](uint32_t) { length += kExtendedAddressText; },
                [&](uint32_t, uint64_t, unsigned count) { length += 12 + 2 * count; });
            return length;
        };
        text.format = [=, &image](char* p, uint64_t a, uint64_t b, uint8_t* scratch) {
            const uint8_t* bytes = image.view(a, static_cast<size_t>(b - a), scratch, fill);
            RecordEmitter e{p};
            walk_data_records(
                layout, a0, a, b, n, upper_before(a),
                [&](uint32_t address) { put_extended_address(e, layout, address); },
                [&](uint32_t address, uint64_t i, unsigned count) {
                    put_data_record(e, layout, address, bytes + (i - a), count);
                });
            return e.cursor;
        };
        write_ranges(out, first, end, n * kChunkRecords, n * kStepRecords, text, settings.parallel_from);
        upper = last_upper(layout, first, end, n);
    }
    if (settings.entry && layout.address_bits != 16 && !settings.intelhex_layout) {
        RecordEmitter e{out.reserve(kMaxRecordText)};
        put_start_address(e, layout, settings);
        out.commit(e.cursor);
    }
    RecordEmitter e{out.reserve(kMaxRecordText)};
    put_record(e, layout, 0x01, settings.entry && layout.address_bits == 16 ? linear_entry(layout, settings) : 0,
               nullptr, 0);
    out.commit(e.cursor);
}

}  // namespace varqo::detail
