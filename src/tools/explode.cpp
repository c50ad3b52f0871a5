#include "tools/explode.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "front/file_names.h"
#include "io/output_file.h"
#include "front/process.h"
#include "io/temporary_files.h"
#include "image/convert.h"
#include "image/memory_image.h"

namespace varqo {

namespace {

constexpr size_t kExplodeBlock = 1 << 20;

}  // namespace

int explode_file() {
    if (options.output_path[0] == 0) copy_path(options.output_path, options.input_path);
    char base[kPathField];
    copy_path(base, options.output_path);
    options.quiet = true;
    std::printf("Explode file %s\n", options.input_path);

    const uint32_t part_size = options.output_size;
    char temporary[kPathField] = {};
    const char* source = options.input_path;
    FormatCode code = input_format_of(options.input_path);
    if (code == 0) hint_at_format_of_content(options.input_path);
    if (code != 0 && code != 'B') {
        if (!make_temporary_file(temporary)) {
            std::printf("Cannot create a temporary file!\n");
            return 1;
        }
        copy_path(options.output_path, temporary);
        // The whole image, always as raw binary.
        options.output_size = kSizeNotSet;
        options.output_format = 'B';
        fill_image();
        int result = convert_file(options.output_path, options.input_path);
        options.output_size = part_size;
        if (result != 0) {
            remove_temporary(temporary);
            return 1;
        }
        source = temporary;
    }

    options.binary_open = true;
    InputStream in;
    if (!open_input(in, source)) {
        if (temporary[0]) remove_temporary(temporary);
        return 1;
    }

    char stem[kPathField];
    copy_path(stem, base);
    strip_extension(stem);
    char part_name[kPathField + 16] = {};
    char last_written[kPathField + 16] = {};
    unsigned part_number = 1;
    uint32_t in_part = 0xFFFFFFFF;
    OutputFile part;
    bool part_open = false;
    bool stopped = false;

    // Closes the current part; a part that did not reach the disk whole
    // stops the split.
    auto close_part = [&]() {
        if (!part_open) return true;
        part_open = false;
        if (part.close()) {
            std::memcpy(last_written, part_name, sizeof part_name);
            return true;
        }
        std::fflush(stdout);
        std::fprintf(stderr, "Can't write file %s\n", part_name);
        report_reason(part_name, part.error());
        return false;
    };

    uint64_t left = in.length();
    while (left && !stopped) {
        size_t got;
        const unsigned char* block = in.next_piece(left < kExplodeBlock ? static_cast<size_t>(left) : kExplodeBlock, got);
        if (!block) break;
        left -= got;
        for (size_t i = 0; i < got;) {
            if (in_part >= part_size) {
                if (!close_part()) {
                    stopped = true;
                    break;
                }
                std::snprintf(part_name, sizeof part_name, "%s_%03u.bin", stem, part_number);
                if (!part.open(part_name)) {
                    std::fflush(stdout);
                    std::fprintf(stderr, "Can't open file %s\n", part_name);
                    report_reason(part_name, part.error());
                    stopped = true;
                    break;
                }
                part_open = true;
                in_part = 0;
                ++part_number;
            }
            uint64_t room = part_size > in_part ? part_size - in_part : 1;
            size_t n = got - i < room ? got - i : static_cast<size_t>(room);
            part.write(block + i, n);
            in_part += static_cast<uint32_t>(n);
            i += n;
        }
    }
    if (!stopped && !close_part()) stopped = true;
    in.close();
    if (temporary[0]) remove_temporary(temporary);
    if (last_written[0]) std::printf("Save last part '%s'.\n", last_written);
    return stopped ? 1 : 0;
}

}  // namespace varqo
