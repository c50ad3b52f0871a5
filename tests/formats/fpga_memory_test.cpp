// FPGA memory files: Intel MIF, Xilinx COE and Lattice MEM. The text of a
// few images, the forms the readers take and their faults, round trips of
// firmware-shaped images in every word size and byte order, srec_cat
// reading and writing them, and Icarus Verilog loading a MEM file's words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/image_blocks.h"
#include "support/workspace.h"

using namespace varqo_test;

namespace {

// One writer case. The image goes in as fw.hex, the options stand before the file names, and text
// is the whole file the run must leave, header and line ends included, so one blank more or less
// in a writer's output fails the case.
struct TextCase {
    const char* title;
    std::vector<std::string> options;
    std::vector<Block> image;
    std::string text;
};

// Runs each case in a workspace of its own, so no output of one case can stand in for that of the
// next. The checks are EXPECT, not ASSERT: a case that fails leaves the rest of the table to run,
// and SCOPED_TRACE puts its title on the failure.
void expect_texts(const char* extension, const std::vector<TextCase>& cases) {
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write("fw.hex", hex_of(c.image));
        std::vector<std::string> args = c.options;
        // The extension of the output name is what picks the writer; no option among the arguments
        // names the format.
        const std::string out = std::string("fw.") + extension;
        args.insert(args.end(), {"fw.hex", out});
        const auto r = ws.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ws.read(out), c.text);
    }
}

// The lines between DEPTH and WIDTH and the first entry, the same in each MIF text expected here.
// It ends with a line end, so an entry can be put straight after it.
const std::string kMifHead = "ADDRESS_RADIX = HEX;\nDATA_RADIX = HEX;\nCONTENT BEGIN\n";

TEST(MifWriter, ExactText) {
    // A line of several words that are all one value is written as a range, and neighbouring lines
    // of the same value join it; a run that does not take up a whole line stays spelled out. With
    // 16 words a line, data in 00-10 and at 40 under -fFF give [00..0F], a line for 10-1F of 22
    // and fill, [20..3F] and a lone word at 40. DEPTH counts words, so -s8 with halfwords gives 4,
    // and addresses have the digits of the last one: two for 40, one for a depth of 4. Strings
    // that hold NUL bytes carry a length, as a literal alone would end at the first.
    expect_texts("mif", {
        {"bytes, 16 a line", {}, {{0, "\x01\x02\x03"}}, "DEPTH = 3;\nWIDTH = 8;\n" + kMifHead + "0 : 01 02 03;\nEND;\n"},
        {"a gap of fill between lines of data becomes a range", {"-fFF"},
         {{0, std::string(16, '\x11') + "\x22"}, {0x40, "\x33"}},
         "DEPTH = 65;\nWIDTH = 8;\n" + kMifHead +
             "[00..0F] : 11;\n10 : 22 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF;\n[20..3F] : FF;\n40 : 33;\nEND;\n"},
        {"a run inside a line stays in it", {"-L4"}, {{0, std::string("\x01\x00\x00\x00\x00\x00\x02", 7)}},
         "DEPTH = 7;\nWIDTH = 8;\n" + kMifHead + "0 : 01 00 00 00;\n4 : 00 00 02;\nEND;\n"},
        {"a last line shorter than the others joins the range", {"-L2", "-f00"}, {{0, std::string(4, '\x07')}, {4, "\x07"}},
         "DEPTH = 5;\nWIDTH = 8;\n" + kMifHead + "[0..4] : 07;\nEND;\n"},
        {"halfwords, big-endian; -s sets DEPTH", {"--word=2", "-s8"}, {{0, "\x12\x34\x56"}},
         "DEPTH = 4;\nWIDTH = 16;\n" + kMifHead + "0 : 1234 5600 0000 0000;\nEND;\n"},
        {"words, little-endian", {"--word=4", "--endian=little"}, {{0, "\x01\x02\x03\x04\x05"}},
         "DEPTH = 2;\nWIDTH = 32;\n" + kMifHead + "0 : 04030201 00000005;\nEND;\n"},
        {"one word a line", {"-L1", "-fFF"}, {{0, "\xAA"}, {3, "\xBB"}},
         "DEPTH = 4;\nWIDTH = 8;\n" + kMifHead + "0 : AA;\n[1..2] : FF;\n3 : BB;\nEND;\n"},
    });
}

// Lines of one value that reach across the ranges of the threaded writer
// are one range still, as one thread writes it.
TEST(MifWriter, RunsAcrossThreadedChunks) {
    Workspace ws;
    // The image is 0x80000 bytes of firmware, 0x900000 of FF and the same firmware again, 0xA00000
    // in all, so the run covers 080000 to 97FFFF. The range expected below also needs firmware
    // that neither ends nor begins with a full line of FF, since such a line would join the run;
    // keep this in mind when changing the size or the seed.
    const std::string code = firmware(0x80000, 12);
    ws.write("fw.bin", code + std::string(0x900000, '\xFF') + code);
    ASSERT_EQ(ws.run({"--quiet", "fw.bin", "fw.mif"}).status, 0);
    const std::string text = ws.read("fw.mif");
    // The line ends on both sides make this one whole line. Were the run cut where two threads
    // meet, there would be two shorter ranges and no match.
    EXPECT_NE(text.find("\n[080000..97FFFF] : FF;\n"), std::string::npos);
    ASSERT_EQ(ws.run({"--quiet", "fw.mif", "back.bin"}).status, 0);
    EXPECT_EQ(ws.read_bytes("back.bin"), ws.read_bytes("fw.bin"));
}

TEST(MifReader, FormsAndRadixes) {
    const std::string head = "DEPTH = 16;\nWIDTH = 8;\n";
    // Each case gives the text, the load limits reported and the bytes from address 0, with zeros
    // where the file gives no value. Without radix lines addresses and data are hexadecimal. A
    // later entry overrides an earlier one: [0..7] : 5 6 lays down 05 06 four times, then 2 : F E
    // replaces the third and fourth byte. Addresses 8 and 9 have no entry and come out as 00
    // before the 01 01 of [A..B].
    expect_reads("in.mif", {
        {"Quartus' own form", head + "ADDRESS_RADIX = UNS;\nDATA_RADIX = HEX;\nCONTENT BEGIN\n\t0  :   3C;\n\t1  :   A5;\nEND;\n",
         "Load limits: 00H-01H\n", "\x3C\xA5"},
        {"values from an address on, ranges, repeated values", head + "CONTENT BEGIN\n[0..7] : 5 6;\n2 : F E;\n[A..B]:1;\nEND;\n",
         "Load limits: 00H-0BH\n", std::string("\x05\x06\x0F\x0E\x05\x06\x05\x06\x00\x00\x01\x01", 12)},
        {"comments of both kinds, keywords in any case", "-- a memory\n% of\n16 words %depth=16; width = 8;\ncontent\nbegin\n"
                                                        "0: FF; -- the first\n% 1 : 00; %\nend;\n",
         "Load limits: 00H-00H\n", "\xFF"},
        {"signed decimal", head + "ADDRESS_RADIX = DEC;\nDATA_RADIX = DEC;\nCONTENT BEGIN\n10 : -1 -128 127;\nEND;\n",
         "Load limits: 0AH-0CH\n", std::string(10, '\0') + "\xFF\x80\x7F"},
        {"binary and octal", head + "ADDRESS_RADIX = OCT;\nDATA_RADIX = BIN;\nCONTENT BEGIN\n10 : 10100101;\nEND;\n",
         "Load limits: 08H-08H\n", std::string(8, '\0') + "\xA5"},
        {"a width of 14 bits takes two bytes", "DEPTH = 2;\nWIDTH = 14;\nCONTENT BEGIN\n0 : 3FFF 0001;\nEND;\n",
         "Load limits: 00H-03H\n", std::string("\x3F\xFF\x00\x01", 4)},
        {"CR LF line ends", "DEPTH = 2;\r\nWIDTH = 8;\r\nCONTENT BEGIN\r\n1 : 42;\r\nEND;\r\n", "Load limits: 01H-01H\n",
         std::string("\x00\x42", 2)},
    });
    // MIF addresses count words while the load limits count bytes: word 1 of 32 bits lies at
    // 04H-07H. The word size comes from WIDTH, so no --word is given, but the byte order is not in
    // the file and has to come from --endian.
    expect_reads("in.mif", {
        {"little-endian words", "DEPTH = 2;\nWIDTH = 32;\nCONTENT BEGIN\n1 : 11223344;\nEND;\n", "Load limits: 04H-07H\n",
         std::string(4, '\0') + "\x44\x33\x22\x11"},
    }, {"--endian=little"});
}

TEST(MifReader, FaultsNameTheLine) {
    // Builds a case for a read that must fail: limits and bytes stay empty, and what begins with
    // the number of the line the message has to name.
    auto fault = [](const char* title, const std::string& text, const std::string& what) {
        return ReadCase{title, text, "", "", "in.mif:" + what + "\n"};
    };
    const std::string head = "DEPTH = 4;\nWIDTH = 8;\nCONTENT BEGIN\n";
    expect_reads("in.mif", {
        fault("no WIDTH", "DEPTH = 4;\nCONTENT BEGIN\n0 : 1;\nEND;\n", "2: WIDTH is missing before CONTENT BEGIN"),
        fault("no DEPTH", "WIDTH = 8;\nCONTENT BEGIN\nEND;\n", "2: DEPTH is missing before CONTENT BEGIN"),
        fault("an address past DEPTH", head + "4 : 00;\nEND;\n", "4: address '4' lies past the memory's DEPTH of 4"),
        fault("values past DEPTH", head + "2 : 00 01 02;\nEND;\n", "4: 3 values from address 2 run past the memory's DEPTH of 4"),
        fault("a range past DEPTH", head + "[0..4] : 00;\nEND;\n", "4: address '4' lies past the memory's DEPTH of 4"),
        fault("a reversed range", head + "[3..1] : 00;\nEND;\n", "4: the range ends before it begins"),
        fault("a value too wide", head + "0 : 100;\nEND;\n", "4: '100' does not fit in a word of 8 bits"),
        fault("a negative value too wide", "DEPTH = 4;\nWIDTH = 8;\nDATA_RADIX = DEC;\nCONTENT BEGIN\n0 : -129;\nEND;\n",
              "5: '-129' does not fit in a word of 8 bits"),
        fault("a digit of another radix", "DEPTH = 4;\nWIDTH = 8;\nDATA_RADIX = BIN;\nCONTENT BEGIN\n0 : 102;\nEND;\n",
              "5: '102' is not a binary number"),
        fault("an unknown radix", "DEPTH = 4;\nWIDTH = 8;\nDATA_RADIX = HEXADECIMAL;\n",
              "3: DATA_RADIX 'HEXADECIMAL' is not a radix (HEX, DEC, UNS, OCT or BIN)"),
        fault("an unknown statement", "DEPTH = 4;\nLENGTH = 8;\n",
              "2: unknown statement 'LENGTH' (DEPTH, WIDTH, ADDRESS_RADIX, DATA_RADIX, CONTENT)"),
        fault("a missing ';'", head + "0 : 01\n1 : 02;\nEND;\n", "5: expected a value or ';', not ':'"),
        fault("an entry without a value", head + "0 : ;\nEND;\n", "4: an entry without a value"),
        fault("a '%' comment not closed", head + "% to the end\nEND;\n", "4: the comment that '%' opens here is not closed"),
        fault("no END", head + "0 : 01;\n", "4: the file ends before END;"),
        fault("no CONTENT", "DEPTH = 4;\nWIDTH = 8;\n", "2: the file ends before CONTENT BEGIN"),
        fault("text after END", head + "END;\n0 : 01;\n", "5: text after END; '0'"),
        fault("a width past 128 bits", "DEPTH = 4;\nWIDTH = 256;\n", "2: WIDTH: words of 256 bits are wider than the 128 bits read"),
        fault("a character MIF has not", head + "0 : 01 # 02;\nEND;\n", "4: '# 02;' is not MIF text"),
    });
}

TEST(CoeWriter, ExactText) {
    // COE has no addresses, so the vector starts at address 0 and gaps must be written out as
    // fill. With halfwords and -fFF, 12 34 at 2 and 56 at 7 become FFFF, 1234, FFFF and FF56: the
    // fill also completes a word that is given in part. Values are parted by ',' and the last one
    // takes the ';'.
    expect_texts("coe", {
        {"bytes", {}, {{0, "\x01\x02"}},
         "; 2 words of 8 bits\nmemory_initialization_radix=16;\nmemory_initialization_vector=\n01,\n02;\n"},
        {"a gap gets the fill, from address 0", {"-fFF", "--word=2"}, {{2, "\x12\x34"}, {7, "\x56"}},
         "; 4 words of 16 bits\nmemory_initialization_radix=16;\nmemory_initialization_vector=\nFFFF,\n1234,\nFFFF,\nFF56;\n"},
        {"little-endian words", {"--word=4", "--endian=little"}, {{0, "\x01\x02\x03\x04"}},
         "; 1 words of 32 bits\nmemory_initialization_radix=16;\nmemory_initialization_vector=\n04030201;\n"},
    });
}

TEST(CoeReader, RadixesSeparatorsAndFaults) {
    // The word size is a byte unless --word says otherwise, and 0102 is refused for it rather than
    // cut. Statements with keywords the reader does not use are passed over, as is text behind the
    // ';' that ends the vector. The radix has to be known before the vector is read. An unended
    // statement is named by the line it begins on, here 2, and a long quotation is cut after 24
    // characters.
    expect_reads("in.coe", {
        {"srec_cat's form, comments and all",
         "; a comment\n;\nmemory_initialization_radix = 16;\nmemory_initialization_vector =\n01,\nFF,\n7;",
         "Load limits: 00H-02H\n", "\x01\xFF\x07"},
        {"values on one line, blanks or commas between", "MEMORY_INITIALIZATION_RADIX=10;\nmemory_initialization_vector=1 2,3 ,255;\n",
         "Load limits: 00H-03H\n", "\x01\x02\x03\xFF"},
        {"binary; other keywords pass", "radix=2;\ncoefdata=1,2;\nmemory_initialization_radix=2;\nmemory_initialization_vector=101,\n11111111; the end\n",
         "Load limits: 00H-01H\n", "\x05\xFF"},
        {"no vector", "memory_initialization_radix=16;\n", "", "", "in.coe:1: the file holds no memory_initialization_vector\n"},
        {"the vector before the radix", "memory_initialization_vector=01;\n", "", "",
         "in.coe:1: memory_initialization_radix must come before the vector\n"},
        {"radix 8", "memory_initialization_radix=8;\n", "", "", "in.coe:1: memory_initialization_radix '8' is not one read (2, 10 or 16)\n"},
        {"a value wider than the word", "memory_initialization_radix=16;\nmemory_initialization_vector=\n01,\n0102;\n", "", "",
         "in.coe:4: '0102' does not fit in a word of 8 bits (--word sets the word size)\n"},
        {"a vector not ended", "memory_initialization_radix=16;\nmemory_initialization_vector=\n01,\n", "", "",
         "in.coe:2: the statement that begins here is not ended by ';'\n"},
        {"no '='", "memory_initialization_radix 16;\n", "", "",
         "in.coe:1: a statement is KEYWORD = VALUE; ('memory_initialization_ra...' is not)\n"},
    });
    // COE gives no width, so --word=2 alone makes these halfwords; the short value 5 is filled
    // with zeros on the left to 0005.
    expect_reads("in.coe", {
        {"halfwords", "memory_initialization_radix=16;\nmemory_initialization_vector=1234,5;\n", "Load limits: 00H-03H\n",
         std::string("\x12\x34\x00\x05", 4)},
    }, {"--word=2"});
}

TEST(LatticeMemWriter, ExactText) {
    // The fill serves words given in part as well as whole ones. Halfwords with 12 at address 0
    // and 34 at address 5 give 12FF, FFFF and FF34, so #Depth is 3, counted in words and not in
    // bytes.
    expect_texts("mem", {
        {"bytes", {}, {{0, "\x01\x02"}}, "#Format=Hex\n#Depth=2\n#Width=8\n#AddrRadix=3\n#DataRadix=3\n#Data\n01\n02\n"},
        {"halfwords with the fill in a gap", {"--word=2", "-fFF"}, {{0, "\x12"}, {5, "\x34"}},
         "#Format=Hex\n#Depth=3\n#Width=16\n#AddrRadix=3\n#DataRadix=3\n#Data\n12FF\nFFFF\nFF34\n"},
    });
}

TEST(LatticeMemReader, FormsAndFaults) {
    // #Format picks the radix of the words and whether lines carry addresses; without a header the
    // words are hexadecimal and of the size --word gives. In the AddrHex case A0 takes two bytes
    // and A4 one, and A2 and A3 between them read back as 00. Words are numbered from 0 in
    // messages, so with a #Depth of 1 the second word is the word 1 that lies past it.
    expect_reads("in.mem", {
        {"srec_cat's form", "#Format=Hex\n#Depth=4\n#Width=16\n#AddrRadix=3\n#DataRadix=3\n#Data\n#\n# comment\n0102\n3\n",
         "Load limits: 00H-03H\n", std::string("\x01\x02\x00\x03", 4)},
        {"binary words, comments after them", "#Format=Bin\n#Width=8\n#Data\n11011 // 0x1B\n11111010 # 0xFA\n",
         "Load limits: 00H-01H\n", "\x1B\xFA"},
        {"addresses and words", "#Format=AddrHex\n#Depth=256\n#Width=8\n#Data\nA0:03 F3\nA4: 4F\n",
         "Load limits: 0A0H-0A4H\n", std::string(0xA0, '\0') + std::string("\x03\xF3\x00\x00\x4F", 5)},
        {"no header: the words of --word", "AB\nCD\n", "Load limits: 00H-01H\n", "\xAB\xCD"},
        {"past #Depth", "#Format=Hex\n#Depth=1\n#Width=8\n#Data\n01\n02\n", "", "", "in.mem:6: word 1 lies past the memory's #Depth of 1\n"},
        {"a value too wide", "#Width=4\n#Data\n1F\n", "", "", "in.mem:3: '1F' does not fit in a word of 4 bits\n"},
        {"an unknown form", "#Format=Oct\n", "", "", "in.mem:1: #Format 'Oct' is not one read (Hex, Bin or AddrHex)\n"},
        {"a digit that is none", "#Format=Hex\n#Data\n0G\n", "", "", "in.mem:3: '0G' is not a hexadecimal number\n"},
        {"an AddrHex line without its address", "#Format=AddrHex\n#Data\n01 02\n", "", "",
         "in.mem:3: an AddrHex line begins with its address and ':' ('01 02')\n"},
    });
}

// Firmware images through each format and back, in every word size and
// byte order, the gap before the data filled.
TEST(FpgaMemoryRoundTrip, FirmwareImages) {
    const std::string code = firmware(0x1040, 13);
    for (const char* extension : {"mif", "coe", "mem"}) {
        // Sizes in bytes. The largest, 16, makes words of 128 bits, the widest the MIF reader
        // takes.
        for (const unsigned word : {1u, 2u, 4u, 8u, 16u}) {
            for (const bool little : {false, true}) {
                SCOPED_TRACE(std::string(extension) + " " + std::to_string(word) + (little ? " little" : " big"));
                Workspace ws;
                ws.write("fw.hex", hex_of({{0x100, code}}));
                const std::vector<std::string> words = {"--word=" + std::to_string(word),
                                                        little ? "--endian=little" : "--endian=big"};
                std::vector<std::string> args = words;
                const std::string file = std::string("fw.") + extension;
                // The fill is A5 and not 00, so that the gap below 0x100 can be told from bytes
                // the reader itself sets to zero. It is given on this run alone: the A5 bytes of
                // back.bin must come out of the file.
                args.insert(args.end(), {"--quiet", "-fA5", "fw.hex", file});
                ASSERT_EQ(ws.run(args).status, 0);
                // The same word size and byte order must be given for the way back. COE states no
                // width, and none of the three formats states a byte order, so a mismatch would
                // swap bytes without a fault.
                args = words;
                args.insert(args.end(), {"--quiet", file, "back.bin"});
                const auto r = ws.run(args);
                ASSERT_EQ(r.status, 0) << r.err;
                std::string expected = std::string(0x100, '\xA5') + code;
                // Rounds the length up to whole words, the rest of the last one being fill. The
                // 0x1140 bytes here divide by each size in the loop, so nothing is added; with one
                // byte more, 16-byte words would take it to 0x1150.
                expected.resize((expected.size() + word - 1) / word * word, '\xA5');
                EXPECT_EQ(ws.read_bytes("back.bin"), expected);
            }
        }
    }
}

// srec_cat's readers and writers of the formats, both ways.
TEST(FpgaMemoryPeers, SrecCat) {
    REQUIRE_TOOL("srec_cat");
    const std::string code = firmware(0x400, 14);
    for (const unsigned word : {1u, 2u, 4u}) {
        SCOPED_TRACE(word);
        Workspace ws;
        // srec_cat takes the word size in bits, Varqo in bytes: 16 goes with --word=2.
        const std::string bits = std::to_string(8 * word), w = "--word=" + std::to_string(word);
        // srec_cat writes each format; Varqo reads the bytes back. (Its COE
        // writer finds holes in more than 24 bytes, and takes no width of 8:
        // it reads one as a file name.)
        struct Peer {
            std::string option, extension;
            // How many leading bytes of the firmware srec_cat is given. Both values in use, 0x400
            // and 24, divide by 1, 2 and 4, so no word is left in part.
            size_t bytes;
        };
        const Peer peers[] = {{"-mif " + bits, "mif", code.size()},
                              {word == 1 ? "-coe" : "-coe " + bits, "coe", 24},
                              {"-Lattice_Memory_Initialization_Format " + bits, "mem", code.size()}};
        for (const Peer& p : peers) {
            SCOPED_TRACE(p.extension);
            ws.write("fw.bin", code.substr(0, p.bytes));
            ASSERT_TRUE(shell(in_dir(ws, "srec_cat fw.bin -binary -o peer." + p.extension + " " + p.option)));
            // No --endian is given, so the wider words match only if srec_cat puts the byte of the
            // lowest address in the highest digits, as Varqo does by default.
            const auto r = ws.run({"--quiet", w, "peer." + p.extension, "back.bin"});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(ws.read_bytes("back.bin"), code.substr(0, p.bytes));
        }
        // srec_cat reads Varqo's MIF. Its reader takes range addresses as
        // bytes and ranges below 255 bytes, so the image has no long run;
        // and it lays wider words down in the opposite order of its own
        // writer's, so bytes alone.
        if (word != 1) continue;
        ws.write("varied.bin", pattern_bytes(0x400, 15));
        ASSERT_EQ(ws.run({"--quiet", w, "varied.bin", "fw.mif"}).status, 0);
        ASSERT_TRUE(shell(in_dir(ws, "srec_cat fw.mif -mif -o peer.bin -binary")));
        EXPECT_EQ(ws.read_bytes("peer.bin"), pattern_bytes(0x400, 15));
    }
}

// What $readmemh loads from the data lines of a MEM file: the header is
// '#' lines, which Verilog does not read, so the lines after #Data alone.
TEST(FpgaMemoryPeers, IcarusVerilogLoadsMemWords) {
    REQUIRE_TOOL("iverilog");
    REQUIRE_TOOL("vvp");
    const std::string code = firmware(0x80, 16);
    for (const unsigned word : {1u, 2u, 4u}) {
        SCOPED_TRACE(word);
        Workspace ws;
        ws.write("fw.bin", code);
        ASSERT_EQ(ws.run({"--quiet", "--word=" + std::to_string(word), "fw.bin", "fw.mem"}).status, 0);
        // The carriage returns go first, as '^#Data$' would not match a line that still ends in
        // one; sed would then delete to the end of the file and leave no words at all.
        ASSERT_TRUE(shell(in_dir(ws, "tr -d '\\r' < fw.mem | sed '1,/^#Data$/d' > words.hex")));
        const size_t depth = code.size() / word;
        // The memory has exactly as many words as the file, and $readmemh fills it from index 0.
        // %h prints a word at its full width with leading zeros, so a 4-byte word gives 8 digits.
        ws.write("tb.v", "module tb;\n  reg [" + std::to_string(8 * word) + "-1:0] mem [0:" + std::to_string(depth - 1) +
                             "];\n  integer i;\n  initial begin\n    $readmemh(\"words.hex\", mem);\n"
                             "    for (i = 0; i < " + std::to_string(depth) +
                             "; i = i + 1) $display(\"%h\", mem[i]);\n    $finish;\n  end\nendmodule\n");
        ASSERT_TRUE(shell(in_dir(ws, "iverilog -o tb.vvp tb.v && vvp -n tb.vvp > loaded.txt")));
        std::string expected;
        for (size_t i = 0; i < depth; ++i) {
            // Bytes are put down in address order, which is how a big-endian word reads from its
            // highest digit. The fw.mem run above gives no --endian, so that is the order it
            // writes.
            for (size_t k = 0; k < word; ++k) {
                std::string pair = hex_text(static_cast<unsigned char>(code[i * word + k]), 2);
                // Verilog's %h prints small letters. The cast to unsigned char is needed because
                // tolower is undefined for negative values.
                for (char& ch : pair) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                expected += pair;
            }
            expected += "\n";
        }
        const std::string loaded = ws.read("loaded.txt");
        // Compares the beginning alone, so a message the simulator prints after the last word does
        // no harm. Output that is too short still fails, since substr then returns less than
        // expected.
        EXPECT_EQ(loaded.substr(0, expected.size()), expected);
    }
}

}  // namespace

namespace {

// Files of more than 4 MiB are read on several threads where their lines
// are plain: the same image as the line-by-line reading (which a comment
// at the end makes them take), and a fault deep inside still named by its
// line.
// The threaded MIF reading gives each piece room for the words its first
// lines hold for their length: a body that begins with ranges of one value
// and goes on in lines of one-digit words needs far more.
TEST(MifReader, DenseLinesAfterSparseOnes) {
    std::string text = "DEPTH = 4194304;\nWIDTH = 8;\n" + kMifHead;
    std::string expected;
    uint32_t address = 0;
    char line[64];
    // The sparse beginning: 640 ranges of 4 words, up to address 0xA00. The last, [9FC..9FF] : 7F;
    // takes 17 characters with its line end, over 4 a word, while a line of the next loop such as
    // that of A00 takes 135 for 64 words, about 2 a word. Room reckoned from the first lines is
    // thus about half of what the body needs.
    for (unsigned i = 0; i < 640; ++i, address += 4) {
        std::snprintf(line, sizeof line, "[%X..%X] : %X;\n", address, address + 3, i % 256);
        text += line;
        expected += std::string(4, static_cast<char>(i % 256));
    }
    // Goes on from the address the ranges ended at. 0xA00 is a multiple of 64, so the lines end
    // exactly at DEPTH and none runs past it.
    for (uint32_t seed = 1; address < 4194304; address += 64) {
        std::snprintf(line, sizeof line, "%X :", address);
        text += line;
        for (unsigned k = 0; k < 64; ++k) {
            seed = seed * 1103515245 + 12345;
            // The top four bits, as the low bits of such a generator repeat after a few steps. The
            // seed is fixed, so the text is the same on each run; the first digit is 4.
            const unsigned digit = seed >> 28;
            text += ' ';
            text += "0123456789ABCDEF"[digit];
            expected += static_cast<char>(digit);
        }
        text += ";\n";
    }
    text += "END;\n";
    Workspace ws;
    ws.write("fw.mif", text);
    const auto r = ws.run({"fw.mif", "back.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Compared inside EXPECT_TRUE, so that a failure does not print 4 MiB of bytes.
    EXPECT_TRUE(ws.read_bytes("back.bin") == expected);
}

TEST(FpgaMemoryReaders, ThreadedReadsAgree) {
    // 0x211230 bytes, a multiple of 8, so that no word size below adds fill and back.bin can be
    // compared with the input as it is. Two digits a byte make over 4 MiB of text, even in MIF,
    // where the FF run shrinks to a range.
    const std::string code = pattern_bytes(0x200000, 23) + std::string(0x10000, '\xFF') + firmware(0x1230, 24);
    struct Case {
        const char* extension;
        std::vector<std::string> options;
        const char* comment;
    };
    const Case cases[] = {{"mif", {}, "-- the end\n"},
                          {"mif", {"--word=4", "--endian=little", "-L5"}, "% the end %\n"},
                          {"coe", {}, "; the end\n"},
                          {"coe", {"--word=2"}, "; the end\n"},
                          {"mem", {}, "# the end\n"},
                          {"mem", {"--word=8", "--endian=little"}, "// the end\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + " " + std::to_string(c.options.size()));
        Workspace ws;
        ws.write("fw.bin", code);
        const std::string file = std::string("fw.") + c.extension;
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--quiet", "fw.bin", file});
        ASSERT_EQ(ws.run(args).status, 0);
        const std::string text = ws.read_bytes(file);
        // Guards the point of the test: a smaller file would be read on one thread, and the
        // comparison below would pass without trying the threaded reader.
        ASSERT_GT(text.size(), 4u << 20);
        ws.write("slow." + std::string(c.extension), text + c.comment);
        for (const std::string& name : {file, "slow." + std::string(c.extension)}) {
            args = c.options;
            args.insert(args.end(), {"--quiet", name, "back.bin"});
            const auto r = ws.run(args);
            EXPECT_EQ(r.status, 0) << name << r.err;
            EXPECT_TRUE(ws.read_bytes("back.bin") == code) << name;
        }
        // A word broken near the end: the fault and its line.
        std::string broken = text;
        // The start of a line a little before the end of the text, clear of the closing END; or
        // ';'. Its first character, part of the address in MIF and of a word in COE and MEM,
        // becomes a G, which is no hexadecimal digit.
        const size_t at = broken.rfind('\n', broken.size() - 40) + 1;
        broken[at] = 'G';
        ws.write("bad." + std::string(c.extension), broken);
        args = c.options;
        args.insert(args.end(), {"--quiet", "bad." + std::string(c.extension), "back.bin"});
        const auto r = ws.run(args);
        EXPECT_EQ(r.status, 1);
        // Lines count from 1, so it is the number of line ends before the fault plus one.
        const std::string line = std::to_string(std::count(broken.begin(), broken.begin() + at, '\n') + 1);
        // rfind from position 0 tests whether the message begins with this text. The wording after
        // the line number differs between the formats and is left open.
        EXPECT_EQ(r.err.rfind("bad." + std::string(c.extension) + ":" + line + ": ", 0), 0u) << r.err;
    }
}

}  // namespace
