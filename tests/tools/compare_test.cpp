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
        {"second longer", "abc", "abcde", "File 2 large!\nNo differents found.\n", 1},
        {"first longer", "abcde", "abc", "File 1 large!\nNo differents found.\n", 1},
        {"one difference", "a\x01" "c", "a\xF0" "cde", "000001: 01 F0\nFile 2 large!\nFound 1 differents.\n", 1},
        {"same size, one difference", "abc", "abd", "000002: 63 64\nFound 1 differents.\n", 1},
        {"both empty", "", "", "No differents found.\n", 0},
        {"first empty", "", "x", "File 2 large!\nNo differents found.\n", 1},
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

    // -s cuts the converted file, not the raw one.
    r = ws.run({"-d", "-s100", "fw.hex", "fw.bin"}, how);
    EXPECT_EQ(r.out, kBanner + "Compare fw.hex with fw.bin:\nFile 2 large!\nNo differents found.\n");

    // -oA moves both converted files by the same amount: the lower of their
    // lowest addresses, here 0, so the block at 0x100 stays there.
    ws.write("low.hex", intel_hex(0, block));
    r = ws.run({"-d", "-oA", "fw.hex", "low.hex"}, how);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("File 1 large!\nFound 128 differents.\n"), std::string::npos) << r.out;
    ws.write("same.hex", intel_hex(0x100, block));
    r = ws.run({"-d", "-oA", "fw.hex", "same.hex"}, how);
    EXPECT_EQ(r.out, kBanner + "Compare fw.hex with same.hex:\nNo differents found.\n");

    EXPECT_EQ(ws.read("tmp1.bin"), "user data 1");
    EXPECT_EQ(ws.read("tmp2.bin"), "user data 2");
    EXPECT_TRUE(ws.files() ==
                (std::vector<std::string>{"fw.bin", "fw.hex", "low.hex", "same.hex", "tmp", "tmp1.bin", "tmp2.bin"}));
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
