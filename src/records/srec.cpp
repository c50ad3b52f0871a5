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

// The first character of `text` (n digits) that is not a hexadecimal digit.
std::string first_bad_digit(const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (hex_digit_value(text[i]) > 15) return describe_character(static_cast<unsigned char>(text[i]));
    return "a character";
}

}  // namespace

size_t trim_line_end(const char* line, size_t n) {
    while (n && (line[n - 1] == ' ' || line[n - 1] == '\t' || line[n - 1] == '\n')) --n;
    return n;
}

namespace {

// One record line: 1 for a record, or 0 with `fault` set to what is wrong.
// A checksum that does not match is a fault unless mismatches are taken,
// and then counted.
struct SrecLine {
    char type = 0;
    unsigned count = 0;  // data bytes
    uint32_t address = 0;
    uint8_t bytes[256];
};

bool parse_srec_line(const char* line, size_t length, SrecLine& record, std::string& fault, bool& mismatch) {
    const unsigned char* text = reinterpret_cast<const unsigned char*>(line);
    mismatch = false;
    if (length < 4) {
        fault = "record shorter than its count";
        return false;
    }
    const unsigned count = hex_pair_value(text + 2);
    if (count > 0xFF) {
        fault = first_bad_digit(line + 2, 2) + " is not a hexadecimal digit";
        return false;
    }
    if (length != 2 * count + 4) {
        fault = length < 2 * count + 4 ? "record shorter than its count" : "record longer than its count";
        return false;
    }
    record.type = line[1];
    const unsigned n = address_bytes(record.type);
    if (count <= n) {
        char text_count[64];
        std::snprintf(text_count, sizeof text_count, "count %02X leaves no room for an S%c record's address and checksum",
                      count, record.type);
        fault = text_count;
        return false;
    }
    unsigned sum = count;
    if (!read_address(text, n, record.address, sum)) {
        fault = first_bad_digit(line + 4, 2 * n) + " is not a hexadecimal digit";
        return false;
    }
    const unsigned data = count - n - 1;
    const unsigned char* digits = text + 4 + 2 * n;
    if (!decode_hex_bytes(digits, data, record.bytes, sum)) {
        fault = first_bad_digit(line + 4 + 2 * n, 2 * data) + " is not a hexadecimal digit";
        return false;
    }
    const unsigned checksum = hex_pair_value(digits + 2 * data);
    if (checksum > 0xFF) {
        fault = first_bad_digit(line + 4 + 2 * n + 2 * data, 2) + " is not a hexadecimal digit";
        return false;
    }
    const unsigned needed = 0xFF - (sum & 0xFF);
    if (checksum != needed) {
        fault = checksum_message(checksum, needed);
        mismatch = true;
    }
    record.count = data;
    return true;
}

// One pass over an S-record file, to its end or to the first fault.
class SrecPass {
public:
    SrecPass(InputStream& in, RecordStore& store, bool ignore_checksums)
        : in_(in), store_(store), ignore_checksums_(ignore_checksums) {}

    void run();

    RecordFault fault;
    ChecksumTally mismatches;
    uint64_t end_address = 0;

private:
    // The next line, without its line end: where it lies in the stream's
    // buffer when it can, else in `long_line_`. False at the end of the file.
    bool next_line(const char*& line, size_t& length);

    InputStream& in_;
    RecordStore& store_;
    bool ignore_checksums_;
    uint32_t line_ = 0;
    std::string long_line_;
    SrecLine record_;
};

bool SrecPass::next_line(const char*& line, size_t& length) {
    size_t available;
    const unsigned char* p = in_.buffered(available);
    // A whole line in the buffer, free of NUL bytes and of a CR the stream
    // would fold, is taken where it lies.
    if (const void* newline = available ? std::memchr(p, '\n', available) : nullptr) {
        const size_t at = static_cast<size_t>(static_cast<const unsigned char*>(newline) - p);
        if (!std::memchr(p, 0, at)) {
            line = reinterpret_cast<const char*>(p);
            length = (in_.text_mode() && at > 0 && p[at - 1] == '\r') ? at - 1 : at;
            in_.skip(at + 1);
            return true;
        }
    }
    long_line_.clear();
    char piece[4096];
    for (;;) {
        const size_t n = in_.read_line(piece, sizeof piece);
        if (n == 0) break;
        long_line_.append(piece, n);
        if (piece[n - 1] == '\n') break;
    }
    if (long_line_.empty()) return false;
    if (long_line_.back() == '\n') long_line_.pop_back();
    line = long_line_.data();
    length = long_line_.size();
    return true;
}

void SrecPass::run() {
    uint64_t lowest = 0xFFFFFFFFull, highest = 0;
    bool any = false;
    const char* line;
    size_t length;
    while (next_line(line, length)) {
        ++line_;
        length = trim_line_end(line, length);
        while (length && (*line == ' ' || *line == '\t')) {
            ++line;
            --length;
        }
        // Digits are read in either case, so only the mark needs folding.
        if (length < 2 || (line[0] != 'S' && line[0] != 's') || line[1] < '0' || line[1] > '3') continue;
        std::string what;
        bool mismatch;
        if (!parse_srec_line(line, length, record_, what, mismatch)) {
            fault = RecordFault{line_, what};
            break;
        }
        if (mismatch) {
            if (!ignore_checksums_) {
                fault = RecordFault{line_, what};
                break;
            }
            mismatches.add(line_, what);
        }
        if (record_.type == '0' || record_.count == 0) continue;
        const uint32_t in_space = store_.put(record_.address, record_.bytes, record_.count);
        if (in_space == 0) continue;
        any = true;
        if (record_.address < lowest) lowest = record_.address;
        if (record_.address + in_space - 1 > highest) highest = record_.address + in_space - 1;
    }
    image.lowest = static_cast<uint32_t>(lowest);
    image.highest = static_cast<uint32_t>(highest);
    end_address = any ? highest + 1 : 0;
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
    SrecPass pass(in, store, options.ignore_checksums);
    pass.run();
    return pass.fault ? -1 : 0;
}

int read_srec(const char* path) {
    InputStream in;
    if (!open_input(in, path)) return 1;
    track_pages();
    RecordStore store{image.data, image.capacity, true};
    uint64_t end_address = 0;
    if (load_records_in_parallel(in, kSrecSyntax, store, end_address)) {
        image.highest = static_cast<uint32_t>(end_address - 1);
    } else {
        SrecPass pass(in, store, options.ignore_checksums);
        pass.run();
        if (!report_record_faults(path, "Warning! S19 file checksum error!\n", pass.fault, pass.mismatches))
        {
            // Bytes the pass kept beyond the capacity are not the image's.
            discard_overflow_buffer();
            return kLoadFault;
        }
        end_address = pass.end_address;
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
    return finish_writer(out, written, "Can't write file\n");
}

}  // namespace varqo
