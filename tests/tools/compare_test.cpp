#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

struct CompareCase {
    const char* title;
    std::string first, second;
    std::string report;  // after the "Compare" line
    int status;          // as cmp's: 0 the same, 1 different
};

TEST(Compare, RawFiles) {
    const CompareCase cases[] = {
        {"identical", "abc", "abc", "No differents found.\n", 0},
        // Bytes past the other file's end differ, and are counted.
        {"second longer", "abc", "abcde",
         "File 2 large!\nOnly file 2 holds 2 bytes, from 000003 to 000004.\nFound 2 differents.\n", 1},
        {"first longer", "abcde", "abc",
         "File 1 large!\nOnly file 1 holds 2 bytes, from 000003 to 000004.\nFound 2 differents.\n", 1},
        {"one difference", "a\x01" "c", "a\xF0" "cde",
         "000001: 01 F0\nFile 2 large!\nOnly file 2 holds 2 bytes, from 000003 to 000004.\nFound 3 differents.\n", 1},
        {"same size, one difference", "abc", "abd", "000002: 63 64\nFound 1 differents.\n", 1},
        {"both empty", "", "", "No differents found.\n", 0},
        {"first empty", "", "x", "File 2 large!\nOnly file 2 holds 1 bytes, from 000000 to 000000.\nFound 1 differents.\n",
         1},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write("a.bin", c.first);
        ws.write("b.bin", c.second);
        auto r = ws.run({"-d", "a.bin", "b.bin"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, kBanner + "Compare a.bin with b.bin:\n" + c.report);
        EXPECT_EQ(r.err, "");
    }
}

TEST(Compare, ManyDifferencesAcrossBlocks) {
    Workspace ws;
    std::string a = pattern_bytes(0x300000), b = a;
    std::string expected;
    char line[32];
    for (size_t at : {size_t{0}, size_t{7}, size_t{0xFFFFF}, size_t{0x100000}, size_t{0x2FFFFF}}) {
        b[at] = static_cast<char>(a[at] ^ 0x5A);
        std::snprintf(line, sizeof line, "%06lX: %02X %02X\n", static_cast<unsigned long>(at),
                      static_cast<unsigned char>(a[at]), static_cast<unsigned char>(b[at]));
        expected += line;
    }
    ws.write("a.rom", a);
    ws.write("b.txt", b);
    auto r = ws.run({"-d", "a.rom", "b.txt"});
    EXPECT_EQ(r.out, kBanner + "Compare a.rom with b.txt:\n" + expected + "Found 5 differents.\n");
}

// Record and text files are compared as the image they describe, converted
// through unique temporary files that are always removed; a user's
// tmp1.bin and tmp2.bin are never touched.
TEST(Compare, ConvertedInputs) {
    Workspace ws;
    const RunOptions how = private_temporary_directory(ws);
    ws.write("tmp1.bin", "user data 1");
    ws.write("tmp2.bin", "user data 2");
    const std::string block = pattern_bytes(0x80);
    ws.write("fw.hex", intel_hex(0x100, block));
    ws.write("fw.bin", std::string(0x100, '\0') + block);

    auto r = ws.run({"-d", "fw.hex", "fw.bin"}, how);
    EXPECT_EQ(r.out, kBanner + "Compare fw.hex with fw.bin:\nNo differents found.\n");

    r = ws.run({"-d", "-fFF", "fw.hex", "fw.bin"}, how);
    EXPECT_NE(r.out.find("000000: FF 00\n"), std::string::npos);
    EXPECT_NE(r.out.find("Found 256 differents.\n"), std::string::npos);

    // -s cuts the converted file, not the raw one; a warning does not make
    // the result trouble.
    r = ws.run({"-d", "-s100", "fw.hex", "fw.bin"}, how);
    EXPECT_EQ(r.out, kBanner + "Compare fw.hex with fw.bin:\nFile 2 large!\nOnly file 2 holds 128 bytes, from 000100 "
                               "to 00017F.\nFound 128 differents.\n");
    EXPECT_EQ(r.err, "Warning: -s cuts 128 data bytes, from address 00000100H on\n");
    EXPECT_EQ(r.status, 1);

    // -oA moves both converted files by the same amount: the lower of their
    // lowest addresses, here 0, so the block at 0x100 stays there.
    ws.write("low.hex", intel_hex(0, block));
    r = ws.run({"-d", "-oA", "fw.hex", "low.hex"}, how);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("File 1 large!\nOnly file 1 holds 256 bytes, from 000080 to 00017F.\nFound 384 differents.\n"),
              std::string::npos)
        << r.out;
    ws.write("same.hex", intel_hex(0x100, block));
    r = ws.run({"-d", "-oA", "fw.hex", "same.hex"}, how);
    EXPECT_EQ(r.out, kBanner + "Compare fw.hex with same.hex:\nNo differents found.\n");

    EXPECT_EQ(ws.read("tmp1.bin"), "user data 1");
    EXPECT_EQ(ws.read("tmp2.bin"), "user data 2");
    EXPECT_TRUE(ws.files() ==
                (std::vector<std::string>{"fw.bin", "fw.hex", "low.hex", "same.hex", "tmp", "tmp1.bin", "tmp2.bin"}));
    EXPECT_TRUE(temporary_directory_is_empty(ws));
}

// The whole address space is compared, its last bytes too; data that only
// one file holds count as differences, wherever they lie; gaps inside the
// span both cover compare as the fill byte; warnings leave the result as
// cmp's.
TEST(Compare, CountsEveryByte) {
    Workspace ws;
    const RunOptions how = private_temporary_directory(ws);
    ws.write("top1.hex", intel_hex(0xFFFFFFF0, std::string(12, 'x') + "ABCD"));
    ws.write("top2.hex", intel_hex(0xFFFFFFF0, std::string(12, 'x') + "ABCE"));
    ws.write("top3.hex", intel_hex(0xFFFFFFF0, std::string(12, 'x') + "abcd"));
    auto r = ws.run({"-d", "top1.hex", "top2.hex"}, how);
    EXPECT_EQ(r.out, kBanner + "Compare top1.hex with top2.hex:\nFFFFFFFF: 44 45\nFound 1 differents.\n");
    EXPECT_EQ(r.status, 1);
    r = ws.run({"-d", "top1.hex", "top3.hex"}, how);
    EXPECT_EQ(r.out, kBanner + "Compare top1.hex with top3.hex:\nFFFFFFFC: 41 61\nFFFFFFFD: 42 62\n"
                               "FFFFFFFE: 43 63\nFFFFFFFF: 44 64\nFound 4 differents.\n");
    EXPECT_EQ(r.status, 1);
    r = ws.run({"-d", "top1.hex", "top1.hex"}, how);
    EXPECT_EQ(r.out, kBanner + "Compare top1.hex with top1.hex:\nNo differents found.\n");
    EXPECT_EQ(r.status, 0);

    // Nordic flash at 0; the second file has the UICR at 0x10001000 besides.
    const std::string flash = pattern_bytes(0x1000, 5);
    std::string with_uicr = intel_hex(0, flash);
    with_uicr.resize(with_uicr.size() - 12);
    ws.write("app.hex", intel_hex(0, flash));
    ws.write("app_uicr.hex", with_uicr + intel_hex(0x10001000, std::string("\xFE\xFF\xFF\xFF", 4)));
    r = ws.run({"-d", "app.hex", "app_uicr.hex"}, how);
    EXPECT_EQ(r.out, kBanner + "Compare app.hex with app_uicr.hex:\nFile 2 large!\n"
                               "Only file 2 holds 268435460 bytes, from 001000 to 10001003.\nFound 268435460 differents.\n");
    EXPECT_EQ(r.status, 1);

    // A HEX file with a gap equals the raw file converted from it with the
    // same fill; with another fill the gap differs.
    ws.write("gap.hex", intel_hex({{0, "head"}, {0x100, "tail"}}));
    ASSERT_EQ(ws.run({"-fFF", "gap.hex", "gap.bin"}).status, 0);
    r = ws.run({"-fFF", "-d", "gap.hex", "gap.bin"}, how);
    EXPECT_EQ(r.out, kBanner + "Compare gap.hex with gap.bin:\nNo differents found.\n");
    EXPECT_EQ(r.status, 0);
    r = ws.run({"-d", "gap.hex", "gap.bin"}, how);
    EXPECT_NE(r.out.find("000004: 00 FF\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Found 252 differents.\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
    // The same in a Verilog memory file.
    ws.write("gap.vmem", "@0 68 65 61 64\n@100 74 61 69 6C\n");
    r = ws.run({"-fFF", "-d", "gap.vmem", "gap.bin"}, how);
    EXPECT_EQ(r.out, kBanner + "Compare gap.vmem with gap.bin:\nNo differents found.\n");
    EXPECT_EQ(r.status, 0);

    // Both files cut alike by -s: the same, whatever the warnings say.
    r = ws.run({"-d", "-s2", "gap.hex", "gap.hex"}, how);
    EXPECT_EQ(r.out, kBanner + "Compare gap.hex with gap.hex:\nNo differents found.\n");
    EXPECT_NE(r.err.find("Warning: -s cuts"), std::string::npos);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(temporary_directory_is_empty(ws));
}

// A comparison that cannot be made ends with status 2, as cmp's does, and
// leaves no temporary file.
TEST(Compare, FailedConversionsRemoveTheirTemporaryFiles) {
    Workspace ws;
    const RunOptions how = private_temporary_directory(ws);
    ws.write("a.bin", "abc");
    ws.write("empty.hex", ":00000001FF\n");
    ws.write("x.csv", "1;2;\n");
    ws.write("fw.hex", intel_hex(0, "abc"));
    ws.write("bad.hex", ":0100000041BE\n:0100010042BD\n:00000001FF\n");

    auto r = ws.run({"-d", "a.bin", "empty.hex"}, how);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, kBanner + "Compare a.bin with empty.hex:\n0 bytes loaded.\n");
    EXPECT_EQ(ws.read("a.bin"), "abc");

    r = ws.run({"-d", "fw.hex", "x.csv"}, how);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, kBanner + "Compare fw.hex with x.csv:\nError load Input file\n");

    r = ws.run({"-d", "fw.hex", "x.asm"}, how);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, kBanner + "Compare fw.hex with x.asm:\nConvert from this type [asm] unsupported!\n");

    // A fault in an input: the comparison is not made.
    r = ws.run({"-d", "bad.hex", "fw.hex"}, how);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, kBanner + "Compare bad.hex with fw.hex:\nWarning! Hex file checksum error!\n");
    EXPECT_EQ(r.err, "bad.hex:2: checksum BD, the record's bytes need BC\n");

    r = ws.run({"-d", "fw.hex", "missing.bin"}, how);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Cannot open file!\n" + reason_line("missing.bin", ENOENT));
    EXPECT_TRUE(temporary_directory_is_empty(ws));
}

}  // namespace
