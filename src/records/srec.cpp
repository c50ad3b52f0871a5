#include "records/srec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "image/image_builder.h"
#include "io/chunk_writer.h"
#include "records/parallel_records.h"
#include "records/record_emitter.h"
#include "records/record_faults.h"
#include "records/record_words.h"

namespace varqo::detail {

namespace {

unsigned address_bytes(char type) {
    switch (type) {
    case '2':
    case '6':
    case '8': return 3;
    case '3':
    case '7': return 4;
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

struct SrecLine {
    char type = 0;
    unsigned count = 0;  // data bytes
    uint32_t address = 0;
    uint8_t bytes[256];
};

// One record line: true for a record (`mismatch` set when its checksum does
// not match, with `fault` saying so), or false with `fault` set.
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
        char text_count[80];
        std::snprintf(text_count, sizeof text_count,
                      "count %02X leaves no room for an S%c record's address and checksum", count, record.type);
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
    SrecPass(InputStream& in, ImageBuilder& image, bool ignore_checksums, RecordWords words = {})
        : in_(in), image_(image), ignore_checksums_(ignore_checksums), words_(words) {}

    void run();

    RecordFault fault;
    ChecksumTally mismatches;
    uint64_t lowest = UINT64_MAX;
    PastTheTop past_the_top;
    std::optional<uint32_t> entry;
    // The line of the last data record, when no count or termination record
    // follows it: the file may be cut short there.
    uint32_t open_after = 0;

private:
    // The next line, without its line end: where it lies in the stream's
    // buffer when it can, else in `long_line_`. False at the end of the file.
    bool next_line(const char*& line, size_t& length);
    bool fail(const std::string& what) {
        fault = RecordFault{line_, what};
        return false;
    }
    // One line that holds more than blanks; false on a fault.
    bool take_line(const char* line, size_t length);
    // A record line, S0 to S9.
    bool take_record(const char* line, size_t length);
    // A record that does not parse: said as a line of lone CRs when it holds
    // one.
    bool fail_record(const char* line, size_t length, const std::string& what);

    InputStream& in_;
    ImageBuilder& image_;
    bool ignore_checksums_;
    RecordWords words_;
    uint32_t line_ = 0;
    std::string long_line_;
    SrecLine record_;
    bool records_seen_ = false;
    uint64_t data_records_ = 0;
    uint32_t termination_line_ = 0;  // the line of the termination record, once read
};

bool SrecPass::next_line(const char*& line, size_t& length) {
    size_t available;
    const unsigned char* p = in_.buffered(available);
    // A whole line in the buffer, free of NUL bytes, is taken where it lies.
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

// A record's mark and type: 'S' (either case) and a digit.
bool begins_a_record(const char* line, size_t length) {
    return length >= 2 && (line[0] == 'S' || line[0] == 's') && line[1] >= '0' && line[1] <= '9';
}

// A line that is a record with its mark or type damaged ("X1130000..."):
// digits from its third character on, as long as a record.
bool looks_like_a_record(const char* line, size_t length) {
    if (length < 10) return false;
    for (size_t i = 2; i < length; ++i)
        if (hex_digit_value(line[i]) > 15) return false;
    return true;
}

bool SrecPass::take_line(const char* line, size_t length) {
    if (termination_line_) {
        // After the termination record, other text is left alone, and so are
        // records that give no data (a header, another termination record);
        // data records are another file joined to this one, whose bytes
        // would be neither dropped nor merged unseen.
        if (!begins_a_record(line, length) || line[1] < '1' || line[1] > '3') return true;
        char text[112];
        std::snprintf(text, sizeof text, "records after the termination record (line %u); to join files use --merge",
                      static_cast<unsigned>(termination_line_));
        return fail(text);
    }
    if (begins_a_record(line, length)) {
        records_seen_ = true;
        return take_record(line, length);
    }
    // A lone CR is no line end: a file of such lines is one line, which is
    // said as it is.
    if (std::memchr(line, '\r', length)) return fail(kLoneCrLines);
    // Lines of text before the first record are a header some tools write;
    // between records they are a fault.
    if (!records_seen_ && !looks_like_a_record(line, length)) return true;
    if (line[0] == 'S' || line[0] == 's') {
        if (length < 2) return fail("record shorter than its count");
        return fail(describe_character(static_cast<unsigned char>(line[1])) + " is not a record type (S0 to S9)");
    }
    return fail("a record begins with 'S', not " + describe_character(static_cast<unsigned char>(line[0])));
}

bool SrecPass::fail_record(const char* line, size_t length, const std::string& what) {
    return fail(std::memchr(line, '\r', length) ? std::string(kLoneCrLines) : what);
}

bool SrecPass::take_record(const char* line, size_t length) {
    const char type = line[1];
    std::string what;
    bool mismatch;
    if (type == '4') return fail_record(line, length, "S4 is a reserved record type");
    if (!parse_srec_line(line, length, record_, what, mismatch)) return fail_record(line, length, what);
    if (mismatch) {
        if (!ignore_checksums_) return fail(what);
        mismatches.add(line_, what);
    }
    if (type >= '1' && type <= '3') {
        ++data_records_;
        open_after = line_;
        if (record_.count == 0) return true;
        // Word addresses: the record's bytes begin at its address times the
        // word, each word in its order.
        const unsigned unit = words_.unit;
        if (record_.count % unit) {
            char text[80];
            std::snprintf(text, sizeof text, "a data record of %u bytes, not of whole %u-byte words", record_.count,
                          unit);
            return fail(text);
        }
        order_words(record_.bytes, record_.count, words_);
        const uint64_t address = uint64_t{record_.address} * unit;
        const uint64_t put = image_.put(address, record_.bytes, record_.count, line_);
        if (put != record_.count) past_the_top.add(line_, record_.count - put);
        if (put && address < lowest) lowest = address;
        return true;
    }
    if (type == '0') return true;
    if (record_.count != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "an S%c record of %u data bytes, not 0", type, record_.count);
        return fail(text);
    }
    if (type == '5' || type == '6') {
        // The count of the data records before it, in 16 or 24 bits.
        const uint64_t held = data_records_ & (type == '5' ? 0xFFFF : 0xFFFFFF);
        if (record_.address != held) {
            char text[112];
            std::snprintf(text, sizeof text, "the count record says %lu data records, the file holds %llu",
                          static_cast<unsigned long>(record_.address), static_cast<unsigned long long>(data_records_));
            return fail(text);
        }
    } else {
        // A termination record (S7, S8, S9). One of address 0 is how files
        // without an entry point end (this program's own among them): it
        // gives none. A word address counts words.
        if (uint64_t{record_.address} * words_.unit > 0xFFFFFFFF) {
            char text[96];
            std::snprintf(text, sizeof text, "the start address %08lXH counts words: byte %09llXH lies past FFFFFFFFH",
                          static_cast<unsigned long>(record_.address),
                          static_cast<unsigned long long>(uint64_t{record_.address} * words_.unit));
            return fail(text);
        }
        if (record_.address != 0) entry = record_.address * words_.unit;
        termination_line_ = line_;
    }
    open_after = 0;
    return true;
}

void SrecPass::run() {
    const char* line;
    size_t length;
    while (next_line(line, length)) {
        ++line_;
        length = trim_line_end(line, length);
        while (length && (*line == ' ' || *line == '\t')) {
            ++line;
            --length;
        }
        if (length && !take_line(line, length)) return;
    }
}

// For the threaded read. The lines of a piece: S0 to S3 records, and S5 to
// S9 records without data, of the exact length their count gives, each
// ending in '\n' (CR LF in text), the last line of the file perhaps in
// nothing. Returns the start of the next line, or null.
const unsigned char* plain_srec_line(const unsigned char* p, const unsigned char* end, bool last, bool text,
                                     size_t& length) {
    if (end - p < 4 || p[0] != 'S' || p[1] < '0' || p[1] > '9' || p[1] == '4') return nullptr;
    const unsigned count = hex_pair_value(p + 2);
    const unsigned n = address_bytes(static_cast<char>(p[1]));
    if (count > 0xFF || count <= n || (p[1] >= '5' && count != n + 1)) return nullptr;
    length = 2 * count + 4;
    if (static_cast<size_t>(end - p) < length) return nullptr;
    const unsigned char* q = p + length;
    if (const unsigned char* next = plain_line_end(q, end, text)) return next;
    return last && q == end ? end : nullptr;
}

bool survey_srec(const unsigned char* p, const unsigned char* end, bool last, bool text, PieceSurvey& out) {
    out.groups.assign(1, RecordGroup{});
    RecordGroup& g = out.groups.back();
    while (p < end) {
        size_t length;
        const unsigned char* next = plain_srec_line(p, end, last, text, length);
        if (!next) return false;
        const char type = static_cast<char>(p[1]);
        const unsigned n = address_bytes(type);
        uint32_t address;
        unsigned ignored = 0;
        if (!read_address(p, n, address, ignored)) return false;
        if (type >= '1' && type <= '3') {
            ++out.data_records;
            out.closed = false;
            const unsigned data = hex_pair_value(p + 2) - n - 1;
            if (data) g.add(address, data);
        } else if (type == '5' || type == '6') {
            out.counts.push_back(PieceSurvey::Count{address, type == '5' ? 0xFFFFu : 0xFFFFFFu, out.data_records});
            out.closed = true;
        } else if (type >= '7') {
            // The termination record ends the file: anything after it but
            // empty lines is left to the single-thread pass.
            if (address != 0) out.entry = address;
            const unsigned char* q = next;
            while (q < end && (*q == '\n' || (text && end - q >= 2 && q[0] == '\r' && q[1] == '\n'))) q += *q == '\n' ? 1 : 2;
            if (q != end || !last) return false;
            out.closed = true;
            out.ends_file = true;
            return true;
        }
        p = next;
    }
    return true;
}

// Decodes and stores the data records that survey_srec took, checking every
// digit and checksum, those of the other records too.
bool load_srec(const unsigned char* p, const unsigned char* end, bool last, bool text, uint32_t, PieceStore& store) {
    uint8_t bytes[256];
    while (p < end) {
        size_t length;
        const unsigned char* next = plain_srec_line(p, end, last, text, length);
        if (!next) return false;
        const unsigned count = hex_pair_value(p + 2);
        const unsigned n = address_bytes(static_cast<char>(p[1]));
        const unsigned data = count - n - 1;
        unsigned sum = count;
        uint32_t address;
        // The address, then the data and the checksum.
        if (!read_address(p, n, address, sum) || !decode_hex_bytes(p + 4 + 2 * n, data + 1, bytes, sum) ||
            (sum & 0xFF) != 0xFF)
            return false;
        if (p[1] >= '1' && p[1] <= '3' && data && !store.put(address, bytes, data)) return false;
        if (p[1] >= '7') return true;
        p = next;
    }
    return true;
}

const RecordSyntax kSrecSyntax{survey_srec, load_srec, false, true};

// The data bytes of the file's header record: its first record, when that
// is an S0 (the lines of text some tools write before it left aside).
std::optional<std::string> header_record(InputStream& in) {
    char head[4096];
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof head, in.length()));
    if (n == 0 || !in.read_at(0, head, n)) return std::nullopt;
    size_t at = n >= 3 && std::memcmp(head, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    while (at < n) {
        const char* end = static_cast<const char*>(std::memchr(head + at, '\n', n - at));
        if (!end) return std::nullopt;
        const char* line = head + at;
        size_t length = trim_line_end(line, static_cast<size_t>(end - line));
        if (length && line[length - 1] == '\r') --length;
        while (length && (*line == ' ' || *line == '\t')) {
            ++line;
            --length;
        }
        at = static_cast<size_t>(end - head) + 1;
        if (!begins_a_record(line, length)) continue;
        SrecLine record;
        std::string fault;
        bool mismatch;
        if (line[1] != '0' || !parse_srec_line(line, length, record, fault, mismatch)) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(record.bytes), record.count);
    }
    return std::nullopt;
}

}  // namespace

size_t trim_line_end(const char* line, size_t n) {
    while (n && (line[n - 1] == ' ' || line[n - 1] == '\t' || line[n - 1] == '\n')) --n;
    return n;
}

LoadResult read_srec(InputStream& in, const std::string& name, const ReadSettings& settings, Loaded& loaded,
                     Report& report) {
    uint64_t lowest = UINT64_MAX;
    const RecordWords words = record_words(settings);
    // Word-addressed files are read on one thread.
    loaded.read_in_parallel = !words.any() && load_records_in_parallel(in, kSrecSyntax, settings, loaded.image, lowest);
    if (!loaded.read_in_parallel) {
        ImageBuilder builder;
        SrecPass pass(in, builder, settings.ignore_checksums, words);
        pass.run();
        const char* warning = "Warning! S19 file checksum error!\n";
        if (!report_record_faults(name, warning, pass.fault, pass.mismatches, report)) return LoadResult::fault;
        if (!finish_image(builder, name, settings.overlap, report, loaded.image)) return LoadResult::fault;
        if (pass.open_after && !loaded.image.empty()) {
            char what[112];
            std::snprintf(what, sizeof what, "no count or termination record (S5 to S9) after line %u",
                          static_cast<unsigned>(pass.open_after));
            if (!report_cut_short(name, pass.mismatches.count ? nullptr : warning, what, settings.accept_truncated,
                                  report))
                return LoadResult::fault;
        }
        report_bytes_past_the_top(name, pass.past_the_top, report);
        loaded.image.entry = pass.entry;
        lowest = pass.lowest;
        if (words.any()) loaded.header.push_back(word_addresses_line(words));
    }
    if (!loaded.image.empty()) {
        loaded.lowest = static_cast<uint32_t>(std::min<uint64_t>(lowest, 0xFFFFFFFF));
        loaded.highest = loaded.image.highest();
        loaded.extent = uint64_t{loaded.highest} + 1;
    }
    loaded.srec_header = header_record(in);
    return LoadResult::loaded;
}

namespace {

// Records per chunk of the parallel writer, and per piece formatted into
// the output buffer.
constexpr uint64_t kChunkRecords = 16384;
constexpr uint64_t kStepRecords = 64;

// The records of addresses `from` to `to` (from a record's start), n bytes
// each, whose bytes begin at `bytes`; returns the end of the text. Word
// addresses count words of `words.unit` bytes.
char* put_records(char* p, const uint8_t* bytes, uint32_t base, uint64_t from, uint64_t to, unsigned n, char type,
                  unsigned address_bytes, const RecordWords& words) {
    RecordEmitter e{p};
    uint8_t ordered[256];
    for (uint64_t i = from; i < to;) {
        const uint32_t address = base + static_cast<uint32_t>(i / words.unit);
        const unsigned count = to - i < n ? static_cast<unsigned>(to - i) : n;
        const uint8_t* data = bytes + (i - from);
        if (words.any() && words.order == ByteOrder::little) {
            std::memcpy(ordered, data, count);
            order_words(ordered, count, words);
            data = ordered;
        }
        e.begin('S');
        e.put(type);
        e.emit_hex_byte(count + address_bytes + 1);
        if (address_bytes == 4) e.emit_hex_byte(address >> 24);
        if (address_bytes >= 3) e.emit_hex_byte((address >> 16) & 0xFF);
        e.emit_hex_word(address & 0xFFFF);
        e.emit_hex_bytes(data, count);
        e.end(0xFF - e.record_sum);
        i += count;
    }
    return e.cursor;
}

// The length of what put_records writes: a mark, the type, the count, the
// address, the data, the checksum and the line end per record.
size_t records_length(uint64_t from, uint64_t to, unsigned n, unsigned address_bytes) {
    const uint64_t bytes = to - from, records = (bytes + n - 1) / n;
    return static_cast<size_t>(records * (2 + 2 + 2 * address_bytes + 2 + 1) + 2 * bytes);
}

unsigned address_bytes_of(char type) { return type == '3' ? 4 : type == '2' ? 3 : 2; }

// The entry point as an address: a segment entry (CS:IP) is CS * 16 + IP;
// a word address counts words.
uint32_t entry_address(const WriteSettings& settings) {
    const uint32_t e = *settings.entry;
    return (settings.entry_is_segment ? (e >> 16) * 16 + (e & 0xFFFF) : e) / record_words(settings).unit;
}

// The stretches that the records cover, whole words where addresses count
// them.
std::vector<std::pair<uint64_t, uint64_t>> srec_stretches(const Image& image, uint64_t from, uint64_t to,
                                                          const WriteSettings& settings) {
    return whole_words(record_stretches(image, from, to, settings.sparse), record_words(settings).unit);
}

}  // namespace

SrecLayout srec_layout(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings) {
    SrecLayout layout;
    // The end of the last record: that of the span, or of the last run of
    // data in it for sparse output; in words where addresses count them.
    const unsigned unit = record_words(settings).unit;
    uint64_t end = to;
    if (settings.sparse || unit > 1) {
        const auto stretches = srec_stretches(image, from, to, settings);
        end = stretches.empty() ? from : stretches.back().second;
    }
    end = (end + unit - 1) / unit;
    from /= unit;
    const uint32_t base = settings.remap_base;
    // Wider than 32 bits: a base near the top of the address space needs S2.
    const bool s2 = uint64_t{base} + end > 0xFFFF;
    // Addresses beyond 24 bits take the four address bytes of S3.
    const bool s3 = end > from && uint64_t{base} + end - 1 > 0xFFFFFF;
    layout.type = settings.srec_type ? settings.srec_type : s3 ? '3' : s2 ? '2' : '1';
    // The end record: S7 after S3 data and S9 else, with address 0; one of
    // the data's width (S9, S8, S7 after S1, S2, S3) when the type is asked
    // for or the entry point is written, wider if the entry needs it.
    if (!settings.srec_type && !settings.entry) {
        layout.end_type = s3 ? '7' : '9';
        return layout;
    }
    unsigned width = address_bytes_of(layout.type);
    if (settings.entry && !settings.srec_type) {
        const uint32_t e = entry_address(settings);
        width = std::max(width, e > 0xFFFFFF ? 4u : e > 0xFFFF ? 3u : 2u);
    }
    layout.end_type = width == 4 ? '7' : width == 3 ? '8' : '9';
    return layout;
}

std::string srec_layout_problem(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings) {
    const SrecLayout layout = srec_layout(image, from, to, settings);
    const unsigned address_bytes = address_bytes_of(layout.type);
    const unsigned most = 255 - address_bytes - 1;
    const unsigned unit = record_words(settings).unit;
    char text[160];
    if (record_bytes(settings) > most) {
        std::snprintf(text, sizeof text, "--record-size=%u: an S%c record holds at most %u data bytes",
                      record_bytes(settings), layout.type, most);
        return text;
    }
    if (record_bytes(settings) % unit) {
        std::snprintf(text, sizeof text, "--record-size=%u: the records hold whole %u-byte words",
                      record_bytes(settings), unit);
        return text;
    }
    if (settings.entry && !settings.entry_is_segment && *settings.entry % unit) {
        std::snprintf(text, sizeof text, "--entry: the entry point %08lXH does not begin a %u-byte word",
                      static_cast<unsigned long>(*settings.entry), unit);
        return text;
    }
    if (!settings.srec_type) return {};
    const uint64_t limit = uint64_t{1} << (8 * address_bytes);
    const auto stretches = srec_stretches(image, from, to, settings);
    if (!stretches.empty()) {
        const uint64_t last = uint64_t{settings.remap_base} + (stretches.back().second - 1) / unit;
        if (last >= limit) {
            std::snprintf(text, sizeof text, "--srec-type=%c: address %08llXH does not fit the %u bits of an S%c record",
                          layout.type, static_cast<unsigned long long>(last), 8 * address_bytes, layout.type);
            return text;
        }
    }
    if (settings.entry && entry_address(settings) >= limit) {
        std::snprintf(text, sizeof text,
                      "--srec-type=%c: the entry point %08lXH does not fit the %u bits of an S%c record",
                      layout.type, static_cast<unsigned long>(entry_address(settings)), 8 * address_bytes,
                      static_cast<char>('0' + 10 - (layout.type - '0')));
        return text;
    }
    return {};
}

void write_srec(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out) {
    const uint32_t base = settings.remap_base;
    const Fill fill = settings.gap_fill();
    const unsigned n = record_bytes(settings);
    const SrecLayout layout = srec_layout(image, from, to, settings);
    const char type = layout.type;
    const unsigned address_bytes = address_bytes_of(type);
    const RecordWords words = record_words(settings);
    // The header record: "HDR", or the text asked for.
    if (settings.srec_header) {
        const std::string& text = *settings.srec_header;
        const unsigned n = static_cast<unsigned>(std::min<size_t>(text.size(), kMostHeaderBytes));
        RecordEmitter e{out.reserve(kMaxRecordText)};
        e.begin('S');
        e.put('0');
        e.emit_hex_byte(n + 3);
        e.emit_hex_word(0);
        e.emit_hex_bytes(reinterpret_cast<const uint8_t*>(text.data()), n);
        e.end(0xFF - e.record_sum);
        out.commit(e.cursor);
    } else {
        out.put("S00600004844521B\n");
    }
    for (const auto& [first, end] : srec_stretches(image, from, to, settings)) {
        RangeText text;
        text.length = [=](uint64_t a, uint64_t b) { return records_length(a, b, n, address_bytes); };
        text.format = [=, &image](char* p, uint64_t a, uint64_t b, uint8_t* scratch) {
            const uint8_t* bytes = image.view(a, static_cast<size_t>(b - a), scratch, fill);
            return put_records(p, bytes, base, a, b, n, type, address_bytes, words);
        };
        write_ranges(out, first, end, n * kChunkRecords, n * kStepRecords, text, settings.parallel_from);
    }
    // The end record, with the entry point or 0.
    const unsigned end_bytes = layout.end_type == '7' ? 4 : layout.end_type == '8' ? 3 : 2;
    const uint32_t entry = settings.entry ? entry_address(settings) : 0;
    RecordEmitter e{out.reserve(kMaxRecordText)};
    e.begin('S');
    e.put(layout.end_type);
    e.emit_hex_byte(end_bytes + 1);
    if (end_bytes == 4) e.emit_hex_byte(entry >> 24);
    if (end_bytes >= 3) e.emit_hex_byte((entry >> 16) & 0xFF);
    e.emit_hex_word(entry & 0xFFFF);
    e.end(0xFF - e.record_sum);
    out.commit(e.cursor);
}

}  // namespace varqo::detail
