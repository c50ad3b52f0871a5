#include "tools/compare.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <bit>

#include "io/digits.h"
#include "front/file_names.h"
#include "front/process.h"
#include "io/temporary_files.h"
#include "image/convert.h"
#include "image/memory_image.h"

namespace varqo {

namespace {

constexpr size_t kCompareBlock = 4 << 20;

uint64_t little_endian(uint64_t word) {
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(word);
    return word;
}
constexpr uint32_t kPositionLimit = 0xFFFFFFFF;

struct Temporaries {
    char path[2][kPathField] = {};
    ~Temporaries() {
        for (auto& p : path)
            if (p[0]) remove_temporary(p);
    }
};

// Difference lines, formatted into one buffer and written in large pieces.
class DifferenceLines {
public:
    ~DifferenceLines() { flush(); }
    void add(uint32_t position, unsigned a, unsigned b) {
        if (used_ + 32 > sizeof text_) flush();
        char* p = text_ + used_;
        p = put_hex(p, position, 6);
        *p++ = ':';
        *p++ = ' ';
        p = put_hex_byte(p, a);
        *p++ = ' ';
        p = put_hex_byte(p, b);
        *p++ = '\n';
        used_ = static_cast<size_t>(p - text_);
    }
    void flush() {
        std::fwrite(text_, 1, used_, stdout);
        used_ = 0;
    }

private:
    char text_[1 << 16];
    size_t used_ = 0;
};

}  // namespace

int compare_files() {
    char given[2][kPathField];
    copy_path(given[0], options.input_path);
    copy_path(given[1], options.output_path);
    options.quiet = true;
    std::printf("Compare %s with %s:\n", given[0], given[1]);

    Temporaries temporaries;
    const char* compared[2] = {given[0], given[1]};
    const int32_t load_offset = options.load_offset;
    for (int k = 0; k < 2; ++k) {
        FormatCode code = input_format_of(given[k]);
        if (code == 0 || code == 'B') continue;
        if (!make_temporary_file(temporaries.path[k])) {
            std::printf("Cannot create a temporary file!\n");
            return kCompareTrouble;
        }
        copy_path(options.output_path, temporaries.path[k]);
        // Each conversion starts from the offset that the command line gave.
        options.load_offset = load_offset;
        fill_image();
        if (convert_file(options.output_path, given[k]) != 0) return kCompareTrouble;
        compared[k] = temporaries.path[k];
    }

    options.binary_open = true;
    InputStream first, second;
    for (int k = 0; k < 2; ++k)
        if (input_format_of(given[k]) == 0) hint_at_format_of_content(given[k]);
    if (!open_input(first, compared[0]) || !open_input(second, compared[1])) return kCompareTrouble;

    // Both files are compared where they lie, in their mapped windows: equal
    // blocks go by in one memcmp, and a block that differs is walked a word
    // at a time, each differing byte found by the trailing zeros of the xor.
    uint32_t position = 0;
    uint32_t differences = 0;
    size_t left_a = 0, left_b = 0;
    const unsigned char *pa = nullptr, *pb = nullptr;
    bool end_a = false, end_b = false, at_limit = false;
    {
        DifferenceLines lines;
        auto report = [&](size_t i) {
            lines.add(position + static_cast<uint32_t>(i), pa[i], pb[i]);
            ++differences;
        };
        for (;;) {
            if (!left_a && !end_a && !(pa = first.next_piece(kCompareBlock, left_a))) end_a = true;
            if (!left_b && !end_b && !(pb = second.next_piece(kCompareBlock, left_b))) end_b = true;
            if (end_a || end_b) break;
            size_t n = left_a < left_b ? left_a : left_b;
            if (kPositionLimit - position < n) n = kPositionLimit - position;
            constexpr size_t kBlock = 4096;
            for (size_t i = 0; i < n;) {
                const size_t block = n - i < kBlock ? n - i : kBlock;
                if (std::memcmp(pa + i, pb + i, block) == 0) {
                    i += block;
                    continue;
                }
                const size_t stop = i + block;
                for (; i + 8 <= stop; i += 8) {
                    uint64_t x, y;
                    std::memcpy(&x, pa + i, 8);
                    std::memcpy(&y, pb + i, 8);
                    // Byte k of the word is byte i + k of the files.
                    for (uint64_t d = little_endian(x ^ y); d;) {
                        const unsigned k = static_cast<unsigned>(std::countr_zero(d)) / 8;
                        report(i + k);
                        d &= ~(0xFFull << (8 * k));
                    }
                }
                for (; i < stop; ++i)
                    if (pa[i] != pb[i]) report(i);
            }
            pa += n;
            pb += n;
            left_a -= n;
            left_b -= n;
            position += static_cast<uint32_t>(n);
            if (position == kPositionLimit) {
                at_limit = true;
                break;
            }
        }
    }
    // Whichever file goes on past the other's end is the larger.
    const bool more_a = !end_a && (left_a || first.next_piece(1, left_a));
    const bool more_b = !end_b && (left_b || second.next_piece(1, left_b));
    bool sizes_differ = false;
    if (!at_limit) {
        if (more_b && !more_a)
            std::printf("File 2 large!\n");
        else if (more_a && !more_b)
            std::printf("File 1 large!\n");
        sizes_differ = more_a != more_b;
    }
    if (differences == 0)
        std::printf("No differents found.\n");
    else
        std::printf("Found %lu differents.\n", static_cast<unsigned long>(differences));
    if (first.failed() || second.failed()) {
        std::fflush(stdout);
        std::fputs("Cannot read file!\n", stderr);
        return kCompareTrouble;
    }
    return differences || sizes_differ ? kCompareDifferent : kCompareSame;
}

}  // namespace varqo
