// TI-TXT: the text of a few images, firmware-shaped images against a
// formatter of this test's own and read back, what the reader takes and
// what stops it, and files exchanged with srec_cat both ways.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/image_blocks.h"
#include "support/workspace.h"

using namespace varqo_test;

namespace {

// The address as wide as TI's tools write it: 4, 6 or 8 digits.
std::string address_line(uint32_t address) {
    // The limits keep the address whole at each width: 0xFFFE becomes "@FFFE", 0x10000 becomes
    // "@010000", and 0x1000000 is the first to take eight digits.
    std::string line = "@";
    line += hex_text(address, address < 0x10000 ? 4 : address < 0x1000000 ? 6 : 8);
    return line + "\n";
}

// The file of the blocks: each run from its address line, 16 bytes a line.
std::string ti_text(const std::vector<Block>& blocks) {
    std::string out;
    // Address lines follow the runs that joined() returns and not the blocks as given, so how a
    // case splits its data into blocks does not have to match the file.
    for (const Block& run : joined(blocks)) {
        out += address_line(run.address);
        for (size_t i = 0; i < run.bytes.size(); ++i) {
            out += hex_text(static_cast<unsigned char>(run.bytes[i]), 2);
            // The column counts from the start of the run, not from a multiple of 16 in the
            // address. A run of 17 bytes breaks at i = 15 and again at i = 16, its last byte. With
            // 16 bytes both conditions meet at i = 15 and still give one newline, so no empty line
            // follows.
            out += i + 1 == run.bytes.size() || i % 16 == 15 ? '\n' : ' ';
        }
    }
    // The end line stands even when there are no blocks; the text is then "q" alone.
    return out + "q\n";
}

// Each image goes in as Intel HEX and comes out through -tI, and the whole file is compared,
// spaces and line ends included. Two cases take their expected text from ti_text, which is itself
// held against a text written out by hand at the end.
TEST(TiTxtWriter, ExactText) {
    struct Case {
        const char* title;
        std::vector<Block> blocks;
        std::string text;
    };
    // The check after the loop picks cases[3] by its index, so a case put in before "a gap" must
    // move that index. Bytes with a zero among them need std::string with a length, since a plain
    // literal would end at the zero. The 18 bytes from 0xFFFA reach 0x1000B under one four-digit
    // address line: crossing 64 KiB starts no new one.
    const Case cases[] = {
        {"a few bytes", {{0, "\x01\x02\x03"}}, "@0000\n01 02 03\nq\n"},
        {"16 bytes: one line", {{0xF000, std::string(16, '\xFF')}},
         "@F000\nFF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF\nq\n"},
        {"17 bytes: a second line of one", {{0xF000, std::string(16, '\0') + "\x31"}},
         "@F000\n00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n31\nq\n"},
        {"a gap: a second address line", {{0xC000, "\x31\x40"}, {0xFFFE, std::string("\x00\xC0", 2)}},
         "@C000\n31 40\n@FFFE\n00 C0\nq\n"},
        {"lines run from the address, across 64 KiB", {{0xFFFA, pattern_bytes(18, 3)}},
         ti_text({{0xFFFA, pattern_bytes(18, 3)}})},
        {"six digits from 64 KiB", {{0x10000, "\xAA"}, {0xFFFFFF, "\xBB"}}, "@010000\nAA\n@FFFFFF\nBB\nq\n"},
        {"eight digits from 16 MiB", {{0x1000000, "\x01"}, {0x08000000, "\x02"}}, "@01000000\n01\n@08000000\n02\nq\n"},
        {"the top of the address space", {{0xFFFFFFF0, pattern_bytes(16, 4)}}, ti_text({{0xFFFFFFF0, pattern_bytes(16, 4)}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write("fw.hex", hex_of(c.blocks));
        auto r = ws.run({"-tI", "fw.hex", "fw.txt"});
        // A conversion that fails leaves no text worth comparing, so the assertion ends the test
        // here, and the cases after it do not run.
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ws.read("fw.txt"), c.text);
    }
    // The formatter here agrees with the cases written out above.
    EXPECT_EQ(ti_text({{0xC000, "\x31\x40"}, {0xFFFE, std::string("\x00\xC0", 2)}}), cases[3].text);
}

// No extension names TI-TXT: -tI and -iI choose it, a .txt name alone is
// raw binary. Far-apart data are no span of fill; -s still cuts.
TEST(TiTxtWriter, NamesAndSpans) {
    Workspace ws;
    ws.write("app.bin", std::string("\x31\x40\x00\x04", 4));
    // The output has no name here: Varqo makes app.txt from app.bin and the chosen type. The raw
    // file loads at 0, and -oC000 moves its four bytes to C000 to C003.
    auto r = ws.run({"-ti", "-oC000", "app.bin"});
    EXPECT_EQ(r.status, 0);
    // The limits print as a 0, the shortest hexadecimal form and an H: address 0 gives 00H, and
    // C000 gives 0C000H.
    EXPECT_EQ(r.out, kBanner + "Open file: app.bin\nLoad limits: 00H-03H\nRemap to:   0C000H-0C003H\n"
                               "Save file: app.txt [4 bytes]\n");
    EXPECT_EQ(ws.read("app.txt"), "@C000\n31 40 00 04\nq\n");

    r = ws.run({"app.txt", "as-named.bin"});
    EXPECT_NE(r.out.find("Unknown input file type, load as bin\n"), std::string::npos) << r.out;
    // Loaded as raw binary, the text itself is the data, so the output must be a byte-for-byte
    // copy of app.txt, its address line and q included.
    EXPECT_TRUE(ws.read("as-named.bin") == ws.read_bytes("app.txt"));
    // A raw file starts at address 0 unless told otherwise. With -oA it starts at the first data
    // byte, so back.bin holds four bytes and not 0xC000 bytes of fill before them.
    r = ws.run({"-iI", "-oA", "app.txt", "back.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ws.read("back.bin"), std::string("\x31\x40\x00\x04", 4));
    r = ws.run({"-iI", "app.txt", "out.txt"});
    EXPECT_NE(r.out.find("Unknown output file type, save as bin\n"), std::string::npos) << r.out;

    // 4096 bytes at 0 and four bytes at 0x10001014, some 256 MiB higher: a writer that filled the
    // span would show at once in the byte count and in the text.
    ws.write("nrf.hex", hex_of({{0, firmware(0x1000)}, {0x10001014, std::string("\x00\x00\x07\x00", 4)}}));
    r = ws.run({"--sparse", "-tI", "nrf.hex", "nrf.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Save file: nrf.txt [4100 bytes]\n"), std::string::npos) << r.out;
    // The search takes in the newline before the address and the q after the data, so the second
    // run must have an address line of its own and be the last thing in the file.
    EXPECT_NE(ws.read("nrf.txt").find("\n@10001014\n00 00 07 00\nq\n"), std::string::npos);

    // The size is hexadecimal: -s10 keeps 16 of the 4100 bytes, and the other 4084 are the cut
    // ones in the warning. Status 2 goes with a warning, and the file is still written.
    r = ws.run({"-s10", "-tI", "nrf.hex", "cut.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Warning: -s cuts 4084 data bytes, from address 00000010H on\n");
    EXPECT_EQ(ws.read("cut.txt"), ti_text({{0, firmware(0x1000).substr(0, 0x10)}}));

    r = ws.run({"--entry=C000", "-tI", "nrf.hex", "entry.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Warning: --entry applies to Intel HEX and S-record output only; TI-TXT is written without it\n");
}

// Firmware-shaped images: the text is what the blocks make, and reading it
// back gives the blocks again.
TEST(TiTxtRoundTrip, FirmwareImages) {
    struct Case {
        const char* title;
        std::vector<Block> blocks;
    };
    // The MSP430 code ends at EFFF, which leaves a gap before FFE0. Several lengths are no
    // multiple of 16, so the last line is short: 0x10003 bytes end in a line of three. The lone
    // zero byte at 0x20 is data and must not pass for fill.
    const Case cases[] = {
        {"an MSP430: code from C000, the vectors at FFE0", {{0xC000, firmware(0x3000, 1)}, {0xFFE0, firmware(0x20, 2)}}},
        {"MSP430X flash above 64 KiB", {{0x10000, firmware(0x10003, 3)}}},
        {"flash at 0x08000000 and data at the top", {{0x08000000, firmware(0x1001, 4)}, {0xFFFFFFF0, firmware(16, 5)}}},
        {"single bytes and runs that touch", {{0x0, "\x01"}, {0x2, "\x02"}, {0x3, "\x03"}, {0x20, std::string(1, '\0')}}},
        // 4 MiB and more: formatted a chunk per thread.
        {"4 MiB and 5 bytes", {{0x08000000, firmware(0x400005, 6)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write("fw.hex", hex_of(c.blocks));
        // The fill is set to 5A so that any gap written out as data would put 5A bytes into the
        // text and break the comparison with ti_text.
        auto r = ws.run({"-tI", "-f5A", "fw.hex", "fw.txt"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Save file: fw.txt [" + std::to_string(data_bytes(c.blocks)) + " bytes]\n"),
                  std::string::npos)
            << r.out;
        EXPECT_TRUE(ws.read("fw.txt") == ti_text(c.blocks));

        const std::vector<Block> runs = joined(c.blocks);
        r = ws.run({"-iI", "--info", "fw.txt"});
        EXPECT_EQ(r.out, "fw.txt: TI-TXT\n" + info_ranges(runs) + "  entry point: none\n");
        for (const Block& run : runs) {
            // The crop is a start and a length, both hexadecimal, such as C000+3000. Taking the
            // runs one at a time keeps the raw files small: one file from 0x08000000 to the top of
            // the address space would need nearly 4 GiB.
            ASSERT_EQ(ws.run({"-iI", "--crop=" + hex_text(run.address, 1) + "+" + hex_text(run.bytes.size(), 1), "-oA",
                              "fw.txt", "run.bin"})
                          .status,
                      0);
            EXPECT_TRUE(ws.read("run.bin") == run.bytes) << "the run at " << hex_text(run.address, 8);
        }
    }
}

TEST(TiTxtReader, WhatItTakes) {
    // A row holds the title, the input, the line expected in the report, the bytes of the raw
    // output and, for some, the error text. The output starts at address 0, so "@2" puts two zeros
    // before the data. In the case with no q, the line named is the last one with something on it:
    // the blank third line does not count.
    expect_reads("in.txt", {
        {"a run", "@0000\n01 02\nq\n", "Load limits: 00H-01H\n", "\x01\x02"},
        {"any count of bytes a line, blank lines", "@2\n01\n\n02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13\n\nq\n",
         "Load limits: 02H-014H\n",
         std::string(2, '\0') + "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11\x12\x13"},
        {"blanks of any kind, CR LF", "  @0001 \r\n\t01  02\t03 \r\n q \r\n", "Load limits: 01H-03H\n",
         std::string("\x00\x01\x02\x03", 4)},
        {"lower case and one-digit bytes", "@a\nf 0a ff\nq\n", "Load limits: 0AH-0CH\n",
         std::string(10, '\0') + "\x0F\x0A\xFF"},
        {"an address and bytes on one line", "@4 AA BB\nq\n", "Load limits: 04H-05H\n", std::string(4, '\0') + "\xAA\xBB"},
        {"nothing after q counts", "@0\n01\nq\n@1 zz\n", "Load limits: 00H-00H\n", "\x01"},
        {"runs out of order, a byte given twice alike", "@3\n03\n@0\n01 02 02\n@2\n02\nq\n", "Load limits: 00H-03H\n",
         "\x01\x02\x02\x03"},
        {"a file without data", "q\n", "0 bytes loaded.\n", ""},
        {"an empty file", "", "0 bytes loaded.\n", ""},
        // A file cut short is a fault, as a record file without its end.
        {"no q", "@0\n01\n\n", "", "",
         "in.txt: no end line (q) after line 2; the file may be cut short\n"
         "in.txt: nothing is written; --accept-truncated reads it as far as it goes\n"},
    }, {"-iI"});
    // The option turns the missing q into a warning and keeps the data read so far. It excuses
    // nothing else: in the second case the bad word G stops the read, and the missing q is not
    // reported as well.
    expect_reads("in.txt", {
        {"no q, as far as it goes", "@0\n01\n\n", "Load limits: 00H-00H\n", "\x01",
         "in.txt: no end line (q) after line 2; the file may be cut short\n"},
        {"a fault still stops", "@0\n01 G\n", "", "", "in.txt:2: 'G' is not a hexadecimal number\n"},
    }, {"-iI", "--accept-truncated"});
}

TEST(TiTxtReader, FaultsNameTheLine) {
    // A fault has no report line and no output bytes to expect, so those two fields stay empty and
    // the cases give just the text and the message.
    auto fault = [](const char* title, const std::string& text, const std::string& what) {
        return ReadCase{title, text, "", "", what};
    };
    expect_reads("in.txt", {
        fault("data before an address", "\n01 02\n@0\nq\n", "in.txt:2: data before the first address line ('@ADDRESS')\n"),
        fault("a value beyond a byte", "@0\n01 1FF\nq\n", "in.txt:2: '1FF' does not fit in a byte\n"),
        fault("a word that is no number", "@0\n01\n02 G5\nq\n", "in.txt:3: 'G5' is not a hexadecimal number\n"),
        fault("a q with more", "@0\n01\nquit\n", "in.txt:3: 'quit' is not a hexadecimal number\n"),
        fault("'@' alone", "@\n01\nq\n", "in.txt:1: '@' without an address\n"),
        fault("an address that is no number", "@C00G\n01\nq\n", "in.txt:1: '@C00G' is not a hexadecimal address\n"),
        fault("an address past 32 bits", "@100000000\n01\nq\n",
              "in.txt:1: address '@100000000' lies past the 32-bit address space\n"),
        fault("a byte past the top", "@FFFFFFFE\n01 02\n03\nq\n", "in.txt:3: the data run past address FFFFFFFF\n"),
    }, {"-iI"});
}

// The last address of the space holds one byte: a second is refused.
TEST(TiTxtReader, TheLastAddressExactly) {
    // The end of such a run, one past its last byte, is 2^32 and does not fit in 32 bits. These
    // cases would catch a limit check that wraps to 0 or refuses the last address itself.
    expect_reads("in.txt", {
        {"one byte at FFFFFFFF", "@FFFFFFFF\n5A\nq\n", "Load limits: 0FFFFFFFFH-0FFFFFFFFH\nRemap to:   00H-00H\n", "\x5A"},
        {"two bytes from FFFFFFFE", "@FFFFFFFE\n5A A5\nq\n", "Load limits: 0FFFFFFFEH-0FFFFFFFFH\nRemap to:   00H-01H\n",
         "\x5A\xA5"},
        {"two bytes at FFFFFFFF", "@FFFFFFFF\n5A A5\nq\n", "", "", "in.txt:2: the data run past address FFFFFFFF\n"},
    }, {"-iI", "-oA"});
}

// -i takes the letter in either case, whatever the name.
TEST(TiTxtReader, ChosenByTheLetter) {
    Workspace ws;
    ws.write("fw.ti", "@0\n41 42\nq\n");
    auto r = ws.run({"-ii", "fw.ti", "fw.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ws.read("fw.bin"), "AB");
}

// What Varqo writes srec_cat reads to the same bytes at the same
// addresses, and what srec_cat writes Varqo reads likewise; where srec_cat
// writes the address as wide as Varqo, the files are the same text.
TEST(TiTxtPeers, SrecCatBothWays) {
    REQUIRE_TOOL("srec_cat");
    REQUIRE_TOOL("srec_cmp");
    struct Case {
        const char* title;
        std::vector<Block> blocks;
        bool same_text;  // srec_cat writes 7 digits from 16 MiB to 256 MiB
    };
    // The code of the first image ends at FFDF, right below the block at FFE0, so the data have no
    // gap. Of these cases the one at 0x08000000 falls where the address widths differ; 0x20000000
    // has eight digits from both programs.
    const Case cases[] = {
        {"an MSP430 image", {{0xC000, firmware(0x3FE0, 1)}, {0xFFE0, firmware(0x20, 2)}}, true},
        {"across 64 KiB, odd lengths", {{0xFFF3, firmware(0x1003, 3)}, {0x12345, "\x5A"}}, true},
        {"flash at 0x08000000, data at the top", {{0x08000000, firmware(0x10000, 4)}, {0xFFFFFFF0, firmware(16, 5)}},
         false},
        {"long runs of 0x00 and 0xFF", {{0x20000000, std::string(0x1000, '\0') + std::string(0x1000, '\xFF')}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write("fw.hex", hex_of(c.blocks));
        ASSERT_EQ(ws.run({"-tI", "fw.hex", "ours.txt"}).status, 0);
        const std::vector<Block> runs = joined(c.blocks);
        std::string peer_inputs;
        for (size_t i = 0; i < runs.size(); ++i) {
            // The same start address serves twice: as the offset that places the raw run in
            // srec_cat's own file, and negated as the one that moves the run down to 0, where the
            // crop from 0 to its length picks it out.
            const std::string name = "run" + std::to_string(i) + ".bin", first = "0x" + hex_text(runs[i].address, 1);
            ws.write(name, runs[i].bytes);
            peer_inputs += " " + name + " -binary -offset " + first;
            // srec_cat's reading of our file, run by run: moved down first,
            // for srec_cat takes no range that ends at 2^32.
            ASSERT_TRUE(shell(in_dir(ws, "srec_cat ours.txt -Texas_Instruments_TeXT -offset -" + first + " -crop 0 " +
                                             std::to_string(runs[i].bytes.size()) + " -o peer_run.bin -binary")));
            EXPECT_TRUE(ws.read("peer_run.bin") == runs[i].bytes) << "the run at " << first;
        }
        // srec_cat's file of the runs holds what ours holds, and nothing else.
        ASSERT_TRUE(shell(in_dir(ws, "srec_cat" + peer_inputs + " -o peer.txt -Texas_Instruments_TeXT")));
        // The comparison is of addresses and bytes, not of text, so a different number of address
        // digits does not matter here.
        EXPECT_TRUE(shell(in_dir(ws, "srec_cmp ours.txt -Texas_Instruments_TeXT peer.txt -Texas_Instruments_TeXT")));

        // srec_cat's file, read by Varqo.
        auto r = ws.run({"-iI", "--info", "peer.txt"});
        EXPECT_EQ(r.status, 0) << r.err;
        // The ranges come from the test's own blocks, so a byte that srec_cat's file adds or lacks
        // changes the report.
        EXPECT_EQ(r.out, "peer.txt: TI-TXT\n" + info_ranges(runs) + "  entry point: none\n");
        for (const Block& run : runs) {
            ASSERT_EQ(ws.run({"-iI", "--crop=" + hex_text(run.address, 1) + "+" + hex_text(run.bytes.size(), 1), "-oA",
                              "peer.txt", "run.bin"})
                          .status,
                      0);
            EXPECT_TRUE(ws.read("run.bin") == run.bytes) << "the run at " << hex_text(run.address, 8);
        }
        // Comparing the text as well checks what the byte comparisons cannot see: line length,
        // spacing, letter case and the end line.
        if (c.same_text) {
            EXPECT_TRUE(ws.read("ours.txt") == ws.read("peer.txt"));
        }
    }
}

}  // namespace
