/*
 * Reads and writes memory contents as text, in which a radix statement is followed by a vector of
 * words. CoeReader walks the text with a small state machine that carries the open statement from
 * line to line; take_word puts each value into an image builder at the next byte position, so
 * addresses come from the order of the words alone. A large plain file can take a second path,
 * where the same state machine reads the lines up to the vector and threads read the words. Either
 * path completes its load in finish. Writing gives one hexadecimal word a line.
 */
#include "formats/coe.h"

#include <cstring>
#include <string>
#include <vector>
#include <string_view>

#include "formats/memory_words.h"
#include "formats/text_input.h"

namespace varqo::detail {

namespace {

// Folds only `a` to lower case, so `b` must be given in lower case already.
bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        if (c != b[i]) return false;
    }
    return true;
}

bool is_keyword_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Holds the state of one reading. It keeps references to the name, settings and report, which must
// outlive it.
class CoeReader {
public:
    CoeReader(const std::string& name, const ReadSettings& settings, Report& report)
        : name_(name), report_(report), settings_(settings), shape_(word_shape_of(settings.word_size, settings.byte_order)) {}

    // A line is counted before it is read, so faults give line numbers from 1. A statement still
    // open at the end is reported at the line where it began, ahead of the test for a missing
    // vector.
    LoadResult run(InputStream& in, Loaded& loaded) {
        std::string text;
        while (read_whole_line(in, text)) {
            ++line_;
            if (!read_line(text)) return report_text_fault(report_, name_, line_, fault_);
        }
        if (statement_ != Statement::none)
            return report_text_fault(report_, name_, statement_line_,
                                     "the statement that begins here is not ended by ';'");
        if (!vector_seen_)
            return report_text_fault(report_, name_, line_, "the file holds no memory_initialization_vector");
        return finish(loaded) ? LoadResult::loaded : LoadResult::fault;
    }

    // A large file whose vector, from the line after its keyword on, is
    // one hexadecimal word a line followed by ',' (';' after the last),
    // read on several threads; false, with nothing read, for any other.
    // True when the threads read the file: `result` says how.
    bool run_in_parallel(InputStream& in, const ReadSettings& settings, Loaded& loaded, LoadResult& result) {
        if (in.length() < plain_reading_from(settings)) return false;
        const InputStream::WholeView whole(in);
        const unsigned char* const view = whole.bytes();
        const size_t size = whole.size();
        if (!view) return false;
        size_t at = 0;
        const auto more = [&] { return statement_ != Statement::vector; };
        const auto line = [&](const std::string& text) { return read_line(text); };
        // The lines up to the vector's keyword go through read_line as usual. A fault there gives
        // false without a message, as line_ is not counted on this path. The state has changed by
        // now, so a later reading by line needs a new reader.
        if (!read_view_lines_while(view, size, at, more, line)) return false;
        // position_ is not 0 when words stood on the keyword's own line. Those files go by line,
        // as do other radixes and words whose bits do not fill their bytes.
        if (statement_ != Statement::vector || position_ != 0 || radix_ != 16 || shape_.bits != 8 * shape_.bytes)
            return false;
        uint64_t bytes = 0;
        bool ended = false;
        if (!read_word_lines_in_parallel(in, view, at, size, settings.piece_size, shape_, ',', ';', builder_,
                                         bytes, ended) ||
            !ended || in.failed())
            return false;
        // finish works out the word count from position_, which take_word has not moved for these
        // words.
        position_ = bytes;
        result = finish(loaded) ? LoadResult::loaded : LoadResult::fault;
        loaded.read_in_parallel = true;
        return true;
    }

private:
    enum class Statement { none, radix, vector, other };

    // False when bytes that two lines give differently stop the load (said).
    bool finish(Loaded& loaded) {
        if (!finish_addressed_load(builder_, name_, settings_, report_, loaded)) return false;
        loaded.header.push_back("radix: " + std::to_string(radix_));
        loaded.header.push_back("words: " + std::to_string(position_ / shape_.bytes) + " of " +
                                std::to_string(shape_.bits) + " bits");
        return true;
    }

    // Keeps the message for run, which adds the file name and line, and returns false so that a
    // caller can write `return fail(...)`.
    bool fail(std::string what) {
        fault_ = std::move(what);
        return false;
    }

    // Continues with the statement the previous line left open. Inside the vector "0A, 0B,,0C;"
    // gives three words: commas count as blanks, so an empty place between two of them adds no
    // word.
    bool read_line(const std::string& text) {
        const char* p = text.data();
        const char* const end = p + text.size();
        while (p < end) {
            if (is_blank(*p) || (statement_ == Statement::vector && *p == ',')) {
                ++p;
                continue;
            }
            if (*p == ';') {
                // Ends the statement; the rest of the line is a comment.
                if (statement_ == Statement::radix && !end_radix()) return false;
                if (statement_ == Statement::vector) ended_vector_ = true;
                statement_ = Statement::none;
                return true;
            }
            const char* start = p;
            if (statement_ == Statement::none) {
                while (p < end && is_keyword_char(*p)) ++p;
                const std::string_view keyword(start, static_cast<size_t>(p - start));
                while (p < end && is_blank(*p)) ++p;
                // The '=' must stand on the keyword's line, while the value may begin on a later
                // one.
                if (keyword.empty() || p == end || *p != '=')
                    return fail("a statement is KEYWORD = VALUE; (" + quoted(std::string(start, end)) + " is not)");
                ++p;
                statement_line_ = line_;
                if (same_word(keyword, "memory_initialization_radix")) {
                    statement_ = Statement::radix;
                    radix_text_.clear();
                } else if (same_word(keyword, "memory_initialization_vector")) {
                    if (vector_seen_) return fail("a second memory_initialization_vector");
                    // radix_ stays 0 until a radix statement has ended with an accepted value.
                    if (!radix_) return fail("memory_initialization_radix must come before the vector");
                    statement_ = Statement::vector;
                    vector_seen_ = true;
                } else {
                    statement_ = Statement::other;
                }
                continue;
            }
            // Skips the value a character at a time, over several lines if need be, until the ';'
            // test above ends the statement.
            if (statement_ == Statement::other) {
                ++p;
                continue;
            }
            // A comma ends a token only in the vector. In the radix statement it stays in the
            // text, so "16," reaches end_radix and is refused.
            while (p < end && !is_blank(*p) && *p != ';' && (statement_ != Statement::vector || *p != ','))
                ++p;
            const std::string_view token(start, static_cast<size_t>(p - start));
            if (statement_ == Statement::radix) {
                radix_text_ += token;
                continue;
            }
            if (!take_word(token)) return false;
        }
        return true;
    }

    // Comparing with the three accepted spellings first means std::stoul only meets plain digits
    // and cannot throw; "016" is refused.
    bool end_radix() {
        if (radix_text_ == "16" || radix_text_ == "10" || radix_text_ == "2") {
            radix_ = static_cast<unsigned>(std::stoul(radix_text_));
            return true;
        }
        return fail("memory_initialization_radix " + quoted(radix_text_) + " is not one read (2, 10 or 16)");
    }

    bool take_word(std::string_view token) {
        if (ended_vector_) return fail("values after the vector's ';'");
        uint8_t word[kWidestWord];
        std::string why;
        if (!parse_word(token, radix_, false, shape_, word, why)) {
            // Depends on the wording of parse_word's message: if that text changes, the hint is
            // lost.
            if (why.find("does not fit") != std::string::npos) why += " (--word sets the word size)";
            return fail(why);
        }
        // The sum is formed in 64 bits and cannot wrap: a 4-byte word at FFFFFFFC ends exactly at
        // the limit and is taken, the next one is refused.
        if (position_ + shape_.bytes > kAddressSpace) return fail("the words run past address FFFFFFFF");
        builder_.put(position_, word, shape_.bytes);
        position_ += shape_.bytes;
        return true;
    }

    const std::string& name_;
    Report& report_;
    const ReadSettings& settings_;
    const WordShape shape_;
    ImageBuilder builder_;
    Statement statement_ = Statement::none;
    uint32_t statement_line_ = 0;
    std::string radix_text_;
    unsigned radix_ = 0;
    bool vector_seen_ = false;
    bool ended_vector_ = false;
    // The byte address of the next word, not a count of words: the third 4-byte word goes to
    // address 8.
    uint64_t position_ = 0;
    uint32_t line_ = 0;
    std::string fault_;
};

}  // namespace

LoadResult read_coe(InputStream& in, const std::string& name, const ReadSettings& settings, Loaded& loaded,
                    Report& report) {
    return read_threaded_or_by_line<CoeReader>(in, name, settings, loaded, report);
}

void write_coe(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out) {
    const WordShape shape = word_shape_of(settings.word_size, settings.byte_order);
    const uint64_t depth = words_of_span(from, to, shape.bytes);
    const std::string head = "; " + std::to_string(depth) + " words of " + std::to_string(shape.bits) +
                             " bits\nmemory_initialization_radix=16;\nmemory_initialization_vector=\n";
    out.put(head.c_str());
    // With no words the vector statement still needs its ';', or run would refuse the file as
    // unended.
    if (depth == 0) {
        out.put(";\n");
        return;
    }
    write_word_lines(image, from, to, settings, out, ",\n", ";\n");
}

}  // namespace varqo::detail
