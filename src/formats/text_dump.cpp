#include "formats/text_dump.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "io/digits.h"
#include "front/file_names.h"
#include "front/numbers.h"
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

int read_dmp(const char* path) {
    image.length = 0;
    uint32_t line_address = 0;
    InputStream in;
    if (!open_input(in, path)) return 1;
    std::string text;
    read_whole_line(in, text);
    const bool address_form = std::strchr(text.c_str(), ':') != nullptr;
    in.rewind();
    while (read_whole_line(in, text)) {
        char* line = text.data();
        clean_line(line);
        if (std::strlen(line) < 2) continue;
        const char* p = line;
        if (address_form) {
            const char* end;
            uint32_t address = parse_unsigned(line, 16, &end);
            if (end != line) line_address = address;
            const char* colon = std::strchr(line, ':');
            if (!colon) continue;
            image.length = line_address;
            p = colon + 1;
        }
        for (;;) {
            while (*p && hex_digit_value(*p) > 15) ++p;
            if (!*p) break;
            if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit_value(p[2]) <= 15) p += 2;
            unsigned value = 0;
            for (; hex_digit_value(*p) <= 15; ++p) value = (value << 4 | hex_digit_value(*p)) & 0xFF;
            if (!room_for_byte(static_cast<uint64_t>(image.length) + kTextGrowth)) break;
            image.data[image.length++] = static_cast<uint8_t>(value);
            while (*p && *p != ' ') ++p;
        }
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
    while (read_whole_line(in, text)) {
        char* line = text.data();
        clean_line(line);
        if (std::strlen(line) >= 2) {
            const char* p = line;
            for (;;) {
                while (*p && !is_decimal_digit(*p)) ++p;
                if (!*p) break;
                uint32_t value = 0;
                for (; is_decimal_digit(*p); ++p) value = value * 10 + static_cast<uint32_t>(*p - '0');
                bool dropped = false;
                for (unsigned b = 0; b < bytes_per_value && !dropped; ++b) {
                    if (!room_for_byte(static_cast<uint64_t>(image.capacity) + kTextGrowth))
                        dropped = true;
                    else
                        image.data[image.length++] = static_cast<uint8_t>(value >> (8 * b));
                }
                if (dropped) break;
                while (*p && *p != ',') ++p;
                if (!*p) break;
            }
        }
        if (!room_for_byte(static_cast<uint64_t>(image.capacity) + kTextGrowth)) break;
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
