/*
 * Runs the program on S-record files and checks what it prints, what it writes and, in places, its
 * exit status. The reader tests are tables of input text with the expected messages, image and
 * error lines, which expect_reads works through. Inputs that need other checks, and the writer
 * tests, set up a Workspace, write the input, run the command and compare the output file. The
 * record constants below serve both sides: the reader tests build inputs from them, and the writer
 * tests expect them at the start and end of the output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

// Goes to standard output, while the line that names the file, the line number and the cause goes
// to the error output. The same warning stands for faults that have nothing to do with a checksum,
// such as a bad digit or a missing end record.
const std::string kWarning = "Warning! S19 file checksum error!\n";
// The last byte of a record is FF minus the low byte of the sum of its count, address and data
// bytes. Here 06+00+00+48+44+52 = E4, and FF-E4 = 1B. A changed record in these tests needs its
// checksum worked out again, or it tests the checksum fault instead.
const std::string kHeader = "S00600004844521B\n";
const std::string kEnd = "S9030000FC\n";

TEST(SrecReader, RecordsAndSkippedLines) {
    // Each row gives a title, the input text, the messages expected, the image and, where there
    // are any, the error lines. The count byte covers address, data and checksum, so one data byte
    // makes it 04 in S1, 05 in S2 and 06 in S3; the row with "KL" mixes the last two widths in one
    // file.
    const std::vector<ReadCase> cases = {
        {"one byte", "S104000041BA\n" + kEnd, "Load limits: 00H-00H\n", "A"},
        {"header and end only", kHeader + kEnd, "0 bytes loaded.\n", ""},
        {"empty file", "", "0 bytes loaded.\n", ""},
        {"lower case", "s104000041ba\ns9030000fc\n", "Load limits: 00H-00H\n", "A"},
        {"CR LF", "S104000041BA\r\nS104000142B8\r\nS9030000FC\r\n", "Load limits: 00H-01H\n", "AB"},
        {"CR LF header and end records", "S00600004844521B\r\nS104000041BA\r\nS9030000FC\r\n",
         "Load limits: 00H-00H\n", "A"},
        {"blank lines, blanks before records, a count record",
         "\n  S104000041BA\n\n\t S104000142B8\nS5030002FA\nS9030000FC\n", "Load limits: 00H-01H\n", "AB"},
        {"trailing blanks", "S104000041BA \t \nS104000142B8\t\nS9030000FC \n", "Load limits: 00H-01H\n", "AB"},
        {"S2 and S3 addresses", "S2050000004BAF\nS306000000014CAC\nS70500000000FA\n", "Load limits: 00H-01H\n", "KL"},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBFS104000041BA\n" + kEnd, "Load limits: 00H-00H\n", "A"},
    };
    expect_reads("in.s19", cases);
}

// The good records around the bad one show that a fault drops the whole file, not just its line:
// the expected image is empty even where valid data come before it. The line number in the error
// counts from 1 and includes the header line.
TEST(SrecReader, FaultsWriteNothing) {
    // S1020001 has the two bytes its count promises, so its length is right, but an S1 record
    // needs at least three: two of address and one of checksum. The row with a NUL passes the
    // length 39 (three lines of 13 characters), since a string built from the literal alone would
    // end at the NUL.
    const std::vector<ReadCase> cases = {
        {"checksum, first line", "S104000041BB\nS104000142B8\n", kWarning, "",
         "in.s19:1: checksum BB, the record's bytes need BA\n"},
        {"checksum, middle line", "S104000041BA\nS104000142B9\nS104000243B6\n", kWarning, "",
         "in.s19:2: checksum B9, the record's bytes need B8\n"},
        {"checksum, last line", kHeader + "S104000041BA\nS104000243B5\n", kWarning, "",
         "in.s19:3: checksum B5, the record's bytes need B6\n"},
        {"S1 alone", "S104000041BA\nS1\nS104000142B8\n", kWarning, "", "in.s19:2: record shorter than its count\n"},
        {"count beyond the line", "S104000041BA\nS105000142B8\n", kWarning, "",
         "in.s19:2: record shorter than its count\n"},
        {"line beyond the count", "S103000041BA\n", kWarning, "", "in.s19:1: record longer than its count\n"},
        {"bad address digit", "S104000041BA\nS1040G0142B8\n", kWarning, "", "in.s19:2: 'G' is not a hexadecimal digit\n"},
        {"bad data digit", "S104000041BA\nS10400014GB8\n", kWarning, "", "in.s19:2: 'G' is not a hexadecimal digit\n"},
        {"count equal to the address length", "S104000041BA\nS1020001\n", kWarning, "",
         "in.s19:2: count 02 leaves no room for an S1 record's address and checksum\n"},
        {"blank inside the checksum", "S104000041BA\nS104000142B \nS104000243B6\n", kWarning, "",
         "in.s19:2: record shorter than its count\n"},
        {"NUL inside the checksum", std::string("S104000041BA\nS104000142B\0\nS104000243B6\n", 39), kWarning, "",
         "in.s19:2: byte 0x00 is not a hexadecimal digit\n"},
        {"comment that looks like a record", "S104000041BA\nS1 is a record type\n", kWarning, "",
         "in.s19:2: a space is not a hexadecimal digit\n"},
    };
    expect_reads("in.s19", cases);
}

// A damaged line is a fault wherever it stands, as in HEX; lines of text
// before the first record (a header some tools write) and after the
// termination record are left alone, as are records there that give no data.
TEST(SrecReader, DamagedLinesAreFaults) {
    // One byte each, 'A' at address 0 and 'B' at 1, so a file that is read whole gives "AB" and
    // the position of the line put between or after them is the line number in the error.
    const std::string a = "S104000041BA\n", b = "S104000142B8\n";
    const std::vector<ReadCase> cases = {
        {"a damaged S", a + "X104000142B8\n" + kEnd, kWarning, "", "in.s19:2: a record begins with 'S', not 'X'\n"},
        {"a damaged S on the first line", "$104000041BA\n" + b + kEnd, kWarning, "",
         "in.s19:1: a record begins with 'S', not '$'\n"},
        {"a damaged type", a + "SX04000142B8\n" + kEnd, kWarning, "",
         "in.s19:2: 'X' is not a record type (S0 to S9)\n"},
        {"an S4 record", a + "S4030000FC\n" + b + kEnd, kWarning, "", "in.s19:2: S4 is a reserved record type\n"},
        {"a line of text between records", a + "; next block\n" + b + kEnd, kWarning, "",
         "in.s19:2: a record begins with 'S', not ';'\n"},
        {"an S alone between records", a + "S\n" + b + kEnd, kWarning, "", "in.s19:2: record shorter than its count\n"},
        {"a termination record that does not parse", a + b + "S9030000\n", kWarning, "",
         "in.s19:3: record shorter than its count\n"},
        {"a termination record with a wrong checksum", a + b + "S9030000FD\n", kWarning, "",
         "in.s19:3: checksum FD, the record's bytes need FC\n"},
        {"a termination record with data", a + b + "S904000041BA\n", kWarning, "",
         "in.s19:3: an S9 record of 1 data bytes, not 0\n"},
        {"a count record that does not parse", a + b + "S5030002F\n" + kEnd, kWarning, "",
         "in.s19:3: record shorter than its count\n"},
        {"records after the termination record", a + kEnd + b + kEnd, kWarning, "",
         "in.s19:3: records after the termination record (line 2); to join files use --merge\n"},
        {"a header after the termination record", a + kEnd + "\n" + kHeader + b + kEnd, kWarning, "",
         "in.s19:5: records after the termination record (line 2); to join files use --merge\n"},
        {"records without data after the termination record", a + b + kEnd + kHeader + "S5030002FA\n" + kEnd,
         "Load limits: 00H-01H\n", "AB"},
        {"lines of text before the first record", "$$ generated by a tool\n; address 0\n\n" + kHeader + a + b + kEnd,
         "Load limits: 00H-01H\n", "AB"},
        {"lines of text after the termination record", a + b + kEnd + "\nend of file\n$$\n",
         "Load limits: 00H-01H\n", "AB"},
        {"lines ending in CR alone", "S00600004844521B\rS104000041BA\rS9030000FC\r", kWarning, "",
         "in.s19:1: the lines end in CR alone (old Mac line ends), which are not read as line ends; save the file "
         "with LF or CR LF line ends\n"},
        {"UTF-16 text", std::string("S\0" "1\0" "0\0" "4\0", 8), "", "", "in.s19: UTF-16 text; save it as ASCII or UTF-8\n"},
    };
    expect_reads("in.s19", cases);
}

// The end of a file: a count record must count the data records before it,
// and a count or termination record must follow the last data record, else
// the file may be cut short. --accept-truncated reads such a file as far as
// it goes, and no other fault.
TEST(SrecReader, FileCutShort) {
    const std::string a = "S104000041BA\n", b = "S104000142B8\n";
    // The hint follows the message about a missing end record only when --accept-truncated was not
    // given; the accepted rows further down expect the first message without it.
    const std::string cut = "in.s19: nothing is written; --accept-truncated reads it as far as it goes\n";
    // A count record is compared with the data records above it, not with the file's total:
    // S5030001FB after one record is right even if another record follows. It also stands in for a
    // termination record, but only when no data come after it. S6 does the same with a 24-bit
    // count.
    const std::vector<ReadCase> cases = {
        {"a count record that matches, no termination", kHeader + a + b + "S5030002FA\n", "Load limits: 00H-01H\n",
         "AB"},
        {"a 24-bit count record", a + b + "S604000002F9\n", "Load limits: 00H-01H\n", "AB"},
        {"a count record then a termination record", a + b + "S5030002FA\n" + kEnd, "Load limits: 00H-01H\n", "AB"},
        {"a count record in the middle", a + "S5030001FB\n" + b + kEnd, "Load limits: 00H-01H\n", "AB"},
        {"a count record one short", a + b + "S5030001FB\n", kWarning, "",
         "in.s19:3: the count record says 1 data records, the file holds 2\n"},
        {"a count record one over", kHeader + a + b + "S5030003F9\n" + kEnd, kWarning, "",
         "in.s19:4: the count record says 3 data records, the file holds 2\n"},
        {"neither a count nor a termination record", kHeader + a + b, kWarning, "",
         "in.s19: no count or termination record (S5 to S9) after line 3; the file may be cut short\n" + cut},
        {"data after the count record", a + "S5030001FB\n" + b, kWarning, "",
         "in.s19: no count or termination record (S5 to S9) after line 3; the file may be cut short\n" + cut},
        {"data after the count record, blank lines after", a + "S5030001FB\n" + b + "\n\n", kWarning, "",
         "in.s19: no count or termination record (S5 to S9) after line 3; the file may be cut short\n" + cut},
    };
    expect_reads("in.s19", cases);
    // The option lifts the missing end record alone. The data are then written, yet the warning
    // and the error line stay; a wrong count or a damaged line still leaves no image.
    const std::vector<ReadCase> accepted = {
        {"neither a count nor a termination record", kHeader + a + b, kWarning + "Load limits: 00H-01H\n", "AB",
         "in.s19: no count or termination record (S5 to S9) after line 3; the file may be cut short\n"},
        {"a count record one short", a + b + "S5030001FB\n", kWarning, "",
         "in.s19:3: the count record says 1 data records, the file holds 2\n"},
        {"a damaged line", a + "X104000142B8\n", kWarning, "", "in.s19:2: a record begins with 'S', not 'X'\n"},
    };
    expect_reads("in.s19", accepted, {"--accept-truncated"});
}

TEST(SrecReader, IgnoredChecksums) {
    const std::vector<ReadCase> cases = {
        {"reads on to the end", "S104000041BA\nS104000142B9\nS104000243B5\nS9030000FC\n",
         kWarning + "Load limits: 00H-02H\n", "ABC",
         "in.s19:2: checksum B9, the record's bytes need B8\n"
         "in.s19: 1 more record whose checksum does not match\n"},
        {"any other fault still stops", "S104000041BB\nS1\n", kWarning, "", "in.s19:2: record shorter than its count\n"},
    };
    expect_reads("in.s19", cases, {"--ignore-checksums"});
}

// A byte at 128 MiB alone: 128 MiB of fill before it is no output.
TEST(SrecReader, ByteAt128MiBAloneIsNotWrittenAsFill) {
    Workspace ws;
    ws.write("in.s19", "S3060800000041B0\nS70500000000FA\n");
    auto r = ws.run({"in.s19", "out.bin"});
    // The file itself reads without a fault, so the load limits are still printed; it is the
    // output that is refused, before a "Save file" line. The fill would be 0x08000000 = 134217728
    // bytes for one byte of data.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + "Open file: in.s19\nLoad limits: 08000000H-08000000H\n");
    EXPECT_EQ(r.err, "in.s19: the output would hold fill with no data from 00000000H to 07FFFFFFH (134217728 bytes); "
                     "nothing is written\nin.s19: its data lie at 08000000H-08000000H (1 bytes)\n"
                     "in.s19: -oA moves the data to 0; -s sets the output's size\n"
                     "in.s19: --crop=RANGE keeps the data of a range; --sparse writes HEX and S-record output without "
                     "fill\n");
    EXPECT_FALSE(ws.exists("out.bin"));
    // With the data moved to address 0 no fill is left before them, and the same input gives a
    // file of one byte.
    r = ws.run({"-oA", "in.s19", "out.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ws.read("out.bin"), "A");
}

// The second line is 1102 characters long and must count as one line. Its count byte is 00, which
// would also leave no room for an address, but the error expected is the one about length, so that
// check has to come first.
TEST(SrecReader, LongLineIsReadWhole) {
    Workspace ws;
    ws.write("in.s19", "S104000041BA\nS1" + std::string(1100, '0') + "\nS104000142B8\n" + kEnd);
    auto r = ws.run({"in.s19", "out.bin"});
    EXPECT_EQ(r.out, kBanner + "Open file: in.s19\n" + kWarning);
    EXPECT_EQ(r.err, "in.s19:2: record longer than its count\n");
}

struct WriteCase {
    const char* title;
    size_t length;
    // Hexadecimal digits without a prefix, put directly after -r.
    std::string remap;
    std::string first_record;  // its start
    char type;
};

// The last address decides the type for the whole file, not the address of each record. 0xFFFF
// bytes from 0 end at 0xFFFE and take S1; one byte more ends at 0xFFFF and already takes S2. S2 in
// turn holds up to and including 0xFFFFFF, and 0x1000000 takes S3.
TEST(SrecWriter, RecordTypeAndAddresses) {
    const WriteCase cases[] = {
        {"0xFFFF bytes", 0xFFFF, "0", "S1130000", '1'},
        {"0x10000 bytes", 0x10000, "0", "S214000000", '2'},
        {"base 0x8000, 0x8000 bytes", 0x8000, "8000", "S214008000", '2'},
        {"base 0x7FFF, 0x8000 bytes", 0x8000, "7FFF", "S1137FFF", '1'},
        {"last address 0xFFFFFF", 0x10, "FFFFF0", "S214FFFFF0", '2'},
        {"last address 0x1000000", 0x10, "FFFFF1", "S31500FFFFF1", '3'},
        {"base of 16 MiB", 0x10, "1000000", "S31501000000", '3'},
        {"flash at 0x08000000", 0x20001, "8000000", "S31508000000", '3'},
        {"base near the top of the address space", 0x10, "FFFFFFF0", "S315FFFFFFF0", '3'},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write("in.bin", pattern_bytes(c.length));
        ASSERT_EQ(ws.run({"-r" + c.remap, "in.bin", "out.s19"}).status, 0);
        const std::string text = ws.read("out.s19");
        // Stops the test if the header is missing, because the checks below cut the text at the
        // header's length and substr throws when the text is shorter than that.
        ASSERT_EQ(text.substr(0, kHeader.size()), kHeader);
        EXPECT_EQ(text.substr(kHeader.size(), c.first_record.size()), c.first_record);
        // S3 data records end with an S7 record.
        const std::string end = c.type == '3' ? "S70500000000FA\n" : kEnd;
        // S2 files end with the same S9 record as S1 files, not with an S8.
        EXPECT_EQ(text.substr(text.size() - end.size()), end);
        // One record type throughout, 16 bytes a record.
        size_t records = 0;
        // Steps from the start of one line to the next, from after the header up to the end
        // record; the character after the 'S' is the type.
        for (size_t at = kHeader.size(); at < text.size() - end.size(); at = text.find('\n', at) + 1) {
            EXPECT_EQ(text[at + 1], c.type);
            ++records;
        }
        // Rounds up for a short last record: 0x20001 bytes make 8193 records, the last with a
        // single byte.
        EXPECT_EQ(records, (c.length + 15) / 16);
    }
}

TEST(SrecWriter, ExactFiles) {
    Workspace ws;
    ws.write("a.bin", "A");
    ws.run({"a.bin", "a.s19"});
    EXPECT_EQ(ws.read("a.s19"), kHeader + "S104000041BA\n" + kEnd);
    // The address 0x10000 needs a fifth hexadecimal digit, so even one byte goes into an S2
    // record.
    ws.run({"-r10000", "a.bin", "b.s19"});
    EXPECT_EQ(ws.read("b.s19"), kHeader + "S20501000041B8\n" + kEnd);
    ws.write("c.bin", std::string(16, '\xAB'));
    // No output name is given: -tS picks the format, and the name c.s19 comes from the input's.
    ws.run({"-tS", "c.bin"});
    EXPECT_EQ(ws.read("c.s19"), kHeader + "S1130000ABABABABABABABABABABABABABABABAB3C\n" + kEnd);
}

TEST(SrecWriter, RoundTripThroughRecordsKeepsTheImage) {
    Workspace ws;
    // 0x12345 bytes reach past 64 KiB and are no multiple of 16, so both formats must carry
    // addresses above 16 bits and a last record of 5 bytes.
    const std::string image = pattern_bytes(0x12345);
    ws.write("in.bin", image);
    ASSERT_EQ(ws.run({"in.bin", "out.s19"}).status, 0);
    ASSERT_EQ(ws.run({"out.s19", "back.bin"}).status, 0);
    EXPECT_TRUE(ws.read("back.bin") == image);
    ASSERT_EQ(ws.run({"in.bin", "out.hex"}).status, 0);
    ASSERT_EQ(ws.run({"out.hex", "back2.bin"}).status, 0);
    EXPECT_TRUE(ws.read("back2.bin") == image);
}

}  // namespace

namespace {

// The address of the end record is the entry point; 0, as files without one
// end (this program's own too), gives none.
TEST(SrecReader, EndRecordAddressIsTheEntryPoint) {
    // The three widths of end record, S9, S8 and S7, all give the same kind of HEX record, type 05
    // with a four-byte address: 1234 becomes 00001234. The end record's width need not match the
    // S1 data before it.
    const struct {
        const char* end;
        int status;
        std::string start_record;  // in the HEX output; empty: none
    } cases[] = {
        {"S9031234B6\n", 0, ":0400000500001234B1\n"},
        {"S804081234AD\n", 0, ":0400000500081234A9\n"},
        {"S70508001234AC\n", 0, ":0400000508001234A9\n"},
        {"S9030000FC\n", 0, ""},
        {"S70500000000FA\n", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        Workspace ws;
        ws.write("in.s19", std::string("S104000041BA\n") + c.end);
        auto r = ws.run({"--quiet", "--entry", "--sparse", "in.s19", "out.hex"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "");
        // The start record stands between the data and the end record; where it is empty, the file
        // must hold nothing but those two.
        EXPECT_EQ(ws.read("out.hex"), ":0100000041BE\n" + c.start_record + ":00000001FF\n");
    }
}

}  // namespace
