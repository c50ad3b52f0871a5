// Varqo in shell pipelines: standard input and output, pipes and FIFOs,
// -i for names without a known extension, the long options.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

const std::string kVarqo = VARQO_BINARY;

// Runs a shell command in the workspace; its exit status.
int sh(const Workspace& ws, const std::string& command) {
    const int status = std::system(("cd '" + ws.dir() + "' && " + command).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string firmware() { return std::string(5000, '\xFF') + pattern_bytes(3001) + std::string(9000, '\0'); }

TEST(Pipelines, PipesAreReadToTheirEndByEveryReader) {
    SKIP_ON_WINDOWS("/dev/stdin and FIFOs are POSIX");
    Workspace ws;
    const std::string image = firmware();
    ws.write("fw.bin", image);
    ASSERT_EQ(ws.run({"-tH", "fw.bin", "fw.hex"}).status, 0);
    ASSERT_EQ(ws.run({"-tS", "-r8000000", "fw.bin", "fw.s19"}).status, 0);
    ASSERT_EQ(ws.run({"-L33", "-tD", "fw.bin", "fw.dmp"}).status, 0);
    ASSERT_EQ(ws.run({"-L7", "-tT", "fw.bin", "fw.ttf"}).status, 0);
    struct Case {
        const char* file;
        const char* options;
    };
    const Case cases[] = {{"fw.bin", ""}, {"fw.hex", "-iH"}, {"fw.s19", "-iS -oA"}, {"fw.dmp", "-iD"},
                          {"fw.ttf", "-iT"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(sh(ws, std::string("cat ") + c.file + " | '" + kVarqo + "' " + c.options +
                             " /dev/stdin out.bin >/dev/null"),
                  0);
        EXPECT_TRUE(ws.read("out.bin") == image);
        // "-" is standard input, and standard output without an output name.
        EXPECT_EQ(sh(ws, std::string("cat ") + c.file + " | '" + kVarqo + "' " + c.options +
                             " -tB - > piped.bin 2>/dev/null"),
                  0);
        EXPECT_TRUE(ws.read("piped.bin") == image);
    }
    // A FIFO, and explode and compare from a pipe.
    ASSERT_EQ(mkfifo(ws.path("fifo.hex").c_str(), 0600), 0);
    EXPECT_EQ(sh(ws, "(cat fw.hex > fifo.hex &) ; '" + kVarqo + "' fifo.hex fifo.bin >/dev/null"), 0);
    EXPECT_TRUE(ws.read("fifo.bin") == image);
    EXPECT_EQ(sh(ws, "cat fw.bin | '" + kVarqo + "' -e0x1000 - part >/dev/null"), 0);
    std::string joined;
    for (const char* p : {"part_001.bin", "part_002.bin", "part_003.bin", "part_004.bin", "part_005.bin"})
        joined += ws.read(p);
    EXPECT_TRUE(joined == image);
    EXPECT_EQ(sh(ws, "cat fw.hex | '" + kVarqo + "' -iH -d - fw.hex > cmp.txt"), 0);
    EXPECT_NE(ws.read("cmp.txt").find("No differents found."), std::string::npos) << ws.read("cmp.txt");
}

TEST(Pipelines, DataToStandardOutputAndLinesToStandardError) {
    SKIP_ON_WINDOWS("/dev/stdout and POSIX shell redirections");
    Workspace ws;
    const std::string image = firmware();
    ws.write("fw.bin", image);
    ASSERT_EQ(ws.run({"-tH", "fw.bin", "ref.hex"}).status, 0);
    const std::string hex = ws.read("ref.hex");
    for (const char* out : {"-", "/dev/stdout"}) {
        SCOPED_TRACE(out);
        EXPECT_EQ(sh(ws, "'" + kVarqo + "' -tH fw.bin " + out + " 2>lines.txt | gzip > fw.hex.gz"), 0);
        EXPECT_EQ(sh(ws, "gzip -dc fw.hex.gz > back.hex"), 0);
        EXPECT_TRUE(ws.read("back.hex") == hex);
        EXPECT_EQ(ws.read("lines.txt"), kBanner + "Open file: fw.bin\nLoad limits: 00H-04268H\nSave file: " + out +
                                            " [17001 bytes]\n");
        // Into a file that standard output was opened on: at its position,
        // after what is already there, and no temporary file.
        EXPECT_EQ(sh(ws, "{ echo head; '" + kVarqo + "' -tH fw.bin " + out + " 2>/dev/null; } > all.txt"), 0);
        EXPECT_TRUE(ws.read("all.txt") == "head\n" + hex);
    }
    // The name of the file that standard output is open on.
    EXPECT_EQ(sh(ws, "'" + kVarqo + "' -tH fw.bin named.hex > named.hex 2>lines.txt"), 0);
    EXPECT_TRUE(ws.read("named.hex") == hex);
    // Raw output to a pipe keeps its zero runs.
    EXPECT_EQ(sh(ws, "'" + kVarqo + "' fw.bin - 2>/dev/null | cat > raw.bin"), 0);
    EXPECT_TRUE(ws.read("raw.bin") == image);
}

TEST(Pipelines, InputFormatOptionOverridesTheExtension) {
    Workspace ws;
    ws.write("fw.txt", intel_hex(0x100, "abc"));
    auto r = ws.run({"-iH", "fw.txt", "out.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + "Open file: fw.txt\nLoad limits: 0100H-0102H\nSave file: out.bin [259 bytes]\n");
    // -i also overrides a known extension, in either case.
    ws.write("fw.hex", "0000: 41 42\n");
    r = ws.run({"-id", "fw.hex", "dmp.bin"});
    EXPECT_EQ(ws.read("dmp.bin"), "AB");
    // Without -i, a .txt file that is plainly Intel HEX is read as HEX, and
    // says so; -iB reads it as it is stored.
    r = ws.run({"fw.txt", "raw.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "fw.txt: read as Intel HEX (its content); -iB reads it as raw bytes\n");
    EXPECT_EQ(ws.read("raw.bin").size(), 0x103u);
    r = ws.run({"-iB", "fw.txt", "raw.bin"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ws.read("raw.bin"), intel_hex(0x100, "abc"));
    for (const char* name : {"fw.ihx", "fw.ihex", "fw.IHX"}) {
        ws.write(name, intel_hex(0, "xyz"));
        r = ws.run({name, "o.bin"});
        EXPECT_EQ(ws.read("o.bin"), "xyz") << name;
    }
    for (const char* name : {"fw.srec", "fw.s28", "fw.s37", "fw.mot"}) {
        ws.write(name, "S106000078797890\nS9030000FC\n");
        r = ws.run({name, "o.bin"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(ws.read("o.bin"), "xyx") << name;
    }
}

TEST(Pipelines, HelpAndVersion) {
    Workspace ws;
    auto r = ws.run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: varqo [OPTION]... INPUT [OUTPUT]\n", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
    r = ws.run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Varqo v2.7\n");
}

}  // namespace
