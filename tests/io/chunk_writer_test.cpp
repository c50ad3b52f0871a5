// The writers that format large images on several threads write exactly
// what they write on one: every format, several bases and line lengths,
// sizes around the chunk boundaries, and gaps of fill between the data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pipeline/save.h"
#include "support/workspace.h"

using namespace varqo;
using namespace varqo::detail;

namespace {

std::string written(const Image& image, uint64_t length, char format, WriteSettings settings, uint64_t parallel_from) {
    settings.parallel_from = parallel_from;
    settings.array_name_from = "image.cpp";
    std::string text;
    Report report;
    EXPECT_TRUE(save_bytes(image, 0, length, *format_of_code(format), settings, text, report));
    return text;
}

TEST(ParallelWriters, WriteWhatOneThreadWrites) {
    std::string bytes = varqo_test::pattern_bytes(0x180005, 5);
    // Fill at both ends and in the middle, as firmware has.
    std::memset(bytes.data() + 0x1000, 0, 0x50000);
    std::memset(bytes.data() + 0x100000, 0xFF, 0x30000);
    Image image;
    ASSERT_TRUE(image.write(0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    // A gap with no data: the fill byte stands there.
    ASSERT_TRUE(image.erase(Range{0x70000, 0x90002}));
    struct Case {
        uint32_t length, base, line_length;
        uint8_t fill;
    };
    const Case cases[] = {{0x180005, 0, 16, 0},          {0x100000, 8, 7, 0xFF},      {0x100001, 0xFFF8, 1, 0},
                          {0x140000, 0x0FFFFFF0, 100, 0x5A}, {0x10FFFF, 0xFFEF0001, 32, 0}, {0x180005, 0x08000000, 128, 0xFF}};
    for (const Case& c : cases) {
        WriteSettings settings;
        settings.remap_base = c.base;
        settings.line_length = c.line_length;
        settings.fill = c.fill;
        for (char format : {'H', 'S', 'D', 'T', 'V', 'A', 'C'}) {
            SCOPED_TRACE(std::string(1, format) + " length " + std::to_string(c.length) + " base " +
                         std::to_string(c.base));
            const std::string one = written(image, c.length, format, settings, UINT64_MAX);
            const std::string many = written(image, c.length, format, settings, 0);
            ASSERT_GT(one.size(), c.length);
            EXPECT_TRUE(one == many);
        }
    }
}

}  // namespace
