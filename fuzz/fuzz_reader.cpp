// One target per input format (FUZZ_EXTENSION picks it): the input is loaded
// by the real conversion and written in a format chosen by its first byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/elf.h"
#include "front/file_names.h"
#include "front/options.h"
#include "image/convert.h"
#include "front/process.h"
#include "image/memory_image.h"
#include "records/intel_hex.h"
#include "records/parallel_records.h"
#include "records/srec.h"
#include "fuzz_common.h"

using namespace varqo;

namespace {

// A record file read on several threads (in pieces of a few lines) must
// load what the single-thread read loads, and say what it says.
void expect_threaded_read_alike(const std::string& input, uint8_t fill) {
    int (*reader)(const char*) = std::string(FUZZ_EXTENSION) == "hex" ? read_hex : read_srec;
    struct Loaded {
        int result;
        int status;
        uint32_t capacity, length, lowest, highest;
        std::string bytes;
        std::vector<bool> pages;
        bool operator==(const Loaded&) const = default;
    };
    auto load = [&](bool threaded) {
        varqo_fuzz::reset_process_state();
        options.fill_byte = fill;
        fill_image();
        parallel_records_from = threaded ? 0 : UINT64_MAX;
        record_piece_size = 61;
        Loaded l;
        l.result = reader(input.c_str());
        parallel_records_from = 4u << 20;
        record_piece_size = 1u << 20;
        l.status = exit_status(0);
        l.capacity = image.capacity;
        l.length = image.length;
        l.lowest = image.lowest;
        l.highest = image.highest;
        l.bytes.assign(reinterpret_cast<const char*>(image.data), image.capacity);
        if (pages_known())
            for (uint32_t p = 0; p < kTrackedPages; ++p) l.pages.push_back(page_touched(p));
        return l;
    };
    if (!(load(false) == load(true))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t choice = size ? data[0] : 0;
    if (size) {
        ++data;
        --size;
    }
    std::string input = varqo_fuzz::write_scratch_file("input." FUZZ_EXTENSION, data, size);
    const std::string extension = FUZZ_EXTENSION;
    if (extension == "hex" || extension == "s19") expect_threaded_read_alike(input, choice);
    varqo_fuzz::reset_process_state();
    // The first byte chooses the writer and a few settings that change the
    // paths taken: offsets, remap base near the top, 16-bit values.
    options.output_format = "BHSDTVAC"[choice & 7];
    options.fill_byte = choice;
    if (choice & 0x08) options.auto_offset = true;
    if (choice & 0x10) options.remap_base = 0xFFFFFFF0;
    if (choice & 0x20) options.bits = 16;
    if (choice & 0x40) options.load_offset = (choice & 0x04) ? -0x100 : 0x100;
    options.line_length = 1 + (choice & 3) * 7;
    const bool whole = choice & 0x80;
    if (whole) {
        // The whole image, raw, into a real file (where zero blocks become
        // holes), which must then hold exactly the image's bytes.
        options.output_format = 'B';
    } else {
        // A slice of the image through every writer.
        options.output_size = 0x100 + (choice & 0x3F) * 16;
    }
    // A malformed ELF file ends the conversion with "Error load Input file"
    // and the process with it; the parser is what is fuzzed there.
    if (std::string(FUZZ_EXTENSION) == "elf") {
        InputStream in;
        std::vector<ElfPiece> pieces;
        std::string error;
        if (!in.open(input.c_str(), true) || !parse_elf(in, pieces, error)) return 0;
    }
    copy_path(options.input_path, input.c_str());
    static const std::string output = varqo_fuzz::write_scratch_file("output.bin", nullptr, 0);
    copy_path(options.output_path, whole ? output.c_str() : "/dev/null");
    options.output_named = true;
    fill_image();
    const bool written = convert_file(options.output_path, options.input_path) == 0;
    std::fflush(stdout);
    if (whole && written && varqo_fuzz::read_file(output) != std::string(reinterpret_cast<char*>(image.data), image.length))
        std::abort();
    return 0;
}
