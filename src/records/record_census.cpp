#include "records/record_census.h"

#include <cctype>
#include <cstdint>
#include <cstring>

#include "io/digits.h"
#include "io/pieces.h"

namespace varqo::detail {

namespace {

// Counts the record types of a text, line by line, as its pieces come: the
// type of each line that begins (after blanks) with a record mark. An Intel
// HEX file ends at its end record, a text at a Ctrl-Z (which a stream in
// text mode never shows, and the whole view of a file does).
class LineCounter {
public:
    explicit LineCounter(bool hex) : hex_(hex) {}

    void feed(const unsigned char* p, size_t n) {
        // The state in locals: the stores into the line's head would
        // otherwise make the compiler read the members again each time.
        size_t kept = kept_;
        bool skip_rest = skip_rest_;
        for (size_t i = 0; i < n && !ended_; ++i) {
            const unsigned char c = p[i];
            // A Ctrl-Z ends the text, as the stream ends it: the line
            // before it is a last line.
            if (c == 0x1A) {
                finish_line(kept);
                kept = 0;
                ended_ = true;
                break;
            }
            if (c == '\n') {
                finish_line(kept);
                kept = 0;
                skip_rest = false;
                continue;
            }
            if (skip_rest) {
                const void* line_end = std::memchr(p + i, '\n', n - i);
                const size_t rest = line_end ? static_cast<size_t>(static_cast<const unsigned char*>(line_end) - p) - i
                                             : n - i;
                if (std::memchr(p + i, 0x1A, rest)) {
                    finish_line(kept);
                    kept = 0;
                    ended_ = true;
                    break;
                }
                if (!line_end) break;
                i = static_cast<size_t>(static_cast<const unsigned char*>(line_end) - p) - 1;
                continue;
            }
            if (kept == 0 && (c == ' ' || c == '\t' || c == '\r')) continue;
            head_[kept++] = static_cast<char>(c);
            if (kept == sizeof head_) {
                skip_rest = true;
                // Where a whole record's line end is, from its count: most
                // lines end there, and need no search.
                const size_t j = i + 1 + rest_of_record();
                if (j < n && p[j] == '\n')
                    i = j - 1;
                else if (j + 1 < n && p[j] == '\r' && p[j + 1] == '\n')
                    i = j;
            }
        }
        kept_ = kept;
        skip_rest_ = skip_rest;
    }
    // The last line, which no line end closes.
    void finish() {
        if (!ended_) finish_line(kept_);
        kept_ = 0;
        skip_rest_ = false;
    }
    bool ended() const { return ended_; }

    // The counts by type, added to `census`.
    void add_to(RecordCensus& census) const {
        for (unsigned t = 0; t < 256; ++t) {
            if (!counts_[t]) continue;
            const std::string type = hex_ ? std::string{kHexPairs[t][0], kHexPairs[t][1]}
                                          : std::string{'S', static_cast<char>('0' + t)};
            census.types[type] += counts_[t];
        }
    }

private:
    // The characters of a record after its first nine, by its count; a
    // huge number when the count is no count.
    size_t rest_of_record() const {
        const auto* head = reinterpret_cast<const unsigned char*>(head_);
        const unsigned count = hex_pair_value(head + (hex_ ? 1 : 2));
        if (count > 0xFF) return SIZE_MAX / 2;
        return hex_ ? 2 * count + 2 : 2 * count + 4 >= 9 ? 2 * count + 4 - 9 : SIZE_MAX / 2;
    }

    // A line whose first `kept` characters (after blanks) are in head_.
    void finish_line(size_t kept) {
        if (hex_) {
            const unsigned type = kept == 9 && head_[0] == ':'
                                      ? hex_pair_value(reinterpret_cast<const unsigned char*>(head_ + 7))
                                      : 0x100;
            if (type < 0x100) {
                ++counts_[type];
                if (type == 1) ended_ = true;
            }
        } else if (kept >= 2 && (head_[0] == 'S' || head_[0] == 's') && head_[1] >= '0' && head_[1] <= '9') {
            ++counts_[head_[1] - '0'];
        }
    }

    bool hex_;
    uint64_t counts_[256] = {};
    char head_[9];
    size_t kept_ = 0;
    bool skip_rest_ = false, ended_ = false;
};

// The widths of the addresses that the records use: Intel HEX's 16 bits,
// 20 of segment addresses (02 records), 32 of linear ones (04 records);
// S-records' 16, 24 or 32 bits of S1, S2 and S3 data records.
void find_address_widths(RecordCensus& counts, bool hex) {
    auto has = [&counts](const char* type) { return counts.types.count(type) != 0; };
    if (hex) {
        if (has("02")) counts.address_bits.push_back(20);
        if (has("04")) counts.address_bits.push_back(32);
        if (counts.address_bits.empty() && has("00")) counts.address_bits.push_back(16);
        return;
    }
    if (has("S1")) counts.address_bits.push_back(16);
    if (has("S2")) counts.address_bits.push_back(24);
    if (has("S3")) counts.address_bits.push_back(32);
}

// A large file that the system maps is counted in pieces on the readers'
// threads; what follows the piece that ends the text does not count.
RecordCensus count_record_types(InputStream& in, bool hex, const ReadSettings& settings) {
    RecordCensus counts;
    if (in.length() >= settings.parallel_from) {
        const InputStream::WholeView whole(in);
        if (const unsigned char* view = whole.bytes()) {
            size_t size = whole.size();
            // The stream steps over a byte-order mark; the whole view holds it.
            if (in.text_mode() && size >= 3 && std::memcmp(view, "\xEF\xBB\xBF", 3) == 0) {
                view += 3;
                size -= 3;
            }
            const std::vector<TextPiece> pieces = cut_at_line_ends(view, size, settings.piece_size);
            std::vector<LineCounter> each(pieces.size(), LineCounter(hex));
            on_threads(pieces.size(), thread_count(settings.threads), [&](size_t i) {
                // Counted apart from the others' counts, which share cache
                // lines with it, and kept once done.
                LineCounter counter(hex);
                counter.feed(pieces[i].begin, static_cast<size_t>(pieces[i].end - pieces[i].begin));
                counter.finish();
                each[i] = counter;
                in.drop_whole_pages(pieces[i].begin, static_cast<size_t>(pieces[i].end - pieces[i].begin));
            });
            for (const LineCounter& counter : each) {
                counter.add_to(counts);
                if (counter.ended()) break;
            }
            find_address_widths(counts, hex);
            return counts;
        }
    }
    LineCounter counter(hex);
    size_t n;
    while (!counter.ended()) {
        const unsigned char* p = in.next_piece(1u << 20, n);
        if (!p) break;
        counter.feed(p, n);
    }
    counter.finish();
    counter.add_to(counts);
    find_address_widths(counts, hex);
    return counts;
}

// A line that is one whole record with a matching checksum: the digits
// from `start` of the line, by the checksum rule of the format.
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

}  // namespace

RecordCensus count_hex_records(InputStream& in, const ReadSettings& settings) {
    return count_record_types(in, true, settings);
}
RecordCensus count_srec_records(InputStream& in, const ReadSettings& settings) {
    return count_record_types(in, false, settings);
}

const char* hex_record_type_name(const std::string& type) {
    static const std::map<std::string, const char*> names = {
        {"00", "data"}, {"01", "end of file"}, {"02", "extended segment address"},
        {"03", "start segment address"}, {"04", "extended linear address"}, {"05", "start linear address"},
    };
    const auto it = names.find(type);
    return it == names.end() ? "unknown" : it->second;
}

const char* srec_record_type_name(const std::string& type) {
    static const std::map<std::string, const char*> names = {
        {"S0", "header"}, {"S1", "data, 16-bit address"}, {"S2", "data, 24-bit address"},
        {"S3", "data, 32-bit address"}, {"S5", "count"}, {"S6", "count"},
        {"S7", "end, 32-bit address"}, {"S8", "end, 24-bit address"}, {"S9", "end, 16-bit address"},
    };
    const auto it = names.find(type);
    return it == names.end() ? "unknown" : it->second;
}

bool looks_like_hex(const ContentHead& head) {
    const std::string& line = head.first_line;
    return line.size() > 1 && line[0] == ':' && is_record_line(line, 1, true);
}

bool looks_like_srec(const ContentHead& head) {
    const std::string& line = head.first_line;
    return line.size() > 2 && (line[0] == 'S' || line[0] == 's') && is_decimal_digit(line[1]) &&
           is_record_line(line, 2, false);
}

}  // namespace varqo::detail
