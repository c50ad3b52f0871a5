#include "formats/hex_dumps.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "formats/text_input.h"
#include "image/image_builder.h"
#include "io/digits.h"

namespace varqo::detail {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }
bool hex_digit(char c) { return hex_digit_value(c) <= 15; }

// A byte as a text column shows it.
char shown(uint8_t b) { return b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.'; }

std::string hex8(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%08llXH", static_cast<unsigned long long>(v));
    return text;
}

// The shortest offset that opens a line of a dump: od prints 6 digits,
// hexdump 7, xxd and U-Boot 8 or more. A line that begins with fewer
// digits is text (a prompt, a title).
constexpr size_t kLeastOffsetDigits = 4;

struct Group {
    size_t begin, end;  // in the line
    size_t digits() const { return end - begin; }
};

// A line of a dump, split.
struct DumpLine {
    enum class Kind { blank, text, repeat, offset_alone, data } kind = Kind::blank;
    uint64_t offset = 0;
    bool colon = false;
    std::vector<Group> groups;           // before the text column
    size_t column = std::string::npos;   // where the text column begins
    size_t column_end = std::string::npos;
    std::string fault;                   // a line that opens with an offset but goes wrong
};

// The groups of the text from `at` to `end`, at the blanks.
std::vector<Group> groups_in(const std::string& s, size_t at, size_t end) {
    std::vector<Group> groups;
    while (at < end) {
        while (at < end && blank(s[at])) ++at;
        if (at == end) break;
        const size_t begin = at;
        while (at < end && !blank(s[at])) ++at;
        groups.push_back(Group{begin, at});
    }
    return groups;
}

bool all_hex(const std::string& s, const Group& g) {
    for (size_t i = g.begin; i < g.end; ++i)
        if (!hex_digit(s[i])) return false;
    return true;
}

bool all_blank(const std::string& s, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (!blank(s[i])) return false;
    return true;
}

// A text column without marks (xxd, U-Boot md): the last characters of the
// line, one for each byte of the groups before it, after two blanks or
// more. At most one count of groups fits: each group more adds its bytes
// to the column and takes twice as many characters from it. Returns the
// number of groups before the column, 0 for none.
size_t bare_column(const std::string& s, const std::vector<Group>& groups, size_t& column) {
    size_t bytes = 0;
    for (size_t k = 0; k < groups.size(); ++k) {
        const Group& g = groups[k];
        if (g.digits() % 2 || !all_hex(s, g)) break;
        bytes += g.digits() / 2;
        if (bytes > s.size()) break;
        const size_t start = s.size() - bytes;
        // A column of blanks alone is the padding of a short last line (or
        // bytes 0x20, the same groups either way): none.
        if (start >= g.end + 2 && all_blank(s, g.end, start) && !all_blank(s, start, s.size())) {
            column = start;
            return k + 1;
        }
    }
    return 0;
}

// The bytes of the groups as printed, digit pair after digit pair.
std::vector<uint8_t> printed_bytes(const std::string& s, const std::vector<Group>& groups, size_t count) {
    std::vector<uint8_t> bytes;
    for (size_t k = 0; k < count; ++k)
        for (size_t i = groups[k].begin; i + 1 < groups[k].end; i += 2)
            bytes.push_back(static_cast<uint8_t>(hex_digit_value(s[i]) << 4 | hex_digit_value(s[i + 1])));
    return bytes;
}

// The same with each group's bytes the other way round: a little-endian
// word as printed, in memory.
std::vector<uint8_t> reversed_groups(const std::string& s, const std::vector<Group>& groups, size_t count) {
    std::vector<uint8_t> bytes = printed_bytes(s, groups, count);
    size_t at = 0;
    for (size_t k = 0; k < count; ++k) {
        const size_t n = groups[k].digits() / 2;
        const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(at);
        std::reverse(first, first + static_cast<std::ptrdiff_t>(n));
        at += n;
    }
    return bytes;
}

// True when the column's text (from `from` to `to`) is what the bytes
// show: a column may end early, where a dump's last word was padded (od,
// hexdump) or an editor took the blanks off the line's end.
bool column_shows(const std::string& s, size_t from, size_t to, const std::vector<uint8_t>& bytes) {
    if (to - from > bytes.size() || to == from) return false;
    for (size_t i = from; i < to; ++i)
        if (s[i] != shown(bytes[i - from])) return false;
    return true;
}

// A column of marks: "|....|", ">....<".
bool marked_column(DumpColumn column) { return column == DumpColumn::pipes || column == DumpColumn::angles; }

// The first group that is not whole pairs of digits, for a fault.
const Group* bad_group(const std::string& s, const std::vector<Group>& groups) {
    for (const Group& g : groups)
        if (g.digits() % 2 || !all_hex(s, g)) return &g;
    return nullptr;
}

// What a line of a dump that a text column may end holds, when a shorter
// column (its last blanks taken off) follows the groups: the groups it
// shows. 0 when none does.
size_t trimmed_column(const std::string& s, const std::vector<Group>& groups, size_t& column) {
    for (size_t k = 1; k < groups.size(); ++k) {
        const Group& g = groups[k - 1];
        if (g.digits() % 2 || !all_hex(s, g)) return 0;
        size_t start = g.end;
        while (start < s.size() && blank(s[start])) ++start;
        if (start < g.end + 2 || start == s.size()) continue;
        if (column_shows(s, start, s.size(), printed_bytes(s, groups, k)) ||
            column_shows(s, start, s.size(), reversed_groups(s, groups, k))) {
            column = start;
            return k;
        }
    }
    return 0;
}

DumpLine split_line(const std::string& s, DumpColumn column) {
    DumpLine line;
    size_t i = 0;
    while (i < s.size() && blank(s[i])) ++i;
    if (i == s.size()) return line;
    if (s[i] == '*') {
        line.kind = all_blank(s, i + 1, s.size()) ? DumpLine::Kind::repeat : DumpLine::Kind::text;
        return line;
    }
    size_t d = i;
    while (d < s.size() && hex_digit(s[d])) ++d;
    if (d - i < kLeastOffsetDigits) {
        line.kind = DumpLine::Kind::text;
        return line;
    }
    line.kind = DumpLine::Kind::data;
    line.colon = d < s.size() && s[d] == ':';
    if (d < s.size() && !line.colon && !blank(s[d])) {
        line.fault = quoted(s.substr(i, d - i + 1)) + " is not an offset";
        return line;
    }
    size_t first = i;
    while (first + 1 < d && s[first] == '0') ++first;
    if (d - first > 8) {
        line.fault = "offset " + quoted(s.substr(i, d - i)) + " lies past FFFFFFFF";
        return line;
    }
    for (size_t k = first; k < d; ++k) line.offset = line.offset << 4 | hex_digit_value(s[k]);
    const size_t at = d + (line.colon ? 1 : 0);
    if (marked_column(column)) {
        const char open = column == DumpColumn::pipes ? '|' : '>';
        const size_t mark = s.find(open, at);
        line.groups = groups_in(s, at, mark == std::string::npos ? s.size() : mark);
        if (mark != std::string::npos) {
            const char close = column == DumpColumn::pipes ? '|' : '<';
            size_t end = s.size();
            while (end > mark + 1 && blank(s[end - 1])) --end;
            if (end == mark + 1 || s[end - 1] != close) {
                line.fault = std::string("the text column has no closing '") + close + "'";
                return line;
            }
            line.column = mark + 1;
            line.column_end = end - 1;
        }
    } else {
        line.groups = groups_in(s, at, s.size());
        size_t start = 0;
        size_t k = bare_column(s, line.groups, start);
        if (!k && bad_group(s, line.groups)) k = trimmed_column(s, line.groups, start);
        if (k) {
            line.groups.resize(k);
            line.column = start;
            line.column_end = s.size();
        }
    }
    if (line.groups.empty()) {
        if (line.column == std::string::npos) line.kind = DumpLine::Kind::offset_alone;
        return line;
    }
    return line;
}

}  // namespace

std::optional<DumpDialect> dump_dialect_of(const std::string& first, const std::string& second) {
    for (const DumpColumn column : {DumpColumn::pipes, DumpColumn::angles, DumpColumn::bare}) {
        const DumpLine line = split_line(first, column);
        if (line.kind != DumpLine::Kind::data) return std::nullopt;
        if (!line.fault.empty() || line.groups.empty() || bad_group(first, line.groups)) continue;
        if (line.column == std::string::npos) {
            if (column != DumpColumn::bare) continue;
            // No text column (hexdump without -C, od without z): the groups
            // are plainly not the values of a DMP line when one is wider
            // than a byte; or the next line shows that the first word is an
            // offset, as a DMP line's first value never is (perhaps in octal
            // or decimal, which the reading then says).
            bool wide = false;
            size_t bytes = 0;
            for (const Group& g : line.groups) {
                bytes += g.digits() / 2;
                size_t lead = g.begin;
                while (lead < g.end && first[lead] == '0') ++lead;
                if (g.end - lead > 2) wide = true;
            }
            bool offsets = false;
            if (!line.colon) {
                const DumpLine next = split_line(second, DumpColumn::bare);
                offsets = next.kind == DumpLine::Kind::repeat ||
                          (next.fault.empty() &&
                           (next.kind == DumpLine::Kind::data || next.kind == DumpLine::Kind::offset_alone) &&
                           next.offset > line.offset && next.offset <= line.offset + 2 * bytes);
            }
            if (!wide && !offsets) return std::nullopt;
            return DumpDialect{DumpColumn::none, line.colon};
        }
        // A column: marked, or, without marks, one that shows the groups'
        // bytes (either way round), so that no line of the DMP's own forms
        // is taken for one.
        if (column == DumpColumn::bare &&
            !column_shows(first, line.column, line.column_end, printed_bytes(first, line.groups, line.groups.size())) &&
            !column_shows(first, line.column, line.column_end, reversed_groups(first, line.groups, line.groups.size())))
            return std::nullopt;
        return DumpDialect{column, line.colon};
    }
    return std::nullopt;
}

bool looks_like_dump(const ContentHead& head) {
    // The line after the first that is not blank, from the first bytes.
    const std::string bytes(head.bytes, head.size);
    size_t at = bytes.find(head.first_line);
    std::string next;
    if (at != std::string::npos && !head.first_line.empty()) {
        at = bytes.find('\n', at);
        while (at != std::string::npos && next.find_first_not_of(" \t\r") == std::string::npos) {
            const size_t end = bytes.find('\n', at + 1);
            if (end == std::string::npos) break;  // a line the head cuts
            next = bytes.substr(at + 1, end - at - 1);
            at = end;
        }
        while (!next.empty() && next.back() == '\r') next.pop_back();
    }
    return dump_dialect_of(head.first_line, next).has_value();
}

namespace {

// One pass over a dump in a dialect.
class DumpPass {
public:
    DumpPass(const std::string& name, const ReadSettings& settings, const DumpDialect& dialect, Report& report)
        : name_(name), settings_(settings), dialect_(dialect), report_(report) {}

    bool run(InputStream& in);
    bool finish(Loaded& loaded);

private:
    bool fail(const std::string& what) {
        report_text_fault(report_, name_, number_, what);
        return false;
    }
    bool take(const std::string& s);
    // The line's groups as bytes, in the words that the settings give.
    bool bytes_of(const std::string& s, const DumpLine& line, std::vector<uint8_t>& bytes);
    // The line before, held until the next shows whether a '*' repeats it
    // or an offset cuts its padding.
    void put_held();
    bool repeat_to(uint64_t offset);

    const std::string& name_;
    const ReadSettings& settings_;
    DumpDialect dialect_;
    Report& report_;
    ImageBuilder builder_;
    uint32_t number_ = 0;

    struct Held {
        bool any = false;
        uint64_t offset = 0;
        std::vector<uint8_t> bytes;
        uint32_t line = 0;
    } held_;
    bool follows_ = false;   // the line before was one of the dump, ending at expected_
    uint64_t expected_ = 0;
    uint32_t repeat_line_ = 0;  // a '*' waits for the next offset
    uint64_t extent_ = 0;
    uint64_t repeats_ = 0;
    bool any_column_ = false;
    bool any_data_ = false;
};

bool DumpPass::run(InputStream& in) {
    std::string s;
    while (read_whole_line(in, s)) {
        ++number_;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        if (s.find('\r') != std::string::npos) return fail(kLoneCrLines);
        if (!take(s)) return false;
    }
    if (repeat_line_) {
        number_ = repeat_line_;
        return fail("the '*' line has no offset after it to repeat the line before it to");
    }
    put_held();
    return true;
}

void DumpPass::put_held() {
    if (!held_.any) return;
    if (!held_.bytes.empty()) builder_.put(held_.offset, held_.bytes.data(), held_.bytes.size(), held_.line);
    extent_ = std::max<uint64_t>(extent_, held_.offset + held_.bytes.size());
    held_.any = false;
}

bool DumpPass::repeat_to(uint64_t offset) {
    const uint64_t from = held_.offset + held_.bytes.size(), n = held_.bytes.size();
    if (offset < from || (offset - from) % n) {
        return fail("the '*' on line " + std::to_string(repeat_line_) + " repeats the " + std::to_string(n) +
                    " bytes of line " + std::to_string(held_.line) + " from " + hex8(from) +
                    ", which do not end at " + hex8(offset));
    }
    const std::vector<uint8_t> pattern = held_.bytes;
    put_held();
    // Copies of the line, many at a time.
    std::vector<uint8_t> run;
    while (run.size() < 65536 && run.size() < offset - from) run.insert(run.end(), pattern.begin(), pattern.end());
    for (uint64_t at = from; at < offset;) {
        const uint64_t size = std::min<uint64_t>(run.size(), offset - at);
        builder_.put(at, run.data(), static_cast<size_t>(size), repeat_line_);
        at += size;
    }
    extent_ = std::max(extent_, offset);
    expected_ = offset;
    repeat_line_ = 0;
    ++repeats_;
    return true;
}

bool DumpPass::bytes_of(const std::string& s, const DumpLine& line, std::vector<uint8_t>& bytes) {
    if (const Group* g = bad_group(s, line.groups))
        return fail(quoted(s.substr(g->begin, g->digits())) + " is not a group of hexadecimal digit pairs");
    const unsigned word = settings_.word_size;
    const bool little = word > 1 && settings_.byte_order == ByteOrder::little;
    for (size_t k = 0; k < line.groups.size(); ++k) {
        const size_t n = line.groups[k].digits() / 2;
        // Only a line's last group may be a word cut short (xxd -e).
        if (word > 1 && (n > word || (n < word && k + 1 < line.groups.size())))
            return fail(quoted(s.substr(line.groups[k].begin, line.groups[k].digits())) + " is a group of " +
                        std::to_string(n) + (n == 1 ? " byte" : " bytes") + ", not a word of " + std::to_string(word) +
                        " (--word=" + std::to_string(word) + ")");
    }
    bytes = little ? reversed_groups(s, line.groups, line.groups.size())
                   : printed_bytes(s, line.groups, line.groups.size());
    // A text column that shows each group's bytes the other way round: the
    // words are of the other byte order.
    if (line.column != std::string::npos) {
        any_column_ = true;
        bool wide = false;
        for (const Group& g : line.groups) wide = wide || g.digits() > 2;
        if (wide && !column_shows(s, line.column, line.column_end, bytes) &&
            column_shows(s, line.column, line.column_end,
                         little ? printed_bytes(s, line.groups, line.groups.size())
                                : reversed_groups(s, line.groups, line.groups.size()))) {
            const std::string width = std::to_string(line.groups.front().digits() / 2);
            return fail("the text column shows each group's bytes the other way round; " +
                        (little ? std::string("--endian=big") : "--word=" + width + " --endian=little") +
                        " reads them as it shows them");
        }
    }
    return true;
}

bool DumpPass::take(const std::string& s) {
    const DumpLine line = split_line(s, dialect_.column);
    if (!line.fault.empty()) return fail(line.fault);
    switch (line.kind) {
    case DumpLine::Kind::blank:
        return true;
    case DumpLine::Kind::text:
        // A prompt or a title between dumps: what follows it starts anew.
        if (repeat_line_) return fail("a line of text follows the '*' on line " + std::to_string(repeat_line_));
        put_held();
        follows_ = false;
        return true;
    case DumpLine::Kind::repeat:
        if (!held_.any || held_.bytes.empty()) return fail("the '*' line has no line before it to repeat");
        if (repeat_line_) return fail("two '*' lines follow each other");
        repeat_line_ = number_;
        return true;
    case DumpLine::Kind::offset_alone:
    case DumpLine::Kind::data:
        break;
    }
    const uint64_t offset = line.offset;
    if (repeat_line_ && !repeat_to(offset)) return false;
    if (line.kind == DumpLine::Kind::offset_alone) {
        // The end of a dump (hexdump, od): the length of what it printed,
        // which cuts the padding of a last word printed whole.
        if (follows_ && held_.any && offset < expected_) {
            const uint64_t cut = expected_ - offset;
            const bool padding = cut < held_.bytes.size() &&
                                 std::all_of(held_.bytes.end() - static_cast<std::ptrdiff_t>(cut), held_.bytes.end(),
                                             [](uint8_t b) { return b == 0; });
            if (!padding)
                return fail("the end offset " + hex8(offset) + " lies inside line " + std::to_string(held_.line));
            held_.bytes.resize(held_.bytes.size() - static_cast<size_t>(cut));
        } else if (follows_ && offset != expected_) {
            return fail("the end offset " + hex8(offset) + " is not where the line before it ends, " + hex8(expected_));
        }
        put_held();
        extent_ = std::max(extent_, offset);
        follows_ = false;
        return true;
    }
    std::vector<uint8_t> bytes;
    if (!bytes_of(s, line, bytes)) return false;
    // Offsets follow on from line to line: one that does not is an offset in
    // octal or decimal (od without -A x), or a line lost.
    if (follows_ && offset != expected_)
        return fail("offset " + hex8(offset) + " does not follow on from the line before it, which ends at " +
                    hex8(expected_) + " (od prints hexadecimal offsets with -A x)");
    if (offset + bytes.size() > kAddressSpace) return fail("the data run past address FFFFFFFF");
    put_held();
    held_ = Held{true, offset, std::move(bytes), number_};
    expected_ = offset + held_.bytes.size();
    follows_ = true;
    any_data_ = true;
    return true;
}

bool DumpPass::finish(Loaded& loaded) {
    if (!finish_addressed_load(builder_, name_, settings_, report_, loaded)) return false;
    if (!loaded.image.empty()) {
        loaded.extent = std::max(loaded.extent, extent_);
        loaded.highest = static_cast<uint32_t>(loaded.extent - 1);
    }
    std::string form = "offset lines";
    if (dialect_.colon) form += " with ':'";
    if (dialect_.column == DumpColumn::pipes)
        form += " and a text column between | and | (as hexdump -C prints them)";
    else if (dialect_.column == DumpColumn::angles)
        form += " and a text column between > and < (as od -A x -t x1z prints them)";
    else if (any_column_)
        form += " and a text column (as xxd and U-Boot's md print them)";
    else
        form += " without a text column (as hexdump and od print them)";
    loaded.header.push_back("dump: " + form);
    const unsigned word = settings_.word_size;
    loaded.header.push_back(word > 1 ? "groups: " + std::to_string(word) + "-byte words, " +
                                           (settings_.byte_order == ByteOrder::big ? "big-endian" : "little-endian")
                                     : std::string("groups: bytes as printed"));
    if (repeats_) loaded.header.push_back("repeated lines (*): " + std::to_string(repeats_));
    return true;
}

}  // namespace

LoadResult read_dump_dialect(InputStream& in, const std::string& name, const ReadSettings& settings,
                             const DumpDialect& dialect, Loaded& loaded, Report& report) {
    DumpPass pass(name, settings, dialect, report);
    if (!pass.run(in) || !pass.finish(loaded)) return LoadResult::fault;
    return LoadResult::loaded;
}

}  // namespace varqo::detail
