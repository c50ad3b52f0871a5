// USB DFU files: the plain image with its suffix and the DfuSe file against
// a maker of this test's own and against dfu-util's dfu-suffix and
// dfuse-pack (both ways), the reader's checks and faults, and a DfuSe file
// of a real STM32 program.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/image_blocks.h"
#include "support/workspace.h"

using namespace varqo_test;

namespace {

// The casts keep the low byte and then the next one, so 0x0483 gives 83 04. With parentheses
// instead of braces the two values would mean a count and a fill character.
std::string le16(unsigned v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// CRC-32 without its final inversion, bit by bit, as the DFU suffix holds it.
uint32_t dfu_crc(const std::string& bytes) {
    uint32_t c = 0xFFFFFFFF;
    // Taken as unsigned: a signed char of 0x80 or above would be sign-extended and flip the upper
    // 24 bits of the register as well.
    for (const unsigned char b : bytes) {
        c ^= b;
        // The polynomial is in bit-reversed form, so bits leave at the low end: when the bit
        // shifted out is 1 the polynomial is mixed in, else the register is only shifted.
        for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xEDB88320 : c >> 1;
    }
    return c;
}

// The suffix is 16 bytes: four 16-bit fields, 'UFD', a length byte and the CRC. The fields stand
// in the file as device, product, vendor, version, which is not the order of the arguments.
std::string with_suffix(const std::string& body, unsigned vendor, unsigned product, unsigned device, unsigned version) {
    const std::string s = body + le16(device) + le16(product) + le16(vendor) + le16(version) + "UFD\x10";
    // The CRC covers the body and the first 12 suffix bytes, thus everything but itself.
    return s + le32(dfu_crc(s));
}

// A DfuSe file of one target (alternate setting 0, no name) of the blocks.
std::string dfuse_file(const std::vector<Block>& elements, unsigned vendor, unsigned product, unsigned device,
                       bool size_with_suffix = true) {
    std::string target;
    // Each element is an 8-byte header, address then size, with its data right behind and no
    // padding. Elements of two bytes and one byte make 10 + 9 = 19 bytes of target.
    for (const Block& e : elements) target += le32(e.address) + le32(static_cast<uint32_t>(e.bytes.size())) + e.bytes;
    std::string prefix = "Target";
    prefix += '\0';
    // With the signature and the setting byte before, the target prefix comes to 6 + 1 + 4 + 255 +
    // 4 + 4 = 274 bytes. The size field counts the elements with their headers, not this prefix.
    prefix += le32(0) + std::string(255, '\0') + le32(static_cast<uint32_t>(target.size())) +
              le32(static_cast<uint32_t>(elements.size()));
    // The 11 bytes are the file prefix: 'DfuSe', a version byte, this 4-byte size and the target
    // count. The suffix is appended only later, so its 16 bytes are added here.
    const size_t total = 11 + prefix.size() + target.size() + (size_with_suffix ? 16 : 0);
    const std::string body = std::string("DfuSe\x01", 6) + le32(static_cast<uint32_t>(total)) + "\x01" + prefix + target;
    // Version 0x011A marks a DfuSe file; the plain images here have 0x0100.
    return with_suffix(body, vendor, product, device, 0x011A);
}

TEST(DfuWriter, PlainImageAndSuffix) {
    const std::string code = firmware(0x1000, 2);
    struct Case {
        const char* title;
        std::vector<std::string> options;
        std::vector<Block> image;
        std::string file;
    };
    // IDs that are not given stay 0xFFFF in the suffix. In the gap case the bytes at 0 and 0x10
    // have 15 addresses between them, so the image has 17 bytes and the file 33.
    const Case cases[] = {
        {"any device, by default", {}, {{0, code}}, with_suffix(code, 0xFFFF, 0xFFFF, 0xFFFF, 0x0100)},
        {"vendor and product", {"--dfu=0483:DF11"}, {{0, code}}, with_suffix(code, 0x0483, 0xDF11, 0xFFFF, 0x0100)},
        {"and the device release, 0x prefixes", {"--dfu=0x1209:0x0001:0x0100"}, {{0, "\x01"}},
         with_suffix("\x01", 0x1209, 0x0001, 0x0100, 0x0100)},
        {"a gap gets the fill", {"-fFF", "--dfu=1d50:6017"}, {{0, "\x01"}, {0x10, "\x02"}},
         with_suffix("\x01" + std::string(15, '\xFF') + "\x02", 0x1D50, 0x6017, 0xFFFF, 0x0100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write("fw.hex", hex_of(c.image));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"fw.hex", "fw.dfu"});
        const auto r = ws.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ws.read_bytes("fw.dfu"), c.file);
        // And back: the image at 0, the suffix gone.
        ASSERT_EQ(ws.run({"--quiet", "fw.dfu", "back.bin"}).status, 0);
        EXPECT_EQ(ws.read_bytes("back.bin"), c.file.substr(0, c.file.size() - 16));
    }
}

TEST(DfuWriter, DfuSeElementsAreTheRunsOfData) {
    // The length is given because the last of the four bytes is zero and would otherwise be lost.
    const std::string flash = firmware(0x3000, 3), options = std::string("\xAA\x55\xFF\x00", 4);
    Workspace ws;
    ws.write("fw.hex", hex_of({{0x08000000, flash}, {0x1FFF7800, options}}));
    auto r = ws.run({"--dfuse", "--dfu=0483:df11", "fw.hex", "fw.dfu"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The count is of data bytes, 0x3000 + 4 = 12292; the file with its prefixes, element headers
    // and suffix is longer.
    EXPECT_EQ(r.out.substr(r.out.rfind("Save file")), "Save file: fw.dfu [12292 bytes]\n");
    EXPECT_EQ(ws.read_bytes("fw.dfu"), dfuse_file({{0x08000000, flash}, {0x1FFF7800, options}}, 0x0483, 0xDF11, 0xFFFF));
    r = ws.run({"--info", "fw.dfu"});
    EXPECT_NE(r.out.find(info_ranges({{0x08000000, flash}, {0x1FFF7800, options}})), std::string::npos) << r.out;
    // -s cuts the data as in other sparse outputs.
    r = ws.run({"--dfuse", "-s08001000", "fw.hex", "cut.dfu"});
    // A cut is a warning, so the status is 2, yet the file is written. The first run keeps 0x1000
    // bytes and loses 8192; with the 4 of the second run that makes 8196.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Warning: -s cuts 8196 data bytes, from address 08001000H on\n");
    EXPECT_EQ(ws.read_bytes("cut.dfu"), dfuse_file({{0x08000000, flash.substr(0, 0x1000)}}, 0xFFFF, 0xFFFF, 0xFFFF));
}

TEST(DfuReader, FaultsAndChecks) {
    const std::string plain = with_suffix("\x01\x02\x03\x04", 0x0483, 0xDF11, 0xFFFF, 0x0100);
    std::string bad_crc = plain;
    // Changed after the CRC was made, so data and CRC no longer agree while the suffix itself
    // stays well formed.
    bad_crc[0] = 9;
    // The file is 11 + 274 + 19 + 16 = 320 bytes, or 304 before the suffix.
    const std::string dfuse = dfuse_file({{0x08000000, "\x11\x22"}, {0x08000100, "\x33"}}, 0x0483, 0xDF11, 0);
    // Strips the suffix, overwrites bytes in place and makes a new suffix, so that the CRC matches
    // and the patched field is what the reader refuses. Old and new bytes are equally long, so
    // nothing behind them moves.
    auto patched = [](std::string body, size_t at, const std::string& bytes) {
        body = body.substr(0, body.size() - 16);
        body.replace(at, bytes.size(), bytes);
        return with_suffix(body, 0x0483, 0xDF11, 0, 0x011A);
    };
    // The limits and the data stay empty, as a refused file loads nothing.
    auto fault = [](const char* title, const std::string& file, const std::string& what) {
        return ReadCase{title, file, "", "", "in.dfu: " + what + "\n"};
    };
    // Offsets in the patched cases: 5 is the prefix version, 6 the file size, 10 the target count,
    // 11 the target's signature, and 11 + 274 + 4 the first element's size. That element has 11
    // bytes left, the target's 19 less its own 8-byte header.
    expect_reads("in.dfu", {
        fault("a wrong CRC", bad_crc,
              "the DFU suffix's CRC is 0x" + hex_text(dfu_crc(plain.substr(0, plain.size() - 4)), 8) +
                  ", the file's is 0x" + hex_text(dfu_crc(bad_crc.substr(0, bad_crc.size() - 4)), 8) +
                  ": the file is damaged (--ignore-checksums takes it as it stands)"),
        fault("no suffix", firmware(64, 1), "the file does not end in a DFU suffix (its signature 'UFD' is missing)"),
        fault("too short", "UFD", "the file holds 3 bytes, too few for the 16-byte DFU suffix"),
        fault("a suffix length below 16", [] {
                  // Built by hand, because with_suffix() fixes the length byte at 16. The CRC is
                  // right for these bytes, so the length of 12 is what gets refused.
                  std::string s = std::string("\x01\x02", 2) + le16(0xFFFF) + le16(1) + le16(2) + le16(0x0100) + "UFD\x0C";
                  return s + le32(dfu_crc(s));
              }(),
              "the DFU suffix says it is 12 bytes long; it is at least 16"),
        fault("a DfuSe suffix without the prefix", with_suffix("\x01\x02", 1, 2, 3, 0x011A),
              "the DFU suffix is a DfuSe suffix (version 0x011A), but the file has no DfuSe prefix"),
        fault("a prefix version 2", patched(dfuse, 5, "\x02"), "DfuSe prefix version 2; only version 1 is known"),
        fault("an image size that fits neither count", patched(dfuse, 6, le32(5)),
              "the DfuSe prefix says the file holds 5 bytes; it holds " + std::to_string(dfuse.size()) + " (" +
                  std::to_string(dfuse.size() - 16) + " before the suffix)"),
        fault("a target without its signature", patched(dfuse, 11, "Tarjet"),
              "DfuSe target 0: its signature 'Target' is missing"),
        fault("an element past its target", patched(dfuse, 11 + 274 + 4, le32(100)),
              "DfuSe target 0, element 0 at 0x08000000 says it holds 100 bytes; only 11 are left in the target"),
        fault("two targets where the file holds one", patched(dfuse, 10, "\x02"),
              "DfuSe target 1: its prefix runs into the suffix"),
        fault("data past the top", dfuse_file({{0xFFFFFFFF, "\x01\x02"}}, 1, 2, 3),
              "DfuSe target 0, element 0 at 0xFFFFFFFF runs past address FFFFFFFF"),
    });
    // The damaged file now loads with its changed first byte, 09. Both CRCs are computed over all
    // but the last four bytes, as the CRC does not count itself.
    expect_reads("in.dfu", {
        {"a wrong CRC taken as it stands", bad_crc, "Load limits: 00H-03H\n", "\x09\x02\x03\x04",
         "Warning: in.dfu: the DFU suffix's CRC is 0x" + hex_text(dfu_crc(plain.substr(0, plain.size() - 4)), 8) +
             ", the file's is 0x" + hex_text(dfu_crc(bad_crc.substr(0, bad_crc.size() - 4)), 8) +
             "; taken as it stands\n"},
    }, {"--ignore-checksums"});
    // Writers differ on whether the image size counts the suffix: both read.
    for (const bool with : {true, false}) {
        SCOPED_TRACE(with);
        // -oA moves 08000000H to 0. The elements hold addresses 0, 1 and 4, so 2 and 3 come out as
        // 00 in the five bytes.
        expect_reads("in.dfu", {{"the elements at their addresses",
                                 dfuse_file({{0x08000000, "\x11\x22"}, {0x08000004, "\x33"}}, 1, 2, 3, with),
                                 "Load limits: 08000000H-08000004H\nRemap to:   00H-04H\n",
                                 std::string("\x11\x22\x00\x00\x33", 5)}},
                     {"-oA"});
    }
}

TEST(DfuOptions, OtherOutputsWarn) {
    Workspace ws;
    ws.write("fw.hex", hex_of({{0, "\x01"}}));
    auto r = ws.run({"--dfuse", "fw.hex", "fw.bin"});
    // An option that does not apply is a warning: status 2, but the output is still written.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Warning: --dfuse applies to USB DFU output only; raw binary is written without it\n");
    EXPECT_EQ(ws.read_bytes("fw.bin"), "\x01");
    r = ws.run({"--dfu=1:2", "--uf2-family=rp2040", "fw.hex", "fw.dfu"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Warning: --uf2-family applies to UF2 output only; USB DFU is written without it\n");
}

// dfu-util's tools: dfu-suffix adds the same suffix to a raw image and
// checks Varqo's; dfuse-pack parses Varqo's DfuSe files and builds one from
// a real STM32 program that Varqo reads.
TEST(DfuPeers, DfuUtil) {
    REQUIRE_TOOL("dfu-suffix");
    REQUIRE_TOOL("dfuse-pack");
    Workspace ws;
    const std::string code = firmware(0x2100, 4);
    ws.write("fw.bin", code);
    // A copy of its own, since dfu-suffix -a adds the suffix to the file in place.
    ws.write("peer.bin", code);
    ASSERT_TRUE(shell(in_dir(ws, "dfu-suffix -v 0483 -p df11 -d 0200 -a peer.bin >/dev/null")));
    ASSERT_EQ(ws.run({"--quiet", "--dfu=0483:df11:0200", "fw.bin", "fw.dfu"}).status, 0);
    EXPECT_EQ(ws.read_bytes("fw.dfu"), ws.read_bytes("peer.bin"));
    ASSERT_TRUE(shell(in_dir(ws, "dfu-suffix -c fw.dfu > check.txt")));
    EXPECT_NE(ws.read("check.txt").find("Vendor ID:\t0x0483"), std::string::npos) << ws.read("check.txt");

    // DfuSe: two runs, parsed and dumped by dfuse-pack.
    ws.write("two.hex", hex_of({{0x08000000, code}, {0x08010000, firmware(0x40, 5)}}));
    ASSERT_EQ(ws.run({"--quiet", "--dfuse", "--dfu=0483:df11", "two.hex", "two.dfu"}).status, 0);
    ASSERT_TRUE(shell(in_dir(ws, "dfu-suffix -c two.dfu > check.txt")));
    EXPECT_NE(ws.read("check.txt").find("BCD DFU:\t0x011A"), std::string::npos) << ws.read("check.txt");
    ASSERT_TRUE(shell(in_dir(ws, "dfuse-pack -d two.dfu > parse.txt")));
    const std::string parse = ws.read("parse.txt");
    EXPECT_NE(parse.find("  0, address: 0x08000000, size: 8448\n  "), std::string::npos) << parse;
    EXPECT_NE(parse.find("  1, address: 0x08010000, size: 64\n"), std::string::npos) << parse;
    EXPECT_EQ(parse.find("ERROR"), std::string::npos) << parse;
    // dfuse-pack -d writes each element to a file of its own, numbered by target and image.
    EXPECT_EQ(ws.read_bytes("two.dfu.target0.image0.bin"), code);
    EXPECT_EQ(ws.read_bytes("two.dfu.target0.image1.bin"), firmware(0x40, 5));

    // A DfuSe file that dfuse-pack builds from a real STM32 program.
    std::string real;
    for (const std::string dir : {VARQO_SOURCE_DIR "/../shared/realworld/", VARQO_SOURCE_DIR "/../../shared/realworld/"})
        if (real.empty() && shell("test -d '" + dir + "'")) real = dir;
    // This ends the test here; the checks above have already run.
    if (real.empty()) GTEST_SKIP() << "the real firmware files are not there; the rest is skipped";
    REQUIRE_TOOL("srec_cat");
    ASSERT_TRUE(shell("cp '" + real + "openblt/ARMCM7_STM32H7_Nucleo_H743ZI_GCC__demoprog_stm32h743.srec' '" +
                      ws.path("h7.srec") + "'"));
    // The program is one run from 0x08020000.
    ASSERT_TRUE(shell(in_dir(ws, "srec_cat h7.srec -motorola -offset -0x08020000 -o h7.bin -binary 2>/dev/null")));
    ASSERT_TRUE(shell(in_dir(ws, "dfuse-pack -D 0x0483:0xdf11 -b 0x08020000:h7.bin peer.dfu >/dev/null")));
    auto r = ws.run({"--quiet", "--sparse", "peer.dfu", "peer.hex"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(ws.run({"--quiet", "--sparse", "h7.srec", "h7.hex"}).status, 0);
    // Sparse HEX output carries the addresses, so equal text means that the program also sits at
    // the same place.
    EXPECT_EQ(ws.read("peer.hex"), ws.read("h7.hex"));
    // And Varqo's own DfuSe file of the program, which dfuse-pack parses.
    ASSERT_EQ(ws.run({"--quiet", "--dfuse", "h7.srec", "h7.dfu"}).status, 0);
    ASSERT_TRUE(shell(in_dir(ws, "dfuse-pack -d h7.dfu > parse.txt")));
    EXPECT_EQ(ws.read_bytes("h7.dfu.target0.image0.bin"), ws.read_bytes("h7.bin"));
}

}  // namespace
