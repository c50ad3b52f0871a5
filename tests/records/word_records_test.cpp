// Word-addressed Intel HEX and S-record files (--word with records): the
// files' addresses count words, the image bytes; srec_cat's -Intel_HeX_16
// and -Motorola 2 and bincopy's word files read and written both ways; the
// widths of the addresses that --hex-address asks for.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

std::string hex_text(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(v));
    return text;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A HEX record whose length is `count`, whatever its field holds.
std::string record(unsigned count, unsigned address, unsigned type, const std::string& field) {
    std::string bytes = {static_cast<char>(count), static_cast<char>(address >> 8), static_cast<char>(address),
                         static_cast<char>(type)};
    bytes += field;
    unsigned sum = 0;
    for (const char c : bytes) sum += static_cast<unsigned char>(c);
    bytes += static_cast<char>((256 - sum % 256) % 256);
    std::string text = ":";
    for (const char c : bytes) text += hex_text(static_cast<unsigned char>(c) | 0x100).substr(1);
    return text + "\n";
}

// Firmware-shaped images at byte addresses: a boot block, one that crosses
// 64 Ki words (the extended address changes inside the image), flash at
// 0x08000000.
struct Shape {
    const char* title;
    uint32_t address;
    std::string bytes;
};
std::vector<Shape> shapes() {
    return {{"4 KiB at 0", 0, firmware_bytes(0x1000, 3)},
            {"crossing 64 Ki words", 0x1F000, firmware_bytes(0x3000, 4)},
            {"flash at 0x08000000", 0x08000000, firmware_bytes(0x10000, 5)}};
}

// srec_cat's -Intel_HeX_16 is --word=2 --endian=little with lengths that
// count words: what it writes reads back byte for byte, and what Varqo
// writes so is srec_cat's own text, which srec_cat reads back.
TEST(WordRecords, SrecCatIntelHex16BothWays) {
    REQUIRE_TOOL("srec_cat");
    for (const Shape& s : shapes()) {
        SCOPED_TRACE(s.title);
        Workspace ws;
        ws.write("image.bin", s.bytes);
        const std::string offset = "0x" + hex_text(s.address);
        ASSERT_TRUE(shell(in_dir(ws, "srec_cat image.bin -binary -offset " + offset + " -o peer.hex -Intel_HeX_16")));
        auto r = ws.run({"--quiet", "--word=2", "--endian=little", "-oA", "peer.hex", "back.bin"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(ws.read("back.bin") == s.bytes);
        r = ws.run({"--word=2", "--endian=little", "--info", "peer.hex"});
        EXPECT_TRUE(contains(r.out, "  addresses: 2-byte words, little-endian\n  record lengths: words (srec_cat's "
                                    "-Intel_HeX_16)\n"))
            << r.out;
        EXPECT_TRUE(contains(r.out, "  data: " + std::string(8 - hex_text(s.address).size(), '0') +
                                        hex_text(s.address)))
            << r.out;

        // -r counts words, as the file's addresses do.
        r = ws.run({"--quiet", "--word=2", "--endian=little", "--hex-count=words", "--record-size=32", "--sparse",
                    "-r" + hex_text(s.address / 2), "image.bin", "ours.hex"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(shell(in_dir(ws, "srec_cat ours.hex -Intel_HeX_16 -offset -" + offset + " -o peer.bin -binary")));
        EXPECT_TRUE(ws.read("peer.bin") == s.bytes);
        // srec_cat begins every file with an extended address record; below
        // 64 Ki words Varqo writes none.
        std::string peer = ws.read("peer.hex");
        if (s.address / 2 + s.bytes.size() / 2 <= 0x10000) peer.erase(0, peer.find('\n') + 1);
        EXPECT_EQ(ws.read("ours.hex"), peer);
    }
}

// srec_cat's -Motorola 2 is --word=2 with the bytes as they stand (big).
TEST(WordRecords, SrecCatMotorolaWidth2BothWays) {
    REQUIRE_TOOL("srec_cat");
    for (const Shape& s : shapes()) {
        SCOPED_TRACE(s.title);
        Workspace ws;
        ws.write("image.bin", s.bytes);
        const std::string offset = "0x" + hex_text(s.address);
        ASSERT_TRUE(shell(in_dir(ws, "srec_cat image.bin -binary -offset " + offset + " -o peer.s19 -Motorola 2")));
        auto r = ws.run({"--quiet", "--word=2", "-oA", "peer.s19", "back.bin"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(ws.read("back.bin") == s.bytes);
        r = ws.run({"--quiet", "--word=2", "--sparse", "-r" + hex_text(s.address / 2), "image.bin", "ours.s19"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(shell(in_dir(ws, "srec_cat ours.s19 -Motorola 2 -offset -" + offset + " -o peer.bin -binary")));
        EXPECT_TRUE(ws.read("peer.bin") == s.bytes);
    }
}

// A word file in bincopy's way: lengths that count bytes, and gaps of a
// word between some records (its padding). Read as bytes, its records give
// different bytes at one address; read as words, it loads as it is, and is
// written back the same.
TEST(WordRecords, BincopyShapedWordFileLoadsAsWords) {
    Workspace ws;
    const std::string a = firmware_bytes(6, 7), b = firmware_bytes(0x40, 8), c = firmware_bytes(0x20, 9);
    const std::string file = hex_record(4, 0, std::string("\x00\x3D", 2)) + hex_record(0, 0xC000, a) +
                             hex_record(0, 0xC004, b.substr(0, 0x20)) + hex_record(0, 0xC014, b.substr(0x20)) +
                             hex_record(0, 0xC074, c) + ":00000001FF\n";
    ws.write("dsp.hex", file);
    auto r = ws.run({"dsp.hex", "out.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "dsp.hex:2 and dsp.hex:3 hold different bytes at 003DC004H-003DC005H")) << r.err;
    EXPECT_FALSE(ws.exists("out.bin"));

    r = ws.run({"--word=2", "--sparse", "--record-size=32", "dsp.hex", "back.hex"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ws.read("back.hex"), file);
    r = ws.run({"--word=2", "--info", "dsp.hex"});
    EXPECT_TRUE(contains(r.out, "  data: 007B8000-007B8005 (6 bytes)\n        007B8008-007B8047 (64 bytes)\n"
                                "        007B80E8-007B8107 (32 bytes)\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "  addresses: 2-byte words, big-endian\n  record lengths: bytes\n")) << r.out;
}

// bincopy's own word files, where the real files are at hand.
TEST(WordRecords, BincopyWordFiles) {
    std::string real;
    for (const std::string dir : {VARQO_SOURCE_DIR "/../shared/realworld/bincopy/",
                                  VARQO_SOURCE_DIR "/../../shared/realworld/bincopy/"})
        if (real.empty() && shell("test -f '" + dir + "in_16bits_word.s19'")) real = dir;
    if (real.empty()) GTEST_SKIP() << "bincopy's word files are not at hand";
    Workspace ws;
    ASSERT_TRUE(shell("cp '" + real + "in_16bits_word.s19' '" + real + "in_16bits_word_padding.hex' '" + ws.dir() +
                      "'"));
    for (const char* name : {"in_16bits_word.s19", "in_16bits_word_padding.hex"}) {
        SCOPED_TRACE(name);
        auto r = ws.run({"--accept-truncated", name, "out.bin"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "hold different bytes")) << r.err;
        // The S-record file has no termination record: it is read as far as
        // it goes only when asked to, as every S-record file.
        r = ws.run({"--word=2", "--accept-truncated", "--sparse", name, "words.hex"});
        EXPECT_FALSE(contains(r.err, "different bytes")) << r.err;
        EXPECT_EQ(r.status, std::string(name).find(".s19") != std::string::npos ? 2 : 0) << r.err;
    }
    EXPECT_EQ(ws.run({"--quiet", "--word=2", "--sparse", "--record-size=32", "in_16bits_word_padding.hex",
                      "back.hex"})
                  .status,
              0);
    EXPECT_EQ(ws.read("back.hex"), ws.read("in_16bits_word_padding.hex"));
    if (have_program("srec_cat")) {
        ASSERT_TRUE(shell(in_dir(ws, "srec_cat in_16bits_word.s19 -Motorola 2 -o peer.bin -binary")));
        ASSERT_EQ(ws.run({"--quiet", "--word=2", "--accept-truncated", "in_16bits_word.s19", "ours.bin"}).status, 2);
        EXPECT_TRUE(ws.read("ours.bin") == ws.read("peer.bin"));
    }
}

// Each record's length in characters tells whether it counts bytes or
// words; a file counts one way, and its fields are whole words.
TEST(WordRecords, RecordLengthsTellHowTheyCount) {
    const std::string end = ":00000001FF\n", data = "\x12\x34\x56\x78";
    const std::string warning = "Warning! Hex file checksum error!\n";
    const std::vector<ReadCase> cases = {
        {"a length in bytes", record(4, 1, 0, data) + end, "Load limits: 02H-05H\n", std::string(2, '\0') + data},
        {"a length in words", record(2, 1, 0, data) + end, "Load limits: 02H-05H\n", std::string(2, '\0') + data},
        {"an extended address record in words (srec_cat's)", record(1, 0, 4, std::string("\x00\x01", 2)) +
         record(1, 0, 0, "\xAB\xCD") + end, "Load limits: 020000H-020001H\n", std::string(0x20000, '\0') + "\xAB\xCD"},
        {"bytes after words", record(2, 1, 0, data) + record(2, 3, 0, "\xAB\xCD") + end, warning, "",
         "in.hex:2: its length 02 counts bytes, line 1's counted words\n"},
        {"words after bytes", record(4, 1, 0, data) + record(1, 3, 0, "\xAB\xCD") + end, warning, "",
         "in.hex:2: its length 01 counts words, line 1's counted bytes\n"},
        {"neither", record(3, 1, 0, data) + end, warning, "",
         "in.hex:1: a record of 4 bytes, not the 3 bytes or 3 words of 2 bytes that its length gives\n"},
        {"half a word", record(3, 1, 0, "\x12\x34\x56") + end, warning, "",
         "in.hex:1: a data record of 3 bytes, not of whole 2-byte words\n"},
    };
    expect_reads("in.hex", cases, {"--word=2"});
    // The start address counts words: byte 0x200.
    Workspace ws;
    ws.write("in.hex", record(4, 0, 5, std::string("\x00\x00\x01\x00", 4)) + record(2, 0, 0, "\xAB\xCD") + end);
    auto r = ws.run({"--word=2", "--info", "in.hex"});
    EXPECT_TRUE(contains(r.out, "  entry point: 00000200\n")) << r.out;
}

// --endian orders each word's bytes in the records, reading and writing;
// in S-records too.
TEST(WordRecords, EndianOrdersTheBytesOfEachWord) {
    Workspace ws;
    ws.write("in.bin", "\x01\x02\x03\x04\x05\x06\x07\x08");
    struct Case {
        std::vector<std::string> options;
        const char* output;
        std::string text;
    };
    const Case cases[] = {
        {{"--word=2"}, "out.hex", hex_record(0, 0, "\x01\x02\x03\x04\x05\x06\x07\x08") + ":00000001FF\n"},
        {{"--word=2", "--endian=little"}, "out.hex",
         hex_record(0, 0, "\x02\x01\x04\x03\x06\x05\x08\x07") + ":00000001FF\n"},
        {{"--word=4", "--endian=little", "-r100"}, "out.hex",
         hex_record(0, 0x100, "\x04\x03\x02\x01\x08\x07\x06\x05") + ":00000001FF\n"},
        {{"--word=2", "--endian=little", "-r80"}, "out.s19",
         "S00600004844521B\n" + srec_record('1', 0x80, 2, "\x02\x01\x04\x03\x06\x05\x08\x07") + "S9030000FC\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> args = c.options;
        args.insert(args.begin(), "--quiet");
        args.insert(args.end(), {"in.bin", c.output});
        ASSERT_EQ(ws.run(args).status, 0);
        EXPECT_EQ(ws.read(c.output), c.text);
        args = c.options;
        args.insert(args.begin(), "--quiet");
        args.insert(args.end(), {"--crop=0-FFFFFFFF", "-oA", c.output, "back.bin"});
        ASSERT_EQ(ws.run(args).status, 0);
        EXPECT_EQ(ws.read("back.bin"), "\x01\x02\x03\x04\x05\x06\x07\x08");
    }
}

// What word addresses cannot say is refused before anything is written.
TEST(WordRecords, RefusedLayouts) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--word=2", "--record-size=15", "fw.bin", "out.hex"},
         "varqo: --record-size=15: the records hold whole 2-byte words; nothing is written\n"},
        {{"--word=4", "--record-size=18", "fw.bin", "out.s19"},
         "varqo: --record-size=18: the records hold whole 4-byte words; nothing is written\n"},
        {{"--word=2", "--entry=101", "fw.bin", "out.hex"},
         "varqo: --entry: the entry point 00000101H does not begin a 2-byte word; nothing is written\n"},
        {{"--word=4", "--entry=102", "fw.bin", "out.s19"},
         "varqo: --entry: the entry point 00000102H does not begin a 4-byte word; nothing is written\n"},
        {{"--hex-count=words", "fw.bin", "out.hex"},
         "varqo: --hex-count=words: record lengths count 2-byte words where --word=2 makes the addresses count "
         "them; nothing is written\n"},
        {{"--word=8", "fw.bin", "out.hex"},
         "varqo: --word=8: the addresses of Intel HEX and S-record files count words of 2 or 4 bytes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Workspace ws;
        ws.write("fw.bin", firmware_bytes(0x100, 2));
        ws.write(c.args.back(), "old");
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--quiet");
        auto r = ws.run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(ws.read(c.args.back()), "old");
    }
}

// -r's base is added to the words: the last 16 words of the address space
// take 32 bytes, one more word passes its top.
TEST(WordRecords, RemapBaseCountsWords) {
    Workspace ws;
    ws.write("fw.bin", firmware_bytes(0x20, 15));
    auto r = ws.run({"--quiet", "--word=2", "-rFFFFFFF0", "fw.bin", "top.hex"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ws.read("top.hex").substr(0, 25), ":02000004FFFFFC\n:10FFF000");
    r = ws.run({"--quiet", "--word=2", "-rFFFFFFF1", "fw.bin", "over.hex"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "varqo: -rFFFFFFF1: the records of 00000000H-0000001FH would move past FFFFFFFFH by the base "
                     "FFFFFFF1H; nothing is written\n");
    EXPECT_FALSE(ws.exists("over.hex"));
}

// A job that reads or writes a file of words of its own (a Verilog memory,
// MIF, COE or MEM file, a dump's groups) gives --word to it: its record
// files keep byte addresses, as a HEX file built for a CPU has them.
TEST(WordRecords, FilesOfWordsKeepTheRecordsInBytes) {
    Workspace ws;
    const std::string code = firmware_bytes(0x40, 10);
    ws.write("cpu.hex", intel_hex(0x100, code));
    ASSERT_EQ(ws.run({"--quiet", "--word=4", "-oA", "cpu.hex", "rom.vmem"}).status, 0);
    ASSERT_EQ(ws.run({"--quiet", "--word=4", "rom.vmem", "back.hex"}).status, 0);
    ASSERT_EQ(ws.run({"--quiet", "back.hex", "back.bin"}).status, 0);
    EXPECT_TRUE(ws.read("back.bin") == code);
    // Without such a file, the record files count words: its records of
    // 16 bytes lie 64 bytes apart.
    const auto r = ws.run({"--word=4", "--info", "cpu.hex"});
    EXPECT_TRUE(contains(r.out, "  data: 00000400-0000040F (16 bytes)\n        00000440-0000044F (16 bytes)\n"))
        << r.out;
}

// --hex-address: I8HEX (no extended address records), I16HEX (02 records:
// srec_cat's -address-length=3, which reads them back), I32HEX (04).
TEST(HexAddress, WidthsOfTheAddressesWritten) {
    REQUIRE_TOOL("srec_cat");
    Workspace ws;
    const std::string image = firmware_bytes(0x18000, 11);
    ws.write("fw.bin", image);
    auto r = ws.run({"--quiet", "--hex-address=20", "--record-size=32", "fw.bin", "i16.hex"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(shell(in_dir(ws, "srec_cat fw.bin -binary -o peer.hex -Intel -address-length=3")));
    EXPECT_EQ(ws.read("i16.hex"), ws.read("peer.hex"));
    ASSERT_TRUE(shell(in_dir(ws, "srec_cat i16.hex -Intel -o back.bin -binary")));
    EXPECT_TRUE(ws.read("back.bin") == image);
    // A record ends where a segment's 64 KiB do: its offset would wrap.
    r = ws.run({"--quiet", "--hex-address=20", "-r8", "--crop=FFF0+20", "--sparse", "fw.bin", "wrap.hex"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ws.read("wrap.hex"), hex_record(2, 0, std::string(2, '\0')) +
                                       hex_record(0, 0xFFF8, image.substr(0xFFF0, 8)) +
                                       hex_record(2, 0, std::string("\x10\x00", 2)) +
                                       hex_record(0, 0, image.substr(0xFFF8, 8)) +
                                       hex_record(0, 8, image.substr(0x10000, 0x10)) + ":00000001FF\n");
    // Below 64 KiB the three widths write the same, without extended
    // address records.
    const std::string small = firmware_bytes(15, 12);
    ws.write("small.bin", small);
    for (const char* bits : {"16", "20", "32"}) {
        for (const char* sparse : {"--sparse", "--quiet"}) {
            SCOPED_TRACE(std::string(bits) + " " + sparse);
            ASSERT_EQ(ws.run({"--quiet", sparse, std::string("--hex-address=") + bits, "small.bin", "s.hex"}).status,
                      0);
            EXPECT_EQ(ws.read("s.hex"), hex_record(0, 0, small) + ":00000001FF\n");
        }
    }
}

TEST(HexAddress, StartAddressOfEachWidth) {
    Workspace ws;
    ws.write("fw.bin", "\x01\x02");
    struct Case {
        const char* bits;
        std::string entry;
        std::string records;
    };
    const Case cases[] = {
        // 20 bits: CS:IP whose segment reaches it.
        {"20", "12345", hex_record(3, 0, std::string("\x10\x00\x23\x45", 4)) + ":00000001FF\n"},
        // 16 bits: the end record's address, as srec_cat writes it.
        {"16", "1234", ":00123401B9\n"},
        {"32", "8000131", hex_record(5, 0, std::string("\x08\x00\x01\x31", 4)) + ":00000001FF\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        ASSERT_EQ(ws.run({"--quiet", std::string("--hex-address=") + c.bits, "--entry=" + c.entry, "fw.bin",
                          "out.hex"})
                      .status,
                  0);
        EXPECT_EQ(ws.read("out.hex"), hex_record(0, 0, "\x01\x02") + c.records);
    }
}

// 16 and 20 bits refuse data beyond their reach, and name the data.
TEST(HexAddress, DataBeyondTheReachRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--hex-address=16", "fw.hex", "out.hex"},
         "varqo: --hex-address=16: 16-bit addresses reach 0000FFFFH; the data at 00010000H-0001003FH lie beyond; "
         "nothing is written\n"},
        {{"--hex-address=16", "--sparse", "fw.hex", "out.hex"},
         "varqo: --hex-address=16: 16-bit addresses reach 0000FFFFH; the data at 00010000H-0001003FH lie beyond; "
         "nothing is written\n"},
        {{"--hex-address=20", "-rF0000", "--sparse", "fw.hex", "out.hex"},
         "varqo: --hex-address=20: 20-bit addresses reach 000FFFFFH; the data at 00010000H-0001003FH lie beyond; "
         "nothing is written\n"},
        {{"--hex-address=20", "--word=2", "--sparse", "-rF8000", "--crop=FFC0+80", "fw.bin", "out.hex"},
         "varqo: --hex-address=20: 20-bit addresses reach 000FFFFFH (in words); the data at 00010000H-0001003FH "
         "lie beyond; nothing is written\n"},
        {{"--hex-address=20", "--entry=100000", "--crop=FFC0-FFFF", "fw.hex", "out.hex"},
         "varqo: --hex-address=20: the entry point 00100000H lies beyond the reach of 20-bit addresses; nothing is "
         "written\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Workspace ws;
        ws.write("fw.hex", intel_hex({{0xFFC0, firmware_bytes(0x80, 13)}}));
        ws.write("fw.bin", firmware_bytes(0x10040, 14));
        ws.write("out.hex", "old");
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--quiet");
        auto r = ws.run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(ws.read("out.hex"), "old");
    }
}

}  // namespace
