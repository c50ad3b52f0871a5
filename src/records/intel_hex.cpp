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

// State of one reading pass.
int fault_code = 0;
uint8_t read_sum = 0;
// One past the highest data address read, stored or not; bytes past
// 0xFFFFFFFF are dropped, so this never exceeds 2^32.
uint64_t end_address = 0;
RecordStore* store = nullptr;

int read_hex_digit(InputStream& in) {
    if (fault_code) return 0;
    int c = in.get();
    if (c < 0) {
        fault_code = -1;
        return 0;
    }
    unsigned value = hex_digit_value(static_cast<char>(c));
    if (value > 15) {
        fault_code = -2;
        return 0;
    }
    return static_cast<int>(value);
}

int read_hex_byte(InputStream& in) {
    int high = read_hex_digit(in);
    int low = read_hex_digit(in);
    int value = high * 16 + low;
    read_sum = static_cast<uint8_t>(read_sum + value);
    return value;
}

unsigned read_hex_word(InputStream& in) {
    unsigned high = static_cast<unsigned>(read_hex_byte(in));
    unsigned low = static_cast<unsigned>(read_hex_byte(in));
    return high * 256 + low;
}

void put_data(uint64_t address, const uint8_t* bytes, unsigned count) {
    uint32_t in_space = store->put(address, bytes, count);
    if (in_space && address + in_space > end_address) end_address = address + in_space;
}

// Takes the whole well-formed data records that lie in the stream's buffer,
// one after another, straight from it. Anything else (another type, a
// fault, a record cut by the buffer's end) is left to the character-by-
// character path, which gives the same result. Returns false when not even
// one record was taken; otherwise `result` is 0, or -4 when the last record
// taken failed its checksum (its data are stored, as the slow path stores
// them, and the pass ends there).
bool read_data_records_fast(InputStream& in, uint32_t base, int& result) {
    size_t available;
    const unsigned char* const start = in.buffered(available);
    const unsigned char* const end = start + available;
    const bool text = in.text_mode();
    const unsigned char* p = start;
    result = 0;
    while (end - p >= 13 && p[0] == ':') {
        const unsigned count = hex_pair_value(p + 1), high = hex_pair_value(p + 3), low = hex_pair_value(p + 5),
                       type = hex_pair_value(p + 7);
        if ((count | high | low | type) > 0xFF || type != 0x00) break;
        const size_t checksum_end = 1 + 8 + 2 * count + 2;
        if (static_cast<size_t>(end - p) < checksum_end + 2) break;  // the line end and the byte after a CR
        unsigned sum = count + high + low;
        uint8_t bytes[256];
        if (!decode_hex_bytes(p + 9, count + 1, bytes, sum)) break;  // the data, then the checksum
        const uint64_t address = static_cast<uint32_t>(base + (high << 8 | low));
        if (address < image.lowest) image.lowest = static_cast<uint32_t>(address);
        put_data(address, bytes, count);
        // One character ends the record, whatever it is; a CR LF pair counts
        // as one.
        const unsigned char* next = p + checksum_end + 1;
        if (text && p[checksum_end] == '\r' && p[checksum_end + 1] == '\n') ++next;
        p = next;
        if ((sum & 0xFF) != 0) {
            result = -4;
            break;
        }
    }
    in.skip(static_cast<size_t>(p - start));
    return p != start;
}

// One pass over the stream into `pass`.
int read_hex_pass(InputStream& in, RecordStore& pass) {
    store = &pass;
    fault_code = 0;
    uint32_t base = 0;
    end_address = 0;
    image.lowest = kNothingLoaded;
    for (;;) {
        int fast_result;
        if (read_data_records_fast(in, base, fast_result)) {
            if (fast_result != 0) return fast_result;
            continue;
        }
        if (in.get() != ':') return -3;
        read_sum = 0;
        unsigned count = static_cast<unsigned>(read_hex_byte(in));
        if (fault_code) return fault_code;
        unsigned offset = read_hex_word(in);
        if (fault_code) return fault_code;
        unsigned type = static_cast<unsigned>(read_hex_byte(in));
        if (fault_code) return fault_code;
        switch (type) {
        case 0x00: {
            uint64_t address = static_cast<uint32_t>(base + offset);
            if (address < image.lowest) image.lowest = static_cast<uint32_t>(address);
            for (unsigned i = 0; i < count; ++i, ++address) {
                uint8_t value = static_cast<uint8_t>(read_hex_byte(in));
                if (fault_code) return fault_code;
                put_data(address, &value, 1);
            }
            break;
        }
        case 0x02:
            base = read_hex_word(in) << 4;
            if (fault_code) return fault_code;
            break;
        case 0x04:
            base = read_hex_word(in) << 16;
            if (fault_code) return fault_code;
            break;
        case 0x03:
        case 0x05:
            // Start addresses: read and verified, their value is not needed.
            for (unsigned i = 0; i < count; ++i) {
                read_hex_byte(in);
                if (fault_code) return fault_code;
            }
            break;
        default:
            break;
        }
        read_hex_byte(in);
        if (fault_code) return fault_code;
        in.get();
        if (read_sum != 0) return -4;
        if (type == 0x01) return 0;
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
            const unsigned a = hex_pair_value(p + 9), b = hex_pair_value(p + 11);
            if (h.count != 2 || (a | b) > 0xFF) return false;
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
    int result = read_hex_pass(in, pass);
    image.highest = pass.stored_high;
    return result;
}

int read_hex(const char* path) {
    InputStream in;
    if (!open_input(in, path)) return 1;
    track_pages();
    RecordStore pass{image.data, image.capacity, true};
    if (!load_records_in_parallel(in, kHexSyntax, pass, end_address) && read_hex_pass(in, pass) != 0) {
        std::printf("Warning! Hex file checksum error!\n");
        note_incomplete_data();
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
    return finish_writer(written, "Can't write file\n");
}

}  // namespace varqo
