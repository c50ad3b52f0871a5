#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

struct PatchCase {
    const char* title;
    std::string script;
    std::string messages;  // after the "Patch file" line
    std::vector<std::pair<size_t, char>> changes;  // bytes of the target changed
};

// The target is 0x200 bytes of 0x3F, but for 0x12 at 0x180.
std::string make_target() {
    std::string t(0x200, '\x3F');
    t[0x180] = '\x12';
    return t;
}

// 1 when the patch stopped, 2 when lines were skipped, else 0.
int patch_status(const std::string& messages) {
    if (messages.find("Error at line") != std::string::npos) return 1;
    if (messages.find("Wrong data") != std::string::npos || messages.find("out of range") != std::string::npos)
        return 2;
    return 0;
}

TEST(Patch, ScriptLines) {
    const PatchCase cases[] = {
        {"comments and empty lines", "; a comment\n\n   ; indented comment\n\t\n", "", {}},
        {"checked patch", "100 3F 00\n", "Patch 1 bytes.\n", {{0x100, '\x00'}}},
        {"already patched", "100 3F 00\n100 3F 00\n",
         "Warning: Data at address 0100H already patched\nPatch 1 bytes.\n", {{0x100, '\x00'}}},
        {"wrong data", "180 3F 00\n", "Error: Wrong data at address 0180H: 12 3F.\n", {}},
        {"unchecked patch", "100 41\n", "Patch 1 bytes.\n", {{0x100, '\x41'}}},
        {"invalid third field makes it unchecked", "100 41 xyz\n101 42 00;\n", "Patch 2 bytes.\n",
         {{0x100, '\x41'}, {0x101, '\x42'}}},
        {"text after the third field is ignored", "100 3F 00 ; note\n", "Patch 1 bytes.\n", {{0x100, '\x00'}}},
        {"tabs and a colon after the address", "100\t3F\t01\n  101: 3F 02\n", "Patch 2 bytes.\n",
         {{0x100, '\x01'}, {0x101, '\x02'}}},
        {"blank before the colon", "100 : 3F 02\n", "Error at line 1!\n", {}},
        {"expected value above FF never matches", "100 1FF 00\n", "Error: Wrong data at address 0100H: 3F 1FF.\n", {}},
        {"new byte is the low 8 bits", "100 3F 1AB\n", "Patch 1 bytes.\n", {{0x100, '\xAB'}}},
        {"negative second field", "100 -3F\n", "Error at line 1!\n", {}},
        {"address alone stops processing", "100 41\n; note\n101\n102 43\n", "Error at line 3!\nPatch 1 bytes.\n",
         {{0x100, '\x41'}}},
        {"out of range goes on", "200 41\n1FF 42\n", "Warning: Address 200H out of range!\nPatch 1 bytes.\n",
         {{0x1FF, '\x42'}}},
        {"top bit set is an error line", "80000000 41\n", "Error at line 1!\n", {}},
        {"hexadecimal prefixes and signs", "0x10 +41\n0X11 0x42\n", "Patch 2 bytes.\n", {{0x10, '\x41'}, {0x11, '\x42'}}},
        {"last line without a newline", "100 41", "Patch 1 bytes.\n", {{0x100, '\x41'}}},
        {"CR LF lines", "100 41\r\n101 3F 42\r\n", "Patch 2 bytes.\n", {{0x100, '\x41'}, {0x101, '\x42'}}},
        {"same address twice sees the first write", "100 3F 41\n100 41 42\n", "Patch 2 bytes.\n", {{0x100, '\x42'}}},
        {"binary garbage", std::string("\x01\x02\xFF\x00zz\n", 7), "Error at line 1!\n", {}},
    };
    for (const PatchCase& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        std::string target = make_target();
        ws.write("fw.bin", target);
        ws.write("fix.txt", c.script);
        auto r = ws.run({"-pfix.txt", "fw.bin"});
        EXPECT_EQ(r.status, patch_status(c.messages));
        EXPECT_EQ(r.out, kBanner + "Patch file 'fw.bin' by 'fix.txt'\n" + c.messages);
        for (auto [at, value] : c.changes) target[at] = value;
        EXPECT_TRUE(ws.read("fw.bin") == target);
    }
}

TEST(Patch, TargetProblems) {
    Workspace ws;
    ws.write("fix.txt", "0 41\n");
    ws.write("empty.bin", "");
    auto r = ws.run({"-pfix.txt", "empty.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + "Patch file 'empty.bin' by 'fix.txt'\nFile 'empty.bin' is empty!\n");
    EXPECT_EQ(ws.read("empty.bin"), "");

    r = ws.run({"-pfix.txt", "sub/missing.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + "Patch file 'missing.bin' by 'fix.txt'\nError open file 'missing.bin'!\n");
    EXPECT_FALSE(ws.exists("missing.bin"));
}

TEST(Patch, ScriptIsLookedForBesideTheProgram) {
    SKIP_ON_WINDOWS("it copies the program, which under Wine is the wrapper");
    Workspace ws;
    ASSERT_TRUE(shell("mkdir '" + ws.path("bin") + "' && cp '" VARQO_BINARY "' '" + ws.path("bin/varqo") + "'"));
    ws.write("bin/fix.txt", "0 41\n");
    ws.write("fw.bin", "xyz");
    RunOptions copy;
    copy.program = ws.path("bin/varqo");
    auto r = ws.run({"-pfix.txt", "fw.bin"}, copy);
    EXPECT_EQ(r.out, kBanner + "Patch file 'fw.bin' by 'fix.txt'\nPatch 1 bytes.\n");
    EXPECT_EQ(ws.read("fw.bin"), "Ayz");

    // Not found there either: the full path tried is shown.
    r = ws.run({"-pnone.txt", "fw.bin"}, copy);
    EXPECT_EQ(r.out, kBanner + "Patch file 'fw.bin' by 'none.txt'\n" + ws.path("bin/none.txt") +
                         "\nError open file 'none.txt'!\n");

    // A script with a directory is never looked for there.
    r = ws.run({"-psub/fix.txt", "fw.bin"}, copy);
    EXPECT_EQ(r.out, kBanner + "Patch file 'fw.bin' by 'fix.txt'\nsub\nError open file 'fix.txt'!\n");
    EXPECT_EQ(ws.read("fw.bin"), "Ayz");
}

TEST(Patch, QuotesAreRemovedFromTheScriptName) {
    Workspace ws;
    ws.write("my script.txt", "1 42\n");
    ws.write("fw.bin", "xyz");
    auto r = ws.run({"-p\"my script.txt\"", "fw.bin"});
    EXPECT_EQ(r.out, kBanner + "Patch file 'fw.bin' by '\"my script.txt\"'\nPatch 1 bytes.\n");
    EXPECT_EQ(ws.read("fw.bin"), "xBz");
    r = ws.run({"-p\"no script.txt\"", "fw.bin"});
    EXPECT_EQ(r.out, kBanner + "Patch file 'fw.bin' by '\"no script.txt\"'\n" + program_directory_shown() +
                         "no script.txt\nError open file 'no script.txt'!\n");
}

}  // namespace
