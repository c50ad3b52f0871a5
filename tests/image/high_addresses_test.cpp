// Firmware at the addresses where microcontrollers map their flash: moved
// down into the image by -oA or a negative -o, written back at high
// addresses in records that every peer reads at the same place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

// A firmware image: vectors and code, then an erased (0xFF) stretch, then
// zeros and a little data at the end.
std::string firmware(size_t n) {
    std::string s = pattern_bytes(n, 7);
    for (size_t i = n / 4; i < n / 2; ++i) s[i] = '\xFF';
    for (size_t i = n / 2; i < n - 32; ++i) s[i] = '\0';
    return s;
}

// An S-record file of the bytes from address on, S3 records throughout.
std::string srec3(uint32_t address, const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 16) {
        const std::string part = bytes.substr(i, 16);
        const uint32_t a = address + static_cast<uint32_t>(i);
        unsigned sum = static_cast<unsigned>(part.size()) + 5;
        char text[16];
        std::snprintf(text, sizeof text, "S3%02X%08X", static_cast<unsigned>(part.size() + 5), a);
        out += text;
        for (int k = 0; k < 4; ++k) sum += (a >> (8 * k)) & 0xFF;
        for (unsigned char c : part) {
            std::snprintf(text, sizeof text, "%02X", c);
            out += text;
            sum += c;
        }
        std::snprintf(text, sizeof text, "%02X\n", 0xFF - (sum & 0xFF));
        out += text;
    }
    return out + "S70500000000FA\n";
}

struct MoveCase {
    const char* title;
    uint32_t address;  // where the data were linked
    size_t size;
    std::vector<std::string> options;
    std::string limits;  // the "Load limits" and "Remap to" lines
    size_t written;
    size_t at;  // where the image starts in the file written
    int status;
};

TEST(HighAddresses, MovedDownIntoTheImage) {
    const MoveCase cases[] = {
        {"-oA from 0x08000000", 0x08000000, 20000, {"-fFF", "-oA"},
         "Load limits: 08000000H-08004E1FH\nRemap to:   00H-04E1FH\n", 20000, 0, 0},
        {"-oA from 0x90000000", 0x90000000, 0x1003, {"-oA"},
         "Load limits: 090000000H-090001002H\nRemap to:   00H-01002H\n", 0x1003, 0, 0},
        {"negative -o to 0x1000", 0x08000000, 0x1001, {"-o-7FFF000"},
         "Load limits: 08000000H-08001000H\nRemap to:   01000H-02000H\n", 0x2001, 0x1000, 0},
        {"ending exactly at 16 MiB after the move", 0x08FF0000, 0x10000, {"-o-8000000"},
         "Load limits: 08FF0000H-08FFFFFFH\nRemap to:   0FF0000H-0FFFFFFH\n", 0x1000000, 0xFF0000, 0},
    };
    for (const MoveCase& c : cases) {
        for (const char* ext : {"hex", "s19"}) {
            SCOPED_TRACE(std::string(c.title) + " " + ext);
            Workspace ws;
            const RunOptions how = private_temporary_directory(ws);
            const std::string image = firmware(c.size);
            const std::string name = std::string("fw.") + ext;
            ws.write(name, ext[0] == 'h' ? intel_hex(c.address, image) : srec3(c.address, image));
            std::vector<std::string> args = c.options;
            args.insert(args.end(), {name, "out.bin"});
            auto r = ws.run(args, how);
            EXPECT_EQ(r.status, c.status) << r.out << r.err;
            EXPECT_EQ(r.out, kBanner + "Open file: " + name + "\n" + c.limits + "Save file: out.bin [" +
                                 std::to_string(c.written) + " bytes]\n");
            const std::string out = ws.read("out.bin");
            ASSERT_EQ(out.size(), c.written);
            EXPECT_TRUE(out.substr(c.at) == image);
            EXPECT_TRUE(temporary_directory_is_empty(ws));
        }
    }
}

TEST(HighAddresses, WhatTheMoveLeavesBeyond16MiBIsDropped) {
    Workspace ws;
    // 16 MiB + 16 bytes of data: the last 16 do not fit after -oA.
    std::string text = intel_hex(0x08000000, "A");
    text.resize(text.size() - 12);  // the end record
    ws.write("fw.hex", text + intel_hex(0x09000000, std::string(16, 'Z')));
    auto r = ws.run({"-oA", "fw.hex", "out.bin"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, kBanner + "Open file: fw.hex\nFile too big, trunkated!\n"
                               "Load limits: 08000000H-0900000FH\nRemap to:   00H-0FFFFFFH\n"
                               "Save file: out.bin [16777216 bytes]\n");
    const std::string out = ws.read("out.bin");
    ASSERT_EQ(out.size(), 0x1000000u);
    EXPECT_EQ(out[0], 'A');
    EXPECT_EQ(out.find_first_not_of('\0', 1), std::string::npos);
}

TEST(HighAddresses, WithoutAMoveTheUserIsToldHowToBringThemDown) {
    Workspace ws;
    ws.write("fw.hex", intel_hex(0x08000000, firmware(0x100)));
    auto r = ws.run({"fw.hex", "out.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("File too big, trunkated!\n0 bytes loaded.\n"), std::string::npos);
    EXPECT_EQ(r.err, "Data begin at 08000000H: -oA moves them to 0\n");
    EXPECT_FALSE(ws.exists("out.bin"));
    // Data partly below 16 MiB: what is stored needs no hint.
    ws.write("part.hex", intel_hex(0xFFFFF0, firmware(0x20)));
    r = ws.run({"part.hex", "out.bin"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "");
}

TEST(HighAddresses, CompareAndExplodeMoveAsTheConversionDoes) {
    Workspace ws;
    const RunOptions how = private_temporary_directory(ws);
    const std::string image = firmware(0x2345);
    ws.write("fw.bin", image);
    ws.write("stm.hex", intel_hex(0x08000000, image));
    auto r = ws.run({"-oA", "-d", "stm.hex", "fw.bin"}, how);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + "Compare stm.hex with fw.bin:\nNo differents found.\n");
    r = ws.run({"-oA", "-e0x1000", "stm.hex", "part.bin"}, how);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ws.read("part_001.bin") + ws.read("part_002.bin") + ws.read("part_003.bin") == image);
    EXPECT_TRUE(temporary_directory_is_empty(ws));
}

// -r with a high base: the records carry the whole address, and the peers
// read the data where they were put.
TEST(HighAddresses, RecordsWrittenAtHighBasesReadBackInThePeers) {
    REQUIRE_TOOL("srec_cat");
    REQUIRE_TOOL("objcopy");
    Workspace ws;
    const std::string image = firmware(0x20001);
    ws.write("fw.bin", image);
    struct Case {
        const char* base;
        const char* out;
        const char* srec_format;
        const char* objcopy_format;
    };
    const Case cases[] = {
        {"8000000", "fw.hex", "-intel", "ihex"},    {"8000000", "fw.s19", "-motorola", "srec"},
        {"FFFFF0", "low.s19", "-motorola", "srec"}, {"10000000", "q.hex", "-intel", "ihex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        auto r = ws.run({std::string("-r") + c.base, "fw.bin", c.out});
        ASSERT_EQ(r.status, 0);
        const std::string base = std::string("0x") + c.base;
        ASSERT_TRUE(shell(in_dir(ws, std::string("srec_cat ") + c.out + " " + c.srec_format + " -offset -" + base +
                                         " -o peer.bin -binary")));
        EXPECT_TRUE(ws.read("peer.bin") == image);
        ASSERT_TRUE(shell(in_dir(ws, std::string("objcopy -I ") + c.objcopy_format + " -O binary " + c.out +
                                         " objcopy.bin")));
        EXPECT_TRUE(ws.read("objcopy.bin") == image);
        // And Varqo reads them back to the same image.
        r = ws.run({"-oA", c.out, "back.bin"});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(ws.read("back.bin") == image);
    }
    // srec_cat's own view of where the S-records lie.
    ASSERT_TRUE(shell(in_dir(ws, "srec_info fw.s19 > info.txt")));
    EXPECT_NE(ws.read("info.txt").find("08000000 - 08020000"), std::string::npos) << ws.read("info.txt");
}

TEST(HighAddresses, SizeAndMoveUpGrowTheImage) {
    Workspace ws;
    const std::string image = firmware(0x20000);
    ws.write("app.hex", intel_hex(0, image));
    auto r = ws.run({"-fFF", "-s40000", "app.hex", "app.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ws.read("app.bin") == image + std::string(0x20000, '\xFF'));
    r = ws.run({"-o8000", "app.hex", "up.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ws.read("up.bin") == std::string(0x8000, '\0') + image);
    // Beyond 16 MiB: the image stops there, with the message.
    r = ws.run({"-s1000010", "app.hex", "big.bin"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("File too big, trunkated!\n"), std::string::npos);
    EXPECT_EQ(ws.read("big.bin").size(), 0x1000000u);
    r = ws.run({"-oFF0000", "app.hex", "top.bin"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(ws.read("top.bin") == std::string(0xFF0000, '\0') + image.substr(0, 0x10000));
}

}  // namespace
