// Files written by GNU objcopy and srec_cat load to the image they describe,
// and the files Varqo writes load back in both.
#include <gtest/gtest.h>

#include <string>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

#define REQUIRE_TOOL(name) \
    if (!have_program(name)) GTEST_SKIP() << name " is not installed; skipped"

std::string in_dir(const Workspace& ws, const std::string& command) {
    return "cd '" + ws.dir() + "' && " + command + " 2>/dev/null";
}

TEST(PeerTools, ObjcopyIntelHexLoads) {
    REQUIRE_TOOL("objcopy");
    Workspace ws;
    const std::string image = pattern_bytes(0x3003);
    ws.write("image.raw", image);
    // CR LF line ends, an extended linear address and a start address record.
    ASSERT_TRUE(shell(in_dir(ws, "objcopy -I binary -O ihex --change-addresses 0x1F800 "
                                 "--set-start 0x1F900 image.raw fw.hex")));
    ASSERT_NE(ws.read("fw.hex").find("\r\n"), std::string::npos);
    auto r = ws.run({"-oA", "fw.hex", "out.bin"});
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Load limits: 01F800H-022802H\n"), std::string::npos) << r.out;
    EXPECT_TRUE(ws.read("out.bin") == image);
}

TEST(PeerTools, ObjcopySrecordsLoad) {
    REQUIRE_TOOL("objcopy");
    Workspace ws;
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
    ASSERT_TRUE(shell(in_dir(ws, "srec_cat fw.hex -intel -offset -0x8000000 -o from_hex.raw -binary")));
    ASSERT_TRUE(shell(in_dir(ws, "srec_cat fw.s19 -motorola -offset -0x10000 -o from_s19.raw -binary")));
    EXPECT_TRUE(ws.read("from_hex.raw") == image);
    EXPECT_TRUE(ws.read("from_s19.raw") == image);
}

}  // namespace
