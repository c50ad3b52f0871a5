#include "formats/text_dump.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "io/digits.h"
#include "front/file_names.h"
#include "formats/text_writer.h"
#include "front/process.h"
#include "image/memory_image.h"

namespace varqo {

namespace {

// Makes room for a byte at position `length`; false when it cannot be had.
// DMP asks for the store position plus the growth step, TTF for the
// capacity plus the step.
bool room_for_byte(uint64_t request) {
    if (image.length < image.capacity) return true;
    if (image.length >= kMaxCapacity) {
        std::printf("Error: too big file!\n");
        note_incomplete_data();
        return false;
    }
    grow_image(request);
    return image.length < image.capacity;
}

// Reads a line of any length, its '\n' included when there is one, so that
// no value is cut in two; false at the end of the file.
bool read_whole_line(InputStream& in, std::string& line) {
    line.clear();
    for (;;) {
        const size_t n = in.read_line(line_buffer, kLineBufferSize);
        if (n == 0) return !line.empty();
        line.append(line_buffer, n);
        if (line_buffer[n - 1] == '\n') return true;
    }
}

void finish_text_load() {
    image.lowest = 0;
    image.highest = image.length - 1;
}

}  // namespace

void clean_line(char* line) {
    size_t n = 0;
    for (; line[n]; ++n)
        if (line[n] == '\t') line[n] = ' ';
    while (n && (line[n - 1] == ' ' || line[n - 1] == '\n')) --n;
    line[n] = 0;
}

namespace {

// A fault in a text input: "FILE:LINE: what" on standard error.
int report_text_fault(const char* path, uint32_t line, const std::string& what) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s:%u: %s\n", path, static_cast<unsigned>(line), what.c_str());
    return kLoadFault;
}

// A word as a message quotes it: a long one is cut.
std::string quoted(const std::string& word) {
    constexpr size_t kShown = 24;
    return "'" + (word.size() > kShown ? word.substr(0, kShown) + "..." : word) + "'";
}

// The words of a line, separated by `separator` (and, for commas, the blanks
// around them); empty words are skipped by the callers.
template <typename OnWord>
bool for_each_word(const char* p, char separator, OnWord on_word) {
    for (;;) {
        while (*p == ' ') ++p;
        const char* start = p;
        while (*p && *p != separator) ++p;
        const char* stop = p;
        while (stop > start && stop[-1] == ' ') --stop;
        if (!on_word(std::string(start, stop))) return false;
        if (!*p) return true;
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

int read_dmp(const char* path) {
    image.length = 0;
    InputStream in;
    if (!open_input(in, path)) return 1;
    std::string text;
    read_whole_line(in, text);
    const bool address_form = std::strchr(text.c_str(), ':') != nullptr;
    in.rewind();
    uint32_t line_number = 0;
    while (read_whole_line(in, text)) {
        ++line_number;
        char* line = text.data();
        clean_line(line);
        if (!line[0]) continue;
        const char* p = line;
        if (address_form) {
            const char* colon = std::strchr(line, ':');
            if (!colon)
                return report_text_fault(path, line_number, "a line without an address (the file's lines begin with 'ADDRESS:')");
            std::string word(static_cast<const char*>(line), colon);
            while (!word.empty() && word.front() == ' ') word.erase(0, 1);
            while (!word.empty() && word.back() == ' ') word.pop_back();
            uint64_t address;
            bool too_large;
            if (word.empty()) return report_text_fault(path, line_number, "the address before ':' is missing");
            if (!read_hex_number(word, 0xFFFFFFFF, address, too_large))
                return report_text_fault(path, line_number,
                                         too_large ? "address " + quoted(word) + " is too large"
                                                   : quoted(word) + " is not a hexadecimal address");
            image.length = static_cast<uint32_t>(address);
            p = colon + 1;
        }
        std::string fault;
        const bool good = for_each_word(p, ' ', [&](const std::string& word) {
            if (word.empty()) return true;
            uint64_t value;
            bool too_large;
            if (!read_hex_number(word, 0xFF, value, too_large)) {
                fault = quoted(word) + (too_large ? " does not fit in a byte" : " is not a hexadecimal number");
                return false;
            }
            if (!room_for_byte(static_cast<uint64_t>(image.length) + kTextGrowth)) return true;
            image.data[image.length++] = static_cast<uint8_t>(value);
            image.data_loaded = true;
            return true;
        });
        if (!good) return report_text_fault(path, line_number, fault);
    }
    finish_text_load();
    return 0;
}

int read_ttf(const char* path) {
    image.length = 0;
    InputStream in;
    if (!open_input(in, path)) return 1;
    std::string text;
    const unsigned bytes_per_value = options.bits > 8 ? 2 : 1;
    const uint64_t most = (1ull << options.bits) - 1;
    uint32_t line_number = 0;
    bool full = false;
    while (!full && read_whole_line(in, text)) {
        ++line_number;
        char* line = text.data();
        clean_line(line);
        std::string fault;
        const bool good = for_each_word(line, ',', [&](const std::string& word) {
            if (word.empty() || full) return true;
            uint64_t value = 0;
            for (char c : word) {
                if (!is_decimal_digit(c)) {
                    fault = quoted(word) + " is not a decimal number";
                    return false;
                }
                value = value * 10 + static_cast<uint64_t>(c - '0');
                if (value > most) {
                    fault = quoted(word) + " does not fit in " + std::to_string(options.bits) + " bits";
                    return false;
                }
            }
            for (unsigned b = 0; b < bytes_per_value; ++b) {
                if (!room_for_byte(static_cast<uint64_t>(image.capacity) + kTextGrowth)) {
                    full = true;
                    return true;
                }
                image.data[image.length++] = static_cast<uint8_t>(value >> (8 * b));
                image.data_loaded = true;
            }
            return true;
        });
        if (!good) return report_text_fault(path, line_number, fault);
        if (!full && !room_for_byte(static_cast<uint64_t>(image.capacity) + kTextGrowth)) full = true;
    }
    finish_text_load();
    return 0;
}

namespace {

char* put_padded3(char* p, unsigned value) {
    if (value < 100) *p++ = ' ';
    if (value < 10) *p++ = ' ';
    return put_decimal_byte(p, value);
}

char* put_plain(char* p, unsigned value) { return put_decimal_byte(p, value); }

}  // namespace

int write_dmp() {
    const uint32_t per_line = options.line_length;
    return write_text(".dmp", "Cannot write file\n", "", [&](char* p, uint32_t i, uint32_t end, uint32_t& column) {
        for (; i < end; ++i) {
            p = put_hex_byte(p, image.data[i]);
            *p++ = ' ';
            if (++column == per_line) {
                *p++ = '\n';
                column = 0;
            }
        }
        return p;
    }, "");
}

int write_ttf() {
    return write_text(".ttf", "Cannot write file\n", "", [](char* p, uint32_t i, uint32_t end, uint32_t& column) {
        return put_separated(p, i, end, column, ',', "\n", put_padded3);
    }, "");
}

int write_csv() {
    return write_text(".csv", "Cannot write file\n", "", [](char* p, uint32_t i, uint32_t end, uint32_t& column) {
        return put_separated(p, i, end, column, ';', ";;\n", put_plain);
    }, "");
}

}  // namespace varqo
