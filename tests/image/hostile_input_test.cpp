// Inputs from anywhere: garbage, huge claims, odd files. Each ends with its
// message and status, writes no partial output and leaves the input alone.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

// The newline pass runs second, so where both strides meet the newline wins: byte 1843 is 97*19
// and also 13+61*30. Byte 0 becomes NUL for any n above zero.
std::string garbage(size_t n, unsigned seed) {
    std::string g = pattern_bytes(n, seed);
    for (size_t i = 0; i < n; i += 97) g[i] = '\0';
    for (size_t i = 13; i < n; i += 61) g[i] = '\n';
    return g;
}

// Every text reader takes binary garbage, NUL bytes included, without harm.
TEST(HostileInput, BinaryGarbageInEveryTextFormat) {
    for (const char* ext : {"hex", "s19", "dmp", "ttf", "e2p", "mhx"}) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(std::string(ext) + " seed " + std::to_string(seed));
            // A fresh workspace for each run, so an out.bin left by an earlier seed cannot upset
            // the check at the end.
            Workspace ws;
            const std::string name = std::string("in.") + ext;
            const std::string input = garbage(0x3000, seed);
            ws.write(name, input);
            auto r = ws.run({name, "out.bin"});
            // Whether a given garbage converts is not fixed here: the expected status is worked
            // out from what the run itself printed.
            EXPECT_EQ(r.status, conversion_status(r.out, r.err));
            // A fault names the file (and the line, in a text format).
            if (!r.err.empty()) {
                // Searching backwards from position 0 can match only at the very start, so this is
                // a prefix test of the first message.
                EXPECT_EQ(r.err.rfind(name + ":", 0), 0u) << r.err;
            }
            EXPECT_TRUE(ws.read_bytes(name) == input);
            // A run that reports a save may leave an output; without that line out.bin must not
            // exist.
            if (r.out.find("Save file") != std::string::npos) continue;
            EXPECT_FALSE(ws.exists("out.bin"));
        }
    }
}

TEST(HostileInput, LinesFarBeyondTheLineLimits) {
    const std::string huge(3 << 20, '7');
    struct Case {
        const char* name;
        std::string text;
        std::string messages;
        std::string errors;
    };
    const Case cases[] = {
        {"in.hex", ":" + huge, "Warning! Hex file checksum error!\n", "in.hex:1: unknown record type 77\n"},
        {"in.s19", "S1" + huge + "\n", "Warning! S19 file checksum error!\n", "in.s19:1: record longer than its count\n"},
        // One word, however long, and the message quotes only its start.
        {"in.dmp", huge + "\n", "", "in.dmp:1: '777777777777777777777777...' does not fit in a byte\n"},
        {"in.ttf", std::string(3 << 20, ',') + "\n", "0 bytes loaded.\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        ws.write(c.name, c.text);
        auto r = ws.run({c.name, "out.bin"});
        // Commas alone yield no bytes, so the ttf case ends with 1 as well, although its error
        // text is empty.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kBanner + "Open file: " + c.name + "\n" + c.messages);
        EXPECT_EQ(r.err, c.errors);
    }
}

TEST(HostileInput, SparseRecordsSpanning16MiBAndBeyond) {
    Workspace ws;
    // One byte at 0, one at the last address of 16 MiB, one just past it.
    ws.write("in.hex", ":0100000041BE\n:0200000400FFFB\n:01FFFF0042BF\n:020000040100F9\n:0100000043BC\n:00000001FF\n");
    // The second record sets the upper half to 00FF, so offset FFFF lands on FFFFFFH; the fourth
    // sets 0100, so offset 0 is 1000000H. From 0 that makes 16777217 bytes.
    auto r = ws.run({"in.hex", "out.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + "Open file: in.hex\nLoad limits: 00H-01000000H\nSave file: out.bin [16777217 bytes]\n");
    const std::string out = ws.read("out.bin");
    // Stops the test on a wrong size, since front() needs a non-empty string and substr() throws
    // when its start lies past the end.
    ASSERT_EQ(out.size(), 0x1000001u);
    EXPECT_EQ(out.front(), 'A');
    EXPECT_EQ(out.substr(0xFFFFFF), "BC");
    // The first byte after 'A' that is not zero must be 'B' at FFFFFFH, which is size - 2: the
    // whole gap was filled with zeros.
    EXPECT_EQ(out.find_first_not_of('\0', 1), out.size() - 2);
}

TEST(HostileInput, E2pHeaderClaiming4GiB) {
    Workspace ws;
    std::string header(152, '\0');
    header.replace(0, 8, "E2P!Lanc");
    // Four FF bytes read as 4294967295 in either byte order. Both replacements keep the length at
    // 152, so exactly "abc" is left as data.
    header.replace(14, 4, "\xFF\xFF\xFF\xFF");
    ws.write("in.e2p", header + "abc");
    auto r = ws.run({"in.e2p", "out.bin"});
    // The file holds far less than its header says: a damaged file.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "in.e2p: the file ends after 3 of its 4294967295 data bytes\n");
    EXPECT_FALSE(ws.exists("out.bin"));
}

TEST(HostileInput, OddInputFiles) {
    Workspace ws;
    // The link's name supplies the hex extension while its content is empty; the bare /dev/null
    // below has no extension and is loaded as bin.
    ASSERT_EQ(symlink("/dev/null", ws.path("null.hex").c_str()), 0);
    auto r = ws.run({"null.hex", "out.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + "Open file: null.hex\n0 bytes loaded.\n");

    r = ws.run({"/dev/null", "out.bin"});
    EXPECT_EQ(r.out, kBanner + "Unknown input file type, load as bin\nOpen file: /dev/null\n0 bytes loaded.\n");

    ASSERT_EQ(mkdir(ws.path("dir.hex").c_str(), 0755), 0);
    r = ws.run({"dir.hex", "out.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open file!\n" + reason_line("dir.hex", EISDIR));
    // The three runs share one workspace, so this covers the two empty inputs too.
    EXPECT_FALSE(ws.exists("out.bin"));
}

TEST(HostileInput, UnreadableInput) {
    // Root reads every file: the program runs as another user then.
    Workspace ws;
    const RunOptions how = as_unprivileged_user(ws);
    SKIP_ON_WINDOWS("Wine runs varqo.exe as the suite's user, and root reads every file");
    // Without this check a run as root would ignore mode 0 and read the file, and EACCES would
    // never come.
    ASSERT_TRUE(runs_unprivileged(how));
    ws.write("secret.bin", "abc");
    ASSERT_EQ(chmod(ws.path("secret.bin").c_str(), 0), 0);
    auto r = ws.run({"secret.bin", "out.bin"}, how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open file!\n" + reason_line("secret.bin", EACCES));
}

TEST(HostileInput, PatchScriptBeyondTheTarget) {
    Workspace ws;
    ws.write("fw.bin", "0123");
    // The target's addresses are 0 to 3, so 4 is the first one outside it and the last line, 3 44,
    // is valid.
    ws.write("fix.txt", "4 41\nFFFFFFF 42\n7FFFFFFF 43\n3 44\n");
    auto r = ws.run({"-pfix.txt", "fw.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + "Patch file 'fw.bin' by 'fix.txt'\nWarning: Address 4H out of range!\n"
                               "Warning: Address FFFFFFFH out of range!\nWarning: Address 7FFFFFFFH out of range!\n");
    const std::string beyond = "the address lies beyond the end of 'fw.bin' (4 bytes)\n";
    EXPECT_EQ(r.err, "fix.txt:1: " + beyond + "fix.txt:2: " + beyond + "fix.txt:3: " + beyond +
                         "fw.bin: not patched: 3 errors in 'fix.txt'\n");
    // One bad line holds back the good ones: applying 3 44 alone would have left "012D".
    EXPECT_EQ(ws.read("fw.bin"), "0123");
}

}  // namespace
