// Arguments from response files (@FILE) and after "--", on both builds: a
// long command line of a build on Windows, names that begin with '-' or '@'.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

const std::string kBoot = firmware_bytes(0x100, 1);
const std::string kApp = firmware_bytes(0x40, 2);

// The boot block with the application after a gap of FF.
std::string flash() { return kBoot + std::string(0x100, '\xFF') + kApp; }

TEST(ResponseFiles, GiveArgumentsOneALine) {
    struct Case {
        const char* title;
        std::string file;  // args.txt
    };
    const Case cases[] = {
        {"one a line", "-fFF\n--merge=app.bin@200\nboot.bin\nout file.bin\n"},
        {"comments, blank lines and blanks around", "# the release image\n\n  -fFF  \n\t--merge=app.bin@200\n"
                                                    "   # the input\nboot.bin\n\nout file.bin   \n"},
        {"CR LF and no last line end", "-fFF\r\n--merge=app.bin@200\r\nboot.bin\r\nout file.bin"},
        {"quotes keep blanks and #", "\"-fFF\"\n--merge=\"app.bin\"@200\n\"boot.bin\"\n\"out file.bin\"\n"},
        {"a response file in a response file", "-fFF\n@more.txt\nout file.bin\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write("boot.bin", kBoot);
        ws.write("app.bin", kApp);
        ws.write("args.txt", c.file);
        ws.write("more.txt", "--merge=app.bin@200\nboot.bin\n");
        const auto r = ws.run({"--quiet", "@args.txt"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(ws.read("out file.bin") == flash());
    }
    // A quoted line keeps its blanks and may be empty: an empty name is a
    // name (here the missing input).
    Workspace ws;
    ws.write("args.txt", "\"\"\nout.bin\n");
    const auto r = ws.run({"@args.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Error: Input file not defined"), std::string::npos) << r.out;
}

TEST(ResponseFiles, FaultsNameTheFile) {
    Workspace ws;
    ws.write("boot.bin", kBoot);
    ws.write("open.txt", "boot.bin\n\"out.bin\n");
    ws.write("loop.txt", "@loop.txt\n");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string missing = reason_line("@none.txt", ENOENT);
    const Case cases[] = {
        {{"@none.txt", "out.bin"}, "varqo: " + missing},
        {{"@open.txt"}, "varqo: @open.txt:2: a quote is not closed\n"},
        {{"@loop.txt"}, "varqo: @loop.txt: response files go deeper than 16\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const auto r = ws.run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kBanner);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(ws.exists("out.bin"));
    }
    // A comparison's trouble is 2, as cmp's.
    EXPECT_EQ(ws.run({"-d", "@none.txt"}).status, 2);
}

TEST(DoubleDash, EndsTheOptions) {
    Workspace ws;
    ws.write("-boot.bin", kBoot);
    ws.write("@app.bin", kApp);
    // Names that begin with '-', '/' or '@' are names after "--"; options
    // before it count.
    auto r = ws.run({"-fFF", "--merge=@app.bin@200", "--", "-boot.bin", "-out.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ws.read("-out.bin") == flash());
    r = ws.run({"--", "@app.bin", "-h"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kBanner + "Unknown output file type, save as bin\nOpen file: @app.bin\nLoad limits: 00H-03FH\nSave file: -h [64 bytes]\n");
    EXPECT_TRUE(ws.read("-h") == kApp);
    // "--" in a response file, and an option after it is a name.
    ws.write("args.txt", "-fFF\n--\n-boot.bin\n--quiet\n");
    r = ws.run({"@args.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ws.read("--quiet") == kBoot);
    // Without "--" such a name is an option.
    r = ws.run({"-boot.bin", "out.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("BITS value error!"), std::string::npos) << r.out;
    EXPECT_FALSE(ws.exists("out.bin"));
}

}  // namespace
