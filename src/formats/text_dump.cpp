#include "formats/text_dump.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/hex_dumps.h"
#include "formats/text_input.h"
#include "formats/text_writer.h"
#include "image/image_builder.h"
#include "image/storage.h"
#include "io/chunk_writer.h"
#include "io/digits.h"
#include "io/pieces.h"

namespace varqo::detail {

namespace {

// The image of a text format laid out from address 0: its length is the
// store position it ended at, or past its highest byte.
void finish_text_load(ImageBuilder& builder, uint64_t position, Loaded& loaded) {
    loaded.image = builder.finish();
    loaded.extent = std::max<uint64_t>(position, loaded.image.empty() ? 0 : uint64_t{loaded.image.highest()} + 1);
    loaded.lowest = 0;
    loaded.highest = static_cast<uint32_t>(loaded.extent - 1);
}

}  // namespace

void clean_line(std::string& line) {
    for (size_t at = line.find('\t'); at != std::string::npos; at = line.find('\t', at + 1)) line[at] = ' ';
    size_t n = line.size();
    while (n && (line[n - 1] == ' ' || line[n - 1] == '\n')) --n;
    line.resize(n);
}

namespace {

// The words of a line from p to end, separated by `separator` (and, for
// commas, the blanks around them); empty words are skipped by the callers.
template <typename OnWord>
bool for_each_word(const char* p, const char* end, char separator, OnWord on_word) {
    for (;;) {
        while (p < end && *p == ' ') ++p;
        const char* start = p;
        while (p < end && *p != separator) ++p;
        const char* stop = p;
        while (stop > start && stop[-1] == ' ') --stop;
        if (!on_word(std::string(start, stop))) return false;
        if (p == end) return true;
        ++p;
    }
}

// A whole hexadecimal number, with an optional 0x prefix; false when the
// text is anything else or passes `most`.
bool read_hex_number(const std::string& word, uint64_t most, uint64_t& value, bool& too_large) {
    size_t i = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X') ? 2 : 0;
    too_large = false;
    if (i == word.size()) return false;
    value = 0;
    for (; i < word.size(); ++i) {
        const unsigned d = hex_digit_value(word[i]);
        if (d > 15) return false;
        value = value * 16 + d;
        if (value > most) too_large = true;
        if (value > 0xFFFFFFFFFull) value = 0xFFFFFFFFFull;
    }
    return !too_large;
}

}  // namespace

namespace {

// The values of a plain dump line as dump writers write them: one or two
// hexadecimal digits each, blanks (' ') between and around them, from p to
// end. False when the line holds anything else, which the word-by-word
// reading then takes (and names when it is a fault).
bool plain_values(const unsigned char* p, const unsigned char* end, uint8_t* out, size_t& n) {
    n = 0;
    while (p < end) {
        // Four values of two digits and a blank each, as writers write them
        // (a line of 16 is four steps).
        while (end - p >= 12 && (p[2] & p[5] & p[8] & p[11]) == ' ' && (p[2] | p[5] | p[8] | p[11]) == ' ') {
            const unsigned a = hex_pair_value(p), b = hex_pair_value(p + 3), c = hex_pair_value(p + 6),
                           d = hex_pair_value(p + 9);
            if ((a | b | c | d) > 0xFF) break;
            out[n] = static_cast<uint8_t>(a);
            out[n + 1] = static_cast<uint8_t>(b);
            out[n + 2] = static_cast<uint8_t>(c);
            out[n + 3] = static_cast<uint8_t>(d);
            n += 4;
            p += 12;
        }
        if (p == end) break;
        // Two digits and a blank: one look-up.
        if (end - p >= 3 && p[2] == ' ') {
            const unsigned v = hex_pair_value(p);
            if (v <= 0xFF) {
                out[n++] = static_cast<uint8_t>(v);
                p += 3;
                continue;
            }
        }
        if (*p == ' ') {
            ++p;
            continue;
        }
        const unsigned high = hex_digit_value(static_cast<char>(*p));
        if (high > 15) return false;
        ++p;
        if (p == end || *p == ' ') {
            out[n++] = static_cast<uint8_t>(high);
            continue;
        }
        const unsigned low = hex_digit_value(static_cast<char>(*p));
        if (low > 15) return false;
        ++p;
        if (p != end && *p != ' ') return false;
        out[n++] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

// A large plain dump, read on several threads: each piece's values into a
// block of its own, then the blocks in order into one run from address 0.
// False, with nothing read, for a file that holds anything but plain lines
// (a fault, a tab, a lone CR, a Ctrl-Z): the line-by-line reading takes it.
bool read_plain_dump_in_parallel(InputStream& in, const ReadSettings& settings, ImageBuilder& builder,
                                 uint64_t& position) {
    if (in.length() < settings.parallel_from) return false;
    const InputStream::WholeView whole(in);
    const unsigned char* const view = whole.bytes();
    const size_t size = whole.size();
    if (!view) return false;
    const bool text = in.text_mode();
    const std::vector<TextPiece> pieces = cut_at_line_ends(view, size, settings.piece_size);
    // Each piece's values go into a room of their own in one block, which
    // the image then holds as it is. A room holds a value for every three
    // characters, as dump writers write them; a piece of denser values is
    // left to the line-by-line reading.
    struct Values {
        size_t offset = 0, size = 0, used = 0;
    };
    std::vector<Values> values(pieces.size());
    size_t room = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        values[i].offset = room;
        values[i].size = static_cast<size_t>(pieces[i].end - pieces[i].begin) / 3 + 64;
        room += values[i].size;
    }
    const std::shared_ptr<Storage> storage = Storage::allocate(room);
    if (!storage) return false;
    std::atomic<bool> plain{true};
    on_threads(pieces.size(), thread_count(settings.threads), [&](size_t i) {
        if (!plain.load(std::memory_order_relaxed) || in.cancelled()) {
            plain = false;  // the line-by-line reading stops at its first refill
            return;
        }
        const TextPiece& piece = pieces[i];
        Values& v = values[i];
        uint8_t* const out = storage->data() + v.offset;
        size_t used = 0;
        std::vector<uint8_t> line;
        for (const unsigned char* p = piece.begin; p < piece.end;) {
            const unsigned char* line_end =
                static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<size_t>(piece.end - p)));
            const unsigned char* next = line_end ? line_end + 1 : piece.end;
            const unsigned char* stop = line_end ? line_end : piece.end;
            if (text && stop > p && stop[-1] == '\r') --stop;
            // Straight into the room when the line's most values fit there.
            const size_t most = static_cast<size_t>(stop - p) / 2 + 1;
            const bool direct = most <= v.size - used;
            if (!direct) line.resize(most);
            size_t n;
            if (!plain_values(p, stop, direct ? out + used : line.data(), n) || n > v.size - used) {
                plain = false;
                return;
            }
            if (!direct) std::memcpy(out + used, line.data(), n);
            used += n;
            p = next;
        }
        v.used = used;
        // The input's pages go once the piece is read.
        in.drop_whole_pages(piece.begin, static_cast<size_t>(piece.end - piece.begin));
    });
    if (!plain || in.failed()) return false;
    uint64_t total = 0;
    for (const Values& v : values) total += v.used;
    if (total > kAddressSpace) return false;
    uint64_t at = 0;
    for (const Values& v : values) {
        if (v.used) builder.adopt(static_cast<uint32_t>(at), storage, storage->data() + v.offset, v.used);
        at += v.used;
    }
    position = total;
    return true;
}

// The dialect of another tool's dump, from the first line that opens with
// an offset; lines of text before it (a prompt, a title) are looked past,
// as a DMP file never begins with one. None for the DMP's own forms.
std::optional<DumpDialect> dialect_of_dump(InputStream& in, std::string first) {
    auto strip = [](std::string& s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    };
    strip(first);
    if (first.find_first_not_of(" \t") == std::string::npos) return std::nullopt;  // the plain form
    for (int lines = 0;; ++lines) {
        const size_t start = first.find_first_not_of(" \t");
        const bool text = start == std::string::npos || (hex_digit_value(first[start]) > 15 && first[start] != ':');
        if (!text) break;
        if (lines == 64 || !read_whole_line(in, first)) return std::nullopt;
        strip(first);
    }
    std::string next;
    do {
        if (!read_whole_line(in, next)) break;
        strip(next);
    } while (next.find_first_not_of(" \t") == std::string::npos);
    return dump_dialect_of(first, next);
}

}  // namespace

LoadResult read_dmp(InputStream& in, const std::string& name, const ReadSettings& settings, Loaded& loaded,
                    Report& report) {
    std::string text;
    read_whole_line(in, text);
    const bool address_form = text.find(':') != std::string::npos;
    // What other tools print (xxd, hexdump, od, U-Boot's md), told by its
    // first line that is a dump's, after the lines of text before it.
    if (const std::optional<DumpDialect> dialect = dialect_of_dump(in, text)) {
        in.rewind();
        return read_dump_dialect(in, name, settings, *dialect, loaded, report);
    }
    in.rewind();
    ImageBuilder builder;
    uint64_t position = 0;  // where the next byte goes
    if (!address_form && read_plain_dump_in_parallel(in, settings, builder, position)) {
        loaded.read_in_parallel = true;
        finish_text_load(builder, position, loaded);
        loaded.header.push_back("dump: plain form (values from address 0)");
        return LoadResult::loaded;
    }
    loaded.header.push_back(address_form ? "dump: address form (an address and ':' on each line)"
                                         : "dump: plain form (values from address 0)");
    uint32_t line_number = 0;
    uint64_t line_address = 0;  // of the last line that gave one
    std::vector<uint8_t> values;
    while (read_whole_line(in, text)) {
        ++line_number;
        clean_line(text);
        if (text.empty()) continue;
        if (text.find('\r') != std::string::npos) return report_text_fault(report, name, line_number, kLoneCrLines);
        const char* p = text.data();
        const char* const end = p + text.size();
        // A plain line goes in whole; any other is read word by word.
        if (!address_form) {
            values.resize(text.size() / 2 + 1);
            size_t n;
            const auto* begin = reinterpret_cast<const unsigned char*>(p);
            if (plain_values(begin, begin + text.size(), values.data(), n) && position + n <= kAddressSpace) {
                builder.put(position, values.data(), n);
                position += n;
                continue;
            }
        }
        if (address_form) {
            // A line without an address (a title, a footer) holds no data;
            // ": 05" takes the address of the line before it.
            const size_t colon = text.find(':');
            if (colon == std::string::npos) continue;
            std::string word = text.substr(0, colon);
            while (!word.empty() && word.front() == ' ') word.erase(0, 1);
            while (!word.empty() && word.back() == ' ') word.pop_back();
            if (!word.empty()) {
                bool too_large;
                if (!read_hex_number(word, 0xFFFFFFFF, line_address, too_large))
                    return report_text_fault(report, name, line_number,
                                             too_large ? "address " + quoted(word) + " is too large"
                                                       : quoted(word) + " is not a hexadecimal address");
            }
            position = line_address;
            p += colon + 1;
        }
        values.clear();
        std::string fault;
        const bool good = for_each_word(p, end, ' ', [&](const std::string& word) {
            if (word.empty()) return true;
            uint64_t value;
            bool too_large;
            if (!read_hex_number(word, 0xFF, value, too_large)) {
                fault = quoted(word) + (too_large ? " does not fit in a byte" : " is not a hexadecimal number");
                return false;
            }
            if (position + values.size() >= kAddressSpace) {
                fault = "the data run past address FFFFFFFF";
                return false;
            }
            values.push_back(static_cast<uint8_t>(value));
            return true;
        });
        if (!good) return report_text_fault(report, name, line_number, fault);
        if (!values.empty()) builder.put(position, values.data(), values.size(), line_number);
        position += values.size();
    }
    if (!address_form) {
        finish_text_load(builder, position, loaded);
        return LoadResult::loaded;
    }
    Image image;
    if (!finish_image(builder, name, settings.overlap, report, image)) return LoadResult::fault;
    loaded.image = std::move(image);
    loaded.extent = std::max<uint64_t>(position, loaded.image.empty() ? 0 : uint64_t{loaded.image.highest()} + 1);
    loaded.lowest = 0;
    loaded.highest = static_cast<uint32_t>(loaded.extent - 1);
    return LoadResult::loaded;
}

LoadResult read_ttf(InputStream& in, const std::string& name, const ReadSettings& settings, Loaded& loaded,
                    Report& report) {
    std::string text;
    const unsigned bytes_per_value = settings.bits > 8 ? 2 : 1;
    const uint64_t most = (1ull << settings.bits) - 1;
    ImageBuilder builder;
    uint64_t position = 0;
    uint32_t line_number = 0;
    while (read_whole_line(in, text)) {
        ++line_number;
        clean_line(text);
        if (text.find('\r') != std::string::npos) return report_text_fault(report, name, line_number, kLoneCrLines);
        std::string fault;
        const bool good = for_each_word(text.data(), text.data() + text.size(), ',', [&](const std::string& word) {
            if (word.empty()) return true;
            uint64_t value = 0;
            for (char c : word) {
                if (!is_decimal_digit(c)) {
                    fault = quoted(word) + " is not a decimal number";
                    return false;
                }
                value = value * 10 + static_cast<uint64_t>(c - '0');
                if (value > most) {
                    fault = quoted(word) + " does not fit in " + std::to_string(settings.bits) + " bits";
                    return false;
                }
            }
            if (position + bytes_per_value > kAddressSpace) {
                fault = "the values run past address FFFFFFFF";
                return false;
            }
            const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
            builder.put(position, bytes, bytes_per_value);
            position += bytes_per_value;
            return true;
        });
        if (!good) return report_text_fault(report, name, line_number, fault);
    }
    finish_text_load(builder, position, loaded);
    return LoadResult::loaded;
}

namespace {

char* put_padded3(char* p, unsigned value) {
    if (value < 100) *p++ = ' ';
    if (value < 10) *p++ = ' ';
    return put_decimal_byte(p, value);
}

char* put_plain(char* p, unsigned value) { return put_decimal_byte(p, value); }

}  // namespace

void write_dmp(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out) {
    write_text(image, from, to, settings, out, "",
               [](char* p, const uint8_t* bytes, size_t n, const TextPlace& place, uint32_t column) {
                   for (size_t k = 0; k < n; ++k) {
                       p = put_hex_byte(p, bytes[k]);
                       *p++ = ' ';
                       if (++column == place.per_line) {
                           *p++ = '\n';
                           column = 0;
                       }
                   }
                   return p;
               },
               "");
}

void write_ttf(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out) {
    write_text(image, from, to, settings, out, "",
               [](char* p, const uint8_t* bytes, size_t n, const TextPlace& place, uint32_t column) {
                   return put_separated(p, bytes, n, place, column, ',', "\n", put_padded3);
               },
               "");
}

void write_csv(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out) {
    write_text(image, from, to, settings, out, "",
               [](char* p, const uint8_t* bytes, size_t n, const TextPlace& place, uint32_t column) {
                   return put_separated(p, bytes, n, place, column, ';', ";;\n", put_plain);
               },
               "");
}

}  // namespace varqo::detail
