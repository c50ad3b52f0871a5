/*
 * Runs the program's -p option end to end. Each test fills a temporary workspace with a target and
 * a patch script, runs the program there, and compares the printed text and the files left
 * afterwards with what is expected. The first test walks a table of scripts, with a fresh
 * workspace for each row; the others cover replacing the target, unusable targets, where the
 * script is looked for, and how its text and name are read. Where several runs share one
 * workspace, their order matters, because later checks rely on files that earlier runs left.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

// One row of the script table. An empty errors string also means that exit status 0 is expected;
// any other text means status 1. The changes are applied in order to a copy of the original
// target, so an empty list demands an untouched file.
struct PatchCase {
    const char* title;
    std::string script;
    std::string messages;  // after the "Patch file" line
    std::string errors;    // standard error
    std::vector<std::pair<size_t, char>> changes;  // bytes of the target changed
};

// The target is 0x200 bytes of 0x3F, but for 0x12 at 0x180.
std::string make_target() {
    std::string t(0x200, '\x3F');
    // The one odd byte gives the "wrong data" row its mismatch: "180 3F 00" expects 3F there and
    // finds 12.
    t[0x180] = '\x12';
    return t;
}

// Builds the closing line of standard error. The count is of bad script lines, and an address out
// of range counts too, although standard output calls it a warning.
std::string not_patched(int errors) {
    return "fw.bin: not patched: " + std::to_string(errors) + (errors == 1 ? " error" : " errors") +
           " in 'fix.txt'\n";
}

// Every line is checked before any byte changes: one bad line, and the
// target stays as it was, with every bad line reported and status 1.
TEST(Patch, ScriptLines) {
    // A line holds an address, an optional expected byte and the new byte, so "100 41" writes 41
    // unchecked, while "100 3F 00" writes 00 only over 3F. Lines see the effect of earlier ones:
    // in the "already patched" row the second line finds 00, its own new byte, so it warns and is
    // not counted. The garbage row passes its length, 7, because its NUL would otherwise end the
    // string; the message shows just the three bytes before it. The question marks are escaped so
    // that they cannot form a trigraph.
    const PatchCase cases[] = {
        {"comments and empty lines", "; a comment\n\n   ; indented comment\n\t\n", "", "", {}},
        {"checked patch", "100 3F 00\n", "Patch 1 bytes.\n", "", {{0x100, '\x00'}}},
        {"already patched", "100 3F 00\n100 3F 00\n", "Warning: Data at address 0100H already patched\nPatch 1 bytes.\n",
         "", {{0x100, '\x00'}}},
        {"unchecked patch", "100 41\n", "Patch 1 bytes.\n", "", {{0x100, '\x41'}}},
        {"a comment after the fields", "100 3F 00 ; note\n101 41 ;x\n", "Patch 2 bytes.\n", "",
         {{0x100, '\x00'}, {0x101, '\x41'}}},
        {"tabs and a colon after the address", "100\t3F\t01\n  101: 3F 02\n", "Patch 2 bytes.\n", "",
         {{0x100, '\x01'}, {0x101, '\x02'}}},
        {"hexadecimal prefixes and signs", "0x10 +41\n0X11 0x42\n", "Patch 2 bytes.\n", "",
         {{0x10, '\x41'}, {0x11, '\x42'}}},
        {"last line without a newline", "100 41", "Patch 1 bytes.\n", "", {{0x100, '\x41'}}},
        {"CR LF lines", "100 41\r\n101 3F 42\r\n", "Patch 2 bytes.\n", "", {{0x100, '\x41'}, {0x101, '\x42'}}},
        {"same address twice sees the first change", "100 3F 41\n100 41 42\n", "Patch 2 bytes.\n", "",
         {{0x100, '\x42'}}},
        {"first and last byte", "0 00\n1FF FF\n", "Patch 2 bytes.\n", "", {{0, '\x00'}, {0x1FF, '\xFF'}}},
        // Faults: nothing changes.
        {"wrong data", "100 3F 00\n180 3F 00\n", "Error: Wrong data at address 0180H: 12 3F.\n",
         "fix.txt:2: the script expects 3F there, the file holds 12\n" + not_patched(1), {}},
        {"out of range", "200 41\n1FF 42\n", "Warning: Address 200H out of range!\n",
         "fix.txt:1: the address lies beyond the end of 'fw.bin' (512 bytes)\n" + not_patched(1), {}},
        {"address alone", "100 41\n; note\n101\n102 43\n", "Error at line 3!\n",
         "fix.txt:3: the new byte is missing\n" + not_patched(1), {}},
        {"errors at the first and the last line", "zz 41\n100 41\n101 42 43 44\n",
         "Error at line 1!\nError at line 3!\n",
         "fix.txt:1: 'zz' is not a hexadecimal address\nfix.txt:3: more than three fields ('44')\n" + not_patched(2),
         {}},
        {"invalid third field", "100 41 xyz\n", "Error at line 1!\n",
         "fix.txt:1: 'xyz' is not a hexadecimal number\n" + not_patched(1), {}},
        {"third field glued to a comment", "101 42 00;\n", "Error at line 1!\n",
         "fix.txt:1: '00;' is not a hexadecimal number\n" + not_patched(1), {}},
        {"blank before the colon", "100 : 3F\n", "Error at line 1!\n",
         "fix.txt:1: ':' is not a hexadecimal number\n" + not_patched(1), {}},
        {"expected value above FF", "100 1FF 00\n", "Error at line 1!\n",
         "fix.txt:1: '1FF' is not a byte (00 to FF)\n" + not_patched(1), {}},
        {"new byte above FF", "100 3F 1AB\n", "Error at line 1!\n",
         "fix.txt:1: '1AB' is not a byte (00 to FF)\n" + not_patched(1), {}},
        {"negative byte", "100 -3F\n", "Error at line 1!\n", "fix.txt:1: '-3F' is not a byte (00 to FF)\n" + not_patched(1),
         {}},
        {"top bit set", "80000000 41\n", "Error at line 1!\n",
         "fix.txt:1: address '80000000' is too large\n" + not_patched(1), {}},
        {"binary garbage", std::string("\x01\x02\xFF\x00zz\n", 7), "Error at line 1!\n",
         "fix.txt:1: '\?\?\?' is not a hexadecimal address\n" + not_patched(1), {}},
    };
    for (const PatchCase& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        std::string target = make_target();
        ws.write("fw.bin", target);
        ws.write("fix.txt", c.script);
        auto r = ws.run({"-pfix.txt", "fw.bin"});
        EXPECT_EQ(r.status, c.errors.empty() ? 0 : 1);
        EXPECT_EQ(r.out, kBanner + "Patch file 'fw.bin' by 'fix.txt'\n" + c.messages);
        EXPECT_EQ(r.err, c.errors);
        for (auto [at, value] : c.changes) target[at] = value;
        // Compared inside EXPECT_TRUE, so a failure does not print two blocks of binary data.
        EXPECT_TRUE(ws.read("fw.bin") == target);
        // The exact listing also catches a temporary or backup file left behind, after success and
        // after failure.
        EXPECT_EQ(ws.files(), (std::vector<std::string>{"fix.txt", "fw.bin"}));
    }
}

// The patched file is a whole new file in the old one's place: a write that
// fails leaves the old one, and a replaced one keeps its permissions.
TEST(Patch, TargetIsReplacedWhole) {
    Workspace ws;
    const std::string target = pattern_bytes(0x3000);
    ws.write("fw.bin", target);
    // Addresses 0 and 2FFF are the first and last bytes of the 0x3000-byte target.
    ws.write("fix.txt", "0 41\n2FFF 42\n");
    if (!kTestingWindows) {
        RunOptions small_disk;
        // The limit is below the target's 0x3000 bytes, so a complete new copy cannot be written.
        small_disk.file_size_limit = 0x1000;
        auto r = ws.run({"-pfix.txt", "fw.bin"}, small_disk);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kBanner + "Patch file 'fw.bin' by 'fix.txt'\nError Write at address 0000H!\n");
        EXPECT_EQ(r.err, reason_line("fw.bin", EFBIG));
        EXPECT_TRUE(ws.read("fw.bin") == target);
        EXPECT_EQ(ws.files(), (std::vector<std::string>{"fix.txt", "fw.bin"}));
        // Set before the run that succeeds, so that the mode check at the end has a distinctive
        // value to find.
        ASSERT_EQ(chmod(ws.path("fw.bin").c_str(), 0640), 0);
    }
    auto r = ws.run({"-pfix.txt", "fw.bin"});
    EXPECT_EQ(r.status, 0);
    std::string patched = target;
    patched[0] = 'A';
    patched[0x2FFF] = 'B';
    EXPECT_TRUE(ws.read("fw.bin") == patched);
    if (!kTestingWindows) {
        struct stat st;
        ASSERT_EQ(stat(ws.path("fw.bin").c_str(), &st), 0);
        // The mask drops the file type and keeps the permission, set-ID and sticky bits.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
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

    // The directory sub was never made. Standard output shows just the file name, while standard
    // error keeps the path as given.
    r = ws.run({"-pfix.txt", "sub/missing.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + "Patch file 'missing.bin' by 'fix.txt'\nError open file 'missing.bin'!\n");
    EXPECT_EQ(r.err, reason_line("sub/missing.bin", kNoDirectory));
    EXPECT_FALSE(ws.exists("missing.bin"));
}

TEST(Patch, ScriptIsLookedForBesideTheProgram) {
    SKIP_ON_WINDOWS("it copies the program, which under Wine is the wrapper");
    Workspace ws;
    // Working on a copy lets the test put a script beside the program without touching the
    // directory of the real binary.
    ASSERT_TRUE(shell("mkdir '" + ws.path("bin") + "' && cp '" VARQO_BINARY "' '" + ws.path("bin/varqo") + "'"));
    ws.write("bin/fix.txt", "0 41\n");
    ws.write("fw.bin", "xyz");
    RunOptions copy;
    copy.program = ws.path("bin/varqo");
    // fix.txt exists only in bin, so this run can succeed only through the second lookup.
    auto r = ws.run({"-pfix.txt", "fw.bin"}, copy);
    EXPECT_EQ(r.out, kBanner + "Patch file 'fw.bin' by 'fix.txt'\nPatch 1 bytes.\n");
    EXPECT_EQ(ws.read("fw.bin"), "Ayz");

    // Not found there either: the full path tried is shown, and both
    // places it was looked for, each with its reason.
    r = ws.run({"-pnone.txt", "fw.bin"}, copy);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + "Patch file 'fw.bin' by 'none.txt'\n" + ws.path("bin/none.txt") +
                         "\nError open file 'none.txt'!\n");
    EXPECT_EQ(r.err, "none.txt: No such file or directory\n" + ws.path("bin/none.txt") +
                         ": No such file or directory (a script named without a directory is looked for beside the "
                         "program too)\n");
    // A directory of that name here: said as such, and the other place too.
    ASSERT_TRUE(shell("mkdir '" + ws.path("dir.txt") + "'"));
    r = ws.run({"-pdir.txt", "fw.bin"}, copy);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dir.txt: Is a directory\n" + ws.path("bin/dir.txt") +
                         ": No such file or directory (a script named without a directory is looked for beside the "
                         "program too)\n");

    // A script with a directory is never looked for there.
    r = ws.run({"-psub/fix.txt", "fw.bin"}, copy);
    EXPECT_EQ(r.out, kBanner + "Patch file 'fw.bin' by 'fix.txt'\nsub\nError open file 'fix.txt'!\n");
    EXPECT_EQ(r.err, reason_line("sub/fix.txt", kNoDirectory));
    EXPECT_EQ(ws.read("fw.bin"), "Ayz");
}

// A script whose lines end in CR alone (old Mac line ends) is one line, and
// said to be so; a UTF-16 script is refused as what it is. Nothing is
// patched.
TEST(Patch, ScriptsInOtherLineEndsAndEncodings) {
    const std::string cr =
        "fix.txt:1: the lines end in CR alone (old Mac line ends), which are not read as line ends; save the file "
        "with LF or CR LF line ends\n";
    // The UTF-16 literal is split because a digit right after \xFE or \0 would be taken into the
    // escape. The length 12 keeps the embedded NULs.
    const struct {
        const char* title;
        std::string script;
        std::string out, err;
    } cases[] = {
        {"lines ending in CR alone", "0 41\r1 42\r", "Error at line 1!\n", cr},
        {"a comment first, lines ending in CR alone", "; fix\r0 41\r", "Error at line 1!\n", cr},
        {"UTF-16", std::string("\xFF\xFE" "0\0 \0" "4\0" "1\0\n\0", 12), "",
         "fix.txt: UTF-16 text; save it as ASCII or UTF-8\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write("fix.txt", c.script);
        ws.write("fw.bin", "xyz");
        auto r = ws.run({"-pfix.txt", "fw.bin"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kBanner + "Patch file 'fw.bin' by 'fix.txt'\n" + c.out);
        // The UTF-16 script is refused before its lines are checked, so neither a line error nor
        // the closing count appears.
        EXPECT_EQ(r.err, c.err + (c.out.empty() ? "" : "fw.bin: not patched: 1 error in 'fix.txt'\n"));
        EXPECT_EQ(ws.read("fw.bin"), "xyz");
    }
    // A UTF-8 byte-order mark is skipped.
    Workspace ws;
    // Split for the same reason: the 0 would otherwise extend \xBF.
    ws.write("fix.txt", "\xEF\xBB\xBF" "0 41\n");
    ws.write("fw.bin", "xyz");
    auto r = ws.run({"-pfix.txt", "fw.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ws.read("fw.bin"), "Ayz");
}

TEST(Patch, QuotesAreRemovedFromTheScriptName) {
    Workspace ws;
    ws.write("my script.txt", "1 42\n");
    ws.write("fw.bin", "xyz");
    // The quotes are part of the argument itself. The "Patch file" line repeats them, while the
    // file is opened, and named in later messages, without them.
    auto r = ws.run({"-p\"my script.txt\"", "fw.bin"});
    EXPECT_EQ(r.out, kBanner + "Patch file 'fw.bin' by '\"my script.txt\"'\nPatch 1 bytes.\n");
    EXPECT_EQ(ws.read("fw.bin"), "xBz");
    r = ws.run({"-p\"no script.txt\"", "fw.bin"});
    EXPECT_EQ(r.out, kBanner + "Patch file 'fw.bin' by '\"no script.txt\"'\n" + program_directory_shown() +
                         "no script.txt\nError open file 'no script.txt'!\n");
}

}  // namespace
