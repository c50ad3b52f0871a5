// What only the Windows build does (devices, drive letters, backslashes,
// read-only and locked files, wide-character names, CR LF text), and a
// table of conversions run by both builds, whose outputs must agree. They
// run when the suite tests varqo.exe under Wine (-DVARQO_WINDOWS_EXE).
#include <gtest/gtest.h>

#include <cerrno>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

// GTEST_SKIP returns from the enclosing function, so this must stand in the test body itself,
// ahead of any work.
#define WINDOWS_BUILD_ONLY \
    if (!kTestingWindows) GTEST_SKIP() << "only for the Windows build (configure with -DVARQO_WINDOWS_EXE)"

#if defined(VARQO_TESTING_WINDOWS)
// Reference program whose results AgreeOnEveryConversion compares with those of the Windows build.
const std::string kLinuxProgram = VARQO_LINUX_BINARY;
#else
const std::string kLinuxProgram;
#endif

// A Windows path of a file in the workspace: drive Z: and backslashes.
std::string windows_path(const Workspace& ws, const std::string& name) {
    // Wine by default maps Z: to the root of the host's file system, so an absolute host path
    // needs only the drive in front: /tmp/a/in.bin becomes Z:\tmp\a\in.bin.
    std::string p = "Z:" + ws.path(name);
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

// Builds an image of n bytes in four quarters: pattern, zeros, FF, pattern. For 0x1003 bytes the
// zeros start at 1024, the FF run at 2049 and the pattern again at 3074; the line feed at 1366
// falls among the zeros.
std::string firmware(size_t n) {
    std::string s = pattern_bytes(n, 9);
    for (size_t i = n / 4; i < n / 2; ++i) s[i] = '\0';
    for (size_t i = n / 2; i < n * 3 / 4; ++i) s[i] = '\xFF';
    s[n / 3] = '\n';  // a line feed in binary data stays one byte
    return s;
}

TEST(WindowsBuild, TextLinesEndWithCrLfAndBinaryIsUntouched) {
    WINDOWS_BUILD_ONLY;
    Workspace ws;
    const std::string image = firmware(0x1003);
    ws.write("fw.bin", image);
    auto r = ws.run({"-tH", "fw.bin", "fw.hex"});
    ASSERT_EQ(r.status, 0);
    const std::string hex = ws.read_bytes("fw.hex");
    // A full record is 43 characters plus CR LF, so 45 characters hold just the first one.
    EXPECT_EQ(hex.substr(0, 45).find(":10000000"), 0u);
    EXPECT_EQ(hex.substr(hex.size() - 13), ":00000001FF\r\n");
    // The first line feed must directly follow a CR; a bare LF before it, or no line end at all,
    // fails.
    EXPECT_EQ(hex.find("\n"), hex.find("\r\n") + 1);
    // CR LF and LF input alike; the raw output byte for byte.
    ASSERT_EQ(ws.run({"fw.hex", "back.bin"}).status, 0);
    EXPECT_TRUE(ws.read_bytes("back.bin") == image);
    ws.write("lf.hex", without_cr(hex));
    ASSERT_EQ(ws.run({"lf.hex", "lf.bin"}).status, 0);
    EXPECT_TRUE(ws.read_bytes("lf.bin") == image);
}

TEST(WindowsBuild, DevicesAreWrittenDirectly) {
    WINDOWS_BUILD_ONLY;
    Workspace ws;
    ws.write("in.bin", "abc");
    for (const char* device : {"NUL", "nul", "NUL.hex"}) {
        auto r = ws.run({"-tH", "in.bin", device});
        EXPECT_EQ(r.status, 0) << device << r.err;
        EXPECT_NE(r.out.find(std::string("Save file: ") + device + " [3 bytes]\n"), std::string::npos) << r.out;
    }
    // A device name taken for an ordinary file would leave an extra entry here.
    EXPECT_EQ(ws.files(), std::vector<std::string>{"in.bin"});
}

TEST(WindowsBuild, DriveLettersAndBackslashes) {
    WINDOWS_BUILD_ONLY;
    Workspace ws;
    ASSERT_TRUE(shell("mkdir '" + ws.path("sub") + "'"));
    ws.write("sub/in.bin", "abc");
    auto r = ws.run({"-tS", windows_path(ws, "sub/in.bin"), "sub\\out.s19"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // In the data record, 06 counts two address bytes, three data bytes and the checksum;
    // 06+61+62+63 is 12C, and the complement of 2C is D3.
    EXPECT_EQ(ws.read("sub/out.s19"), "S00600004844521B\nS1060000616263D3\nS9030000FC\n");
    // Without an output name the writer's extension replaces the input's.
    r = ws.run({"-tH", "sub\\in.bin"});
    EXPECT_NE(r.out.find("Save file: sub\\in.hex [3 bytes]\n"), std::string::npos) << r.out;
    EXPECT_TRUE(ws.exists("sub/in.hex"));
    // Explode names its parts after the base with either separator.
    r = ws.run({"-e2", windows_path(ws, "sub/in.bin")});
    EXPECT_EQ(ws.read("sub/in_001.bin"), "ab");
    EXPECT_EQ(ws.read("sub/in_002.bin"), "c");
}

TEST(WindowsBuild, ReadOnlyAndLockedDestinationsAreKept) {
    WINDOWS_BUILD_ONLY;
    Workspace ws;
    ws.write("in.bin", "new bytes");
    ws.write("readonly.bin", "old");
    ASSERT_EQ(chmod(ws.path("readonly.bin").c_str(), 0444), 0);
    auto r = ws.run({"in.bin", "readonly.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write file\n" + reason_line("readonly.bin", EACCES));
    EXPECT_EQ(ws.read("readonly.bin"), "old");

    // Held open without sharing by another program.
    ws.write("locked.bin", "old");
    const std::string hold = std::string(VARQO_PROGRAM_DIR) + "/varqo_hold.exe";
    // The helper runs in the background, and its marker appears only once locked.bin is open.
    // Waiting up to 10 s for the marker keeps the next run from starting before the lock exists;
    // the last test makes the command fail if it never came.
    ASSERT_TRUE(shell("cd '" + ws.dir() + "' && (WINEDEBUG=-all wine '" + hold +
                      "' locked.bin >/dev/null 2>&1 &) && for i in $(seq 100); do [ -e locked.bin.held ] && break; "
                      "sleep 0.1; done; [ -e locked.bin.held ]"));
    r = ws.run({"in.bin", "locked.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write file\nlocked.bin: Sharing violation\n");
    // The sharing lock binds programs under Wine, so the test can still read the file from the
    // host.
    EXPECT_EQ(ws.read("locked.bin"), "old");
    ws.write("fix.txt", "0 41\n");
    r = ws.run({"-pfix.txt", "locked.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Error open file 'locked.bin'!"), std::string::npos) << r.out;
    // Removing the marker tells the helper to let go, and also keeps it out of the listing below.
    shell("rm -f '" + ws.path("locked.bin.held") + "'");
    EXPECT_EQ(ws.read("locked.bin"), "old");
    // The full listing also shows that the refused writes left no partial or temporary file
    // behind.
    EXPECT_EQ(ws.files(), (std::vector<std::string>{"fix.txt", "in.bin", "locked.bin", "readonly.bin"}));
}

TEST(WindowsBuild, NamesBeyondAscii) {
    WINDOWS_BUILD_ONLY;
    Workspace ws;
    ws.write("fw-\xC2\xB5\xE2\x82\xAC.bin", "abc");
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the b
    // and e of "ber" would join \xBC.
    auto r = ws.run({"fw-\xC2\xB5\xE2\x82\xAC.bin", "\xC3\xBC" "ber.hex"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ws.read("\xC3\xBC" "ber.hex"), ":03000000616263D7\n:00000001FF\n");
}

TEST(WindowsBuild, TemporaryFilesGoToTheTemporaryDirectoryAndAway) {
    WINDOWS_BUILD_ONLY;
    Workspace ws;
    // Every run given these options uses a directory of its own for temporary files, so the check
    // for leftovers at the end sees only this run.
    const RunOptions how = private_temporary_directory(ws);
    ws.write("a.hex", intel_hex(0, "abc"));
    ws.write("b.bin", "abd");
    auto r = ws.run({"-d", "a.hex", "b.bin"}, how);
    EXPECT_EQ(r.status, 1);
    // The files differ only at offset 2, 63 against 64, and a difference gives status 1.
    EXPECT_EQ(r.out, kBanner + "Compare a.hex with b.bin:\n000002: 63 64\nFound 1 differents.\n");
    EXPECT_TRUE(temporary_directory_is_empty(ws));
}

// Every reader to every writer, with options, by both builds: the same
// bytes (text after CR LF becomes LF) and the same messages.
TEST(BothBuilds, AgreeOnEveryConversion) {
    WINDOWS_BUILD_ONLY;
    Workspace ws;
    const std::string image = firmware(0x2345);
    ws.write("fw.bin", image);
    RunOptions linux_build;
    linux_build.program = kLinuxProgram;
    // One build makes the inputs, so both builds later read identical files.
    for (const char* make : {"fw.hex", "fw.s19", "fw.dmp", "fw.ttf", "fw.vmem"})
        ASSERT_EQ(ws.run({"-r1000", "fw.bin", make}, linux_build).status, 0) << make;
    std::string e2p(152, '\0');
    e2p.replace(0, 8, "E2P!Lanc");
    // Bytes 14 and 15 hold the image size, low byte first: 45 23 is 0x2345. They must change along
    // with the size passed to firmware.
    e2p[14] = 0x45;
    e2p[15] = 0x23;
    ws.write("fw.e2p", e2p + image);
    const std::vector<std::vector<std::string>> option_sets = {{}, {"-fFF", "-s3000", "-L7"}, {"-oA", "-r8000000"}};
    int compared = 0;
    for (const char* input : {"fw.bin", "fw.hex", "fw.s19", "fw.dmp", "fw.ttf", "fw.e2p", "fw.vmem"}) {
        for (const char* ext : {"bin", "hex", "s19", "dmp", "ttf", "csv", "asm", "cpp", "vmem"}) {
            for (const auto& options : option_sets) {
                SCOPED_TRACE(std::string(input) + " -> " + ext + " " + testing::PrintToString(options));
                std::vector<std::string> args = options;
                args.push_back(input);
                std::vector<std::string> on_linux = args, on_windows = args;
                // The output names differ in one letter only, so the messages can be matched by
                // swapping that letter.
                on_linux.push_back(std::string("l.") + ext);
                on_windows.push_back(std::string("w.") + ext);
                auto l = ws.run(on_linux, linux_build);
                auto w = ws.run(on_windows);
                EXPECT_EQ(w.status, l.status);
                std::string lout = l.out;
                // Each pass removes one match, so the loop ends. The leading space limits the swap
                // to names that start with l.
                for (size_t at; (at = lout.find(" l.")) != std::string::npos;) lout[at + 1] = 'w';
                EXPECT_EQ(w.out, lout);
                std::string expected = ws.read(std::string("l.") + ext);
                // The C array is named after its file.
                if (expected.rfind("unsigned char l[]", 0) == 0) expected[14] = 'w';
                EXPECT_TRUE(ws.read(std::string("w.") + ext) == expected);
                ++compared;
            }
        }
    }
    // Seven inputs, nine writers and three option sets make 189 comparisons; adding to a list
    // means changing its factor here.
    EXPECT_EQ(compared, 7 * 9 * 3);
}

}  // namespace
