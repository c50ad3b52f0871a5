#include "formats/source_code.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "front/digits.h"
#include "front/file_names.h"
#include "front/output_file.h"
#include "image/memory_image.h"

namespace varqo {

namespace {

constexpr uint32_t kBlock = 0x8000;
// "0FFH, " and one more blank after the 8th value: 8 characters a byte at
// most; "0xFF, \n" is 7.
constexpr size_t kBlockText = kBlock * 8;

}  // namespace

int write_asm() {
    if (!options.output_named) replace_extension(options.output_path, ".asm");
    OutputFile out;
    bool written = out.open(options.output_path);
    if (written) {
        const uint32_t last = image.length - 1;
        for (uint32_t start = 0; start < image.length; start += kBlock) {
            uint32_t end = image.length - start < kBlock ? image.length : start + kBlock;
            char* p = out.reserve(kBlockText + 8);
            for (uint32_t i = start; i < end; ++i) {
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
            out.commit(p);
        }
        written = out.close();
    }
    return finish_writer(written, "Cannot write file\n");
}

void make_array_name(char* name, const char* output_path) {
    copy_path(name, file_name_part(output_path));
    replace_extension(name, "");
    remove_char(name, ' ', 0);
    if (is_decimal_digit(name[0]) || (name[0] && std::strchr(",+-*", name[0]))) {
        std::memmove(name + 1, name, std::strlen(name) + 1);
        name[0] = 'd';
    }
}

int write_cpp() {
    char name[kPathField + 1];
    make_array_name(name, options.output_path);
    if (!options.output_named) replace_extension(options.output_path, ".cpp");
    OutputFile out;
    bool written = out.open(options.output_path);
    if (written) {
        out.put("unsigned char ");
        out.put(name);
        out.put("[] = {\n");
        const uint32_t per_line = options.line_length;
        const uint32_t last = image.length - 1;
        uint32_t column = 0;
        for (uint32_t start = 0; start < image.length; start += kBlock) {
            uint32_t end = image.length - start < kBlock ? image.length : start + kBlock;
            char* p = out.reserve(kBlockText);
            for (uint32_t j = start; j < end; ++j) {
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
            out.commit(p);
        }
        out.put("\n};");
        written = out.close();
    }
    return finish_writer(written, "Can't write file\n");
}

}  // namespace varqo
