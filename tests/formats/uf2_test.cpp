// UF2 files: the blocks written for firmware-shaped images against a block
// maker of this test's own, the reader's checks and faults, round trips of
// real Nordic and STM32 files, and the uf2 package of npm reading what
// Varqo writes and writing what Varqo reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "formats/image_blocks.h"
#include "support/workspace.h"

using namespace varqo_test;

namespace {

std::string le32(uint32_t v) {
    // The casts keep the low eight bits of each shifted value, lowest byte first: 0x0A324655
    // becomes 55 46 32 0A, which reads "UF2" and a newline. The braces build the string from four
    // characters, so zero bytes stay in it.
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

// One block as the UF2 format lays it out: the data padded with zeros.
std::string block(uint32_t flags, uint32_t address, uint32_t number, uint32_t count, uint32_t family,
                  const std::string& data, uint32_t size = UINT32_MAX) {
    // Eight words make a header of 32 bytes: two magic numbers, flags, address, size, number,
    // count and family. The default size stands for the length of the data; a fault case passes
    // another value to make the header claim what the block does not hold.
    std::string b = le32(0x0A324655) + le32(0x9E5D5157) + le32(flags) + le32(address) +
                    le32(size == UINT32_MAX ? static_cast<uint32_t>(data.size()) : size) + le32(number) + le32(count) +
                    le32(family) + data;
    // 508 is 512 less the final magic number, which leaves 476 bytes for data after the header.
    // Longer data would be cut here without notice.
    b.resize(508, '\0');
    return b + le32(0x0AB16F30);
}

// The blocks of a file whose windows (address, bytes) are numbered in order.
std::string blocks_of(const std::vector<Block>& windows, uint32_t flags = 0, uint32_t family = 0) {
    std::string out;
    // The position gives the number and the length of the list gives the count, so the numbers run
    // from 0 to count - 1 and agree with each other.
    for (size_t i = 0; i < windows.size(); ++i)
        out += block(flags, windows[i].address, static_cast<uint32_t>(i), static_cast<uint32_t>(windows.size()), family,
                     windows[i].bytes);
    return out;
}

std::string ff(size_t n) { return std::string(n, '\xFF'); }

TEST(Uf2Writer, BlocksOfTheDataWindows) {
    // 300 bytes are more than one window of 256 and less than two, so one piece of code serves for
    // full windows and for part-filled ones.
    const std::string code = firmware(300, 3);
    struct Case {
        const char* title;
        std::vector<std::string> options;
        std::vector<Block> image;
        std::string file;
    };
    // A window starts at a multiple of the payload size and is filled up on both sides of the
    // data. Three bytes at 0x10 give 16 + 3 + 237 = 256. With a payload of 476, 0x1000 (4096)
    // falls in the window at 8 x 476 = 3808: 288 bytes of fill and 188 of data, then 12 more bytes
    // in the window at 4284. The last case starts at 0xFFFFFF00, also a multiple of 476, with just
    // 256 addresses left below the top.
    const Case cases[] = {
        {"a few bytes: one window, the rest erased (0xFF)", {}, {{0x10, "\x01\x02\x03"}},
         blocks_of({{0, ff(16) + "\x01\x02\x03" + ff(256 - 19)}})},
        {"-f fills the window instead", {"-f00"}, {{0x10, "\x01\x02\x03"}},
         blocks_of({{0, std::string(16, '\0') + "\x01\x02\x03" + std::string(237, '\0')}})},
        {"300 bytes from 0x100: two windows", {}, {{0x100, code}},
         blocks_of({{0x100, code.substr(0, 256)}, {0x200, code.substr(256) + ff(212)}})},
        {"Nordic flash at 0 and UICR at 0x10001000: the gap is not written", {"--uf2-family=nrf52840"},
         {{0, code.substr(0, 256)}, {0x10001014, std::string("\x00\x00\x07\x00", 4)}},
         blocks_of({{0, code.substr(0, 256)}, {0x10001000, ff(20) + std::string("\x00\x00\x07\x00", 4) + ff(232)}},
                   0x2000, 0xADA52840)},
        {"a family by its ID", {"--uf2-family=0xE48BFF59"}, {{0x10000000, code.substr(0, 256)}},
         blocks_of({{0x10000000, code.substr(0, 256)}}, 0x2000, 0xE48BFF59)},
        {"a family by its name, in capitals with '_'", {"--uf2-family=RP2350_ARM_S"}, {{0x10000000, code.substr(0, 4)}},
         blocks_of({{0x10000000, code.substr(0, 4) + ff(252)}}, 0x2000, 0xE48BFF59)},
        {"payloads of 476 bytes, at multiples of 476", {"--uf2-payload=476"}, {{0x1000, code.substr(0, 200)}},
         blocks_of({{3808, ff(288) + code.substr(0, 188)}, {4284, code.substr(188, 12) + ff(464)}})},
        {"payloads of 4 bytes", {"--uf2-payload=4"}, {{0x2, "\xAA\xBB\xCC"}},
         blocks_of({{0, "\xFF\xFF\xAA\xBB"}, {4, "\xCC\xFF\xFF\xFF"}})},
        {"the top of the address space", {}, {{0xFFFFFFF0, code.substr(0, 16)}},
         blocks_of({{0xFFFFFF00, ff(240) + code.substr(0, 16)}})},
        {"a 476-byte window cut by the top holds the bytes below it", {"--uf2-payload=476"},
         {{0xFFFFFFFE, "\x5A\xA5"}},
         blocks_of({{0xFFFFFF00, ff(254) + "\x5A\xA5"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write("fw.hex", hex_of(c.image));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"fw.hex", "fw.uf2"});
        const auto r = ws.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // The report counts the bytes of the image, not the fill around them: the first case says
        // 3 bytes though its block carries 256. Searching from the end skips whatever the program
        // prints before the line.
        EXPECT_EQ(r.out.substr(r.out.rfind("Save file")),
                  "Save file: fw.uf2 [" + std::to_string(data_bytes(c.image)) + " bytes]\n");
        EXPECT_EQ(ws.read_bytes("fw.uf2"), c.file);
        // Read back: the data and the fill of their windows.
        std::vector<Block> windows;
        // The expected file is taken apart again to learn its windows, which spares a second list
        // of ranges in the cases. Address and size stand at offsets 12 and 16 of a block, the data
        // at 32.
        for (size_t at = 0; at < c.file.size(); at += 512) {
            const auto* p = reinterpret_cast<const unsigned char*>(c.file.data() + at);
            // The top byte is widened to unsigned before the shift, since 0xFF << 24, as in the
            // windows at 0xFFFFFF00, does not fit in a signed int.
            const uint32_t address = p[12] | p[13] << 8 | p[14] << 16 | static_cast<uint32_t>(p[15]) << 24;
            // Two bytes of the size are enough, as a block holds at most 476.
            windows.push_back({address, c.file.substr(at + 32, p[16] | p[17] << 8)});
        }
        const auto info = ws.run({"--info", "fw.uf2"});
        // UF2 has no mark that tells fill from data, so the ranges read back are whole windows:
        // the three bytes at 0x10 come back as 0 to 0xFF.
        EXPECT_NE(info.out.find(info_ranges(joined(windows))), std::string::npos) << info.out;
    }
}

TEST(Uf2Writer, SizeCutsTheData) {
    Workspace ws;
    ws.write("fw.hex", hex_of({{0x0, std::string(0x20, '\x11')}, {0x300, "\x22"}}));
    // -s100 is 256 bytes in hexadecimal, so the byte at 0x300 is cut and its window is not written
    // at all. The one block left must say 0 of 1: the count comes after the cut.
    const auto r = ws.run({"-s100", "fw.hex", "fw.uf2"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Warning: -s cuts 1 data bytes, from address 00000300H on\n");
    EXPECT_EQ(ws.read_bytes("fw.uf2"), blocks_of({{0, std::string(0x20, '\x11') + ff(0xE0)}}));
}

TEST(Uf2Reader, BlocksInAnyOrderAndSkippedOnes) {
    // Two different seeds give two different blocks, so data put in file order instead of address
    // order would show in the output.
    const std::string a = firmware(256, 5), b = firmware(256, 6);
    Workspace ws;
    // The second block first; a comment block (not main flash) between.
    ws.write("in.uf2", block(0, 0x100, 2, 3, 0, b) + block(1, 0x50000, 1, 3, 0, "source code") +
                           block(0, 0x0, 0, 3, 0, a));
    auto r = ws.run({"in.uf2", "out.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The skipped block keeps its place in the count: it is number 1 of 3, and nothing is reported
    // missing. Its address 0x50000 must not stretch the load limits, which end at 01FFH.
    EXPECT_EQ(r.out, kBanner + "Open file: in.uf2\nin.uf2: 1 blocks marked not main flash are skipped\n"
                                "Load limits: 00H-01FFH\nSave file: out.bin [512 bytes]\n");
    EXPECT_EQ(ws.read_bytes("out.bin"), a + b);
    // A file container's blocks are files, not flash.
    ws.write("files.uf2", block(0x1000, 0, 0, 2, 5, "hello") + block(0, 0x20, 1, 2, 0, "\x01\x02\x03\x04"));
    // With -oA the output starts at the first flash byte, 0x20. Had "hello" been taken as data for
    // address 0, it would stand at the front instead.
    r = ws.run({"--quiet", "-oA", "files.uf2", "out.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ws.read_bytes("out.bin"), "\x01\x02\x03\x04");
    // Families concatenated: each counts its own blocks.
    ws.write("two.uf2", block(0x2000, 0x10000000, 0, 1, 0xE48BFF56, "\xAA\xBB") +
                            block(0x2000, 0x10000002, 0, 1, 0xE48BFF59, "\xCC\xDD"));
    // Both blocks say they are 0 of 1, which would be a block given twice within one family. Their
    // bytes meet at 0x10000002, so the report shows one range of four.
    r = ws.run({"--info", "two.uf2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  data: 10000000-10000003 (4 bytes)\n"), std::string::npos) << r.out;
}

TEST(Uf2Reader, FaultsNameTheBlock) {
    const std::string data = firmware(256, 7);
    std::string bad_magic = block(0, 0, 0, 1, 0, data);
    // Offset 508 is the first byte of the final magic number. The two at the front stay right, so
    // this block fails on its end alone.
    bad_magic[508] = 0;
    // The messages share the file name in front and the newline after, and with a fault there is
    // no report line or output to expect.
    auto fault = [](const char* title, const std::string& file, const std::string& what) {
        return ReadCase{title, file, "", "", "in.uf2: " + what + "\n"};
    };
    // Blocks are named by number and count where the header can be believed, and by their offset
    // in the file where it cannot: the second block starts at 0x200. Data at 0xFFFFFF80 would need
    // 256 addresses where 128 are left. In the conflict the blocks cover 0x100 to 0x1FF and 0x180
    // to 0x27F, and the message names 0x180, the first address they share.
    expect_reads("in.uf2", {
        fault("a block missing", block(0, 0, 0, 3, 0, data) + block(0, 0x200, 2, 3, 0, data),
              "block 1 of 3 is missing"),
        fault("the last block missing, with a family", block(0x2000, 0, 0, 2, 0xADA52840, data),
              "block 1 of 2 of family 0xADA52840 (nrf52840) is missing"),
        fault("a block twice", block(0, 0, 0, 2, 0, data) + block(0, 0, 0, 2, 0, data), "block 0 of 2 appears twice"),
        fault("counts that disagree", block(0, 0, 0, 2, 0, data) + block(0, 0x100, 1, 3, 0, data),
              "block 1 of 3 disagrees with block 0, which says the file has 2 blocks"),
        fault("a number past the count", block(0, 0, 4, 2, 0, data), "the block at offset 0x00000000 says it is block 4 of 2"),
        fault("a payload past 476", block(0, 0, 0, 1, 0, data, 477), "block 0 of 1 says it holds 477 data bytes; a block holds at most 476"),
        fault("a wrong final magic", block(0, 0, 0, 2, 0, data) + bad_magic,
              "the block at offset 0x00000200 is no UF2 block: its magic numbers are wrong"),
        fault("a file cut within a block", block(0, 0, 0, 1, 0, data).substr(0, 300),
              "the file ends 300 bytes into block 0; UF2 files are whole blocks of 512 bytes"),
        fault("data past the top", block(0, 0xFFFFFF80, 0, 1, 0, data),
              "block 0 of 1 at 0xFFFFFF80 runs past address FFFFFFFF"),
        fault("two blocks with different bytes at one address",
              block(0, 0x100, 0, 2, 0, data) + block(0, 0x180, 1, 2, 0, firmware(256, 8)),
              "the blocks at offsets 0x00000000 and 0x00000200 hold different bytes for address 0x00000180"),
        fault("an empty file", "", "the file holds no UF2 block"),
    });
    // The same bytes twice at one address are no conflict.
    expect_reads("in.uf2", {{"an overlap that agrees",
                             block(0, 0, 0, 2, 0, "\x01\x02\x03\x04") + block(0, 2, 1, 2, 0, "\x03\x04\x05\x06"),
                             "Load limits: 00H-05H\n", "\x01\x02\x03\x04\x05\x06"}});
}

// Real files through UF2 and back: every data byte where it was, and only
// the fill of their windows beside them, as intelhex reads the files.
TEST(Uf2RoundTrip, RealNordicAndStm32Files) {
    REQUIRE_PYTHON_INTELHEX();
    REQUIRE_TOOL("srec_cat");
    // The first of the two folders that exists wins. If neither does, the string stays empty, no
    // copy succeeds, and the test ends as skipped.
    std::string real;
    for (const std::string dir : {VARQO_SOURCE_DIR "/../shared/realworld/", VARQO_SOURCE_DIR "/../../shared/realworld/"})
        if (real.empty() && shell("test -d '" + dir + "'")) real = dir;
    const char* files[] = {"nrf/s140_nrf52_7.3.0_softdevice.hex",
                           "nrf/secure_bootloader_uart_mbr_pca10056_debug_sdk160.hex", "nrf/foo.hex",
                           "openblt/ARMCM4_STM32F4_Nucleo_F429ZI_Keil__openblt_stm32f429.srec",
                           "openblt/ARMCM7_STM32H7_Nucleo_H743ZI_GCC__demoprog_stm32h743.srec"};
    int tried = 0;
    for (const char* file : files) {
        SCOPED_TRACE(file);
        Workspace ws;
        // A file that cannot be copied is passed over, so part of the set is enough to run the
        // test.
        if (!shell("cp '" + real + file + "' '" + ws.path("in") + "' 2>/dev/null")) continue;
        ++tried;
        // srec_cat, not Varqo, makes the HEX file that intelhex reads.
        ASSERT_TRUE(shell(in_dir(ws, std::string("srec_cat in ") + (std::string(file).find(".srec") != std::string::npos
                                                                         ? "-motorola"
                                                                         : "-intel") +
                                         " -o orig.hex -intel -disable=exec-start-address 2>/dev/null")));
        for (const std::string payload : {"256", "476"}) {
            SCOPED_TRACE(payload);
            // The two sizes cut the addresses in different places: windows of 476 do not line up
            // with the 256-byte ones or with flash pages.
            ASSERT_EQ(ws.run({"--quiet", "--uf2-payload=" + payload, "orig.hex", "fw.uf2"}).status, 0);
            // --sparse keeps the gaps between windows out of back.hex; filled gaps would count as
            // extra bytes in the script.
            ASSERT_EQ(ws.run({"--quiet", "--sparse", "fw.uf2", "back.hex"}).status, 0);
            // The script compares the two files as maps from address to byte. The start address is
            // a key of its own and no number, so it has to go before the divisions. "bad" counts
            // data lost or changed, "extra" counts added bytes that are not 0xFF or lie outside a
            // window with data. Then the sets of windows must match, and the last True shows that
            // the original was not empty, since two empty maps would pass the rest.
            EXPECT_EQ(python_output(ws, "from intelhex import IntelHex\n"
                                        "a = IntelHex('orig.hex').todict(); b = IntelHex('back.hex').todict()\n"
                                        "a.pop('start_addr', None); b.pop('start_addr', None); p = " + payload + "\n"
                                        "held = {x // p for x in a}\n"
                                        "bad = [x for x in a if b.get(x) != a[x]]\n"
                                        "extra = [x for x in b if x not in a and (b[x] != 0xFF or x // p not in held)]\n"
                                        "print(len(bad), len(extra), {x // p for x in b} == held, len(a) > 0)\n"),
                      "0 0 True True\n");
        }
    }
    if (!tried) GTEST_SKIP() << "the real firmware files are not there; skipped";
}

// The uf2 package of npm, a UF2 implementation of its own, reads the blocks
// Varqo writes and writes blocks that Varqo reads.
class Uf2Peer : public ::testing::Test {
protected:
    void SetUp() override {
        // Without node and npm the tests are skipped, but with both there and the package not
        // installed they fail, so a forgotten install does not pass unnoticed. In either case the
        // test body does not run.
        if (!have_program("node") || !have_program("npm"))
            GTEST_SKIP() << "node and npm are not installed; skipped (the uf2 package of npm reads the files)";
        ASSERT_TRUE(shell("test -f '" + peers_ + "/node_modules/uf2/package.json'"))
            << "the uf2 package is missing: npm ci --prefix tests/peers installs it";
    }
    // This builds the command line and runs nothing; the tests hand it to shell(). The command
    // works inside the workspace, so file names in args are relative to it, while the script is
    // found through peers_.
    std::string peer(const Workspace& ws, const std::string& args) const {
        return in_dir(ws, "node '" + peers_ + "/uf2_peer.js' " + args);
    }
    const std::string peers_ = VARQO_PEERS;
};

TEST_F(Uf2Peer, ReadsWhatVarqoWrites) {
    // The blocks are not in address order: 0x10001014 stands before 0x27000. The file is expected
    // in rising order all the same.
    const std::vector<Block> image = {{0x0, firmware(0x1100, 9)}, {0x10001014, "\xFE\xFF\xFF\xFF"}, {0x27000, firmware(0x30, 10)}};
    for (const std::string payload : {"256", "476", "64"}) {
        SCOPED_TRACE(payload);
        Workspace ws;
        ws.write("fw.hex", hex_of(image));
        // The fill A5 differs from the usual 0xFF, so the padding in the decoded blocks shows that
        // -f reached the writer.
        ASSERT_EQ(ws.run({"--quiet", "--uf2-payload=" + payload, "--uf2-family=nrf52840", "-fA5", "fw.hex", "fw.uf2"}).status, 0);
        ASSERT_TRUE(shell(peer(ws, "decode fw.uf2 > blocks.txt")));
        // The blocks the test expects, window by window.
        const uint32_t p = static_cast<uint32_t>(std::stoul(payload));
        // The key is the window number, address / payload. The map keeps its keys sorted, and the
        // block numbers below rely on that order.
        std::map<uint64_t, std::string> windows;
        for (const Block& b : image)
            for (size_t i = 0; i < b.bytes.size(); ++i) {
                const uint64_t a = uint64_t{b.address} + i;
                // A window is made full of fill when its first byte arrives; for later bytes
                // try_emplace finds it there and leaves it alone. With a payload of 256, address
                // 0x10001014 goes to window 0x100010 at offset 0x14.
                std::string& w = windows.try_emplace(a / p, std::string(p, '\xA5')).first->second;
                w[a % p] = b.bytes[i];
            }
        std::string expected;
        uint32_t number = 0;
        for (const auto& [w, bytes] : windows) {
            // A line of the peer's output holds flags, address, payload size, number, count,
            // family and the data in hexadecimal. The flags are 00002000 because a family was
            // given.
            expected += "00002000 " + hex_text(w * p, 8) + " " + payload + " " + std::to_string(number++) + " " +
                        std::to_string(windows.size()) + " ADA52840 ";
            for (char c : bytes) expected += hex_text(static_cast<unsigned char>(c), 2);
            expected += "\n";
        }
        EXPECT_EQ(ws.read_bytes("blocks.txt"), expected);
    }
}

TEST_F(Uf2Peer, WritesWhatVarqoReads) {
    Workspace ws;
    // 0xF00 bytes are a multiple of 256 but not of 476, so with the second payload the last block
    // of the flash is a short one.
    const std::string flash = firmware(0xF00, 11), uicr = std::string("\x00\x00\x07\x00", 4);
    ws.write("flash.bin", flash);
    ws.write("uicr.bin", uicr);
    for (const std::string payload : {"256", "476"}) {
        SCOPED_TRACE(payload);
        ASSERT_TRUE(shell(peer(ws, "encode fw.uf2 " + payload + " e48bff56 10000000:flash.bin 10001014:uicr.bin")));
        auto r = ws.run({"--info", "fw.uf2"});
        EXPECT_EQ(r.status, 0) << r.err;
        // The ranges are the exact bytes of the two inputs, with no fill around them: the reader
        // must take the size each block states and not a fixed window.
        EXPECT_NE(r.out.find(info_ranges({{0x10000000, flash}, {0x10001014, uicr}})), std::string::npos)
            << r.out;
        r = ws.run({"--quiet", "-oA", "fw.uf2", "fw.bin"});
        EXPECT_EQ(r.status, 0) << r.err;
        // The raw file starts at 0x10000000 and spans the gap: 0x1014 - 0xF00 = 276 zeros stand
        // between the end of the flash and the four bytes of the second file.
        EXPECT_EQ(ws.read_bytes("fw.bin"), flash + std::string(0x1014 - flash.size(), '\0') + uicr);
    }
}

}  // namespace

namespace {

// The values the options of UF2 and DFU output refuse: the option and the
// value named, nothing written.
TEST(Uf2AndDfuOptions, RefusedValues) {
    // The payload cases take the rules apart: 480 is a multiple of 4 but too large, 6 is in range
    // but no multiple, and 0x100 would be valid as a number if it were not written in hexadecimal.
    // The family 100000000 and the vendor 10000 are each one past the largest value of 32 and 16
    // bits.
    const std::pair<const char*, const char*> cases[] = {
        {"--uf2-payload=0", "the payload is 4 to 476"},
        {"--uf2-payload=480", "the payload is 4 to 476"},
        {"--uf2-payload=6", "the payload is a multiple of 4 bytes"},
        {"--uf2-payload=0x100", "'0x100' is not a decimal payload"},
        {"--uf2-payload=", "the payload is missing"},
        {"--uf2-family=nrf99", "'nrf99' is no family (a hexadecimal ID, or a name that varqo --help lists)"},
        {"--uf2-family=-1", "'-1' is no family (a hexadecimal ID, or a name that varqo --help lists)"},
        {"--uf2-family=100000000", "a family ID has 32 bits"},
        {"--uf2-family=", "a family name or ID is missing"},
        {"--uf2-family", "a value is missing: --uf2-family=VALUE"},
        {"--dfu=0483", "the value is VID:PID or VID:PID:DEVICE, hexadecimal"},
        {"--dfu=1:2:3:4", "the value is VID:PID or VID:PID:DEVICE, hexadecimal"},
        {"--dfu=10000:1", "the vendor ID has 16 bits"},
        {"--dfu=1:G", "'G' is not a hexadecimal product ID"},
        {"--dfu=1:2:", "the device release is missing"},
        {"--dfuse=yes", "this option takes no value"},
    };
    for (const auto& [arg, why] : cases) {
        SCOPED_TRACE(arg);
        Workspace ws;
        ws.write("fw.hex", hex_of({{0, "\x01"}}));
        // The output is a UF2 file in the DFU cases too, so those values are refused even where
        // the output is not DFU.
        const auto r = ws.run({arg, "fw.hex", "fw.uf2"});
        // Status 1 marks a refusal; where a file is written with a warning the status is 2.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string(arg) + ": " + why + "\n");
        // The workspace is new for each case, so a file found here could not be left over from an
        // earlier one.
        EXPECT_FALSE(ws.exists("fw.uf2"));
    }
}

}  // namespace
