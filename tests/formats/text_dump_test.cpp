/*
 * The tests run the program on hexadecimal dumps (.dmp) and tables of decimal values (.ttf), as
 * inputs and as outputs, and check the image, the messages and the exit status. Most reader tests
 * are tables of cases that one helper runs, each case in a workspace of its own; those with large
 * images or several runs drive the program themselves. The writer tests compare exact text, CSV
 * included, and the round trips feed written text back to the readers. The file extension selects
 * the format unless a -t option does, so the names given to the files matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

// The expected outcome follows from two fields: a non-empty errors means a fault, whatever image
// holds; otherwise an empty image means that nothing was loaded, and any other image must match
// out.bin exactly.
struct LoadCase {
    const char* title;
    std::vector<std::string> options;
    std::string text;
    std::string image;        // bytes written to out.bin (fill byte 0x77); empty: nothing loaded
    std::string errors = "";  // a fault: "FILE:LINE: what", and nothing written
};

// Each case gets a new workspace, so an out.bin left by an earlier case can't satisfy or spoil the
// checks that the file is absent.
void check_loads(const char* input_name, const std::vector<LoadCase>& cases) {
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write(input_name, c.text);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-f77", input_name, "out.bin"});
        auto r = ws.run(args);
        // An input without data also ends with status 1, though it prints no error.
        EXPECT_EQ(r.status, c.errors.empty() && !c.image.empty() ? 0 : 1);
        // Compared in every case, so a successful load must print nothing here, not even a note.
        EXPECT_EQ(r.err, c.errors);
        if (!c.errors.empty()) {
            EXPECT_EQ(r.status, 1);
            // The whole output is compared: after a fault nothing may follow the line that names
            // the input.
            EXPECT_EQ(r.out, kBanner + "Open file: " + input_name + "\n");
            EXPECT_FALSE(ws.exists("out.bin"));
        } else if (c.image.empty()) {
            EXPECT_NE(r.out.find("0 bytes loaded.\n"), std::string::npos) << r.out;
            EXPECT_FALSE(ws.exists("out.bin"));
        } else {
            EXPECT_NE(r.out.find("Save file: out.bin [" + std::to_string(c.image.size()) + " bytes]\n"),
                      std::string::npos)
                << r.out;
            EXPECT_EQ(ws.read("out.bin"), c.image);
        }
    }
}

// The very first line picks the form, even when it is blank: an empty line before "0000: 01 02"
// makes the dump plain, and "0000:" is then a bad number. In the address form the words after the
// colon are values up to a '|', so "AB" without bars is loaded as a byte.
TEST(DmpReader, PlainAndAddressForms) {
    // Gaps are filled: with two bytes at 0 and the next at 100H, FEH fill bytes lie between. An
    // address without values still extends the image up to it, so "0010:" after two bytes adds 14
    // fill bytes and the image is 16 bytes long.
    check_loads("in.dmp", {
        {"plain", {}, "01 02 03\n04 05\n", "\x01\x02\x03\x04\x05"},
        {"empty file", {}, "", ""},
        {"blank and tab lines", {}, "\n \t \n\n", ""},
        {"one-character line", {}, "7\n\n8\n", "\x07\x08"},
        {"0x prefixes and lower case", {}, "0x1F 0XAB ab\n", "\x1F\xAB\xAB"},
        {"tabs separate words", {}, "01\t02\r\n", "\x01\x02"},
        {"address form", {}, "0000: 01 02\n0100: 03\n", "\x01\x02" + std::string(0xFE, '\x77') + "\x03"},
        {"blanks around the address", {}, "  0000 : 01\n", "\x01"},
        {"address alone on the last line", {}, "0000: 01 02\n0010:\n", "\x01\x02" + std::string(14, '\x77')},
        {"lines out of order keep every byte", {}, "0100: 03\n0000: 01 02\n", "\x01\x02" + std::string(0xFE, '\x77') + "\x03"},
        {"text column of hexadecimal words", {}, "0000: 41 42 AB\n", "\x41\x42\xAB"},
        // Values that are not numbers, or not bytes, stop the job.
        {"word beyond a byte", {}, "01 1FF\n", "", "in.dmp:1: '1FF' does not fit in a byte\n"},
        {"word that is no number", {}, "01\n02 G5\n", "", "in.dmp:2: 'G5' is not a hexadecimal number\n"},
        {"comma", {}, "12,34\n", "", "in.dmp:1: '12,34' is not a hexadecimal number\n"},
        // A text column between | and |, as hexdump -C prints it, is skipped.
        {"text column", {}, "0000: 41 42 |AB|\n", "\x41\x42"},
        {"first line decides: plain", {}, "\n0000: 01 02\n", "", "in.dmp:2: '0000:' is not a hexadecimal number\n"},
        {"address form, address that is no number", {}, "0000: 01\nxyz: 02\n", "",
         "in.dmp:2: 'xyz' is not a hexadecimal address\n"},
        {"address form, address beyond 32 bits", {}, "100000000: 01\n", "",
         "in.dmp:1: address '100000000' is too large\n"},
        {"address form, a value beyond a byte", {}, "0000: 01 100\n", "", "in.dmp:1: '100' does not fit in a byte\n"},
    });
}

// The address form: a line without ':' (a title, a footer) holds no data,
// and ": 05" takes the address of the line before it, so that its bytes
// start where that line's started.
TEST(DmpReader, TitlesFootersAndLinesWithoutAnAddress) {
    // The colon alone marks a data line: "0020 AA BB" is skipped, but "end: of dump" faults
    // because "end" must be an address. Bytes given twice are accepted when they agree: ": 01 02
    // 03" after "0010: 01 02" starts at 10H again, repeats two bytes and adds a third at 12H. A
    // different byte is a fault unless --overlap is given. With no line before it, ": 05 06"
    // starts at 0.
    check_loads("in.dmp", {
        {"a title and a footer", {}, "0000: 01 02\nsecond block\n0002: 03 04\nend of dump\n",
         "\x01\x02\x03\x04"},
        {"a line of values without a colon", {}, "0000: 01\n0020 AA BB\n0001: 02\n", "\x01\x02"},
        {"a line without an address gives the same bytes again", {}, "0010: 01 02\n: 01 02 03\n",
         std::string(16, '\x77') + "\x01\x02\x03"},
        {"one without an address after a title", {}, "0004: 01\ntitle\n: 01 02\n", std::string(4, '\x77') + "\x01\x02"},
        {"one without an address first", {}, ": 05 06\n0001: 06\n", "\x05\x06"},
        {"different bytes there", {}, "0002: 01\n: 02\n", "",
         "in.dmp:1 and in.dmp:2 hold different bytes at 00000002H-00000002H (1 of them)\n"
         "in.dmp: nothing is written; --overlap=first keeps the earlier line's bytes, --overlap=last the later "
         "line's\n"},
        {"a title that is no number stays a title", {}, "0000: 01\nxyz 02\n", "\x01"},
        {"a value that is no number still stops", {}, "0000: 01\nend: of dump\n", "",
         "in.dmp:2: 'end' is not a hexadecimal address\n"},
    });
}

// A NUL byte is a character that is not a number, in a dump and a table
// alike; a line that ends in CR alone is said to, without the CR.
TEST(DmpReader, NulBytesAndLoneCrs) {
    // Both formats share this message; only the file name and line in front of it differ.
    const std::string cr =
        "the lines end in CR alone (old Mac line ends), which are not read as line ends; save the file with LF or "
        "CR LF line ends\n";
    // Inputs with a NUL are built with an explicit length, since a plain literal would be cut at
    // the NUL. Some literals are split in two so that the digit after an escape is not read as
    // part of it: "\0" followed by "1" must stay two characters. The UTF-16 message carries no
    // line number because it concerns the whole file.
    check_loads("in.dmp", {
        {"a NUL between values", {}, std::string("01 02\n03\0 04\n05\n", 15), "",
         "in.dmp:2: '03\\x00' is not a hexadecimal number\n"},
        {"a NUL inside a value", {}, std::string("0000: 0\0" "1 02\n", 14), "",
         "in.dmp:1: '0\\x001' is not a hexadecimal number\n"},
        {"a NUL in an address", {}, std::string("0000: 01\n00\0" "1: 02\n", 18), "",
         "in.dmp:2: '00\\x001' is not a hexadecimal address\n"},
        {"lines ending in CR alone", {}, "01 02\r03 04\r", "", "in.dmp:1: " + cr},
        {"address form, lines ending in CR alone", {}, "0000: 01\n0001: 02\r0002: 03\r", "", "in.dmp:2: " + cr},
        {"UTF-16 text", {}, std::string("0\0" "1\0" " \0" "2\0", 8), "", "in.dmp: UTF-16 text; save it as ASCII or UTF-8\n"},
        {"a UTF-8 byte-order mark", {}, "\xEF\xBB\xBF" "01 02\n", "\x01\x02"},
    });
    // In a table a NUL belongs to the field it stands in, even at the end of a line, so the
    // message shows '4\x00'.
    check_loads("in.ttf", {
        {"a NUL between values", {}, std::string("1,2\n3\0,4\n", 10), "", "in.ttf:2: '3\\x00' is not a decimal number\n"},
        {"a NUL ending a line", {}, std::string("1,2\n3,4\0\n5\n", 12), "", "in.ttf:2: '4\\x00' is not a decimal number\n"},
        {"lines ending in CR alone", {}, "1,2\r3,4\r", "", "in.ttf:1: " + cr},
        {"a UTF-8 byte-order mark", {}, "\xEF\xBB\xBF" "65,66\n", "AB"},
    });
}

TEST(DmpReader, KeepsAddressFormFaults) {
    // The address itself fits in 32 bits, but the second value would need 100000000H. The line
    // faults instead of wrapping round to address 0.
    check_loads("in.dmp", {
        {"a value past the top", {}, "FFFFFFFF: 01 02\n", "", "in.dmp:1: the data run past address FFFFFFFF\n"},
    });
}

TEST(DmpReader, GrowsInSteps) {
    Workspace ws;
    // A line far above the first capacity grows the image to that address
    // plus 1 MiB at once.
    ws.write("in.dmp", "0000: 01\n300000: 02 03\n");
    auto r = ws.run({"in.dmp", "out.bin"});
    // The image ends at the last byte read, 300001H, and not at the grown capacity: 300002H bytes
    // are 3145730.
    EXPECT_EQ(r.out, kBanner + "Open file: in.dmp\nLoad limits: 00H-0300001H\nSave file: out.bin [3145730 bytes]\n");
    const std::string out = ws.read("out.bin");
    ASSERT_EQ(out.size(), 0x300002u);
    EXPECT_EQ(out.substr(0x300000), "\x02\x03");
}

// Every byte at its address, beyond 16 MiB too; with --overlap=last a later
// line stands over an earlier one, and one at a lower address loses nothing
// above it.
TEST(DmpReader, AddressesBeyond16MiB) {
    Workspace ws;
    // The third line covers FFFFFFH and 1000000H, so its 04 replaces the 02 of the second line:
    // one differing byte. The last line goes back to address 1, which must not shorten the image.
    ws.write("in.dmp", "0000: 01\n1000000: 02\nFFFFFF: 03 04\n0001: 05\n");
    // With --quiet the note about the overlap is left out too; the second run, without it, must
    // print the note.
    auto r = ws.run({"--overlap=last", "--quiet", "in.dmp", "out.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    r = ws.run({"--overlap=last", "in.dmp", "out.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "in.dmp:2 and in.dmp:3 hold different bytes at 01000000H-01000000H (1 of them); in.dmp:3's "
                     "stand\n");
    EXPECT_EQ(r.out, kBanner + "Open file: in.dmp\nLoad limits: 00H-01000000H\nSave file: out.bin [16777217 bytes]\n");
    const std::string out = ws.read("out.bin");
    ASSERT_EQ(out.size(), 0x1000001u);
    EXPECT_EQ(out.substr(0, 2), "\x01\x05");
    EXPECT_EQ(out.substr(0xFFFFFF), "\x03\x04");
    // Two of the three values fit, at FFFFFFFEH and FFFFFFFFH; the third has no address left.
    ws.write("top.dmp", "FFFFFFFE: 01 02 03\n");
    r = ws.run({"top.dmp", "top.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "top.dmp:1: the data run past address FFFFFFFF\n");
}

TEST(DmpReader, LongLinesAreReadWhole) {
    Workspace ws;
    // A word across 0x4000 characters is one value; every word of an
    // address-form line is read.
    std::string line = std::string(0x3FFF, ' ') + "12\n";
    // The 1 is the last of the first 4000H characters and the 2 comes after them, so reading in
    // pieces of that size would yield two values instead of 12H.
    ws.write("plain.dmp", line);
    ws.run({"plain.dmp", "plain.bin"});
    EXPECT_EQ(ws.read("plain.bin"), "\x12");
    // The address and blanks take 3FFDH characters, so 11 still ends within the first 4000H and 22
    // begins right after them.
    ws.write("addr.dmp", "0000:" + std::string(0x3FF8, ' ') + "11 22\n");
    ws.run({"addr.dmp", "addr.bin"});
    EXPECT_EQ(ws.read("addr.bin"), "\x11\x22");
}

// Whatever the line length, what the text writers write reads back.
TEST(TextRoundTrip, AnyLineLength) {
    Workspace ws;
    // The image has 5000 bytes, so the lengths below include one that leaves a short last line
    // (7), one that fills a single line exactly (5000) and one longer than the image (70000).
    const std::string image = std::string(1000, '\0') + pattern_bytes(3000) + std::string(1000, '\xFF');
    ws.write("fw.bin", image);
    for (const char* length : {"1", "7", "16", "128", "200", "256", "5000", "70000"}) {
        for (const char* ext : {"dmp", "ttf"}) {
            SCOPED_TRACE(std::string("-L") + length + " " + ext);
            const std::string text = std::string("fw.") + ext;
            ASSERT_EQ(ws.run({std::string("-L") + length, "fw.bin", text}).status, 0);
            ASSERT_EQ(ws.run({text, "back.bin"}).status, 0);
            EXPECT_TRUE(ws.read("back.bin") == image);
        }
    }
}

TEST(TtfReader, ValuesAndBits) {
    check_loads("in.ttf", {
        {"values", {}, "1,2,3\n 255 , 0\n", std::string("\x01\x02\x03\xFF\x00", 5)},
        {"one-digit line", {}, "7\n", "\x07"},
        {"empty fields", {}, "1,,2\n,3,\n", "\x01\x02\x03"},
        {"value 255 in 8 bits", {}, "255\n", "\xFF"},
        {"values in 16 bits", {"-b16"}, "300,65535\n", "\x2C\x01\xFF\xFF"},
        {"values in 4 bits", {"-b4"}, "15,0\n", std::string("\x0F\x00", 2)},
        {"every value of a long line", {}, [] {
             // The comma after the last value leaves an empty field, which must not add a 201st
             // byte.
             std::string s;
             for (int i = 0; i < 200; ++i) s += std::to_string(i % 10) + ",";
             return s + "\n";
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 200; ++i) s += static_cast<char>(i % 10);
             return s;
         }()},
        {"a value at 511 characters is not cut", {}, std::string(510, ' ') + "123,22\n", "\x7B\x16"},
        // Values that are not numbers, or do not fit the bits, stop the job.
        {"value 300 in 8 bits", {}, "1\n300,1\n", "", "in.ttf:2: '300' does not fit in 8 bits\n"},
        {"value 65536 in 16 bits", {"-b16"}, "65536\n", "", "in.ttf:1: '65536' does not fit in 16 bits\n"},
        {"value 16 in 4 bits", {"-b4"}, "16\n", "", "in.ttf:1: '16' does not fit in 4 bits\n"},
        {"huge value", {}, "99999999999999999999999999999\n", "",
         "in.ttf:1: '999999999999999999999999...' does not fit in 8 bits\n"},
        {"spaces do not separate", {}, "1 2 3\n", "", "in.ttf:1: '1 2 3' is not a decimal number\n"},
        {"letter", {}, "1,x,2\n", "", "in.ttf:1: 'x' is not a decimal number\n"},
        {"negative value", {}, "4\n\n-5,9\n", "", "in.ttf:3: '-5' is not a decimal number\n"},
    });
}

TEST(TtfReader, GrowsPastTheFirstCapacity) {
    Workspace ws;
    std::string text;
    std::string expected;
    // This makes 1966 lines of 100 values, 196600 bytes. Each line starts 7 higher than the one
    // before, so a lost or repeated line shows up in the comparison.
    for (int line = 0; line < 0x30000 / 100; ++line) {
        for (int v = 0; v < 100; ++v) {
            int value = (line * 7 + v) & 0xFF;
            text += std::to_string(value) + (v == 99 ? "\n" : ",");
            expected += static_cast<char>(value);
        }
    }
    ws.write("in.ttf", text);
    auto r = ws.run({"in.ttf", "out.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ws.read("out.bin") == expected);
}

struct WriteCase {
    const char* title;
    std::string bytes;
    std::string line_length;
    std::string dmp, ttf, csv;
};

TEST(TextWriters, ExactText) {
    // In a dump a blank follows each value, and a line end comes only after a full line, even the
    // last. A .ttf table pads values to three columns and always ends with a line end. CSV does
    // not pad and closes the last value with ";;". Three bytes with -L2 show all of this: the last
    // line is "FF " without a line end, "255" with one, and "255;;".
    const WriteCase cases[] = {
        {"three bytes, two a line", "\x01\x02\xFF", "2", "01 02 \nFF ", "  1,  2,\n255\n", "1;2;\n255;;\n"},
        {"one byte", "\x07", "16", "07 ", "  7\n", "7;;\n"},
        {"one byte a line", "\x07", "1", "07 \n", "  7\n", "7;;\n"},
        {"three bytes, one a line", "\x01\x02\x03", "1", "01 \n02 \n03 \n", "  1,\n  2,\n  3\n", "1;\n2;\n3;;\n"},
        {"full last line", std::string("\x0A\x63\x64\xAB", 4), "2", "0A 63 \n64 AB \n", " 10, 99,\n100,171\n",
         "10;99;\n100;171;;\n"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write("in.bin", c.bytes);
        for (const char* ext : {"dmp", "ttf", "csv"}) {
            auto r = ws.run({"-L" + c.line_length, "in.bin", std::string("out.") + ext});
            EXPECT_EQ(r.status, 0);
        }
        EXPECT_EQ(ws.read("out.dmp"), c.dmp);
        EXPECT_EQ(ws.read("out.ttf"), c.ttf);
        EXPECT_EQ(ws.read("out.csv"), c.csv);
    }
}

TEST(TextWriters, DefaultLineLengthAndNames) {
    Workspace ws;
    ws.write("data.hex", intel_hex(0, std::string(20, '\x11')));
    auto r = ws.run({"-tD", "data.hex"});
    EXPECT_NE(r.out.find("Save file: data.dmp [20 bytes]\n"), std::string::npos) << r.out;
    std::string line;
    for (int i = 0; i < 16; ++i) line += "11 ";
    // Twenty bytes make one full line of 16 and a short line of 4, which has no line end.
    EXPECT_EQ(ws.read("data.dmp"), line + "\n11 11 11 11 ");
    // The option chooses the format here, so a name with another extension is accepted and kept as
    // given.
    r = ws.run({"-tV", "data.hex", "named.txt"});
    EXPECT_TRUE(ws.exists("named.txt"));
}

TEST(TextWriters, RoundTrips) {
    Workspace ws;
    // At 25000H bytes, 151552, this image is about thirty times the one in the other round trip,
    // and its dump with -L32 has 4736 full lines.
    const std::string image = pattern_bytes(0x25000);
    ws.write("in.bin", image);
    ASSERT_EQ(ws.run({"-L32", "in.bin", "out.dmp"}).status, 0);
    ASSERT_EQ(ws.run({"out.dmp", "dmp.bin"}).status, 0);
    EXPECT_TRUE(ws.read("dmp.bin") == image);
    ASSERT_EQ(ws.run({"in.bin", "out.ttf"}).status, 0);
    ASSERT_EQ(ws.run({"out.ttf", "ttf.bin"}).status, 0);
    EXPECT_TRUE(ws.read("ttf.bin") == image);
}

}  // namespace
