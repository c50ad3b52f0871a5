/*
 * Prints a span of an image as source text, either assembler DB lines or a C array of unsigned
 * char. Both writers hand write_text a formatter that appends a run of bytes at p and returns the
 * new end; a run may begin in the middle of a line, so the formatter finds its place from what it
 * is passed. The array writer first turns an output name into an identifier, which names both the
 * array and its optional length variable.
 */
#include "formats/source_code.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/text_writer.h"
#include "io/digits.h"
#include "io/file_names.h"

namespace varqo::detail {

void write_asm(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out) {
    write_text(image, from, to, settings, out, "",
               [](char* p, const uint8_t* bytes, size_t n, const TextPlace& place, uint32_t) {
                   for (size_t j = 0; j < n; ++j) {
                       const uint64_t i = place.index + j;
                       // The place in the line comes from the value's index, not from the column
                       // passed in, so a line holds 16 values whatever per_line says: index 16
                       // gives k 0 and opens a new DB line.
                       const unsigned k = static_cast<unsigned>(i % kAsmValuesPerLine);
                       if (k == 0) {
                           std::memcpy(p, "  DB ", 5);
                           p += 5;
                       }
                       *p++ = '0';
                       // 0xA5 comes out as 0A5H: the leading 0 keeps an assembler from taking a
                       // number that begins with a letter for a name.
                       p = put_hex_byte(p, bytes[j]);
                       *p++ = 'H';
                       // No comma follows the last value, and its line gets a line feed only when
                       // it is full.
                       if (place.last(i)) {
                           if (k == 15) *p++ = '\n';
                       } else if (k == 15) {
                           *p++ = '\n';
                       } else {
                           *p++ = ',';
                           *p++ = ' ';
                           // A second blank parts the line into two groups of eight.
                           if (k == 7) *p++ = ' ';
                       }
                   }
                   return p;
               },
               "");
}

namespace {

// The keywords of C and C++ (and C++'s alternative operator names): an
// array may not be called by one.
bool is_keyword(const char* name) {
    static const char* const kKeywords[] = {
        "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case",
        "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval",
        "constexpr", "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype",
        "default", "delete", "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern",
        "false", "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new",
        "noexcept", "not", "not_eq", "nullptr", "operator", "or", "or_eq", "private", "protected", "public",
        "register", "reinterpret_cast", "requires", "restrict", "return", "short", "signed", "sizeof", "static",
        "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local", "throw", "true",
        "try", "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile",
        "wchar_t", "while", "xor", "xor_eq", "_Alignas", "_Alignof", "_Atomic", "_Bool", "_Complex", "_Generic",
        "_Imaginary", "_Noreturn", "_Static_assert", "_Thread_local",
    };
    for (const char* keyword : kKeywords)
        if (std::strcmp(name, keyword) == 0) return true;
    return false;
}

}  // namespace

// The name can grow at both ends: kPathField - 1 characters, a 'd' in front, a '_' behind and the
// NUL make kPathField + 2.
void make_array_name(char* name, const char* output_path) {
    copy_path(name, file_name_part(output_path));
    replace_extension(name, "");
    remove_char(name, ' ', 0);
    if (is_decimal_digit(name[0]) || (name[0] && std::strchr(",+-*", name[0]))) {
        std::memmove(name + 1, name, std::strlen(name) + 1);
        name[0] = 'd';
    }
    // What may not stand in a C identifier becomes '_', so that the file
    // compiles whatever the output was called.
    for (char* p = name; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // The test against 0x80 keeps to ASCII in any locale; each byte of a UTF-8 letter becomes
        // a '_' of its own.
        if (!(std::isalnum(c) && c < 0x80) && c != '_') *p = '_';
    }
    // Tested last, as the replacement above can itself make a keyword: const-cast becomes
    // const_cast, then const_cast_.
    if (is_keyword(name)) std::strcat(name, "_");
}

void write_cpp(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out) {
    char name[kPathField + 2];
    make_array_name(name, settings.array_name_from.c_str());
    std::string head = settings.c_const ? "const " : "";
    head += "unsigned char ";
    head += name;
    head += "[] = {\n";
    std::string tail = "\n};";
    if (settings.c_length) {
        tail += "\nunsigned int ";
        tail += name;
        tail += "_len = " + std::to_string(to - from) + ";\n";
    }
    write_text(image, from, to, settings, out, head.c_str(),
               [](char* p, const uint8_t* bytes, size_t n, const TextPlace& place, uint32_t column) {
                   for (size_t j = 0; j < n; ++j) {
                       *p++ = '0';
                       *p++ = 'x';
                       p = put_hex_byte(p, bytes[j]);
                       if (!place.last(place.index + j)) {
                           *p++ = ',';
                           *p++ = ' ';
                       }
                       // A full line ends here even after the last value; the tail's own line feed
                       // then leaves an empty line before the brace.
                       if (++column == place.per_line) {
                           *p++ = '\n';
                           column = 0;
                       }
                   }
                   return p;
               },
               tail.c_str());
}

}  // namespace varqo::detail
