#include "formats/vmem.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/text_input.h"
#include "formats/text_writer.h"
#include "image/image_builder.h"
#include "io/chunk_writer.h"
#include "io/digits.h"

namespace varqo::detail {

namespace {

constexpr unsigned kLongestWord = 16;

// The library may be handed any size; words of 1 to 16 bytes all work, and
// anything else reads and writes bytes.
unsigned word_bytes(unsigned size) { return size >= 1 && size <= kLongestWord ? size : 1; }

std::string word_size_text(unsigned w) { return std::to_string(w) + (w == 1 ? " byte" : " bytes"); }

// A comment begins here ("//" or "/*"): it ends the word before it, as it
// does in Verilog.
bool comment_at(const char* p, const char* end) { return p[0] == '/' && end - p > 1 && (p[1] == '/' || p[1] == '*'); }

// x and z (and ? for z) are digits $readmemh knows, but no byte can hold them.
bool is_unknown_digit(char c) { return c == 'x' || c == 'X' || c == 'z' || c == 'Z' || c == '?'; }

// The digits of a number, with Verilog's '_' between them (not first); true
// when every character is a hexadecimal digit or such a '_'.
struct Digits {
    uint8_t nibbles[2 * kLongestWord];
    size_t count = 0;    // digits, '_' not counted
    bool bad = false;    // a character that is no digit
    bool unknown = false;  // an x or z digit
};

Digits scan_digits(std::string_view text, size_t keep) {
    Digits d;
    if (text.empty() || text[0] == '_') d.bad = true;
    for (const char c : text) {
        if (c == '_') continue;
        const unsigned v = hex_digit_value(c);
        if (v > 15) {
            if (is_unknown_digit(c))
                d.unknown = true;
            else
                d.bad = true;
            continue;
        }
        if (d.count < keep) d.nibbles[d.count] = static_cast<uint8_t>(v);
        ++d.count;
    }
    return d;
}

// Reads the file's tokens across lines, for a block comment may hold line
// ends.
class VmemReader {
public:
    VmemReader(const std::string& name, const ReadSettings& settings, Report& report)
        : name_(name), settings_(settings), report_(report), w_(word_bytes(settings.word_size)),
          little_(settings.byte_order == ByteOrder::little) {}

    LoadResult run(InputStream& in, Loaded& loaded) {
        std::string text;
        while (read_whole_line(in, text)) {
            ++line_;
            if (!read_line(text.data(), text.data() + text.size())) return report_text_fault(report_, name_, line_, fault_);
            put_run();
        }
        if (comment_line_)
            return report_text_fault(report_, name_, comment_line_, "the comment that '/*' opens here is not closed");
        if (!finish_addressed_load(builder_, name_, settings_, report_, loaded)) return LoadResult::fault;
        return LoadResult::loaded;
    }

private:
    bool fail(std::string what) {
        fault_ = std::move(what);
        return false;
    }

    bool read_line(const char* p, const char* end) {
        while (p < end) {
            if (comment_line_) {
                const char* close = p;
                while (close + 1 < end && !(close[0] == '*' && close[1] == '/')) ++close;
                if (close + 1 >= end) return true;
                comment_line_ = 0;
                p = close + 2;
                continue;
            }
            if (is_blank(*p)) {
                ++p;
                continue;
            }
            if (comment_at(p, end)) {
                if (p[1] == '/') return true;
                comment_line_ = line_;
                p += 2;
                continue;
            }
            const char* start = p;
            while (p < end && !is_blank(*p) && !comment_at(p, end)) ++p;
            const std::string_view token(start, static_cast<size_t>(p - start));
            if (!(token[0] == '@' ? take_address(token) : take_word(token))) return false;
        }
        return true;
    }

    bool take_address(std::string_view token) {
        put_run();
        const std::string shown = quoted(std::string(token));
        if (token.size() == 1) return fail("'@' without an address");
        const Digits d = scan_digits(token.substr(1), 0);
        if (d.bad || d.unknown) return fail(shown + " is not a hexadecimal address");
        uint64_t words = 0;
        for (const char c : token.substr(1)) {
            if (c == '_') continue;
            words = std::min<uint64_t>(words * 16 + hex_digit_value(c), kAddressSpace);
        }
        if (words * w_ + w_ > kAddressSpace)
            return fail("address " + shown + " lies past the 32-bit address space (words of " + word_size_text(w_) + ")");
        position_ = words * w_;
        return true;
    }

    bool take_word(std::string_view token) {
        const Digits d = scan_digits(token, 2 * w_);
        if (d.bad || d.unknown || d.count > 2 * w_) {
            const std::string shown = quoted(std::string(token));
            // "0x" could be a byte with an unknown low digit; "0x1F" is C.
            if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X'))
                return fail(shown + " is not a hexadecimal word: words have no 0x prefix here");
            if (d.bad) return fail(shown + " is not a hexadecimal word");
            if (d.unknown) return fail(shown + " has an x or z digit, which no byte can hold");
            return fail(shown + " has more digits than a word of " + word_size_text(w_) + " holds (" +
                        std::to_string(2 * w_) + ")");
        }
        if (position_ + w_ > kAddressSpace) return fail("the data run past address FFFFFFFF");
        // Fewer digits are the word's low ones.
        uint8_t padded[2 * kLongestWord] = {};
        std::memcpy(padded + 2 * w_ - d.count, d.nibbles, d.count);
        if (run_.empty()) run_at_ = position_;
        for (unsigned k = 0; k < w_; ++k) {
            const unsigned byte = little_ ? w_ - 1 - k : k;
            run_.push_back(static_cast<uint8_t>(padded[2 * byte] << 4 | padded[2 * byte + 1]));
        }
        position_ += w_;
        return true;
    }

    // The words read since the last address (or line), in one piece.
    void put_run() {
        if (!run_.empty()) builder_.put(run_at_, run_.data(), run_.size(), line_);
        run_.clear();
    }

    const std::string& name_;
    const ReadSettings& settings_;
    Report& report_;
    const unsigned w_;
    const bool little_;
    ImageBuilder builder_;
    std::vector<uint8_t> run_;
    uint64_t run_at_ = 0;
    uint64_t position_ = 0;      // the byte address of the next word
    uint32_t line_ = 0;
    uint32_t comment_line_ = 0;  // where the open block comment began; 0 when none is open
    std::string fault_;
};

}  // namespace

LoadResult read_vmem(InputStream& in, const std::string& name, const ReadSettings& settings, Loaded& loaded,
                     Report& report) {
    VmemReader reader(name, settings, report);
    return reader.run(in, loaded);
}

void write_vmem(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out) {
    const unsigned w = word_bytes(settings.word_size);
    const bool little = settings.byte_order == ByteOrder::little;
    const Fill fill = settings.gap_fill();
    const uint64_t per_line = settings.line_length ? settings.line_length : 16;
    // The runs of whole words that hold a data byte of the span: two runs of
    // data in one word, or in words side by side, are one.
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    for (const Range& r : image.ranges()) {
        const uint64_t a = std::max<uint64_t>(from, r.first), b = std::min<uint64_t>(to, uint64_t{r.last} + 1);
        if (a >= b) continue;
        const uint64_t first = a / w * w, end = (b + w - 1) / w * w;
        if (!runs.empty() && first <= runs.back().second)
            runs.back().second = std::max(runs.back().second, end);
        else
            runs.emplace_back(first, end);
    }
    const uint64_t step = kTextBlock / w * w;
    for (const auto& [first, end] : runs) {
        char* p = out.reserve(16);
        *p++ = '@';
        p = put_hex(p, static_cast<uint32_t>(first / w), 8);
        *p++ = '\n';
        out.commit(p);
        RangeText text;
        text.length = [w](uint64_t a, uint64_t b) { return static_cast<size_t>((b - a) / w * (2 * w + 1)); };
        text.format = [&, first = first, end = end](char* p, uint64_t a, uint64_t b, uint8_t* scratch) {
            const size_t n = static_cast<size_t>(b - a);
            const uint8_t* bytes = image.view(a, n, scratch, fill);
            // The first and last word may reach past the span: the fill
            // stands there.
            if (a < from || b > to) {
                if (bytes != scratch) std::memcpy(scratch, bytes, n);
                if (a < from) fill.bytes(a, scratch, static_cast<size_t>(from - a));
                if (b > to) fill.bytes(to, scratch + (to - a), static_cast<size_t>(b - to));
                bytes = scratch;
            }
            uint64_t column = (a - first) / w % per_line;
            for (size_t i = 0; i < n; i += w) {
                for (unsigned k = 0; k < w; ++k) p = put_hex_byte(p, bytes[i + (little ? w - 1 - k : k)]);
                if (a + i + w == end || ++column == per_line) {
                    *p++ = '\n';
                    column = 0;
                } else {
                    *p++ = ' ';
                }
            }
            return p;
        };
        write_ranges(out, first, end, 4 * step, step, text, settings.parallel_from);
    }
}

}  // namespace varqo::detail
