#include "tools/compare.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "io/digits.h"
#include "front/file_names.h"
#include "front/process.h"
#include "io/temporary_files.h"
#include "image/convert.h"
#include "image/memory_image.h"

namespace varqo {

namespace {

constexpr size_t kCompareBlock = 1 << 20;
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
            return 1;
        }
        copy_path(options.output_path, temporaries.path[k]);
        // Each conversion starts from the offset that the command line gave.
        options.load_offset = load_offset;
        fill_image();
        if (convert_file(options.output_path, given[k]) != 0) return 1;
        compared[k] = temporaries.path[k];
    }

    options.binary_open = true;
    InputStream first, second;
    if (!open_input(first, compared[0]) || !open_input(second, compared[1])) return 1;

    std::unique_ptr<uint8_t[]> a(new uint8_t[kCompareBlock]);
    std::unique_ptr<uint8_t[]> b(new uint8_t[kCompareBlock]);
    uint32_t position = 0;
    uint32_t differences = 0;
    size_t na = 0, nb = 0;
    bool at_limit = false;
    {
        DifferenceLines lines;
        for (;;) {
            size_t want = kCompareBlock;
            if (kPositionLimit - position < want) want = kPositionLimit - position;
            na = first.read(a.get(), want);
            nb = second.read(b.get(), want);
            size_t common = na < nb ? na : nb;
            size_t i = 0;
            while (i < common) {
                // Skip equal stretches a word at a time.
                while (i + 8 <= common && std::memcmp(a.get() + i, b.get() + i, 8) == 0) i += 8;
                size_t stop = i + 8 < common ? i + 8 : common;
                for (; i < stop; ++i)
                    if (a[i] != b[i]) {
                        lines.add(position + static_cast<uint32_t>(i), a[i], b[i]);
                        ++differences;
                    }
            }
            position += static_cast<uint32_t>(common);
            if (na != nb || na < want) break;
            if (position == kPositionLimit) {
                at_limit = true;
                break;
            }
        }
    }
    if (!at_limit) {
        if (na < nb)
            std::printf("File 2 large!\n");
        else if (nb < na)
            std::printf("File 1 large!\n");
    }
    if (differences == 0)
        std::printf("No differents found.\n");
    else
        std::printf("Found %lu differents.\n", static_cast<unsigned long>(differences));
    return 0;
}

}  // namespace varqo
