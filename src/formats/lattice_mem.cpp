/*
 * Turns Lattice memory text into an image and writes an image back in the Hex form. One reader
 * object takes a file from header to end: header lines set the form, word shape and depth, and the
 * words after them go into a builder at a running byte position, from which the finished load is
 * made. A large plain file has its words read on several threads after the same header handling;
 * where that attempt declines, a new reader starts again line by line and names any fault.
 */
#include "formats/lattice_mem.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "formats/memory_words.h"
#include "formats/text_input.h"

namespace varqo::detail {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// Serves one reading attempt: header_, position_ and builder_ carry on from line to line and are
// not reset between files.
class MemReader {
public:
    MemReader(const std::string& name, const ReadSettings& settings, Report& report)
        : name_(name), report_(report), settings_(settings), order_(settings.byte_order),
          shape_(word_shape_of(settings.word_size, settings.byte_order)) {}

    LoadResult run(InputStream& in, Loaded& loaded) {
        std::string text;
        while (read_whole_line(in, text)) {
            ++line_;
            if (!read_line(text)) return report_text_fault(report_, name_, line_, fault_);
        }
        return finish(loaded) ? LoadResult::loaded : LoadResult::fault;
    }

    // A large file of the Hex form whose every data line is one word and
    // nothing else, read on several threads; false, with nothing read,
    // for any other (the line-by-line reading takes it).
    // True when the threads read the file: `result` says how.
    bool run_in_parallel(InputStream& in, const ReadSettings& settings, Loaded& loaded, LoadResult& result) {
        if (in.length() < plain_reading_from(settings)) return false;
        const InputStream::WholeView whole(in);
        const unsigned char* const view = whole.bytes();
        const size_t size = whole.size();
        if (!view) return false;
        size_t at = 0;
        // Looks at the raw first character: before #Data, a blank or indented line stops the
        // preamble with header_ still set, and the check below then leaves the file to the other
        // reading.
        const auto more = [&] { return header_ && view[at] == '#'; };
        const auto line = [&](const std::string& text) { return read_line(text); };
        // A refused header line is not reported here; the new reader meets it again and reports it
        // with its line number.
        if (!read_view_lines_while(view, size, at, more, line)) return false;
        // The whole-word decoder checks digits but no width. With #Width=12 a word has 2 bytes, so
        // 12 differs from 16 and the file is read line by line, where parse_word holds each word
        // to 12 bits.
        if (header_ || form_ != Form::hex || shape_.bits != 8 * shape_.bytes) return false;
        uint64_t bytes = 0;
        bool ended = false;
        if (!read_word_lines_in_parallel(in, view, at, size, settings.piece_size, shape_, 0, 0, builder_,
                                         bytes, ended))
            return false;
        // A fault the line-by-line reading names.
        if ((depth_ && bytes / shape_.bytes > *depth_) || in.failed()) return false;
        position_ = bytes;
        result = finish(loaded) ? LoadResult::loaded : LoadResult::fault;
        loaded.read_in_parallel = true;
        return true;
    }

private:
    enum class Form { hex, bin, address_hex };

    // False when bytes that two lines give differently stop the load (said).
    bool finish(Loaded& loaded) {
        if (!finish_addressed_load(builder_, name_, settings_, report_, loaded)) return false;
        // Raises the extent to the declared size where data stop sooner: #Depth=1024 with 16-bit
        // words gives at least 2048 bytes. The depth is at most 2^40 and a word 16 bytes, so the
        // product cannot overflow.
        if (depth_) loaded.extent = std::max<uint64_t>(loaded.extent, *depth_ * shape_.bytes);
        loaded.header.push_back("format: " + format_name_);
        loaded.header.push_back("width: " + std::to_string(shape_.bits) + " bits");
        if (depth_) loaded.header.push_back("depth: " + std::to_string(*depth_) + " words");
        return true;
    }

    bool fail(std::string what) {
        fault_ = std::move(what);
        return false;
    }

    bool read_line(const std::string& text) {
        std::string_view line = trimmed(text);
        // Must come before comments are cut, since '#' begins both a header line and a comment;
        // which one it is hangs on header_.
        if (header_ && !line.empty() && line[0] == '#') return header_line(line.substr(1));
        if (line.empty()) return true;
        // The first line that is neither blank nor begins with '#' ends the header, so a file with
        // no header, or with no #Data line, is read too.
        header_ = false;
        // Comments run to the end of the line.
        for (size_t i = 0; i < line.size(); ++i)
            if (line[i] == '#' || (line[i] == '/' && i + 1 < line.size() && line[i + 1] == '/')) {
                line = trimmed(line.substr(0, i));
                break;
            }
        if (line.empty()) return true;
        if (form_ == Form::address_hex) {
            const size_t colon = line.find(':');
            if (colon == std::string_view::npos)
                return fail("an AddrHex line begins with its address and ':' (" + quoted(std::string(line)) + ")");
            const std::string_view address = trimmed(line.substr(0, colon));
            uint64_t words;
            if (!parse_count(address, 16, words))
                return fail(quoted(std::string(address)) + " is not a hexadecimal address");
            // Addresses count words: A0 with 16-bit words is byte 160 x 2 = 320. parse_count stops
            // at 2^40, so the product fits, and take_word refuses a word placed that far out.
            position_ = words * shape_.bytes;
            line = line.substr(colon + 1);
        }
        for (size_t i = 0; i < line.size();) {
            while (i < line.size() && is_blank(line[i])) ++i;
            const size_t start = i;
            while (i < line.size() && !is_blank(line[i])) ++i;
            if (i > start && !take_word(line.substr(start, i - start))) return false;
        }
        return true;
    }

    bool header_line(std::string_view line) {
        const size_t equals = line.find('=');
        const std::string key = lower(trimmed(line.substr(0, equals)));
        const std::string_view value = equals == std::string_view::npos ? std::string_view() : trimmed(line.substr(equals + 1));
        if (key == "data") {
            header_ = false;
            return true;
        }
        if (key == "format") {
            const std::string form = lower(value);
            if (form == "hex")
                form_ = Form::hex;
            else if (form == "bin")
                form_ = Form::bin;
            else if (form == "addrhex")
                form_ = Form::address_hex;
            else
                return fail("#Format " + quoted(std::string(value)) + " is not one read (Hex, Bin or AddrHex)");
            format_name_ = std::string(value);
            return true;
        }
        if (key == "depth" || key == "width") {
            uint64_t number;
            if (!parse_count(value, 10, number)) {
                std::string why = key == "depth" ? "#Depth " : "#Width ";
                why += quoted(std::string(value));
                why += " is not a decimal number";
                return fail(why);
            }
            if (key == "depth") {
                // Kept in words and multiplied by the word size later, so #Depth and #Width may
                // come in either order.
                depth_ = number;
                return true;
            }
            std::string why;
            // Replaces the shape from the settings. The header ends before the first word is
            // taken, so the words of one load share one shape.
            if (!word_shape_of_bits(number, order_, shape_, why)) return fail("#Width: " + why);
            return true;
        }
        // #AddrRadix, #DataRadix (the radix a memory editor shows) and
        // others tell nothing about the data.
        return true;
    }

    bool take_word(std::string_view token) {
        uint8_t word[kWidestWord];
        std::string why;
        if (!parse_word(token, form_ == Form::bin ? 2 : 16, false, shape_, word, why)) return fail(why);
        // With a depth of 4 and 2-byte words, position 8 is word 4 and is refused, as words run
        // from 0 to 3.
        if (depth_ && position_ / shape_.bytes >= *depth_)
            return fail("word " + std::to_string(position_ / shape_.bytes) + " lies past the memory's #Depth of " +
                        std::to_string(*depth_));
        if (position_ + shape_.bytes > kAddressSpace) return fail("the words run past address FFFFFFFF");
        builder_.put(position_, word, shape_.bytes);
        position_ += shape_.bytes;
        return true;
    }

    const std::string& name_;
    Report& report_;
    const ReadSettings& settings_;
    const ByteOrder order_;
    WordShape shape_;
    Form form_ = Form::hex;
    std::string format_name_ = "Hex";
    std::optional<uint64_t> depth_;
    bool header_ = true;
    ImageBuilder builder_;
    // The byte address of the next word, not its word number.
    uint64_t position_ = 0;
    uint32_t line_ = 0;
    std::string fault_;
};

}  // namespace

LoadResult read_lattice_mem(InputStream& in, const std::string& name, const ReadSettings& settings, Loaded& loaded,
                            Report& report) {
    return read_threaded_or_by_line<MemReader>(in, name, settings, loaded, report);
}

void write_lattice_mem(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings,
                       OutputFile& out) {
    const WordShape shape = word_shape_of(settings.word_size, settings.byte_order);
    // Rounded up as write_word_lines does, so the depth equals the lines written: bytes 0 to 5 in
    // 2-byte words give 3.
    const uint64_t depth = words_of_span(from, to, shape.bytes);
    const std::string head = "#Format=Hex\n#Depth=" + std::to_string(depth) + "\n#Width=" + std::to_string(shape.bits) +
                             "\n#AddrRadix=3\n#DataRadix=3\n#Data\n";
    out.put(head.c_str());
    write_word_lines(image, from, to, settings, out, "\n", "\n");
}

}  // namespace varqo::detail
