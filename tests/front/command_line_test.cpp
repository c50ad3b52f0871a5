#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

std::string usage_text() {
    return "Usage: Varqo.exe [-key1] [-key2] [-keyN] infile [outfile]\n"
           "Input formats:  BIN HEX DMP TTF E2P S19 ELF\n"
           "Output formats: BIN HEX DMP TTF ASM CPP S19\n"
           "Keys:\n"
           " -tX  - output format\n"
           " -iX  - input format (B H S D T E F), whatever the extension\n"
           " -fXX - buffer fill value\n"
           " -sXX - ouput file size (hex)\n"
           " -oHH - change loading offset (+/-hex)\n"
           " -rHH - remap out file (hex value) for HEX and S19\n"
           " -oA  - auto offset\n"
           " -bXX - bits (8..16)\n"
           " -eXX - explode file to fixed size parts\n"
           " -Lx  - Dump line lenght\n"
           " -d   - compare 2 files\n"
           " -pXXX   - patch binary file\n"
           "\n";
}

const std::string kMissingInput = "Error: Input file not defined\n" + usage_text();

TEST(CommandLine, NoArgumentsPrintBannerAndUsage) {
    Workspace ws;
    auto r = ws.run({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + kMissingInput);
    EXPECT_EQ(r.err, "");
}

struct Refusal {
    std::vector<std::string> args;
    std::string out;  // after the banner
    std::string err;
};

TEST(CommandLine, RefusedOptionsEndWithTheirMessageAndStatus1) {
    const std::string long_name(512, 'x');
    const Refusal cases[] = {
        {{"-b0", "a.bin"}, "BITS value error!\n", ""},
        {{"-b17", "a.bin"}, "BITS value error!\n", ""},
        {{"-b-1", "a.bin"}, "BITS value error!\n", ""},
        {{"-L0", "a.bin"}, "", "-L option value error!\n"},
        {{"-L", "a.bin"}, "", "-L option value error!\n"},
        {{"-Lx", "a.bin"}, "", "-L option value error!\n"},
        {{"-q", "a.bin"}, "", "Unknown option!\n"},
        {{"-iQ", "a.bin"}, "", "-i option value error!\n"},
        {{"-i", "a.bin"}, "", "-i option value error!\n"},
        {{"-iHS", "a.bin"}, "", "-i option value error!\n"},
        {{"--help", "a.bin"}, "", "Unknown option!\n"},
        {{"--verbose"}, "", "Unknown option!\n"},
        {{"/", "a.bin"}, "", "Unknown option!\n"},
        {{"/Q"}, "", "Unknown option!\n"},
        {{"-p", "a.bin"}, "Patch file not defined!\n", ""},
        {{"-d", "a.bin"}, kMissingInput, ""},
        {{"", "out.bin"}, kMissingInput, ""},
        // An error ends the scan at once: the later input name is not read.
        {{"-q", "-b0", "a.bin"}, "", "Unknown option!\n"},
        {{long_name, "out.bin"}, "", "Error: a file name is longer than 511 characters!\n"},
        {{"a.bin", long_name}, "", "Error: a file name is longer than 511 characters!\n"},
        {{std::string("-p").append(long_name), "a.bin"}, "", "Error: a file name is longer than 511 characters!\n"},
    };
    for (const Refusal& c : cases) {
        Workspace ws;
        ws.write("a.bin", "abc");
        auto r = ws.run(c.args);
        SCOPED_TRACE(c.args[0].substr(0, 20));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kBanner + c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(ws.files(), std::vector<std::string>{"a.bin"});
        EXPECT_EQ(ws.read("a.bin"), "abc");
    }
}

struct Accepted {
    std::vector<std::string> args;
    std::string expected;  // bytes written to out.bin
};

// Option values as they show in the image written from the 4 bytes "abcd".
TEST(CommandLine, OptionValuesAndPrefixes) {
    const std::string fill00(4, '\0');
    const Accepted cases[] = {
        {{"-b1"}, "abcd"},
        {{"-b8"}, "abcd"},
        {{"-B16"}, "abcd"},
        {{"-L4294967295"}, "abcd"},
        {{"-L99999999999"}, "abcd"},
        {{"-s6", "-f100"}, "abcd" + std::string(2, '\0')},
        {{"-s6", "-fFF"}, "abcd\xFF\xFF"},
        {{"-s6", "-f-1"}, "abcd\xFF\xFF"},
        {{"-s6", "-f1AB"}, "abcd\xAB\xAB"},
        {{"/s6", "/fee"}, "abcd\xEE\xEE"},
        {{"-S6", "-FEE"}, "abcd\xEE\xEE"},
        {{"-s2"}, "ab"},
        {{"-s-1"}, "abcd"},
        {{"-o+2"}, std::string(2, '\0') + "abcd"},
        {{"-o-2"}, "cd"},
        {{"-oA"}, "abcd"},
        {{"/OA"}, "abcd"},
    };
    for (const Accepted& c : cases) {
        Workspace ws;
        ws.write("a.bin", "abcd");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"a.bin", "out.bin"});
        auto r = ws.run(args);
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(ws.read("out.bin"), c.expected);
    }
}

TEST(CommandLine, ValueIsNeverTakenFromTheNextArgument) {
    Workspace ws;
    ws.write("a.bin", "abcd");
    auto r = ws.run({"-s", "a.bin", "out.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + "Open file: a.bin\n0 bytes loaded.\n");
}

TEST(CommandLine, LoadOffsetValues) {
    Workspace ws;
    ws.write("a.bin", std::string(0x200, 'x'));
    auto r = ws.run({"-oA0", "a.bin", "out.bin"});
    EXPECT_NE(r.out.find("Remap to:   0A0H-029FH\n"), std::string::npos) << r.out;
    r = ws.run({"-oa", "a.bin", "out.bin"});
    EXPECT_EQ(r.out.find("Remap to"), std::string::npos) << r.out;
}

TEST(CommandLine, AbsolutePathIsAFileNameNotAnOption) {
    Workspace ws;
    ws.write("a.bin", "abcd");
    auto r = ws.run({ws.path("a.bin"), ws.path("out.bin")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ws.read("out.bin"), "abcd");
    EXPECT_NE(r.out.find("Save file: " + ws.path("out.bin") + " [4 bytes]\n"), std::string::npos);
}

TEST(CommandLine, ThirdPositionalArgumentIsIgnored) {
    Workspace ws;
    ws.write("a.bin", "abcd");
    auto r = ws.run({"a.bin", "out.bin", "third.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ws.files(), (std::vector<std::string>{"a.bin", "out.bin"}));
}

TEST(CommandLine, UnknownOutputLetterIsRefusedByTheConversion) {
    Workspace ws;
    ws.write("a.bin", "abcd");
    auto r = ws.run({"-tx", "a.bin", "out.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + "Open file: a.bin\nLoad limits: 00H-03H\nUnknow output format\n");
    EXPECT_FALSE(ws.exists("out.bin"));
}

TEST(CommandLine, ZeroSizeLoadsNothing) {
    Workspace ws;
    ws.write("a.bin", "abcd");
    auto r = ws.run({"-s0", "a.bin", "out.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + "Open file: a.bin\n0 bytes loaded.\n");
    EXPECT_FALSE(ws.exists("out.bin"));
}

// -d, -e and -p: the later of -d and -e wins, both win over -p.
TEST(CommandLine, ChoiceOfOperation) {
    struct Case {
        std::vector<std::string> args;
        std::string first_line;
    };
    const Case cases[] = {
        {{"-d", "-e10", "a.bin", "b.bin"}, "Explode file a.bin\n"},
        {{"-e10", "-d", "a.bin", "b.bin"}, "Compare a.bin with b.bin:\n"},
        {{"-pX", "-d", "a.bin", "b.bin"}, "Compare a.bin with b.bin:\n"},
        {{"-pX", "a.bin"}, "Patch file 'a.bin' by 'X'\n"},
    };
    for (const Case& c : cases) {
        Workspace ws;
        ws.write("a.bin", "abcd");
        ws.write("b.bin", "abcd");
        auto r = ws.run(c.args);
        EXPECT_EQ(r.status, c.args.size() == 2 ? 1 : 0);  // the script X does not exist
        EXPECT_EQ(r.out.substr(0, kBanner.size() + c.first_line.size()), kBanner + c.first_line);
    }
}

TEST(CommandLine, ExplodeSizeSyntax) {
    struct Case {
        std::string option;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"-e0x400", {"a.bin", "a_001.bin", "a_002.bin"}},
        {"-e1024", {"a.bin", "a_001.bin", "a_002.bin"}},
        {"-e0X400", {}},  // the prefix must be lower case: size 0, a part per byte
    };
    for (const Case& c : cases) {
        Workspace ws;
        ws.write("a.bin", std::string(2048, 'z'));
        auto r = ws.run({c.option, "a.bin"});
        EXPECT_EQ(r.status, 0);
        if (c.parts.empty()) {
            EXPECT_EQ(ws.files().size(), 2049u);
        } else {
            EXPECT_EQ(ws.files(), c.parts);
        }
    }
}

}  // namespace
