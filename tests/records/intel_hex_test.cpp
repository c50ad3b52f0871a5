/*
 * Runs the program on small Intel HEX texts and checks its messages, its exit status and the bytes
 * it writes, then turns binary images into HEX and checks the text that comes out. Tables of cases
 * go to expect_reads, with extra options where a test is about one; the other tests write their
 * inputs into a Workspace, run the program there and read the result back. A case holds a title,
 * the input, the expected output text, the expected bytes and, where there are any, the error
 * messages. Line numbers in those messages count from 1 and include blank lines, so a line added
 * to an input moves them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

const std::string kWarning = "Warning! Hex file checksum error!\n";
// Its bytes add up to 01, and the checksum brings the sum to 100H, so it is FF. Some tests cut
// this many characters off the end of a text from intel_hex, so it must stay as long as the end
// record that helper writes, line end included.
const std::string kEnd = ":00000001FF\n";

TEST(HexReader, RecordsAndLineEnds) {
    // The checksums here are right: 01+00+00+00+41 is 42H, and 100H-42H gives BE. The record of
    // count 0 names address 0100H but holds no data. The data at 0 then bring the lowest address
    // down to 0, and the highest stays 0 because the empty record did not raise it.
    const std::vector<ReadCase> cases = {
        {"end record only", kEnd, "0 bytes loaded.\n", ""},
        {"empty file", "", "0 bytes loaded.\n", ""},
        {"blank lines only", "\n \t\n\r\n", "0 bytes loaded.\n", ""},
        {"one byte", ":0100000041BE\n" + kEnd, "Load limits: 00H-00H\n", "A"},
        {"lower-case digits", ":0100000041be\n:00000001ff\n", "Load limits: 00H-00H\n", "A"},
        {"CR LF line ends", ":0100000041BE\r\n:0100010042BC\r\n:00000001FF\r\n", "Load limits: 00H-01H\n", "AB"},
        {"lone CR line ends", ":0100000041BE\r:0100010042BC\r:00000001FF\r", "Load limits: 00H-01H\n", "AB"},
        {"blank lines and blanks around records",
         "\n  \n:0100000041BE\n\t\n:0100010042BC  \n :0100020043BA\n" + kEnd + "\n\n", "Load limits: 00H-02H\n",
         "ABC"},
        {"text after the end record", ":0100000041BE\n" + kEnd + "garbage\n\x01\x02", "Load limits: 00H-00H\n", "A"},
        {"start segment and linear address records",
         ":0400000500001234B1\n:0100000041BE\n:0400000300001234B3\n" + kEnd, "Load limits: 00H-00H\n", "A"},
        {"record of count 0 sets only the lowest address", ":00010000FF\n:0100000041BE\n" + kEnd,
         "Load limits: 00H-00H\n", "A"},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF:0100000041BE\n" + kEnd, "Load limits: 00H-00H\n", "A"},
    };
    expect_reads("in.hex", cases);
}

// A file cut short (a partial copy or download) and files joined with cat
// are faults; --accept-truncated takes the first as far as it goes.
TEST(HexReader, FileCutShortOrJoined) {
    const std::string ab = ":0100000041BE\n:0100010042BC\n";
    const std::string cut = "in.hex: nothing is written; --accept-truncated reads it as far as it goes\n";
    const std::vector<ReadCase> cases = {
        {"no end record", ab, kWarning, "", "in.hex: no end record (01) after line 2; the file may be cut short\n" + cut},
        {"no end record, blank lines after the last", ":0100000041BE\n\n\n", kWarning, "",
         "in.hex: no end record (01) after line 1; the file may be cut short\n" + cut},
        {"cut after an extended address record", ab + ":020000040001F9\n", kWarning, "",
         "in.hex: no end record (01) after line 3; the file may be cut short\n" + cut},
        {"records after the end record", ab + kEnd + ":0100020043BA\n" + kEnd, kWarning, "",
         "in.hex:4: records after the end record (line 3); to join files use --merge\n"},
        {"records after blank lines and text after the end record", ab + kEnd + "\n; next\n :0100020043BA\n",
         kWarning, "", "in.hex:6: records after the end record (line 3); to join files use --merge\n"},
        {"an end record after the end record", ab + kEnd + kEnd, kWarning, "",
         "in.hex:4: records after the end record (line 3); to join files use --merge\n"},
        {"text, blank lines and a Ctrl-Z after the end record", ab + kEnd + "\n\ngarbage\n\x1A:0100020043BA\n",
         "Load limits: 00H-01H\n", "AB"},
        {"a byte after the end record's checksum", ab + ":00000001FF00\n", kWarning, "",
         "in.hex:3: record longer than its count\n"},
    };
    expect_reads("in.hex", cases);
    // As far as it goes: the data, the same message, status 2; other
    // faults still stop the job.
    const std::vector<ReadCase> accepted = {
        {"no end record", ab, kWarning + "Load limits: 00H-01H\n", "AB",
         "in.hex: no end record (01) after line 2; the file may be cut short\n"},
        {"a whole file", ab + kEnd, "Load limits: 00H-01H\n", "AB"},
        {"records after the end record", ab + kEnd + ab, kWarning, "",
         "in.hex:4: records after the end record (line 3); to join files use --merge\n"},
        {"a checksum error", ":0100000041BF\n", kWarning, "", "in.hex:1: checksum BF, the record's bytes need BE\n"},
    };
    // With the option, the input that gave no bytes above gives AB, and its limits follow the
    // warning. The line saying that nothing is written is gone from the messages.
    expect_reads("in.hex", accepted, {"--accept-truncated"});
}

// The threaded reading of a large file (from 4 MiB) says what the single
// thread says: bytes after the end record's checksum, a file cut short.
TEST(HexReader, LargeFilesEndAsSmallOnes) {
    // 2 MiB of data at two digits a byte fill 4 MiB with digits alone, so the text passes the size
    // where threads start, whatever the record length.
    const std::string image = firmware_bytes(0x200000);
    std::string body = intel_hex(0x08000000, image);
    body.resize(body.size() - kEnd.size());
    // The body ends in a line end, so this is the number of its last line, and the tail is on the
    // line after it.
    const size_t lines = static_cast<size_t>(std::count(body.begin(), body.end(), '\n'));
    const struct {
        const char* title;
        std::string tail;
        int status;
        std::string errors;
    } cases[] = {
        {"whole", kEnd, 0, ""},
        {"a byte after the end record's checksum", ":00000001FF00\n", 1,
         "in.hex:" + std::to_string(lines + 1) + ": record longer than its count\n"},
        {"a blank after the end record's checksum", ":00000001FF \n", 0, ""},
        {"no end record", "", 1,
         "in.hex: no end record (01) after line " + std::to_string(lines) +
             "; the file may be cut short\nin.hex: nothing is written; --accept-truncated reads it as far as it "
             "goes\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write("in.hex", body + c.tail);
        ws.write("out.bin", "old output");
        const auto r = ws.run({"-oA", "in.hex", "out.bin"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.errors);
        // Comparing inside EXPECT_TRUE keeps 2 MiB of bytes out of a failure message. With -oA the
        // output starts at the lowest address, so it equals the image without 128 MiB of filler in
        // front.
        EXPECT_TRUE(ws.read("out.bin") == (c.status ? std::string("old output") : image));
    }
}

// A fault stops the job: the warning, the line and what is wrong, no
// output (an old one stays), status 1.
TEST(HexReader, FaultsWriteNothing) {
    // The records of unknown type and of three address bytes have right checksums (01+06+42 is
    // 49H, so B7; 03+04+01 is 08H, so F8), which leaves the type or the length as the fault. In
    // the short record the count asks for two data bytes and a checksum, but one byte follows the
    // type.
    const std::vector<ReadCase> cases = {
        {"checksum, first line", ":0100000041BF\n" + kEnd, kWarning, "",
         "in.hex:1: checksum BF, the record's bytes need BE\n"},
        {"checksum, middle line", ":0100000041BE\n:0100010042BD\n:0100020043BA\n" + kEnd, kWarning, "",
         "in.hex:2: checksum BD, the record's bytes need BC\n"},
        {"checksum, last line", ":0100000041BE\n:00000001FE\n", kWarning, "",
         "in.hex:2: checksum FE, the record's bytes need FF\n"},
        {"checksum of a start address record", ":0100000041BE\n:0400000500001234B2\n" + kEnd, kWarning, "",
         "in.hex:2: checksum B2, the record's bytes need B1\n"},
        {"bad digit", ":0200000041G2BC\n" + kEnd, kWarning, "", "in.hex:1: 'G' is not a hexadecimal digit\n"},
        {"mark inside a record", ":02000000:4142BC\n" + kEnd, kWarning, "", "in.hex:1: ':' is not a hexadecimal digit\n"},
        {"control character", ":0100000041B\x01\n" + kEnd, kWarning, "",
         "in.hex:1: byte 0x01 is not a hexadecimal digit\n"},
        {"no line ends at all", ":0100000041BE:0100010042BC:00000001FF", kWarning, "",
         "in.hex:1: unexpected ':' after the checksum\n"},
        {"record shorter than its count", ":0100000041BE\n:02000100BC\n" + kEnd, kWarning, "",
         "in.hex:2: record shorter than its count\n"},
        {"record longer than its count", ":0100000041BE00\n" + kEnd, kWarning, "",
         "in.hex:1: record longer than its count\n"},
        {"end of file inside a record", ":0100000041BE\n\n:01000100", kWarning, "",
         "in.hex:3: the file ends inside a record\n"},
        {"unknown record type", ":0100000041BE\n:0100000642B7\n" + kEnd, kWarning, "",
         "in.hex:2: unknown record type 06\n"},
        {"text where a record begins", ":0100000041BE\nhello\n" + kEnd, kWarning, "",
         "in.hex:2: a record begins with ':', not 'h'\n"},
        {"extended address of three bytes", ":03000004000100F8\n" + kEnd, kWarning, "",
         "in.hex:1: an extended address record of 3 data bytes, not 2\n"},
    };
    expect_reads("in.hex", cases);
}

// --ignore-checksums: records are taken as they stand, the whole file is
// read, and the first such record and the count of the others are named.
TEST(HexReader, IgnoredChecksums) {
    const std::vector<ReadCase> cases = {
        {"one record", ":0100000041BE\n:0100010042BD\n" + kEnd, kWarning + "Load limits: 00H-01H\n", "AB",
         "in.hex:2: checksum BD, the record's bytes need BC\n"},
        {"three records", ":0100000041BF\n:0100010042BD\n:0100020043BA\n:0100030044B0\n" + kEnd,
         kWarning + "Load limits: 00H-03H\n", "ABCD",
         "in.hex:1: checksum BF, the record's bytes need BE\n"
         "in.hex: 2 more records whose checksum does not match\n"},
        {"any other fault still stops", ":0100000041BF\n:0100010042G0\n" + kEnd, kWarning, "",
         "in.hex:2: 'G' is not a hexadecimal digit\n"},
    };
    expect_reads("in.hex", cases, {"--ignore-checksums"});
}

// A type 02 record counts in steps of 16 bytes, so 1000H means 10000H; a type 04 record gives the
// upper 16 bits, so 0002H means 20000H. Added up, they would put B at 30000H. With the later one
// replacing the earlier, the file is 20001H = 131073 bytes long.
TEST(HexReader, ExtendedAddressesReplaceTheBase) {
    Workspace ws;
    // 02 sets 0x10000, then 04 sets 0x20000 (not the sum of the two).
    ws.write("in.hex", ":020000021000EC\n:0100000041BE\n:020000040002F8\n:0100000042BD\n" + kEnd);
    auto r = ws.run({"in.hex", "out.bin"});
    EXPECT_EQ(r.out, kBanner + "Open file: in.hex\nLoad limits: 010000H-020000H\n"
                               "Save file: out.bin [131073 bytes]\n");
    const std::string out = ws.read("out.bin");
    ASSERT_EQ(out.size(), 0x20001u);
    EXPECT_EQ(out[0x10000], 'A');
    EXPECT_EQ(out[0x20000], 'B');
}

// Memory follows the data, not the span: 4 bytes at 0 and 4 at the top of
// the address space, or a little flash at 0x08000000, are read, compared
// and converted in a few MiB of address space.
TEST(HexReader, FarApartDataCostLittleMemory) {
    SKIP_ON_WINDOWS("Wine needs more address space than the limit leaves");
#ifdef VARQO_SANITIZED
    GTEST_SKIP() << "the sanitizers need more address space";
#endif
    Workspace ws;
    std::string far = intel_hex(0, "\x01\x02\x03\x04");
    // The first end record has to go, or the second block would count as records after the end and
    // stop the job.
    far.resize(far.size() - kEnd.size());
    ws.write("far.hex", far + intel_hex(0xFFFFFFFC, "\x05\x06\x07\x08"));
    ws.write("stm.hex", intel_hex(0x08000000, pattern_bytes(0x4000)));
    RunOptions tight;
    // 14 MiB for the process. A single buffer over the span of far.hex would need 4 GiB, and one
    // from address 0 to the data of stm.hex 128 MiB.
    tight.address_space_limit = 14 << 20;
    auto r = ws.run({"-d", "far.hex", "far.hex"}, tight);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kBanner + "Compare far.hex with far.hex:\nNo differents found.\n");
    r = ws.run({"-oA", "stm.hex", "out.bin"}, tight);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(ws.read("out.bin") == pattern_bytes(0x4000));
}

TEST(HexReader, DataAt16MiBAndBeyondAreStored) {
    Workspace ws;
    ws.write("in.hex", ":0100000041BE\n:020000040100F9\n:0100000042BD\n" + kEnd);
    auto r = ws.run({"in.hex", "out.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + "Open file: in.hex\nLoad limits: 00H-01000000H\nSave file: out.bin [16777217 bytes]\n");
    const std::string out = ws.read("out.bin");
    ASSERT_EQ(out.size(), 0x1000001u);
    EXPECT_EQ(out.front(), 'A');
    EXPECT_EQ(out.back(), 'B');
    // The search starts behind the A. If the first byte other than 0 is the last one, the whole
    // gap is zeros and nothing was stored at a wrong address.
    EXPECT_EQ(out.find_first_not_of('\0', 1), out.size() - 1);
}

// Output files, as text.
struct WriteCase {
    const char* title;
    size_t length;
    std::string remap;
    std::vector<std::string> lines;  // expected lines at the start (after the optional skip)
    std::vector<std::string> contains;
    size_t records;  // data and address lines in all
};

// Returns the lines without their line ends. Text behind the last line end is not returned, so the
// check makes it a failure instead of losing it silently.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    EXPECT_EQ(start, text.size()) << "text ends without a line end";
    return lines;
}

TEST(HexWriter, ExtendedLinearAddressRecordsWhereTheUpperHalfChanges) {
    // An image that ends below 64 KiB gets no type 04 record; one that goes past it starts with
    // one, even for upper half 0000. So 10001H bytes make 1000H full records, one record of a
    // single byte and two address records. With base FFF8H the first data record is not split: it
    // covers FFF8H to 10007H, and the next starts at 10008H under upper half 0001.
    const WriteCase cases[] = {
        {"64 KiB at 0", 0x10000, "0", {":10000000"}, {":10FFF000"}, 0x1000},
        {"one byte past 64 KiB", 0x10001, "0", {":020000040000FA", ":10000000"},
         {":10FFF000", ":020000040001F9", ":01000000"}, 0x1000 + 3},
        {"base 0x10000", 0x100, "10000", {":020000040001F9", ":10000000"}, {":1000F000"}, 0x10 + 1},
        {"base 0x8000, ending at 64 KiB", 0x8000, "8000", {":10800000"}, {":10FFF000"}, 0x800},
        {"base 0x8000, crossing 64 KiB", 0x10000, "8000", {":020000040000FA", ":10800000"},
         {":10FFF000", ":020000040001F9", ":107FF000"}, 0x1000 + 2},
        {"base 8 below 64 KiB", 32, "FFF8", {":020000040000FA", ":10FFF800"}, {":020000040001F9", ":10000800"}, 4},
        {"base near the top of the address space", 0x20, "FFFFFFE0", {":02000004FFFFFC", ":10FFE000"},
         {":10FFF000"}, 3},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write("in.bin", pattern_bytes(c.length));
        auto r = ws.run({"-r" + c.remap, "in.bin", "out.hex"});
        ASSERT_EQ(r.status, 0);
        auto lines = split_lines(ws.read("out.hex"));
        ASSERT_EQ(lines.size(), c.records + 1);
        EXPECT_EQ(lines.back(), ":00000001FF");
        for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(lines[i].substr(0, c.lines[i].size()), c.lines[i]);
        // The expected lines follow each other in this order.
        size_t at = 0;
        // The position carries over from one wanted line to the next, which is what checks the
        // order. Once a line is missing, the position is at the end and the later ones fail too.
        for (const auto& want : c.contains) {
            while (at < lines.size() && lines[at].compare(0, want.size(), want) != 0) ++at;
            EXPECT_LT(at, lines.size()) << want;
        }
    }
}

TEST(HexWriter, ExactRecords) {
    Workspace ws;
    ws.write("a.bin", "A");
    ws.run({"a.bin", "a.hex"});
    EXPECT_EQ(ws.read("a.hex"), ":0100000041BE\n:00000001FF\n");

    // The count 10H and sixteen times ABH add up to AC0H, and the low byte C0 needs 40 to reach
    // 100H. The second record adds 10H for its address, so it ends in 30.
    std::string bytes(32, '\xAB');
    ws.write("b.bin", bytes);
    ws.run({"b.bin", "b.hex"});
    EXPECT_EQ(ws.read("b.hex"), ":10000000ABABABABABABABABABABABABABABABAB40\n"
                                ":10001000ABABABABABABABABABABABABABABABAB30\n" + kEnd);
}

// The copy may divide its records differently from the input, so both are turned into binary and
// the images compared.
TEST(HexWriter, HexToHexKeepsTheAddresses) {
    Workspace ws;
    std::string text = intel_hex(0x800, pattern_bytes(0x30, 1));
    text.resize(text.size() - kEnd.size());
    text += intel_hex(0x1FFF8, pattern_bytes(0x20, 2));
    ws.write("in.hex", text);
    auto r = ws.run({"-tH", "in.hex", "copy.hex"});
    ASSERT_EQ(r.status, 0);
    ws.run({"in.hex", "a.bin"});
    ws.run({"copy.hex", "b.bin"});
    // The data end at 20017H and the output starts at address 0. The size check also keeps two
    // empty files from passing as equal.
    EXPECT_EQ(ws.read("a.bin").size(), 0x20018u);
    EXPECT_TRUE(ws.read("a.bin") == ws.read("b.bin"));
}

}  // namespace
