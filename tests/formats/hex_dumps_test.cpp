// The dumps that xxd, hexdump, od and U-Boot's md print, read as DMP input:
// byte for byte what the tools were given, '*' lines and text columns
// included; the faults such a dump can hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_blocks.h"
#include "support/workspace.h"

using namespace varqo_test;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What the tools print, and the options that read their groups.
struct Tool {
    // The command line up to the file name, which the test adds. Its first word is the program
    // looked for before the tool is run.
    const char* command;
    std::vector<std::string> options;
};
// xxd without -e prints its groups in byte order, so they need no options even when two bytes
// wide. xxd -e prints little-endian words on any machine, but hexdump and od print words in the
// order of the machine they run on, so their --endian=little holds on little-endian hosts. od
// needs -A x, as its offsets are octal otherwise.
const Tool kTools[] = {
    {"xxd", {}},
    {"xxd -a", {}},
    {"xxd -g1", {}},
    {"xxd -u -c 32 -g 4", {}},
    {"xxd -e", {"--word=4", "--endian=little"}},
    {"xxd -e -g 2", {"--word=2", "--endian=little"}},
    {"hexdump -C", {}},
    {"hexdump", {"--word=2", "--endian=little"}},
    {"od -A x -t x1z", {}},
    {"od -A x -t x1", {}},
    {"od -A x -t x4z", {"--word=4", "--endian=little"}},
    {"od -A x -t x2", {"--word=2", "--endian=little"}},
};

// Firmware shapes: runs of 0x00 and 0xFF long enough for '*' lines, lengths
// around 4 KiB and 64 KiB, odd lengths, a file of zeros.
std::vector<std::string> dump_shapes() {
    // With the file of zeros, hexdump and od print one line, a '*' and the end offset, so that
    // offset alone tells the reader how long the run is. The last shape has one byte after a long
    // run, which puts a short line right behind the '*'.
    return {firmware(0x1000, 1),  firmware(0xFFF, 2),   firmware(0x1001, 3), firmware(0x10000, 4),
            firmware(0x10003, 5), std::string(1, 'A'),  firmware(17, 6),     std::string(0x1000, '\0'),
            std::string(0x1000, '\xFF') + "\x01"};
}

// Where hexdump and od print 2- or 4-byte words, they complete a last one that is cut short with
// zeros, as in the files of 0xFFF and 17 bytes. The bytes match only if the reader drops those
// zeros by the end offset.
TEST(HexDumps, ReadBackWhatThePeersPrint) {
    for (const Tool& tool : kTools) {
        // For a command without options find returns npos, and substr then takes the whole string.
        const std::string program = std::string(tool.command).substr(0, std::string(tool.command).find(' '));
        if (!have_program(program)) {
            std::printf("[ SKIPPED  ] %s is not installed\n", program.c_str());
            // Goes on with the next tool, so that one missing program does not skip the rest of
            // the table.
            continue;
        }
        for (const std::string& bytes : dump_shapes()) {
            SCOPED_TRACE(std::string(tool.command) + ", " + std::to_string(bytes.size()) + " bytes");
            Workspace ws;
            ws.write("fw.bin", bytes);
            ASSERT_TRUE(shell(in_dir(ws, std::string(tool.command) + " fw.bin > dump.txt")));
            // The name dump.txt stands for no format, so -iD has to say that it is a dump.
            std::vector<std::string> args = {"--quiet", "-iD"};
            args.insert(args.end(), tool.options.begin(), tool.options.end());
            args.insert(args.end(), {"dump.txt", "out.bin"});
            const auto r = ws.run(args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(ws.read("out.bin") == bytes);
        }
    }
}

// U-Boot's md: its address on each line, the prompt lines around it, words
// of the CPU's order in md.w and md.l (little-endian on an ARM board).
TEST(HexDumps, UBootMemoryDisplay) {
    // The literal is split after \xF0 because a hex escape takes in all the hexadecimal digits
    // that follow; joined, the letters A to F would become part of it. In all there are 32 bytes.
    const std::string bytes = "\x12\x34\x56\x78\x9A\xBC\xDE\xF0" "ABCDEFGH" + std::string(16, '\0');
    // md takes its count in hexadecimal and in units of its own size: 20 bytes, 10 halfwords and 8
    // long words are the same 32 bytes. The first four, 12 34 56 78, show as 3412 7856 in md.w and
    // as 78563412 in md.l, while the text column stays in address order.
    const std::string md_b =
        "=> md.b 80000000 20\n"
        "80000000: 12 34 56 78 9a bc de f0 41 42 43 44 45 46 47 48    .4Vx....ABCDEFGH\n"
        "80000010: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00    ................\n"
        "=> \n";
    const std::string md_w =
        "=> md.w 80000000 10\n"
        "80000000: 3412 7856 bc9a f0de 4241 4443 4645 4847    .4Vx....ABCDEFGH\n"
        "80000010: 0000 0000 0000 0000 0000 0000 0000 0000    ................\n";
    const std::string md_l =
        "U-Boot> md.l 0x80000000 8\n"
        "80000000: 78563412 f0debc9a 44434241 48474645    .4Vx....ABCDEFGH\n"
        "80000010: 00000000 00000000 00000000 00000000    ................\n";
    struct Case {
        const char* title;
        std::string text;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"md.b", md_b, {}},
        {"md.w", md_w, {"--word=2", "--endian=little"}},
        {"md.l", md_l, {"--word=4", "--endian=little"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write("console.log", c.text);
        std::vector<std::string> args = {"-iD"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // With -oA the file begins with the byte of the dump's first address, so ram.bin is just
        // the 32 bytes, while the load limits still report 80000000H.
        args.insert(args.end(), {"-oA", "console.log", "ram.bin"});
        const auto r = ws.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "Load limits: 080000000H-08000001FH\n")) << r.out;
        EXPECT_TRUE(ws.read("ram.bin") == bytes);
    }
}

TEST(HexDumps, InfoNamesTheDialect) {
    Workspace ws;
    // The two repeated lines expected of hexdump and od follow from these very bytes; another size
    // or seed can change the count. xxd prints no '*' line unless given -a, so its count is 0 for
    // the same file.
    const std::string bytes = firmware(0x200, 7);
    ws.write("fw.bin", bytes);
    struct Case {
        const char* command;
        std::vector<std::string> options;
        std::string lines;
    };
    const Case cases[] = {
        {"xxd", {}, "  dump: offset lines with ':' and a text column (as xxd and U-Boot's md print them)\n"
                    "  groups: bytes as printed\n  repeated lines (*): 0\n"},
        {"hexdump -C", {}, "  dump: offset lines and a text column between | and | (as hexdump -C prints them)\n"
                           "  groups: bytes as printed\n  repeated lines (*): 2\n"},
        {"hexdump", {"--word=2", "--endian=little"},
         "  dump: offset lines without a text column (as hexdump and od print them)\n"
         "  groups: 2-byte words, little-endian\n  repeated lines (*): 2\n"},
        {"od -A x -t x1z", {}, "  dump: offset lines and a text column between > and < (as od -A x -t x1z prints "
                               "them)\n  groups: bytes as printed\n  repeated lines (*): 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(shell(in_dir(ws, std::string(c.command) + " fw.bin > dump.txt")));
        std::vector<std::string> args = {"-iD", "--info"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("dump.txt");
        auto r = ws.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string want = c.lines;
        // No '*' line: none said.
        const std::string none = "  repeated lines (*): 0\n";
        // Erases from the line to the end of want, which is right as long as this line stays the
        // last one in each case.
        if (contains(want, none)) want.erase(want.find(none));
        // One search for the whole block, so the dump's lines must follow straight after the entry
        // point, in this order.
        EXPECT_TRUE(contains(r.out, "  data: 00000000-000001FF (512 bytes)\n  data bytes: 512 in 1 range\n  entry "
                                    "point: none\n" + want))
            << r.out;
    }
    // The extension .dmp names the format here, so -iD is not needed. What tells the two forms
    // apart is the ':' after the first number.
    ws.write("own.dmp", "01 02\n");
    EXPECT_TRUE(contains(ws.run({"--info", "own.dmp"}).out, "  dump: plain form (values from address 0)\n"));
    ws.write("own.dmp", "0000: 01 02\n");
    EXPECT_TRUE(contains(ws.run({"--info", "own.dmp"}).out, "  dump: address form (an address and ':' on each line)\n"));
}

// A dump under a name that names no format is read as raw binary, and a
// line says how to read it as a dump.
TEST(HexDumps, UnnamedDumpIsPointedOut) {
    Workspace ws;
    ws.write("dump.txt", "00000000: 4865 6c6c 6f2c 2057 6f72 6c64 21         Hello, World!\n");
    auto r = ws.run({"--quiet", "dump.txt", "out.bin"});
    // The hint comes in spite of --quiet. The text below, plain values without an offset, must not
    // bring it up.
    EXPECT_EQ(r.err, "dump.txt: looks like a hexadecimal dump; -iD reads it as one\n");
    ws.write("dump.txt", "01 02 03\n");
    r = ws.run({"--quiet", "dump.txt", "out.bin"});
    EXPECT_EQ(r.err, "");
}

// The DMP's own forms read as they always have: a first word of four
// digits is a value, an address line's data stay where the address puts
// them whatever -oA says.
TEST(HexDumps, TheDmpFormsStayAsTheyWere) {
    Workspace ws;
    ws.write("in.dmp", "0000 01 02\n03\n");
    ASSERT_EQ(ws.run({"--quiet", "in.dmp", "out.bin"}).status, 0);
    // 0000 counts as one value of one byte, which makes four bytes in all; taken for an offset, it
    // would leave three.
    EXPECT_EQ(ws.read("out.bin"), std::string("\x00\x01\x02\x03", 4));
    ws.write("in.dmp", "0004: 01 02\n0006: 03\n");
    ASSERT_EQ(ws.run({"--quiet", "-oA", "in.dmp", "out.bin"}).status, 0);
    // Four zeros stand before the data, because the first line puts them at address 4.
    EXPECT_EQ(ws.read("out.bin"), std::string("\x00\x00\x00\x00\x01\x02\x03", 7));
}

TEST(HexDumps, Faults) {
    const std::string line0 = "00000000: 6162 6364 6566 6768 696a 6b6c 6d6e 6f70  abcdefghijklmnop\n";
    const std::string pipes0 = "00000000  61 62 63 64 65 66 67 68  69 6a 6b 6c 6d 6e 6f 70  |abcdefghijklmnop|\n";
    const std::vector<ReadCase> cases = {
        {"od's octal offsets", "0000000 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70\n"
                               "0000020 71 72 73 74 75 76 77 78 79 7a 41 42 43 44 45 46\n", "", "",
         "in.dmp:2: offset 00000020H does not follow on from the line before it, which ends at 00000010H (od "
         "prints hexadecimal offsets with -A x)\n"},
        {"two '*' lines", line0 + "*\n*\n00000040: 00  .\n", "", "", "in.dmp:3: two '*' lines follow each other\n"},
        {"a '*' that does not fill to the offset", pipes0 + "*\n00000018\n", "", "",
         "in.dmp:3: the '*' on line 2 repeats the 16 bytes of line 1 from 00000010H, which do not end at "
         "00000018H\n"},
        {"a '*' at the end", pipes0 + "*\n", "", "",
         "in.dmp:2: the '*' line has no offset after it to repeat the line before it to\n"},
        {"a group that is not digit pairs", line0 + "00000010: 61g2 6364  a.cd\n", "", "",
         "in.dmp:2: '61g2' is not a group of hexadecimal digit pairs\n"},
        {"an offset past FFFFFFFF", line0 + "100000000: 6162  ab\n", "", "",
         "in.dmp:2: offset '100000000' lies past FFFFFFFF\n"},
        {"an end offset that cuts data", pipes0 + "0000000e\n", "", "",
         "in.dmp:2: the end offset 0000000EH lies inside line 1\n"},
        {"a text column without its closing mark", pipes0 + "00000010  71 72  |qr\n", "", "",
         "in.dmp:2: the text column has no closing '|'\n"},
        // xxd -e read without --endian: the column shows the other order.
        {"words of the other byte order", "00000000: 64636261 68676665  abcdefgh\n", "", "",
         "in.dmp:1: the text column shows each group's bytes the other way round; --word=4 --endian=little reads "
         "them as it shows them\n"},
        {"two dumps giving different bytes", "=> md.b 100 4\n00000100: 01 02 03 04    ....\n=> md.b 102 2\n"
                                             "00000102: 05 06    ..\n", "", "",
         "in.dmp:2 and in.dmp:4 hold different bytes at 00000102H-00000103H (2 of them)\n"
         "in.dmp: nothing is written; --overlap=first keeps the earlier line's bytes, --overlap=last the later "
         "line's\n"},
    };
    expect_reads("in.dmp", cases);
    expect_reads("in.dmp", {{"groups wider than --word", line0, "", "",
                             "in.dmp:1: '6162' is a group of 2 bytes, not a word of 4 (--word=4)\n"}},
                 {"--word=4"});
}

}  // namespace
