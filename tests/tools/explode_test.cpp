/*
 * Checks the -e option, which cuts a file into numbered parts of a given size. The tests build
 * their inputs in a fresh Workspace, run the program there, then compare exit status, both output
 * streams and the files left behind. Successful splits are proved by content: the parts, read in
 * order, must give back the input or the image converted from it. The failure tests also look at
 * what was printed before the stop, since the "Save last part" line may appear only after a part
 * was written.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

struct ExplodeCase {
    const char* title;
    size_t input_size;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, size_t>> parts;
    // Empty when no part is expected; the "Save last part" line must then be missing.
    std::string last;
};

TEST(Explode, PartsAndNames) {
    // 10 bytes in 4 give 4 + 4 + 2. With size 4294967295, rounding the count up in 32 bits would
    // wrap: 10 + 4294967294 becomes 8, and 8 / 4294967295 gives no part at all.
    const ExplodeCase cases[] = {
        {"10 bytes in 4", 10, {"-e4", "fw.bin"}, {{"fw_001.bin", 4}, {"fw_002.bin", 4}, {"fw_003.bin", 2}},
         "fw_003.bin"},
        {"8 bytes in 4", 8, {"-e4", "fw.bin"}, {{"fw_001.bin", 4}, {"fw_002.bin", 4}}, "fw_002.bin"},
        {"part size 1", 2, {"-e1", "fw.bin"}, {{"fw_001.bin", 1}, {"fw_002.bin", 1}}, "fw_002.bin"},
        {"part larger than the file", 10, {"-e100", "fw.bin"}, {{"fw_001.bin", 10}}, "fw_001.bin"},
        {"largest size: one part", 10, {"-e4294967295", "fw.bin"}, {{"fw_001.bin", 10}}, "fw_001.bin"},
        {"empty file", 0, {"-e4", "fw.bin"}, {}, ""},
        {"output name", 6, {"-e4", "fw.bin", "out.dat"}, {{"out_001.bin", 4}, {"out_002.bin", 2}}, "out_002.bin"},
        {"output name without extension", 4, {"-e4", "fw.bin", "out"}, {{"out_001.bin", 4}}, "out_001.bin"},
    };
    for (const ExplodeCase& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        const std::string input = pattern_bytes(c.input_size);
        ws.write("fw.bin", input);
        auto r = ws.run(c.args);
        EXPECT_EQ(r.status, 0);
        // "Save last part" names a part that was written, and only then.
        EXPECT_EQ(r.out, kBanner + "Explode file fw.bin\n" + (c.last.empty() ? "" : "Save last part '" + c.last + "'.\n"));
        std::string joined;
        for (const auto& [name, size] : c.parts) {
            std::string part = ws.read(name);
            EXPECT_EQ(part.size(), size) << name;
            joined += part;
        }
        EXPECT_EQ(joined, input);
        // The one extra file is fw.bin itself, so an empty third part of 8 bytes in 4 would fail
        // here.
        EXPECT_EQ(ws.files().size(), c.parts.size() + 1);
    }
}

// Three digits up to 999 parts; beyond, every part's number as wide as the
// last one's, so that the parts' names in sorted order (as `cat fw_*.bin`
// takes them) give the file back.
TEST(Explode, MoreThan999Parts) {
    struct Case {
        size_t parts;
        const char* first;
        const char* last;
    };
    const Case cases[] = {
        {999, "fw_001.bin", "fw_999.bin"},
        {1000, "fw_0001.bin", "fw_1000.bin"},
        {1250, "fw_0001.bin", "fw_1250.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parts);
        Workspace ws;
        // One byte short of full, so the last part holds a single byte: 1000 parts come from 1999
        // bytes, 999 pairs and one left over.
        const std::string input = pattern_bytes(2 * c.parts - 1);
        ws.write("fw.bin", input);
        auto r = ws.run({"-e2", "fw.bin"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kBanner + "Explode file fw.bin\nSave last part '" + c.last + "'.\n");
        const std::vector<std::string> names = ws.files();
        ASSERT_EQ(names.size(), c.parts + 1);
        // The input comes first because '.' sorts before '_'; the joining loop below therefore
        // starts at 1.
        EXPECT_EQ(names.front(), "fw.bin");
        EXPECT_EQ(names[1], c.first);
        EXPECT_EQ(names.back(), c.last);
        std::string joined;
        for (size_t i = 1; i < names.size(); ++i) joined += ws.read(names[i]);
        EXPECT_TRUE(joined == input);
    }
}

TEST(Explode, ConvertedInputAlwaysSplitsTheRawImage) {
    Workspace ws;
    const RunOptions how = private_temporary_directory(ws);
    ws.write("tmp1.bin", "user data");
    const std::string block = pattern_bytes(0x30);
    // The image runs from 0 to 3F: 0x10 fill bytes, then the block. Cut at 0x20, the first part is
    // half fill, half data.
    ws.write("fw.hex", intel_hex(0x10, block));
    // -s and -t do not reach the temporary conversion.
    auto r = ws.run({"-tH", "-f55", "-e0x20", "fw.hex"}, how);
    EXPECT_EQ(r.out, kBanner + "Explode file fw.hex\nSave last part 'fw_002.bin'.\n");
    EXPECT_EQ(ws.read("fw_001.bin"), std::string(0x10, '\x55') + block.substr(0, 0x10));
    EXPECT_EQ(ws.read("fw_002.bin"), block.substr(0x10));
    EXPECT_EQ(ws.read("tmp1.bin"), "user data");
    EXPECT_TRUE(temporary_directory_is_empty(ws));

    r = ws.run({"-e4", "fw.asm"}, how);
    // fw.asm was not written to the workspace, yet the complaint is about its type: the extension
    // is judged before the file is opened.
    EXPECT_EQ(r.out, kBanner + "Explode file fw.asm\nConvert from this type [asm] unsupported!\n");
    ws.write("x.csv", "1;\n");
    r = ws.run({"-e4", "x.csv"}, how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + "Explode file x.csv\nError load Input file\n");
    EXPECT_TRUE(temporary_directory_is_empty(ws));
}

TEST(Explode, PartThatCannotBeCreatedStopsTheSplit) {
    Workspace ws;
    ws.write("fw.bin", pattern_bytes(8));
    auto r = ws.run({"-e4", "fw.bin", "missing/out.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't open file missing/out_001.bin\n" + reason_line("missing/out_001.bin", kNoDirectory));
    EXPECT_EQ(r.out, kBanner + "Explode file fw.bin\n");
}

TEST(Explode, PartThatCannotBeWrittenStopsTheSplit) {
    Workspace ws;
    ws.write("fw.bin", pattern_bytes(0x3000));
    RunOptions small_disk;
    small_disk.file_size_limit = 0x1800;
    auto r = ws.run({"-e0x1000", "fw.bin"});
    ASSERT_EQ(ws.files().size(), 4u);
    ws.write("fw_002.bin", "old part");
    ASSERT_TRUE(shell("rm '" + ws.path("fw_001.bin") + "' '" + ws.path("fw_003.bin") + "'"));
    // The first part needs 0x2000 bytes but the limit is 0x1800, so it fails midway and must be
    // removed. This split would also have a second part, and the old fw_002.bin under that name
    // shows that nothing after the failure is touched.
    r = ws.run({"-e0x2000", "fw.bin"}, small_disk);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't write file fw_001.bin\n" + reason_line("fw_001.bin", EFBIG));
    EXPECT_EQ(r.out, kBanner + "Explode file fw.bin\n");
    EXPECT_EQ(ws.files(), (std::vector<std::string>{"fw.bin", "fw_002.bin"}));
    EXPECT_EQ(ws.read("fw_002.bin"), "old part");
}

TEST(Explode, MissingInput) {
    Workspace ws;
    auto r = ws.run({"-e4", "none.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open file!\n" + reason_line("none.bin", ENOENT));
    EXPECT_EQ(r.out, kBanner + "Explode file none.bin\n");
}

}  // namespace
