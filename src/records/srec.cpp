#include "records/srec.h"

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

bool mismatch_seen = false;
uint64_t end_address = 0;

unsigned address_bytes(char type) {
    switch (type) {
    case '2': return 3;
    case '3': return 4;
    default: return 2;
    }
}

// The n address bytes of the record line at `text`, after its count, added
// to *sum; false when any digit is not hexadecimal.
bool read_address(const unsigned char* text, unsigned n, uint32_t& address, unsigned& sum) {
    uint8_t field[4];
    if (!decode_hex_bytes(text + 4, n, field, sum)) return false;
    address = 0;
    for (unsigned i = 0; i < n; ++i) address = address << 8 | field[i];
    return true;
}

}  // namespace

uint32_t parse_hex_field(const char*& cursor, unsigned n, bool& bad) {
    uint32_t value = 0;
    bad = false;
    for (unsigned i = 0; i < n; ++i) {
        unsigned d = hex_digit_value(*cursor++);
        if (d > 15) {
            bad = true;
            break;
        }
        value = value * 16 + d;
    }
    return value;
}

namespace {

// The tests of one record line of `length` characters (no terminator needed).
int parse_srec_line(const char* line, size_t length, SRecord& record) {
    bool bad;
    if (length < 4) return -1;
    const unsigned char* text = reinterpret_cast<const unsigned char*>(line);
    const unsigned count = hex_pair_value(text + 2);
    if (count > 0xFF) return -1;
    if (length != 2 * count + 4) return -2;
    if (length < 8) return -3;
    record.type = line[1];
    unsigned address_length = address_bytes(record.type);
    // A count below the address length leaves the field running into the
    // end of the line.
    if (4 + 2 * address_length > length) return -3;
    uint32_t address;
    unsigned address_sum = 0;
    if (!read_address(text, address_length, address, address_sum)) return -3;
    const char* cursor = line + 4 + 2 * address_length;
    uint8_t sum = static_cast<uint8_t>(count + address_sum);
    if (count <= address_length) return -4;  // no room for the checksum
    unsigned data_count = count - address_length - 1;
    record.data_position = 4 + 2 * address_length;
    unsigned data_sum = 0;
    if (!decode_hex_bytes(reinterpret_cast<const unsigned char*>(cursor), data_count, record.bytes, data_sum))
        return -4;
    cursor += 2 * data_count;
    sum = static_cast<uint8_t>(sum + data_sum);
    // A checksum with a non-digit is taken leniently, as far as its digits go.
    uint32_t checksum = hex_pair_value(reinterpret_cast<const unsigned char*>(cursor));
    if (checksum > 0xFF) checksum = parse_hex_field(cursor, 2, bad);
    if (checksum != static_cast<uint8_t>(0xFF - sum)) mismatch_seen = true;
    record.count = data_count;
    record.address = address;
    return 1;
}

}  // namespace

size_t trim_line_end(const char* line, size_t n) {
    while (n && (line[n - 1] == ' ' || line[n - 1] == '\t' || line[n - 1] == '\n')) --n;
    return n;
}

int read_srec_record(InputStream& in, SRecord& record) {
    for (;;) {
        const char* line;
        size_t length;
        // A whole line in the stream's buffer, short enough to be read in one
        // piece and free of NUL bytes, is taken where it lies; any other
        // line is read into the record's own buffer. Both read alike.
        size_t available;
        const unsigned char* p = in.buffered(available);
        // The common line: a data record whose count says where it ends, and
        // a line end right there. Its digits are all checked by the parse.
        if (available >= 6 && (p[0] == 'S' || p[0] == 's') && p[1] >= '1' && p[1] <= '3') {
            const unsigned count = hex_pair_value(p + 2);
            const size_t end = 2 * static_cast<size_t>(count) + 4;
            // The checksum's two digits are checked here: the parse takes a
            // bad one leniently, and a blank there would be trimmed.
            if (count <= 0xFF && end + 2 <= available && end < kSrecLineLimit &&
                hex_digit_value(static_cast<char>(p[end - 2])) <= 15 &&
                hex_digit_value(static_cast<char>(p[end - 1])) <= 15) {
                size_t consumed = 0;
                if (p[end] == '\n')
                    consumed = end + 1;
                else if (in.text_mode() && p[end] == '\r' && p[end + 1] == '\n')
                    consumed = end + 2;
                if (consumed) {
                    in.skip(consumed);
                    return parse_srec_line(reinterpret_cast<const char*>(p), end, record);
                }
            }
        }
        size_t window = available < kSrecLineLimit ? available : kSrecLineLimit;
        const void* newline = std::memchr(p, '\n', window);
        size_t at = newline ? static_cast<size_t>(static_cast<const unsigned char*>(newline) - p) : 0;
        if (newline && !std::memchr(p, 0, at)) {
            line = reinterpret_cast<const char*>(p);
            length = (in.text_mode() && at > 0 && p[at - 1] == '\r') ? at - 1 : at;
            in.skip(at + 1);
        } else {
            if (in.read_line(record.line, kSrecLineLimit + 1) == 0) return 0;
            line = record.line;
            length = std::strlen(line);
        }
        length = trim_line_end(line, length);
        // Digits are read in either case, so only the mark needs folding.
        if (length >= 2 && (line[0] == 'S' || line[0] == 's') && line[1] >= '0' && line[1] <= '3')
            return parse_srec_line(line, length, record);
    }
}

namespace {

// One pass into `store`, to the end of the file or the first malformed line.
int read_srec_pass(InputStream& in, RecordStore& store) {
    static SRecord record;
    mismatch_seen = false;
    uint64_t lowest = 0xFFFFFFFFull, highest = 0;
    bool any = false;
    int result;
    while ((result = read_srec_record(in, record)) == 1) {
        if (record.type == '0' || record.count == 0) continue;
        uint32_t in_space = store.put(record.address, record.bytes, record.count);
        if (in_space == 0) continue;
        any = true;
        if (record.address < lowest) lowest = record.address;
        if (record.address + in_space - 1 > highest) highest = record.address + in_space - 1;
    }
    image.lowest = static_cast<uint32_t>(lowest);
    image.highest = static_cast<uint32_t>(highest);
    end_address = any ? highest + 1 : 0;
    int mismatch = mismatch_seen ? 1 : 0;
    return result == 0 ? mismatch : (result | mismatch);
}

// For the threaded read. The lines of a piece: S0 to S3 records of the
// exact length their count gives, S5 to S9 lines of digits (which the
// single-thread pass skips), each ending in '\n' (CR LF in text), the last
// line of the file perhaps in nothing. Returns the start of the next line,
// or null; `skipped` tells a line that the pass skips.
const unsigned char* plain_srec_line(const unsigned char* p, const unsigned char* end, bool last, bool text,
                                     size_t& length, bool& skipped) {
    if (end - p < 4 || p[0] != 'S') return nullptr;
    skipped = p[1] >= '5' && p[1] <= '9';
    if (skipped) {
        const unsigned char* stop = p + 2;
        while (stop < end && hex_digit_value(static_cast<char>(*stop)) <= 15) ++stop;
        length = static_cast<size_t>(stop - p);
        if (length > 2 * 0xFF + 4) return nullptr;
    } else {
        if (p[1] < '0' || p[1] > '3') return nullptr;
        const unsigned count = hex_pair_value(p + 2);
        if (count > 0xFF || count <= address_bytes(static_cast<char>(p[1]))) return nullptr;
        length = 2 * count + 4;
        if (static_cast<size_t>(end - p) < length) return nullptr;
    }
    const unsigned char* q = p + length;
    if (const unsigned char* next = plain_line_end(q, end, text)) return next;
    return last && q == end ? end : nullptr;
}

bool survey_srec(const unsigned char* p, const unsigned char* end, bool last, bool text, PieceSurvey& out) {
    out.groups.assign(1, RecordGroup{});
    RecordGroup& g = out.groups.back();
    while (p < end) {
        size_t length;
        bool skipped;
        const unsigned char* next = plain_srec_line(p, end, last, text, length, skipped);
        if (!next) return false;
        if (!skipped && p[1] != '0') {
            const unsigned n = address_bytes(static_cast<char>(p[1]));
            uint32_t address;
            unsigned ignored = 0;
            if (!read_address(p, n, address, ignored)) return false;
            const unsigned data = hex_pair_value(p + 2) - n - 1;
            if (data) {
                g.first = std::min<uint64_t>(g.first, address);
                g.low = std::min<uint64_t>(g.low, address);
                g.high = std::max<uint64_t>(g.high, uint64_t(address) + data);
            }
        }
        p = next;
    }
    return true;
}

// Decodes and stores the data records that survey_srec took, checking every
// digit and checksum, the header's too.
bool load_srec(const unsigned char* p, const unsigned char* end, bool last, bool text, uint32_t, PieceStore& store) {
    uint8_t bytes[256];
    while (p < end) {
        size_t length;
        bool skipped;
        const unsigned char* next = plain_srec_line(p, end, last, text, length, skipped);
        if (!next) return false;
        if (!skipped) {
            const unsigned count = hex_pair_value(p + 2);
            const unsigned n = address_bytes(static_cast<char>(p[1]));
            const unsigned data = count - n - 1;
            unsigned sum = count;
            uint32_t address;
            // The address, then the data and the checksum.
            if (!read_address(p, n, address, sum) || !decode_hex_bytes(p + 4 + 2 * n, data + 1, bytes, sum) ||
                (sum & 0xFF) != 0xFF)
                return false;
            if (p[1] != '0' && data && !store.put(address, bytes, data)) return false;
        }
        p = next;
    }
    return true;
}

const RecordSyntax kSrecSyntax{survey_srec, load_srec, false};

}  // namespace

int read_srec_records(InputStream& in, RecordStore& store) {
    return read_srec_pass(in, store);
}

int read_srec(const char* path) {
    InputStream in;
    if (!open_input(in, path)) return 1;
    track_pages();
    RecordStore store{image.data, image.capacity, true};
    if (load_records_in_parallel(in, kSrecSyntax, store, end_address)) {
        image.highest = static_cast<uint32_t>(end_address - 1);
    } else if (read_srec_pass(in, store) != 0) {
        std::printf("Warning! S19 file checksum error!\n");
        note_incomplete_data();
    }
    image.length = finish_record_load(in, store, end_address, read_srec_records);
    return 0;
}

bool needs_s3_records(uint32_t count, uint32_t first_index) {
    // The last address, remap_base + first_index + count - 1, wider than 32
    // bits so that a base near the top of the address space counts.
    return count && static_cast<uint64_t>(options.remap_base) + first_index + count - 1 > 0xFFFFFF;
}

namespace {

constexpr unsigned kRecordBytes = 16;
// Bytes of the image per chunk of the parallel writer, and per piece
// formatted into the output buffer.
constexpr uint64_t kChunkBytes = 256 * 1024;
constexpr uint64_t kStepBytes = 64 * kRecordBytes;

// The records of bytes `from` to `to` (from a record's start); returns the
// end of the text.
char* put_records(char* p, const uint8_t* data, uint32_t base, uint64_t from, uint64_t to, char type,
                  unsigned address_bytes) {
    for (uint64_t i = from; i < to;) {
        const uint32_t address = base + static_cast<uint32_t>(i);
        const unsigned n = to - i < kRecordBytes ? static_cast<unsigned>(to - i) : kRecordBytes;
        record_sum = 0;
        *p++ = 'S';
        *p++ = type;
        emit_hex_byte(p, n + address_bytes + 1);
        if (address_bytes == 4) emit_hex_byte(p, address >> 24);
        if (address_bytes >= 3) emit_hex_byte(p, (address >> 16) & 0xFF);
        emit_hex_word(p, address & 0xFFFF);
        emit_hex_bytes(p, data + i, n);
        emit_hex_byte(p, 0xFF - record_sum);
        *p++ = '\n';
        i += n;
    }
    return p;
}

// The length of what put_records writes: a mark, the type, the count, the
// address, the data, the checksum and the line end per record.
size_t records_length(uint64_t from, uint64_t to, unsigned address_bytes) {
    const uint64_t bytes = to - from, records = (bytes + kRecordBytes - 1) / kRecordBytes;
    return static_cast<size_t>(records * (2 + 2 + 2 * address_bytes + 2 + 1) + 2 * bytes);
}

}  // namespace

void write_srec_records(OutputFile& out, uint32_t count, const uint8_t* data, uint32_t first_index) {
    const uint32_t base = options.remap_base;
    // Wider than 32 bits: a base near the top of the address space needs S2.
    const bool s2 = static_cast<uint64_t>(base) + count + first_index > 0xFFFF;
    // Addresses beyond 24 bits take the four address bytes of S3.
    const bool s3 = needs_s3_records(count, first_index);
    const char type = s3 ? '3' : s2 ? '2' : '1';
    const unsigned address_bytes = s3 ? 4 : s2 ? 3 : 2;
    RangeText text;
    text.length = [=](uint64_t from, uint64_t to) { return records_length(from, to, address_bytes); };
    text.format = [=](char* p, uint64_t from, uint64_t to) {
        return put_records(p, data, base, from, to, type, address_bytes);
    };
    write_ranges(out, first_index, static_cast<uint64_t>(first_index) + count, kChunkBytes, kStepBytes, text);
}

int write_srec() {
    if (!options.output_named) replace_extension(options.output_path, ".s19");
    OutputFile out;
    bool written = out.open(options.output_path, true);
    if (written) {
        out.put("S00600004844521B\n");
        write_srec_records(out, image.length, image.data, 0);
        out.put(needs_s3_records(image.length, 0) ? "S70500000000FA\n" : "S9030000FC\n");
        written = out.close();
    }
    return finish_writer(written, "Can't write file\n");
}

}  // namespace varqo
