#include "formats/source_code.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/text_writer.h"
#include "io/digits.h"
#include "front/file_names.h"
#include "image/memory_image.h"

namespace varqo {

int write_asm() {
    return write_text(".asm", "Cannot write file\n", "", [](char* p, uint32_t i, uint32_t end, uint32_t&) {
        const uint32_t last = image.length - 1;
        for (; i < end; ++i) {
            unsigned k = i % kAsmValuesPerLine;
            if (k == 0) {
                std::memcpy(p, "  DB ", 5);
                p += 5;
            }
            *p++ = '0';
            p = put_hex_byte(p, image.data[i]);
            *p++ = 'H';
            if (i == last) {
                if (k == 15) *p++ = '\n';
            } else if (k == 15) {
                *p++ = '\n';
            } else {
                *p++ = ',';
                *p++ = ' ';
                if (k == 7) *p++ = ' ';
            }
        }
        return p;
    }, "");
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
        if (!(std::isalnum(c) && c < 0x80) && c != '_') *p = '_';
    }
    if (is_keyword(name)) std::strcat(name, "_");
}

int write_cpp() {
    char name[kPathField + 1];
    make_array_name(name, options.output_path);
    std::string head = std::string("unsigned char ") + name + "[] = {\n";
    const uint32_t per_line = options.line_length;
    return write_text(".cpp", "Can't write file\n", head.c_str(), [&](char* p, uint32_t j, uint32_t end, uint32_t& column) {
        const uint32_t last = image.length - 1;
        for (; j < end; ++j) {
            *p++ = '0';
            *p++ = 'x';
            p = put_hex_byte(p, image.data[j]);
            if (j != last) {
                *p++ = ',';
                *p++ = ' ';
            }
            if (++column == per_line) {
                *p++ = '\n';
                column = 0;
            }
        }
        return p;
    }, "\n};");
}

}  // namespace varqo
