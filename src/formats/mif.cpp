/*
 * Reads MIF memory text into an image and writes an image back as MIF text. The reader is a state
 * machine: read_line() cuts a line into tokens, token() checks each against the current state, and
 * header_statement() and place() act on finished statements. A large hexadecimal body can go
 * through run_in_parallel() instead, which uses the same machine for the header and plain_entry()
 * for the body's lines. Addresses in the text count words while the image counts bytes, so they
 * are multiplied by the word's bytes on the way in and divided on the way out.
 */
#include "formats/mif.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/memory_words.h"
#include "formats/text_input.h"
#include "formats/text_writer.h"
#include "image/storage.h"
#include "io/chunk_writer.h"

namespace varqo::detail {

namespace {

// Keywords, numbers and radix names are all cut by this one test. '.' is not a word character, so
// "0..F" splits into a word, the dots and a word.
bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Changes only a to z, whatever the locale: 'a' is 97 and becomes 65, 'A'. Keywords are compared
// after this, so they may be written in either case.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

// A radix's base, and whether its values may be negative; 0 for no radix.
struct Radix {
    unsigned base = 0;
    bool is_signed = false;
};

// DEC and UNS share base 10 and differ only in whether a value may be negative. An unknown name
// gives base 0, which header_statement() turns into a fault.
Radix radix_named(std::string_view name) {
    const std::string n = upper(name);
    if (n == "HEX") return {16, false};
    if (n == "DEC") return {10, true};
    if (n == "UNS") return {10, false};
    if (n == "OCT") return {8, false};
    if (n == "BIN") return {2, false};
    return {};
}

// Holds the state of one read and never resets it. After run_in_parallel() has returned false, the
// header may already be in the fields, so reading the same text again needs a fresh reader.
class MifReader {
public:
    MifReader(const std::string& name, const ReadSettings& settings, Report& report)
        : name_(name), report_(report), settings_(settings), order_(settings.byte_order) {}

    // State carries over from line to line, so a statement may be spread over several lines or
    // share one with others. The first fault ends the read and is reported with the line it was
    // found in.
    LoadResult run(InputStream& in, Loaded& loaded) {
        std::string text;
        while (read_whole_line(in, text)) {
            ++line_;
            if (!read_line(text)) return report_text_fault(report_, name_, line_, fault_);
        }
        if (comment_line_)
            return report_text_fault(report_, name_, comment_line_, "the comment that '%' opens here is not closed");
        // END without its ';' at the end of the text is accepted too; a file that stops in any
        // other state is a fault.
        if (state_ != State::done && state_ != State::end_semicolon)
            return report_text_fault(report_, name_, line_,
                                     state_ == State::key || state_ == State::begin
                                         ? "the file ends before CONTENT BEGIN"
                                         : "the file ends before END;");
        return finish(loaded) ? LoadResult::loaded : LoadResult::fault;
    }

    // A large file with hexadecimal radixes whose every entry is a line of
    // its own ("A : V V ...;" or "[A..B] : V;"), without comments, read on
    // several threads; false, with nothing read, for any other.
    // True when the threads read the file: `result` says how.
    bool run_in_parallel(InputStream& in, const ReadSettings& settings, Loaded& loaded, LoadResult& result) {
        if (in.length() < plain_reading_from(settings)) return false;
        const InputStream::WholeView whole(in);
        const unsigned char* const view = whole.bytes();
        const size_t size = whole.size();
        if (!view) return false;
        size_t at = 0;
        // The header goes through read_line() until a line ends where a new entry may begin. An
        // entry that stands complete on the line of CONTENT BEGIN has then been placed in builder_
        // already, ahead of the body.
        const auto more = [&] { return state_ != State::entry; };
        const auto line = [&](const std::string& text) { return read_line(text); };
        if (!read_view_lines_while(view, size, at, more, line)) return false;
        // plain_entry() knows only hexadecimal and words that fill their bytes; a width such as 12
        // bits is not a multiple of 8 and is turned down here.
        if (state_ != State::entry || comment_line_ || address_radix_.base != 16 || data_radix_.base != 16 ||
            shape_.bits != 8 * shape_.bytes)
            return false;
        std::vector<WordPiece> pieces;
        std::shared_ptr<Storage> storage;
        // A value takes two characters at least: a digit and a blank or ';'.
        if (!parse_body_in_parallel(in, view, at, size, settings.piece_size, plain_entry, shape_, 2,
                                    storage, pieces))
            return false;
        const unsigned w = shape_.bytes;
        // Each piece knows only about an END in its own lines, so the order across pieces is
        // checked here: entries in a piece after the one with END, or no END at all, make the
        // result false. builder_ is given none of the pieces before these checks have passed.
        bool ended = false;
        for (const WordPiece& piece : pieces) {
            if (ended && !piece.runs.empty()) return false;
            ended = ended || piece.end_seen;
            for (const WordPiece::Run& run : piece.runs)
                if (run.address + run.size / w * run.repeat > depth_) return false;
        }
        if (!ended || in.failed()) return false;
        // Runs are handed over in the order of the pieces, so where two of them cover the same
        // address the later statement comes last.
        for (const WordPiece& piece : pieces)
            for (const WordPiece::Run& run : piece.runs) {
                // A run that occurs once passes its bytes on together with the storage that holds
                // them, the piece's own or the common one. A range is stored as a single word with
                // a count and is spread out by put_repeated().
                if (run.repeat == 1)
                    builder_.adopt(static_cast<uint32_t>(run.address * w), piece.own ? piece.own : storage,
                                   piece.bytes + run.offset, run.size);
                else
                    put_repeated(builder_, run.address * w, piece.bytes + run.offset, run.size, run.repeat);
            }
        // token() never saw this END, so the state is set by hand to what it would have left.
        state_ = State::done;
        result = finish(loaded) ? LoadResult::loaded : LoadResult::fault;
        loaded.read_in_parallel = true;
        return true;
    }

private:
    // "A : V V ...;", "[A..B] : V;", "END;" or nothing, blanks between;
    // false for anything else.
    static bool plain_entry(const unsigned char* p, const unsigned char* end, const WordShape& shape, WordPiece& piece) {
        // Moves the shared cursor p, as hex() does; the steps below rely on each one leaving p
        // just after what it took.
        auto blanks = [&] {
            while (p < end && (*p == ' ' || *p == '\t')) ++p;
        };
        // Takes one to ten digits, so a value has at most 40 bits and cannot overflow. With an
        // eleventh digit the loop stops in front of it and the test below fails.
        auto hex = [&](uint64_t& value) {
            const unsigned char* start = p;
            value = 0;
            while (p < end && kHexValue[*p] <= 15 && p - start < 10) value = value * 16 + kHexValue[*p++];
            return p > start && (p == end || kHexValue[*p] > 15);
        };
        blanks();
        if (p == end) return true;
        if (piece.end_seen) return false;
        // Tried before the address, since 'E' is also a hexadecimal digit. "END" itself can never
        // be an address because 'N' is not one.
        if (end - p >= 4 && (p[0] == 'E' || p[0] == 'e') && (p[1] == 'N' || p[1] == 'n') && (p[2] == 'D' || p[2] == 'd')) {
            p += 3;
            blanks();
            if (p == end || *p != ';') return false;
            ++p;
            blanks();
            piece.end_seen = true;
            return p == end;
        }
        // The entry's bytes start where the last accepted entry's ended, which is what lets
        // neighbouring lines join into one run below.
        WordPiece::Run run{0, piece.used, 0};
        uint64_t high = 0;
        const bool range = *p == '[';
        if (range) {
            ++p;
            if (!hex(run.address) || end - p < 2 || p[0] != '.' || p[1] != '.') return false;
            p += 2;
            if (!hex(high) || p == end || *p != ']' || high < run.address) return false;
            ++p;
        } else if (!hex(run.address)) {
            return false;
        }
        blanks();
        if (p == end || *p != ':') return false;
        ++p;
        uint8_t* out = piece.bytes + run.offset;
        uint8_t* const room_end = piece.bytes + piece.room;
        for (;;) {
            blanks();
            if (p == end) return false;
            if (*p == ';') break;
            const unsigned char* start = p;
            while (p < end && kHexValue[*p] <= 15) ++p;
            // Running out of room is marked in the piece, which sets it apart from a line that is
            // not plain; both return false.
            if (room_end - out < static_cast<ptrdiff_t>(shape.bytes)) {
                piece.full = true;
                return false;
            }
            if (!decode_hex_word(start, static_cast<size_t>(p - start), shape, out)) return false;
            out += shape.bytes;
        }
        ++p;
        blanks();
        piece.used = static_cast<size_t>(out - piece.bytes);
        run.size = piece.used - run.offset;
        // A range is taken only with exactly one value, because repeat counts copies of a single
        // word. Several values over a range, or an entry without values, are left to place() and
        // token().
        if (p != end || run.size == 0 || (range && run.size != shape.bytes)) return false;
        // Both ends belong to the range: [0..F] gives 15 - 0 + 1 = 16 copies.
        if (range) run.repeat = high - run.address + 1;
        // Lines one after another are one run.
        if (!range && !piece.runs.empty()) {
            // With 8-bit words, "10 : AA BB;" makes a run at 10 of 2 bytes. "12 : CC;" starts at
            // 10 + 2 and its byte follows directly, so the run grows to 3 bytes instead of a
            // second one being added. A repeated run cannot grow this way, as its size is only one
            // copy.
            WordPiece::Run& before = piece.runs.back();
            if (before.repeat == 1 && before.offset + before.size == run.offset &&
                before.address + before.size / shape.bytes == run.address) {
                before.size += run.size;
                return true;
            }
        }
        piece.runs.push_back(run);
        return true;
    }

    // False when bytes that two lines give differently stop the load (said).
    bool finish(Loaded& loaded) {
        // A MIF file may give a range a value and then single addresses in
        // it others: the later statement stands, as the format has it.
        loaded.image = builder_.finish();
        // An empty image has no lowest or highest address to ask for. The sum is made in 64 bits
        // because highest + 1 would wrap to 0 at FFFFFFFF.
        if (!loaded.image.empty()) {
            loaded.lowest = loaded.image.lowest();
            loaded.highest = loaded.image.highest();
            loaded.extent = uint64_t{loaded.highest} + 1;
        }
        // The extent covers the declared memory even where no entry fills it: DEPTH 256 with
        // 2-byte words gives at least 512 bytes.
        loaded.extent = std::max<uint64_t>(loaded.extent, depth_ * shape_.bytes);
        loaded.header.push_back("width: " + std::to_string(shape_.bits) + " bits");
        loaded.header.push_back("depth: " + std::to_string(depth_) + " words");
        loaded.header.push_back("address radix: " + address_radix_name_ + ", data radix: " + data_radix_name_);
        return true;
    }

    // Each state names the token that may come next. A header statement goes key, equals, value,
    // semicolon and back to key; CONTENT leads to begin and then entry. An entry goes straight to
    // colon, or through the four range states first, and returns to entry after its values.
    enum class State {
        key, equals, value, semicolon, begin,
        entry, range_low, range_dots, range_high, range_close, colon, values,
        end_semicolon, done
    };
    enum class Kind { word, equals, colon, semicolon, open, close, dots };

    // Keeps the message for run() to report and returns false, so callers can write return
    // fail(...) and unwind at once.
    bool fail(std::string what) {
        fault_ = std::move(what);
        return false;
    }

    bool read_line(const std::string& text) {
        const char* p = text.data();
        const char* end = p + text.size();
        if (end > p && end[-1] == '\n') --end;
        while (p < end) {
            if (comment_line_) {
                const char* close = static_cast<const char*>(std::memchr(p, '%', static_cast<size_t>(end - p)));
                if (!close) return true;
                comment_line_ = 0;
                p = close + 1;
                continue;
            }
            const char c = *p;
            if (is_blank(c)) {
                ++p;
                continue;
            }
            // Tested before the sign below, so "--" starts a comment to the end of the line while
            // "-5" is one word.
            if (c == '-' && end - p > 1 && p[1] == '-') return true;
            if (c == '%') {
                comment_line_ = line_;
                ++p;
                continue;
            }
            const char* start = p;
            Kind kind;
            // A '-' belongs to a word only as its first character: "5-3" is cut into "5" and "-3".
            if (is_word_char(c) || (c == '-' && end - p > 1 && is_word_char(p[1]))) {
                ++p;
                while (p < end && is_word_char(*p)) ++p;
                kind = Kind::word;
            } else if (c == '.' && end - p > 1 && p[1] == '.') {
                p += 2;
                kind = Kind::dots;
            } else if (c == '=' || c == ':' || c == ';' || c == '[' || c == ']') {
                ++p;
                kind = c == '=' ? Kind::equals : c == ':' ? Kind::colon : c == ';' ? Kind::semicolon
                       : c == '['             ? Kind::open
                                              : Kind::close;
            } else {
                return fail(quoted(std::string(start, end)) + " is not MIF text");
            }
            if (!token(kind, std::string_view(start, static_cast<size_t>(p - start)))) return false;
        }
        return true;
    }

    bool expected(const std::string& what, std::string_view token) {
        return fail("expected " + what + ", not " + quoted(std::string(token)));
    }

    // Takes one token and moves the state on, or leaves a message in fault_ and returns false.
    // Work is done only when a ';' completes a statement, except that addresses and values are
    // parsed as they arrive, while their text is at hand.
    bool token(Kind kind, std::string_view t) {
        switch (state_) {
        case State::key:
            if (kind != Kind::word) return expected("a statement (DEPTH, WIDTH, ADDRESS_RADIX, DATA_RADIX or CONTENT)", t);
            key_ = upper(t);
            state_ = key_ == "CONTENT" ? State::begin : State::equals;
            return true;
        case State::equals:
            if (kind != Kind::equals) return expected("'=' after " + key_, t);
            state_ = State::value;
            return true;
        case State::value:
            if (kind != Kind::word) return expected("the value of " + key_, t);
            value_ = std::string(t);
            state_ = State::semicolon;
            return true;
        case State::semicolon:
            if (kind != Kind::semicolon) return expected("';' after " + key_ + " = " + value_, t);
            // The state moves on before the statement is carried out, because header_statement()
            // does not touch it; place() is called the same way.
            state_ = State::key;
            return header_statement();
        case State::begin:
            if (kind != Kind::word || upper(t) != "BEGIN") return expected("BEGIN after CONTENT", t);
            if (!width_) return fail("WIDTH is missing before CONTENT BEGIN");
            if (!depth_seen_) return fail("DEPTH is missing before CONTENT BEGIN");
            state_ = State::entry;
            return true;
        case State::entry:
            if (kind == Kind::open) {
                state_ = State::range_low;
                return true;
            }
            if (kind != Kind::word) return expected("an address, a range [A..B] or END", t);
            // END is looked for before the word is parsed as an address, which would otherwise
            // fail with a misleading message.
            if (upper(t) == "END") {
                state_ = State::end_semicolon;
                return true;
            }
            if (!address(t, low_)) return false;
            high_.reset();
            state_ = State::colon;
            return true;
        case State::range_low:
            // address() leaves its own message when the number is wrong. If fault_ is still empty,
            // the token was not a word at all and the general message is given.
            if (kind != Kind::word || !address(t, low_)) return fault_.empty() ? expected("an address", t) : false;
            state_ = State::range_dots;
            return true;
        case State::range_dots:
            if (kind != Kind::dots) return expected("'..' in the range", t);
            state_ = State::range_high;
            return true;
        case State::range_high: {
            uint64_t high;
            if (kind != Kind::word || !address(t, high)) return fault_.empty() ? expected("an address", t) : false;
            if (high < low_) return fail("the range ends before it begins");
            high_ = high;
            state_ = State::range_close;
            return true;
        }
        case State::range_close:
            if (kind != Kind::close) return expected("']' after the range", t);
            state_ = State::colon;
            return true;
        case State::colon:
            if (kind != Kind::colon) return expected("':' after the address", t);
            values_.clear();
            state_ = State::values;
            return true;
        // Words are gathered until the ';', over as many lines as it takes; nothing reaches the
        // image before that.
        case State::values:
            if (kind == Kind::semicolon) {
                if (values_.empty()) return fail("an entry without a value");
                state_ = State::entry;
                return place();
            }
            if (kind != Kind::word) return expected("a value or ';'", t);
            return value(t);
        case State::end_semicolon:
            if (kind != Kind::semicolon) return expected("';' after END", t);
            state_ = State::done;
            return true;
        case State::done:
            return fail("text after END; " + quoted(std::string(t)));
        }
        return true;
    }

    // Runs at the ';' with key_ and value_ filled. DEPTH and WIDTH are decimal whatever the
    // radixes say, and a statement given twice replaces the earlier one.
    bool header_statement() {
        if (key_ == "DEPTH" || key_ == "WIDTH") {
            uint64_t n;
            if (!parse_count(value_, 10, n)) return fail(key_ + " " + quoted(value_) + " is not a decimal number");
            if (key_ == "DEPTH") {
                depth_ = n;
                depth_seen_ = true;
                return true;
            }
            std::string why;
            if (!word_shape_of_bits(n, order_, shape_, why)) return fail("WIDTH: " + why);
            width_ = true;
            return true;
        }
        if (key_ == "ADDRESS_RADIX" || key_ == "DATA_RADIX") {
            const Radix r = radix_named(value_);
            if (!r.base) return fail(key_ + " " + quoted(value_) + " is not a radix (HEX, DEC, UNS, OCT or BIN)");
            if (key_ == "ADDRESS_RADIX") {
                address_radix_ = r;
                address_radix_name_ = upper(value_);
            } else {
                data_radix_ = r;
                data_radix_name_ = upper(value_);
            }
            return true;
        }
        return fail("unknown statement " + quoted(key_) + " (DEPTH, WIDTH, ADDRESS_RADIX, DATA_RADIX, CONTENT)");
    }

    // Needs depth_ and shape_, which is why CONTENT BEGIN is refused until both are known. The
    // address is a word number: with DEPTH 256 the last one accepted is 255.
    bool address(std::string_view t, uint64_t& out) {
        if (!parse_count(t, address_radix_.base, out))
            return fail(quoted(std::string(t)) + " is not an address in the ADDRESS_RADIX " + address_radix_name_);
        if (out >= depth_)
            return fail("address " + quoted(std::string(t)) + " lies past the memory's DEPTH of " +
                        std::to_string(depth_));
        if ((out + 1) * shape_.bytes > kAddressSpace) return fail("the words run past address FFFFFFFF");
        return true;
    }

    // Makes room for one word at the end of values_ and parses straight into it, so values_ holds
    // whole words and place() can divide its size by the word's bytes.
    bool value(std::string_view t) {
        const size_t at = values_.size();
        values_.resize(at + shape_.bytes);
        std::string why;
        if (!parse_word(t, data_radix_.base, data_radix_.is_signed, shape_, values_.data() + at, why)) return fail(why);
        return true;
    }

    // The values of an entry at its address or over its range.
    bool place() {
        const unsigned w = shape_.bytes;
        const uint64_t count = values_.size() / w;
        if (!high_) {
            if (low_ + count > depth_)
                return fail(std::to_string(count) + " values from address " + std::to_string(low_) +
                            " run past the memory's DEPTH of " + std::to_string(depth_));
            builder_.put(low_ * w, values_.data(), values_.size());
            return true;
        }
        // The values over and over, the last time as far as the range goes.
        const uint64_t words = *high_ - low_ + 1, whole = words / count, rest = words % count;
        put_repeated(builder_, low_ * w, values_.data(), values_.size(), whole);
        if (rest) builder_.put((low_ + whole * count) * w, values_.data(), static_cast<size_t>(rest * w));
        return true;
    }

    // These references are not copies; what they refer to must outlive the reader.
    const std::string& name_;
    Report& report_;
    const ReadSettings& settings_;
    const ByteOrder order_;
    WordShape shape_;
    // Says that WIDTH was read and shape_ can be relied on.
    bool width_ = false;
    uint64_t depth_ = 0;
    // Kept apart from depth_ so that DEPTH = 0 is not taken for a missing statement; with it every
    // address is refused.
    bool depth_seen_ = false;
    Radix address_radix_{16, false}, data_radix_{16, false};
    std::string address_radix_name_ = "HEX", data_radix_name_ = "HEX";
    State state_ = State::key;
    std::string key_, value_;
    uint64_t low_ = 0;
    // Holds the range's last address, inclusive; empty for an entry with a single address, which
    // is how place() tells the two apart.
    std::optional<uint64_t> high_;
    std::vector<uint8_t> values_;
    ImageBuilder builder_;
    uint32_t line_ = 0;
    uint32_t comment_line_ = 0;  // where the open '%' comment began; 0 when none is open
    std::string fault_;
};

}  // namespace

LoadResult read_mif(InputStream& in, const std::string& name, const ReadSettings& settings, Loaded& loaded,
                    Report& report) {
    return read_threaded_or_by_line<MifReader>(in, name, settings, loaded, report);
}

// Writes addresses as word numbers counted from `from`, not as image addresses: with from at 100
// hexadecimal and 2-byte words, the byte at 104 is in word 2.
void write_mif(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out) {
    const WordShape shape = word_shape_of(settings.word_size, settings.byte_order);
    const unsigned w = shape.bytes;
    const uint64_t depth = words_of_span(from, to, w);
    const uint64_t end = from + depth * w;
    const uint64_t per_line = settings.line_length ? settings.line_length : 16;
    const uint64_t line_bytes = per_line * w;
    const Fill fill = settings.gap_fill();
    int digits = 1;
    // Counts the digits of the last address so that all addresses have one width: depth 256 ends
    // at FF and gives 2 digits, depth 257 ends at 100 and gives 3.
    for (uint64_t top = depth ? depth - 1 : 0; top >= 16; top >>= 4) ++digits;
    // The text with a 20-digit depth and a 10-digit width comes to 103 characters, so it fits.
    char head[160];
    std::snprintf(head, sizeof head,
                  "DEPTH = %llu;\nWIDTH = %u;\nADDRESS_RADIX = HEX;\nDATA_RADIX = HEX;\nCONTENT BEGIN\n",
                  static_cast<unsigned long long>(depth), shape.bits);
    out.put(head);
    // The longest line: a line of words, or a range.
    const size_t longest =
        std::max<size_t>(static_cast<size_t>(digits + 3 + per_line * (2 * w + 1) + 2), 2 * digits + 10 + 2 * w);
    // A line of the image is uniform when all its words are one value.
    auto uniform = [&](const uint8_t* bytes, uint64_t n) {
        for (uint64_t i = w; i < n; i += w)
            if (std::memcmp(bytes, bytes + i, w) != 0) return false;
        return true;
    };
    RangeText text;
    // The length is an upper bound, every line counted at its longest, since lines inside a run
    // write nothing. With 1-byte words, 16 to a line and 2 address digits, longest is 2 + 3 + 48 +
    // 2 = 55.
    text.exact = false;
    text.length = [=](uint64_t a, uint64_t b) { return static_cast<size_t>((b - a + line_bytes - 1) / line_bytes * longest); };
    // " XX" for a byte, stored four bytes at a time: the fourth is covered
    // by the next word's text or the ';' after the last.
    uint32_t spaced[256];
    for (unsigned v = 0; v < 256; ++v) {
        const char cell[4] = {' ', kHexPairs[v][0], kHexPairs[v][1], ' '};
        std::memcpy(&spaced[v], cell, 4);
    }
    // The range's bytes, and those of a line past it (a run of uniform
    // lines may reach beyond).
    text.scratch_extra = static_cast<size_t>(line_bytes);
    // Formats the bytes from a to b, where a must be the start of a line. It decides everything
    // from the image alone and keeps nothing between calls, so ranges do not depend on one
    // another's results.
    text.format = [&](char* p, uint64_t a, uint64_t b, uint8_t* room) {
        const uint8_t* const range = word_bytes_of(image, a, b, to, fill, room);
        // Space for one line outside the range, after the range's own bytes. Each use overwrites
        // the one before, so only one such line is held at a time, while `bytes` stays valid.
        uint8_t* const other = room + (b - a);
        // The bytes of a line, from the range's view where it lies there.
        auto line_of = [&](uint64_t line, uint64_t stop) {
            return line >= a && stop <= b ? range + (line - a) : word_bytes_of(image, line, stop, to, fill, other);
        };
        for (uint64_t line = a; line < b; line += line_bytes) {
            const uint64_t stop = std::min(line + line_bytes, end);
            const uint8_t* bytes = range + (line - a);
            const uint64_t address = (line - from) / w;
            uint64_t run_end = line;
            if (uniform(bytes, stop - line)) {
                // A run of uniform lines of one value is written by its first
                // line, whichever range of the output that lies in.
                if (line > from) {
                    // With 16 bytes to a line and 48 equal bytes from word 0, the first line
                    // writes [00..2F] and the next two find the same value before them and are
                    // skipped. This test and the forward search below must agree on what continues
                    // a run, or lines would be lost or written twice.
                    const uint8_t* before = line_of(line - line_bytes, line);
                    if (uniform(before, line_bytes) && std::memcmp(before, bytes, w) == 0) continue;
                }
                run_end = stop;
                while (run_end < end) {
                    const uint64_t next = std::min(run_end + line_bytes, end);
                    const uint8_t* after = line_of(run_end, next);
                    if (!uniform(after, next - run_end) || std::memcmp(after, bytes, w) != 0) break;
                    run_end = next;
                }
            }
            // A run of just one word is written as a plain entry, not as a range from an address
            // to itself. For a line that is not uniform run_end is still line, so it never gets
            // here.
            if (run_end - line > w) {
                *p++ = '[';
                p = put_hex(p, static_cast<uint32_t>(address), digits);
                *p++ = '.';
                *p++ = '.';
                // The range's end is inclusive: 48 bytes of 1-byte words give 48 - 1, or 2F.
                p = put_hex(p, static_cast<uint32_t>((run_end - from) / w - 1), digits);
                std::memcpy(p, "] : ", 4);
                p = put_word_hex(p + 4, bytes, shape);
                *p++ = ';';
                *p++ = '\n';
                continue;
            }
            p = put_hex(p, static_cast<uint32_t>(address), digits);
            *p++ = ' ';
            *p++ = ':';
            if (w == 1) {
                // Copies four bytes but moves on by three, so each blank at the end of a cell is
                // overwritten by what follows.
                for (uint64_t i = 0; i < stop - line; ++i, p += 3) std::memcpy(p, &spaced[bytes[i]], 4);
            } else {
                for (uint64_t i = 0; i < stop - line; i += w) {
                    *p++ = ' ';
                    p = put_word_hex(p, bytes + i, shape);
                }
            }
            *p++ = ';';
            *p++ = '\n';
        }
        return p;
    };
    // As many lines as surely fit a quarter of the output buffer, but at least one when lines are
    // very long.
    const uint64_t step_lines = std::max<uint64_t>(1, (OutputFile::kBufferSize / 4) / longest);
    // A whole number of lines, since format() takes the start of its range for the start of a
    // line.
    const uint64_t step = step_lines * line_bytes;
    // An empty span has no ranges to format and gives only the header and END.
    if (end > from) write_ranges(out, from, end, 4 * step, step, text, settings.parallel_from);
    out.put("END;\n");
}

}  // namespace varqo::detail
