#include "records/record_census.h"

#include <cctype>
#include <cstring>

#include "io/digits.h"

namespace varqo::detail {

namespace {

bool is_hex_digit(char c) { return hex_digit_value(c) <= 15; }

// Counts the record types of a record file, line by line: the type of each
// line that begins (after blanks) with a record mark. An Intel HEX file
// ends at its end record.
RecordCensus count_record_types(InputStream& in, bool hex) {
    RecordCensus counts;
    char head[9];
    size_t kept = 0;
    bool skip_rest = false, ended = false;
    auto finish_line = [&]() {
        if (hex && kept == 9 && head[0] == ':' && is_hex_digit(head[7]) && is_hex_digit(head[8])) {
            std::string type{static_cast<char>(std::toupper(static_cast<unsigned char>(head[7]))),
                             static_cast<char>(std::toupper(static_cast<unsigned char>(head[8])))};
            ++counts[type];
            if (type == "01") ended = true;
        } else if (!hex && kept >= 2 && (head[0] == 'S' || head[0] == 's') && head[1] >= '0' && head[1] <= '9') {
            ++counts[std::string{'S', head[1]}];
        }
        kept = 0;
        skip_rest = false;
    };
    size_t n;
    while (!ended) {
        const unsigned char* p = in.next_piece(1u << 20, n);
        if (!p) break;
        for (size_t i = 0; i < n && !ended; ++i) {
            const unsigned char c = p[i];
            if (c == 0x1A) {
                ended = true;
                break;
            }
            if (c == '\n') {
                finish_line();
                continue;
            }
            if (skip_rest) {
                const void* line_end = std::memchr(p + i, '\n', n - i);
                if (!line_end) break;
                i = static_cast<size_t>(static_cast<const unsigned char*>(line_end) - p) - 1;
                continue;
            }
            if (kept == 0 && (c == ' ' || c == '\t' || c == '\r')) continue;
            head[kept++] = static_cast<char>(c);
            if (kept == sizeof head) skip_rest = true;
        }
    }
    if (!ended) finish_line();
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

RecordCensus count_hex_records(InputStream& in) { return count_record_types(in, true); }
RecordCensus count_srec_records(InputStream& in) { return count_record_types(in, false); }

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
