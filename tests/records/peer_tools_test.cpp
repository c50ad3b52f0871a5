// Files written by GNU objcopy and srec_cat load to the image they describe,
// and the files Varqo writes load back in both.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

// 3003H bytes from 1F800H end at 22802H, the upper limit checked below, and cross 20000H, where
// the HEX file has to change its upper address.
TEST(PeerTools, ObjcopyIntelHexLoads) {
    REQUIRE_TOOL("objcopy");
    Workspace ws;
    const std::string image = pattern_bytes(0x3003);
    ws.write("image.raw", image);
    // CR LF line ends, an extended linear address and a start address record.
    ASSERT_TRUE(shell(in_dir(ws, "objcopy -I binary -O ihex --change-addresses 0x1F800 "
                                 "--set-start 0x1F900 image.raw fw.hex")));
    // Makes sure that objcopy did write CR LF; without it the run below would no longer test such
    // line ends.
    ASSERT_NE(ws.read_bytes("fw.hex").find("\r\n"), std::string::npos);
    auto r = ws.run({"-oA", "fw.hex", "out.bin"});
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Load limits: 01F800H-022802H\n"), std::string::npos) << r.out;
    // -oA starts the output at the lowest address, so it matches the raw image with no 1F800H
    // bytes of filler in front.
    EXPECT_TRUE(ws.read("out.bin") == image);
}

TEST(PeerTools, ObjcopySrecordsLoad) {
    REQUIRE_TOOL("objcopy");
    Workspace ws;
    // From 1F000H these bytes end at 20FFFH, beyond what the 16-bit address of an S1 record can
    // hold.
    const std::string image = pattern_bytes(0x2000);
    ws.write("image.raw", image);
    ASSERT_TRUE(shell(in_dir(ws, "objcopy -I binary -O srec --change-addresses 0x1F000 image.raw fw.s19")));
    auto r = ws.run({"-oA", "fw.s19", "out.bin"});
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
    EXPECT_TRUE(ws.read("out.bin") == image);
}

TEST(PeerTools, SrecCatFilesLoad) {
    REQUIRE_TOOL("srec_cat");
    Workspace ws;
    const std::string image = pattern_bytes(0x1234);
    ws.write("image.raw", image);
    // The HEX data cross 20000H after 16 bytes, while the S-record data start at 123H, an odd
    // address.
    ASSERT_TRUE(shell(in_dir(ws, "srec_cat image.raw -binary -offset 0x1FFF0 -o fw.hex -intel")));
    ASSERT_TRUE(shell(in_dir(ws, "srec_cat image.raw -binary -offset 0x123 -o fw.s19 -motorola")));
    for (const char* name : {"fw.hex", "fw.s19"}) {
        SCOPED_TRACE(name);
        auto r = ws.run({"-oA", name, "out.bin"});
        EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
        EXPECT_TRUE(ws.read("out.bin") == image);
    }
}

TEST(PeerTools, VarqoFilesLoadInObjcopy) {
    REQUIRE_TOOL("objcopy");
    Workspace ws;
    // 18000H bytes cross one 64 KiB edge from either base. The binary output of objcopy starts at
    // the lowest address of the data, so it is compared without shifting it back.
    const std::string image = pattern_bytes(0x18000);
    ws.write("image.bin", image);
    ASSERT_EQ(ws.run({"-r8000000", "image.bin", "fw.hex"}).status, 0);
    ASSERT_EQ(ws.run({"-r10000", "image.bin", "fw.s19"}).status, 0);
    ASSERT_TRUE(shell(in_dir(ws, "objcopy -I ihex -O binary fw.hex from_hex.raw")));
    ASSERT_TRUE(shell(in_dir(ws, "objcopy -I srec -O binary fw.s19 from_s19.raw")));
    EXPECT_TRUE(ws.read("from_hex.raw") == image);
    EXPECT_TRUE(ws.read("from_s19.raw") == image);
}

TEST(PeerTools, VarqoFilesLoadInSrecCat) {
    REQUIRE_TOOL("srec_cat");
    Workspace ws;
    const std::string image = pattern_bytes(0x18000);
    ws.write("image.bin", image);
    ASSERT_EQ(ws.run({"-r8000000", "image.bin", "fw.hex"}).status, 0);
    ASSERT_EQ(ws.run({"-r10000", "image.bin", "fw.s19"}).status, 0);
    // srec_cat writes binary from address 0, so the base is taken off again; otherwise 128 MiB of
    // filler would come before the image.
    ASSERT_TRUE(shell(in_dir(ws, "srec_cat fw.hex -intel -offset -0x8000000 -o from_hex.raw -binary")));
    ASSERT_TRUE(shell(in_dir(ws, "srec_cat fw.s19 -motorola -offset -0x10000 -o from_s19.raw -binary")));
    EXPECT_TRUE(ws.read("from_hex.raw") == image);
    EXPECT_TRUE(ws.read("from_s19.raw") == image);
}

// The last byte of a firmware image on either side of where the S-records
// need a wider address (S2 past 0xFFFF, S3 past 0xFFFFFF) and where the
// HEX file's upper address changes: both peers place every byte.
TEST(PeerTools, LastAddressAtTheRecordTypeBoundaries) {
    REQUIRE_TOOL("objcopy");
    REQUIRE_TOOL("srec_cat");
    // 1001H bytes in all. If the leading FF bytes were left out of a file, the output of objcopy
    // would start too late and not match; if the 5A at the end were lost, the size would be wrong.
    const std::string image = std::string(0x800, '\xFF') + pattern_bytes(0x400, 3) + std::string(0x400, '\0') + "\x5A";
    for (uint32_t last : {0xFFFFu, 0x10000u, 0xFFFFFFu, 0x1000000u}) {
        // Puts the last byte exactly at `last`: for FFFFH the base is 10000H - 1001H = EFFFH, and
        // for 10000H it is F000H.
        const uint32_t base = last + 1 - static_cast<uint32_t>(image.size());
        SCOPED_TRACE("last address " + std::to_string(last));
        Workspace ws;
        ws.write("image.bin", image);
        // Room for -r, eight hexadecimal digits and the final zero, 11 characters in all.
        char remap[16];
        std::snprintf(remap, sizeof remap, "-r%X", base);
        ASSERT_EQ(ws.run({remap, "image.bin", "fw.hex"}).status, 0);
        ASSERT_EQ(ws.run({remap, "image.bin", "fw.s19"}).status, 0);
        // Decimal, unlike the digits behind -r: base EFFFH becomes -offset -61439.
        const std::string offset = " -offset -" + std::to_string(base);
        // With && the first command that fails stops the rest and fails the assertion.
        ASSERT_TRUE(shell(in_dir(ws, "objcopy -I ihex -O binary fw.hex a.raw && objcopy -I srec -O binary fw.s19 b.raw && "
                                     "srec_cat fw.hex -intel" + offset + " -o c.raw -binary && "
                                     "srec_cat fw.s19 -motorola" + offset + " -o d.raw -binary")));
        for (const char* peer_image : {"a.raw", "b.raw", "c.raw", "d.raw"}) {
            EXPECT_TRUE(ws.read(peer_image) == image) << peer_image;
        }
    }
}

}  // namespace

namespace {

// A small fixed-seed generator, so that every run checks the same cases.
struct Random {
    // Must not start at 0, since the shifts and exclusive ors of next() would then give 0 for
    // ever.
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Gives 0 to n - 1, so n must not be 0.
    uint32_t below(uint32_t n) { return next() % n; }
};

struct Block {
    uint32_t address;
    std::string bytes;
};

// A few blocks at random places below 0x60000: across 64 KiB boundaries and
// past the first capacity, with gaps between them.
std::vector<Block> random_blocks(Random& random) {
    std::vector<Block> blocks;
    uint32_t at = random.below(0x100);
    int count = 1 + static_cast<int>(random.below(4));
    for (int i = 0; i < count; ++i) {
        uint32_t size = 1 + random.below(0x3000);
        blocks.push_back({at, pattern_bytes(size, random.next())});
        // Leaves a gap of 1 to 18000H bytes, so the blocks rise and never touch. The farthest end
        // is FFH + 3 * 1B000H + 3000H = 540FFH, within the limit named above.
        at += size + 1 + random.below(0x18000);
    }
    return blocks;
}

// The image the blocks describe, laid out from address 0, gaps in `fill`.
std::string layout(const std::vector<Block>& blocks, char fill) {
    // Needs at least one block, in rising order, because the last one sets the size of the image.
    const Block& last = blocks.back();
    std::string image(last.address + last.bytes.size(), fill);
    for (const Block& b : blocks) image.replace(b.address, b.bytes.size(), b.bytes);
    return image;
}

TEST(PeerProperties, WhatVarqoWritesThePeersReadBack) {
    REQUIRE_TOOL("objcopy");
    REQUIRE_TOOL("srec_cat");
    Random random{0xC0FFEE};
    // The first five rounds use these bases, among them 8 bytes below 64 KiB and 64 KiB below 16
    // MiB; the other three draw one below 16 MiB.
    const uint32_t bases[] = {0, 0xFFF8, 0x10000, 0x8000000, 0xFF0000};
    for (int round = 0; round < 8; ++round) {
        Workspace ws;
        // The image starts at address 0, so the filler before and between the blocks is input data
        // too and has to come back from the peers.
        const std::string image = layout(random_blocks(random), static_cast<char>(random.next()));
        const uint32_t base = round < 5 ? bases[round] : random.below(0x1000000);
        SCOPED_TRACE("round " + std::to_string(round) + " base " + std::to_string(base));
        ws.write("image.bin", image);
        char remap[16];
        std::snprintf(remap, sizeof remap, "-r%X", base);
        ASSERT_EQ(ws.run({remap, "image.bin", "fw.hex"}).status, 0);
        ASSERT_EQ(ws.run({remap, "image.bin", "fw.s19"}).status, 0);
        const std::string offset = std::string("-offset -").append(std::to_string(base));
        ASSERT_TRUE(shell(in_dir(ws, "objcopy -I ihex -O binary fw.hex a.raw && objcopy -I srec -O binary fw.s19 b.raw")));
        ASSERT_TRUE(shell(in_dir(ws, "srec_cat fw.hex -intel " + offset + " -o c.raw -binary && "
                                     "srec_cat fw.s19 -motorola " + offset + " -o d.raw -binary")));
        // Past 16 MiB the S-records are S3 records, which hold the whole
        // address.
        for (const char* peer_image : {"a.raw", "b.raw", "c.raw", "d.raw"}) {
            EXPECT_TRUE(ws.read(peer_image) == image) << peer_image;
        }
    }
}

TEST(PeerProperties, WhatThePeersWriteVarqoReads) {
    REQUIRE_TOOL("objcopy");
    REQUIRE_TOOL("srec_cat");
    Random random{0xBADC0DE};
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Workspace ws;
        const std::vector<Block> blocks = random_blocks(random);
        std::string inputs;
        for (size_t i = 0; i < blocks.size(); ++i) {
            const std::string name = std::string("b").append(std::to_string(i)).append(".raw");
            ws.write(name, blocks[i].bytes);
            // In srec_cat a filter follows the file it applies to, so each block gets its own
            // offset.
            inputs.append(" ").append(name).append(" -binary -offset ").append(std::to_string(blocks[i].address));
        }
        // objcopy turns each file from srec_cat into the other format, so sparse files from both
        // writers are read in both formats.
        ASSERT_TRUE(shell(in_dir(ws, "srec_cat" + inputs + " -o sparse.hex -intel && srec_cat" + inputs +
                                     " -o sparse.s19 -motorola && objcopy -I srec -O ihex sparse.s19 objcopy.hex && "
                                     "objcopy -I ihex -O srec sparse.hex objcopy.s19")));
        // The same fill as -fA5 below. Without -oA the output starts at address 0, so a gap before
        // the first block is filled as well.
        const std::string expected = layout(blocks, '\xA5');
        for (const char* name : {"sparse.hex", "sparse.s19", "objcopy.hex", "objcopy.s19"}) {
            auto r = ws.run({"-fA5", name, "out.bin"});
            EXPECT_EQ(r.out.find("Warning"), std::string::npos) << name << "\n" << r.out;
            EXPECT_TRUE(ws.read("out.bin") == expected) << name;
        }
    }
}

}  // namespace
