/*
 * Turns one input file into one output file, with the state shared through the global `options`
 * and `image`. convert_file settles both formats, loads the bytes, fixes the length, applies the
 * load offset, prints the limits and calls a writer picked by format code. Loading has to come
 * before the length and offset steps, which work on the image's lowest, highest and length as the
 * reader leaves them. The writers take no arguments, so what they need must already stand in the
 * shared state.
 */
#include "image/convert.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "formats/e2p.h"
#include "formats/elf.h"
#include "formats/source_code.h"
#include "formats/text_dump.h"
#include "front/file_names.h"
#include "front/process.h"
#include "image/memory_image.h"
#include "records/intel_hex.h"
#include "records/srec.h"

namespace varqo {

namespace {

// Adding a format: one line in each table below.
struct Reader {
    FormatCode code;
    bool binary;
    int (*read)(const char* path);
};
constexpr Reader kReaders[] = {
    {'B', true, read_raw_binary}, {'D', false, read_dmp}, {'E', true, read_e2p},
    {'H', false, read_hex},       {'S', false, read_srec}, {'T', false, read_ttf},
    {'F', true, read_elf},
};

struct Writer {
    FormatCode code;
    int (*write)();
};
constexpr Writer kWriters[] = {
    {'A', write_asm}, {'B', write_raw_binary}, {'C', write_cpp}, {'D', write_dmp},
    {'H', write_hex}, {'S', write_srec},       {'T', write_ttf}, {'V', write_csv},
};

// Address arithmetic is 32-bit and wraps, as the image's addresses do.
int32_t add_wrapping(uint32_t a, int32_t b) {
    return static_cast<int32_t>(a + static_cast<uint32_t>(b));
}

}  // namespace

int load_image(const char* input_name) {
    options.binary_open = false;
    for (const Reader& reader : kReaders) {
        if (reader.code == options.input_format) {
            // Set before the call, so that the reader runs with the mode its table line asks for.
            options.binary_open = reader.binary;
            return reader.read(input_name);
        }
    }
    return 1;
}

// Picks the offset that brings the lowest byte to address 0: 0x8000 gives -0x8000. A lowest
// address of 0x80000000 or more is negative as int32_t and leaves load_offset as it was.
void apply_auto_offset() {
    if (static_cast<int32_t>(image.lowest) > 0)
        options.load_offset = static_cast<int32_t>(0u - image.lowest);
}

void apply_load_offset() {
    const int32_t d = options.load_offset;
    if (d == 0 || image.length == 0) return;
    // A move up takes the room it needs, so that no byte that lands below
    // 16 MiB is dropped.
    if (d > 0 && image.lowest < image.capacity && static_cast<uint64_t>(image.lowest) + d < kMaxCapacity)
        grow_image(static_cast<uint64_t>(image.highest) + static_cast<uint64_t>(d) + 1);
    const int64_t capacity = image.capacity;
    image.moved_low = add_wrapping(image.lowest, d);
    image.moved_high = add_wrapping(image.highest, d);
    uint32_t source = image.lowest;
    // The part that would land below 0 is cut off: lowest 0x100, highest 0x1FF and d = -0x180 give
    // moved_low = -0x80, so source becomes 0x180, moved_low 0 and moved_high 0x7F, and 0x80 bytes
    // move.
    if (image.moved_low < 0) {
        source = image.lowest - static_cast<uint32_t>(image.moved_low);
        image.moved_low = 0;
    } else if (image.moved_low >= capacity) {
        return;
    }
    if (image.moved_high < 0) return;
    if (image.moved_high > capacity - 1) image.moved_high = static_cast<int32_t>(capacity - 1);
    int64_t n = static_cast<int64_t>(image.moved_high) - image.moved_low + 1;
    if (n <= 0) return;
    if (source >= capacity) return;
    if (source + n > capacity) {
        n = capacity - source;
        image.moved_high = static_cast<int32_t>(image.moved_low + n - 1);
    }
    // Source and target may overlap, which memcpy does not allow.
    std::memmove(image.data + image.moved_low, image.data + source, static_cast<size_t>(n));
    forget_pages();
    // Old bytes left outside the moved block become fill: those below it after a move up, those
    // above it after a move down.
    if (d > 0)
        std::memset(image.data, options.fill_byte, static_cast<size_t>(image.moved_low));
    else
        std::memset(image.data + image.moved_high + 1, options.fill_byte,
                    static_cast<size_t>(capacity - image.moved_high - 1));
    if (options.output_size == kSizeNotSet) {
        uint32_t length = image.length + static_cast<uint32_t>(d);
        image.length = length < image.capacity ? length : image.capacity;
    }
}

void print_load_limits() {
    std::printf("Load limits: 0%lXH-0%lXH\n", static_cast<unsigned long>(image.lowest),
                static_cast<unsigned long>(image.highest));
    // The values go through uint32_t first, because a negative one would print sign-extended where
    // long has 64 bits.
    if (options.load_offset != 0)
        std::printf("Remap to:   0%lXH-0%lXH\n",
                    static_cast<unsigned long>(static_cast<uint32_t>(image.moved_low)),
                    static_cast<unsigned long>(static_cast<uint32_t>(image.moved_high)));
}

int convert_file(char* output_name, const char* input_name) {
    image.lowest = kNothingLoaded;
    image.highest = 0;
    image.moved_while_reading = false;
    image.data_loaded = false;
    forget_pages();

    options.input_format = input_format_of(input_name);
    if (options.input_format == 0) {
        std::printf("Unknown input file type, load as bin\n");
        hint_at_format_of_content(input_name);
        options.input_format = 'B';
    } else if (options.input_format == 'A' || options.input_format == 'C') {
        std::printf("Convert from this type [%s] unsupported!\n", extension_of(input_name));
        return 1;
    }

    if (options.output_format != 0) {
        // 'E' has a reader but no writer, so it falls back to raw binary here and after the
        // extension lookup below.
        if (options.output_format == 'E') {
            std::printf("Unknown output file type, save as bin\n");
            options.output_format = 'B';
        }
    } else if (output_name[0] == 0) {
        std::printf("Unknown output file type, save as bin\n");
        options.output_format = 'B';
    } else {
        options.output_format = format_from_extension(output_name);
        if (options.output_format == 0 || options.output_format == 'E') {
            std::printf("Unknown output file type, save as bin\n");
            options.output_format = 'B';
        }
    }

    // The name is filled in only after the format is chosen, since an empty name is what selects
    // raw binary above.
    if (output_name[0] == 0) copy_path(output_name, input_name);

    const int loaded = load_image(input_name);
    if (loaded == kLoadFault) return 1;
    if (loaded != 0) exit_with_message("Error load Input file");

    // Fill alone is no image: nothing is written when no data byte came in.
    if (!image.data_loaded) {
        std::printf("0 bytes loaded.\n");
        return 1;
    }
    if (options.output_size != kSizeNotSet) image.length = static_cast<uint32_t>(options.output_size);
    if (image.length == 0) {
        std::printf("0 bytes loaded.\n");
        return 1;
    }
    // The size asked for is the size written: the image grows to it.
    if (options.output_size != kSizeNotSet && options.output_size > image.capacity) grow_image(options.output_size);
    if (image.length > image.capacity) image.length = image.capacity;
    if (!image.moved_while_reading) {
        // The automatic offset must be set first, because apply_load_offset reads it from options.
        if (options.auto_offset) apply_auto_offset();
        apply_load_offset();
    }
    if (!options.quiet) print_load_limits();
    // With no offset and no size asked for, the length runs from address 0 through the highest
    // byte: highest 0x1FF gives 0x200.
    if (!options.auto_offset && options.load_offset == 0 && options.output_size == kSizeNotSet) {
        uint32_t length = image.highest + 1;
        image.length = length < image.capacity ? length : image.capacity;
    }

    for (const Writer& writer : kWriters)
        if (writer.code == options.output_format) return writer.write();
    std::printf("Unknow output format\n");
    return 1;
}

}  // namespace varqo
