// The writers that format large images on several threads write exactly
// what they write on one: every format, several bases and line lengths, and
// sizes around the chunk boundaries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/source_code.h"
#include "formats/text_dump.h"
#include "front/file_names.h"
#include "front/options.h"
#include "image/memory_image.h"
#include "io/chunk_writer.h"
#include "records/intel_hex.h"
#include "records/srec.h"
#include "support/workspace.h"

using namespace varqo;

namespace {

struct Writer {
    const char* name;
    int (*write)();
};
const Writer kWriters[] = {{"hex", write_hex}, {"s19", write_srec}, {"dmp", write_dmp}, {"ttf", write_ttf},
                           {"csv", write_csv}, {"asm", write_asm}, {"cpp", write_cpp}};

std::string written_by(const varqo_test::Workspace& ws, const Writer& w, const char* name, uint64_t threshold) {
    copy_path(options.output_path, ws.path(name).c_str());
    options.output_named = true;
    parallel_from = threshold;
    const int result = w.write();
    parallel_from = 1u << 20;
    EXPECT_EQ(result, 0);
    return ws.read(name);
}

TEST(ParallelWriters, WriteWhatOneThreadWrites) {
    varqo_test::Workspace ws;
    reset_options();
    ASSERT_TRUE(allocate_image());
    grow_image(0x180005);
    const std::string bytes = varqo_test::pattern_bytes(0x180005, 5);
    std::memcpy(image.data, bytes.data(), bytes.size());
    // Fill at both ends and in the middle, as firmware has.
    std::memset(image.data + 0x1000, 0, 0x50000);
    std::memset(image.data + 0x100000, 0xFF, 0x30000);
    struct Case {
        uint32_t length, base, line_length;
    };
    const Case cases[] = {{0x180005, 0, 16},          {0x100000, 8, 7},           {0x100001, 0xFFF8, 1},
                          {0x140000, 0x0FFFFFF0, 100}, {0x10FFFF, 0xFFFFFFF0, 32}, {0x180005, 0x08000000, 128}};
    for (const Case& c : cases) {
        image.length = c.length;
        options.remap_base = c.base;
        options.line_length = c.line_length;
        for (const Writer& w : kWriters) {
            SCOPED_TRACE(std::string(w.name) + " length " + std::to_string(c.length) + " base " + std::to_string(c.base));
            const std::string one = written_by(ws, w, "image.out", ~0ull);
            const std::string many = written_by(ws, w, "image.out", 0);
            ASSERT_GT(one.size(), c.length);
            EXPECT_TRUE(one == many);
        }
    }
    release_image();
}

}  // namespace
