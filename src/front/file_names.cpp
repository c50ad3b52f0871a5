/*
 * Works out what a file is from its name or its first bytes, and edits names in place in their
 * callers' buffers. Extensions are searched from the right and the search stops at a directory
 * separator, so a dot in a directory name is not taken for one. The extension picks a format code
 * unless options already holds one given by the user. Looking at the content only prints a hint
 * and uses a stream of its own, so it changes neither the options nor a stream the caller has
 * open.
 */
#include "front/file_names.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "io/digits.h"
#include "platform/platform.h"

namespace varqo {

namespace {

// A backslash and a forward slash both separate directories.
bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool equal_ignoring_case(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
        // Both characters are equal here, so one test finds the common end; a shorter string has
        // already failed above, its NUL differing from the other's character.
        if (!x) return true;
    }
}

FormatCode format_from_extension(const char* name) {
    static const struct {
        const char* extension;
        FormatCode code;
    } kExtensions[] = {
        {"bin", 'B'}, {"exe", 'B'}, {"rom", 'B'}, {"EEP", 'B'}, {"e2p", 'E'},
        {"dmp", 'D'}, {"hex", 'H'}, {"s19", 'S'}, {"mhx", 'S'}, {"ttf", 'T'},
        {"asm", 'A'}, {"cpp", 'C'}, {"csv", 'V'},
        // The names other tools give the record formats.
        {"ihx", 'H'}, {"ihex", 'H'}, {"srec", 'S'}, {"s28", 'S'}, {"s37", 'S'}, {"mot", 'S'},
        // The linker's output.
        {"elf", 'F'}, {"axf", 'F'},
    };
    const char* extension = extension_of(name);
    for (const auto& entry : kExtensions)
        if (equal_ignoring_case(extension, entry.extension)) return entry.code;
    // A name without an extension also ends here, because "" equals no entry of the table.
    return 0;
}

FormatCode input_format_of(const char* name) {
    return options.given_input_format ? options.given_input_format : format_from_extension(name);
}

// strchr also finds the terminating NUL, so without the first test code 0, no known format, would
// count as text.
bool is_text_format(FormatCode code) { return code != 0 && std::strchr("ACDHSTV", code) != nullptr; }

// Starts at the NUL and looks at the character before i for the dot: "a.b/c.hex" gives "hex",
// while "a.b/c" stops at the '/' and gives the empty end of the name.
const char* extension_of(const char* name) {
    size_t n = std::strlen(name);
    for (size_t i = n; i >= 1; --i) {
        if (is_separator(name[i])) break;
        if (name[i - 1] == '.') return name + i;
    }
    return name + n;
}

// The new extension may come with or without its dot: "a.hex" becomes "a.bin" for both "bin" and
// ".bin", and "a" for "". A name that has no dot gets the text appended as it is, so there the
// caller must supply the dot.
int replace_extension(char* name, const char* extension) {
    size_t n = std::strlen(name);
    if (n == 0) return 1;
    for (size_t i = n; i >= 1; --i) {
        char c = name[i];
        if (c == '.') {
            name[(extension[0] == 0 || extension[0] == '.') ? i : i + 1] = 0;
            break;
        }
        if (is_separator(c) || c == ':') break;
    }
    size_t kept = std::strlen(name);
    // strncat writes up to room characters and then a NUL, so the buffer needs kPathChars + 1
    // bytes.
    size_t room = kPathChars > kept ? kPathChars - kept : 0;
    std::strncat(name, extension, room);
    return 0;
}

int strip_extension(char* name) {
    size_t n = std::strlen(name);
    if (n == 0) return 1;
    // The search ends at index 1, so a leading dot is part of the name: ".hex" stays whole, while
    // "a.hex" becomes "a".
    for (size_t i = n; i >= 1; --i) {
        char c = name[i];
        if (c == '.') {
            name[i] = 0;
            break;
        }
        if (is_separator(c) || c == ':') break;
    }
    return 0;
}

const char* file_name_part(const char* path) {
    size_t n = std::strlen(path);
    for (size_t i = n; i >= 1; --i) {
        char c = path[i];
        if (is_separator(c) || c == ':') return path + i + 1;
    }
    return path;
}

// "a/b/c" becomes "a/b". The separator itself goes too, so a caller that appends a name must put
// one back.
void directory_part(char* path) {
    size_t n = std::strlen(path);
    for (size_t i = n; i-- > 0;) {
        if (is_separator(path[i])) {
            path[i] = 0;
            return;
        }
    }
    path[0] = 0;
}

void remove_quotes(char* text) { remove_char(text, '"', 0); }

// A replacement of 0 drops the character instead of exchanging it. The write position never passes
// the read position, so the text can be rewritten in place.
void remove_char(char* text, char drop, char replacement) {
    char* out = text;
    for (const char* in = text; *in; ++in) {
        if (*in != drop)
            *out++ = *in;
        else if (replacement)
            *out++ = replacement;
    }
    *out = 0;
}

void copy_path(char* field, const char* text) {
    std::strncpy(field, text, kPathChars);
    // strncpy leaves no NUL when the text fills all kPathChars characters.
    field[kPathChars] = 0;
}

namespace {

// A first line that is one whole record with a matching checksum: `digits`
// from `start` of the line, a count at `count_at` (in digits), and the
// checksum rule of the format.
bool is_record_line(const std::string& line, size_t start, bool hex) {
    const size_t digits = line.size() - start;
    // The even length also guarantees that line[i + 1] below exists.
    if (digits < (hex ? 10u : 6u) || digits % 2) return false;
    unsigned sum = 0;
    for (size_t i = start; i < line.size(); i += 2) {
        const unsigned high = hex_digit_value(line[i]), low = hex_digit_value(line[i + 1]);
        if (high > 15 || low > 15) return false;
        sum += high << 4 | low;
    }
    const unsigned count = hex_digit_value(line[start]) << 4 | hex_digit_value(line[start + 1]);
    // Five bytes surround the data: count, two of address, type and checksum, hence 10 digits.
    // ":00000001FF" has count 0 and 10 digits, and its bytes add up to 0x100, whose low byte is 0.
    if (hex) return digits == 2 * count + 10 && (sum & 0xFF) == 0;
    // The count covers everything after itself, so only its own 2 digits are added. "S9030000FC"
    // has count 3 and 8 digits after the type, and 03+00+00+FC is 0xFF.
    return digits == 2 * count + 2 && (sum & 0xFF) == 0xFF;
}

}  // namespace

void hint_at_format_of_content(const char* path) {
    // Only a regular file can be looked into without taking its bytes.
    if (std::strcmp(path, "-") == 0 || platform::info_of_path(path).kind != platform::Kind::regular) return;
    InputStream in;
    if (!in.open(path, true)) return;
    // The longest Intel HEX record, with 255 data bytes, takes 521 characters, so a whole first
    // line fits unless much blank space precedes it.
    char head[1024];
    const size_t n = in.read(head, sizeof head);
    const char* kind = nullptr;
    const char* letter = nullptr;
    // The literal is split because 'E' is a hexadecimal digit and would otherwise be read as part
    // of the \x escape.
    if (n >= 4 && std::memcmp(head, "\x7F" "ELF", 4) == 0) {
        kind = "an ELF file";
        letter = "F";
    } else {
        size_t i = 0;
        while (i < n && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n')) ++i;
        size_t end = i;
        while (end < n && head[end] != '\r' && head[end] != '\n') ++end;
        const std::string line(head + i, end - i);
        if (line.size() > 1 && line[0] == ':' && is_record_line(line, 1, true)) {
            kind = "an Intel HEX file";
            letter = "H";
        } else if (line.size() > 2 && (line[0] == 'S' || line[0] == 's') && is_decimal_digit(line[1]) &&
                   is_record_line(line, 2, false)) {
            kind = "an S-record file";
            letter = "S";
        }
    }
    if (!kind) return;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: looks like %s; -i%s reads it as one\n", path, kind, letter);
}

bool open_input(InputStream& stream, const char* path) {
    if (!stream.open(path, options.binary_open)) {
        // Flushing first keeps earlier messages ahead of the error when both streams go to the
        // same place.
        std::fflush(stdout);
        std::fputs("Cannot open file!\n", stderr);
        std::fprintf(stderr, "%s: %s\n", path, stream.error().c_str());
        return false;
    }
    if (!options.quiet) std::printf("Open file: %s\n", path);
    return true;
}

}  // namespace varqo
