/*
 * Runs the program with option lists and compares exit status, output streams and the files left
 * behind. The usage text and the shared message endings are held as constants, and tables of cases
 * pair arguments with expected results. Each table case gets a workspace of its own, so no file
 * from one case can influence the next. Refused arguments come first, then accepted values as seen
 * in the bytes of an output file, and last the choice between conversion, comparison, explode and
 * patch.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

// This is compared as a whole, including the blank line at its end, so any change to the program's
// help has to be made here too.
std::string usage_text() {
    return "Usage: Varqo.exe [-key1] [-key2] [-keyN] infile [outfile]\n"
           "Input formats:  BIN HEX DMP TTF E2P S19 ELF VMEM TI-TXT\n"
           "Output formats: BIN HEX DMP TTF ASM CPP S19 VMEM TI-TXT\n"
           "Keys:\n"
           " -tX  - output format\n"
           " -iX  - input format (B H S D T E F M I), whatever the extension\n"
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
           " --ignore-checksums - take records whose checksum is wrong as they stand\n"
           "Several inputs and ranges (addresses as the files hold them, hex; RANGE is FIRST-LAST or FIRST+SIZE):\n"
           " --merge=FILE[@OFFSET]  - join FILE's data to the image, moved by OFFSET\n"
           " --overlap=error|first|last - different bytes at one address stop the job, or the earlier or later stand\n"
           " --crop=RANGE           - keep only the data inside the ranges\n"
           " --exclude=RANGE        - drop the data inside the range\n"
           " --fill-range=RANGE     - the fill byte becomes data in every gap of the range\n"
           "Intel HEX and S-record output:\n"
           " --sparse               - records for the data alone, nothing in the gaps\n"
           " --entry[=ADDRESS]      - write the inputs' entry point, or this one\n"
           " --record-size=N        - data bytes per record (decimal)\n"
           " --srec-type=1|2|3      - S1, S2 or S3 records\n"
           "Verilog memory files (-iM, -tM, .vmem), read and written:\n"
           " --word=1|2|4|8|16      - bytes per word; addresses count words (-L: words per line)\n"
           " --endian=big|little    - big: a word's first byte is its most significant\n"
           "Other:\n"
           " --info[=json]          - what the input files hold; nothing is written\n"
           " --quiet                - only warnings and errors\n"
           "\n";
}

// A missing input prints the error with the full usage behind it, all on standard output. The
// constant is built from the function above before the first test runs.
const std::string kMissingInput = "Error: Input file not defined\n" + usage_text();

// An empty command line is an error and not a request for help: the status is 1, and the banner
// and error come before the usage, unlike with --help.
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
    // Most cases leave this out and get 1; the comparisons give 2 as a fourth value.
    int status = 1;
};

// It begins with the closing quote, so a case writes "varqo: '-q" in front of it and gets the
// complete message.
const std::string kNotAnOption = "' is not an option; varqo --help lists them\n";

TEST(CommandLine, RefusedOptionsEndWithTheirMessageAndStatus1) {
    // One character more than the 511 that a file name may have.
    const std::string long_name(512, 'x');
    // Each case lists the arguments, then what follows the banner on standard output, then
    // standard error. The values sit at the edges of what is accepted: bits 0 and 17 lie on either
    // side of 1 to 16, and a record size of 256 is one past what the one-byte count of a record
    // can hold. FFFFFFFF+2 would end at 0x100000000, one address too far. The fill value stops at
    // 31 bits, so -f80000000 is too large, and -e takes a lower-case 0x but not 0X.
    const Refusal cases[] = {
        {{"-b0", "a.bin"}, "BITS value error!\n", "-b0: bits are 1 to 16\n"},
        {{"-b17", "a.bin"}, "BITS value error!\n", "-b17: bits are 1 to 16\n"},
        {{"-b-1", "a.bin"}, "BITS value error!\n", "-b-1: bits are 1 to 16\n"},
        {{"-b8x", "a.bin"}, "BITS value error!\n", "-b8x: '8x' is not a decimal number\n"},
        {{"-L0", "a.bin"}, "", "-L option value error!\n-L0: a line holds at least 1 value\n"},
        {{"-L", "a.bin"}, "", "-L option value error!\n-L: a value is missing\n"},
        {{"-Lx", "a.bin"}, "", "-L option value error!\n-Lx: 'x' is not a decimal number\n"},
        {{"-L99999999999", "a.bin"}, "", "-L option value error!\n-L99999999999: too large\n"},
        // Numbers are whole numbers in their base, within their range.
        {{"-s64K", "a.bin"}, "", "-s64K: '64K' is not a hexadecimal number\n"},
        {{"-sFFFFFFFFF", "a.bin"}, "", "-sFFFFFFFFF: too large\n"},
        {{"-s-1", "a.bin"}, "", "-s-1: a size cannot be negative\n"},
        {{"-s", "a.bin", "out.bin"}, "", "-s: a value is missing\n"},
        {{"-f", "a.bin"}, "", "-f: a value is missing\n"},
        {{"-fZZ", "a.bin"}, "", "-fZZ: 'ZZ' is not a hexadecimal number\n"},
        {{"-f80000000", "a.bin"}, "", "-f80000000: too large\n"},
        {{"-e0", "a.bin"}, "", "-e0: a part size must be at least 1\n"},
        {{"-e4K", "a.bin"}, "", "-e4K: '4K' is not a decimal number\n"},
        {{"-e0X400", "a.bin"}, "", "-e0X400: '0X400' is not a decimal number\n"},
        {{"-e0x", "a.bin"}, "", "-e0x: a value is missing\n"},
        {{"-o100000000", "a.bin"}, "", "-o100000000: too large\n"},
        {{"-o0x", "a.bin"}, "", "-o0x: '0x' is not a hexadecimal number\n"},
        {{"-r1G", "a.bin"}, "", "-r1G: '1G' is not a hexadecimal number\n"},
        {{"-q", "a.bin"}, "", "Unknown option!\nvarqo: '-q" + kNotAnOption},
        {{"-iQ", "a.bin"}, "", "-i option value error!\n"},
        {{"-i", "a.bin"}, "", "-i option value error!\n"},
        {{"-iHS", "a.bin"}, "", "-i option value error!\n"},
        {{"--verbose"}, "", "Unknown option!\nvarqo: '--verbose" + kNotAnOption},
        {{"--ignore-checksums=yes", "a.bin"}, "", "--ignore-checksums=yes: this option takes no value\n"},
        {{"--sparse=1", "a.bin"}, "", "--sparse=1: this option takes no value\n"},
        // Long options' values: ranges, files and offsets, rules, counts.
        {{"--crop=", "a.bin"}, "", "--crop=: a range is missing (FIRST-LAST or FIRST+SIZE)\n"},
        {{"--crop", "a.bin"}, "", "--crop: a value is missing: --crop=VALUE\n"},
        {{"--crop=8000", "a.bin"}, "", "--crop=8000: '8000' is not a range (FIRST-LAST or FIRST+SIZE, hexadecimal)\n"},
        {{"--crop=-10", "a.bin"}, "", "--crop=-10: '-10' is not a range (FIRST-LAST or FIRST+SIZE, hexadecimal)\n"},
        {{"--crop=10-5", "a.bin"}, "", "--crop=10-5: the range ends before it begins\n"},
        {{"--crop=0-1G", "a.bin"}, "", "--crop=0-1G: '1G' is not a hexadecimal address\n"},
        {{"--crop=0-", "a.bin"}, "", "--crop=0-: an address is missing\n"},
        {{"--crop=1+2-3", "a.bin"}, "", "--crop=1+2-3: '1+2-3' is not a range (FIRST-LAST or FIRST+SIZE, hexadecimal)\n"},
        {{"--exclude=8000000+0", "a.bin"}, "", "--exclude=8000000+0: a range holds at least 1 byte\n"},
        {{"--exclude=FFFFFFFF+2", "a.bin"}, "", "--exclude=FFFFFFFF+2: the range passes the top of the 32-bit address space\n"},
        {{"--fill-range=0-100000000", "a.bin"}, "", "--fill-range=0-100000000: '100000000' is beyond the 32-bit address space\n"},
        {{"--merge", "a.bin"}, "", "--merge: a value is missing: --merge=VALUE\n"},
        {{"--merge=@100", "a.bin"}, "", "--merge=@100: a file name is missing\n"},
        {{"--merge=app.bin@", "a.bin"}, "", "--merge=app.bin@: an offset is missing after '@'\n"},
        {{"--merge=a@b.hex", "a.bin"}, "",
         "--merge=a@b.hex: 'b.hex' is not a hexadecimal offset (a name that holds '@' takes one: NAME@0)\n"},
        {{"--merge=app.bin@100000000", "a.bin"}, "", "--merge=app.bin@100000000: the offset is too large\n"},
        {{"--overlap=both", "a.bin"}, "", "--overlap=both: 'both' is not a rule (error, first or last)\n"},
        {{"--record-size=0", "a.bin"}, "", "--record-size=0: a record holds at least 1 byte\n"},
        {{"--record-size=256", "a.bin"}, "", "--record-size=256: a record holds at most 255 bytes\n"},
        {{"--record-size=0x10", "a.bin"}, "", "--record-size=0x10: '0x10' is not a decimal number\n"},
        {{"--srec-type=4", "a.bin"}, "", "--srec-type=4: '4' is not an S-record type (1, 2 or 3)\n"},
        {{"--entry=", "a.bin"}, "", "--entry=: an address is missing\n"},
        {{"--entry=-4", "a.bin"}, "", "--entry=-4: '-4' is not a hexadecimal address\n"},
        // Words of a Verilog memory file: the sizes $readmemh files use, no
        // spelling of them but the plain one.
        {{"--word=3", "a.bin"}, "", "--word=3: '3' is not a word size (1, 2, 4, 8 or 16 bytes)\n"},
        {{"--word=32", "a.bin"}, "", "--word=32: '32' is not a word size (1, 2, 4, 8 or 16 bytes)\n"},
        {{"--word=0", "a.bin"}, "", "--word=0: '0' is not a word size (1, 2, 4, 8 or 16 bytes)\n"},
        {{"--word=04", "a.bin"}, "", "--word=04: '04' is not a word size (1, 2, 4, 8 or 16 bytes)\n"},
        {{"--word=+2", "a.bin"}, "", "--word=+2: '+2' is not a word size (1, 2, 4, 8 or 16 bytes)\n"},
        {{"--word=", "a.bin"}, "", "--word=: a word size is missing (1, 2, 4, 8 or 16 bytes)\n"},
        {{"--word", "a.bin"}, "", "--word: a value is missing: --word=VALUE\n"},
        {{"--endian=middle", "a.bin"}, "", "--endian=middle: 'middle' is not a byte order (big or little)\n"},
        {{"--endian=BIG", "a.bin"}, "", "--endian=BIG: 'BIG' is not a byte order (big or little)\n"},
        {{"--endian=", "a.bin"}, "", "--endian=: a byte order is missing (big or little)\n"},
        {{"--endian", "a.bin"}, "", "--endian: a value is missing: --endian=VALUE\n"},

        {{"/", "a.bin"}, "", "Unknown option!\nvarqo: '/" + kNotAnOption},
        {{"/Q"}, "", "Unknown option!\nvarqo: '/Q" + kNotAnOption},
        {{"-p", "a.bin"}, "Patch file not defined!\n", ""},
        {{"", "out.bin"}, kMissingInput, ""},
        {{"a.bin", "out.bin", "third.bin"}, "", "varqo: too many file names: 'third.bin'\n"},
        {{"-e4", "a.bin", "part", "third.bin"}, "", "varqo: too many file names: 'third.bin'\n"},
        {{"-pfix.txt", "a.bin", "b.bin"}, "", "varqo: too many file names: 'b.bin'\n"},
        // A comparison fails as cmp does, with status 2.
        {{"-d", "a.bin"}, "", "varqo: -d needs a second file to compare with 'a.bin'\n", 2},
        {{"-d", "-sZZ", "a.bin", "a.bin"}, "", "-sZZ: 'ZZ' is not a hexadecimal number\n", 2},
        {{"-d", "a.bin", "b.bin", "c.bin"}, "", "varqo: too many file names: 'c.bin'\n", 2},
        // An error ends the scan at once: the later input name is not read.
        {{"-q", "-b0", "a.bin"}, "", "Unknown option!\nvarqo: '-q" + kNotAnOption},
        {{long_name, "out.bin"}, "", "Error: a file name is longer than 511 characters!\n"},
        {{"a.bin", long_name}, "", "Error: a file name is longer than 511 characters!\n"},
        {{std::string("-p").append(long_name), "a.bin"}, "", "Error: a file name is longer than 511 characters!\n"},
    };
    for (const Refusal& c : cases) {
        Workspace ws;
        // The input exists in every case, so a refusal has to come from the arguments and not from
        // a file that cannot be opened.
        ws.write("a.bin", "abc");
        auto r = ws.run(c.args);
        // The trace is cut to 20 characters because one case begins with the name of 512. It also
        // relies on each case having at least one argument.
        SCOPED_TRACE(c.args[0].substr(0, 20));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, kBanner + c.out);
        EXPECT_EQ(r.err, c.err);
        // A refusal must come before any output: no new file appears, and the input keeps its
        // bytes.
        EXPECT_EQ(ws.files(), std::vector<std::string>{"a.bin"});
        EXPECT_EQ(ws.read("a.bin"), "abc");
    }
}

TEST(CommandLine, HelpAndVersionWhereverTheyStand) {
    Workspace ws;
    // The first list names its type because the element type of the loop cannot be deduced from
    // bare braces; the others convert to it. The file a.bin does not exist and -q is no option,
    // yet neither is reported once --help is present.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-fFF", "a.bin", "--help"}, {"--help", "-q"}}) {
        auto r = ws.run(args);
        EXPECT_EQ(r.status, 0);
        // Help goes out without the banner, so it can be compared with the usage text alone.
        EXPECT_EQ(r.out, usage_text());
    }
    auto r = ws.run({"a.bin", "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Varqo v2.7\n");
    // The workspace started empty and must stay so, even though an input name was given with
    // --version.
    EXPECT_TRUE(ws.files().empty());
}

struct Accepted {
    std::vector<std::string> args;
    std::string expected;  // bytes written to out.bin
};

// Option values as they show in the image written from the 4 bytes "abcd".
TEST(CommandLine, OptionValuesAndPrefixes) {
    const std::string fill00(4, '\0');
    // The fill keeps the low 8 bits of its value: 100 gives 00, 1AB gives AB and -1 gives FF.
    // Sizes and offsets are hexadecimal with an optional sign or 0x, and letters and prefixes work
    // in either case and with '/' as well as '-'. A positive offset puts zeros in front of the
    // data; -o-2 moves the first two bytes below address 0, and "cd" remains.
    const Accepted cases[] = {
        {{"-b1"}, "abcd"},
        {{"-b8"}, "abcd"},
        {{"-B16"}, "abcd"},
        {{"-L4294967295"}, "abcd"},
        {{"-s6", "-f100"}, "abcd" + std::string(2, '\0')},
        {{"-s6", "-fFF"}, "abcd\xFF\xFF"},
        {{"-s6", "-f-1"}, "abcd\xFF\xFF"},
        {{"-s6", "-f1AB"}, "abcd\xAB\xAB"},
        {{"/s6", "/fee"}, "abcd\xEE\xEE"},
        {{"-S6", "-FEE"}, "abcd\xEE\xEE"},
        {{"-s2"}, "ab"},
        {{"-s+2"}, "ab"},
        {{"-s0x2"}, "ab"},
        {{"-o+2"}, std::string(2, '\0') + "abcd"},
        {{"-o-2"}, "cd"},
        {{"-oA"}, "abcd"},
        {{"/OA"}, "abcd"},
    };
    for (const Accepted& c : cases) {
        Workspace ws;
        ws.write("a.bin", "abcd");
        std::vector<std::string> args = c.args;
        // The file names follow the options under test, and the .bin extension on both makes the
        // output a plain image of the bytes.
        args.insert(args.end(), {"a.bin", "out.bin"});
        auto r = ws.run(args);
        SCOPED_TRACE(c.args[0]);
        // -s2 cuts two data bytes: a warning, status 2.
        EXPECT_EQ(r.status, c.expected == "ab" ? 2 : 0);
        EXPECT_EQ(ws.read("out.bin"), c.expected);
    }
}

TEST(CommandLine, LoadOffsetValues) {
    Workspace ws;
    ws.write("a.bin", std::string(0x200, 'x'));
    // A digit after the A turns the value into a number: A0 is the offset 0xA0, and 0x200 bytes
    // from there end at 0x29F. The letter alone, in either case, means the automatic offset, which
    // prints no remap line for data that already start at 0.
    auto r = ws.run({"-oA0", "a.bin", "out.bin"});
    EXPECT_NE(r.out.find("Remap to:   0A0H-029FH\n"), std::string::npos) << r.out;
    r = ws.run({"-oa", "a.bin", "out.bin"});
    EXPECT_EQ(r.out.find("Remap to"), std::string::npos) << r.out;
}

TEST(CommandLine, AbsolutePathIsAFileNameNotAnOption) {
    Workspace ws;
    ws.write("a.bin", "abcd");
    // On POSIX systems an absolute path begins with '/', which also introduces options such as
    // /s6. Both names have to be told apart from options, the output before it exists.
    auto r = ws.run({ws.path("a.bin"), ws.path("out.bin")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ws.read("out.bin"), "abcd");
    EXPECT_NE(r.out.find("Save file: " + ws.path("out.bin") + " [4 bytes]\n"), std::string::npos);
}

TEST(CommandLine, UnknownOutputLetterIsRefusedByTheConversion) {
    Workspace ws;
    ws.write("a.bin", "abcd");
    // The letter passes the option scan, unlike a wrong -i letter. The input is opened and its
    // limits are printed before the conversion refuses the format, so the message stands on
    // standard output after those lines.
    auto r = ws.run({"-tx", "a.bin", "out.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + "Open file: a.bin\nLoad limits: 00H-03H\nUnknow output format\n");
    EXPECT_FALSE(ws.exists("out.bin"));
}

TEST(CommandLine, ZeroSizeLoadsNothing) {
    Workspace ws;
    ws.write("a.bin", "abcd");
    // Zero is a valid number for the option, so the scan lets it through; the run then fails
    // because no byte is loaded, and no output file is made.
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
    // The order of -d and -e differs between the first two cases while the files stay the same, so
    // the first line of output shows which one took effect. The third puts -p first and still gets
    // a comparison.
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
        // The patch case is the one with two arguments, and its status is 1; the others succeed.
        EXPECT_EQ(r.status, c.args.size() == 2 ? 1 : 0);  // the script X does not exist
        // The check stops after the first line behind the banner, which already names the
        // operation; the rest of the output is left open.
        EXPECT_EQ(r.out.substr(0, kBanner.size() + c.first_line.size()), kBanner + c.first_line);
    }
}

TEST(CommandLine, ExplodeSizeSyntax) {
    struct Case {
        std::string option;
        std::vector<std::string> parts;
    };
    // The sizes 0x400 and 1024 are the same number, so 2048 bytes make two parts either way. The
    // names are listed in the order files() returns them, because the comparison of vectors
    // depends on order.
    const Case cases[] = {
        {"-e0x400", {"a.bin", "a_001.bin", "a_002.bin"}},
        {"-e1024", {"a.bin", "a_001.bin", "a_002.bin"}},
        {"-e1", {}},  // a part per byte
    };
    for (const Case& c : cases) {
        Workspace ws;
        ws.write("a.bin", std::string(2048, 'z'));
        auto r = ws.run({c.option, "a.bin"});
        EXPECT_EQ(r.status, 0);
        // An empty list asks for a count instead of names: 2048 parts and the input make 2049. The
        // count also shows that part names stay distinct beyond 999, where three digits no longer
        // suffice.
        if (c.parts.empty()) {
            EXPECT_EQ(ws.files().size(), 2049u);
        } else {
            EXPECT_EQ(ws.files(), c.parts);
        }
    }
}

}  // namespace
