// How Intel HEX and S-record output is laid out: records for the data runs
// alone, the start record, the bytes per record and the S-record type, as
// the peers read them back.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

// srec_data leaves this line out, so the expected S-record outputs put it in front themselves.
const std::string kHeader = "S00600004844521B\n";
const std::string kEnd = ":00000001FF\n";

// The two data bytes are the upper half of the address, high byte first: 0x0801FF80 gives 08 01.
// Building the string from a list of characters keeps a zero byte, which a C string would end at.
std::string upper_record(uint32_t address) {
    return hex_record(4, 0, std::string{static_cast<char>(address >> 24), static_cast<char>(address >> 16)});
}

// High byte first, as start records hold the address: 0x08000131 becomes 08 00 01 31, zero byte
// included. The same four bytes serve for type 05 and, as CS then IP, for type 03.
std::string be32(uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}

// The records of sparse output, built from the rule: each run in records
// of n bytes from its start, an extended linear address record first and
// wherever the upper 16 bits of a record's address change; none for data
// below 64 KiB alone.
std::string sparse_hex(const std::vector<DataBlock>& runs, unsigned n) {
    std::string out;
    uint64_t end = 0;
    // The end is one past the last byte and needs 64 bits: 16 bytes at 0xFFFFFFF0 end at
    // 0x100000000, which 32 bits would turn into 0.
    for (const DataBlock& run : runs) end = std::max<uint64_t>(end, run.address + run.bytes.size());
    // 0x10000 is a value that no address shifted right by 16 can have, so data reaching beyond 64
    // KiB get an address record before the first data record, even one for 0000. Starting from 0
    // instead leaves it out for low data.
    uint32_t upper = end > 0x10000 ? 0x10000 : 0;
    for (const DataBlock& run : runs)
        for (size_t i = 0; i < run.bytes.size(); i += n) {
            // With n = 10, 24 bytes at 0xFFF8 give records at 0xFFF8, 0x10002 and 0x1000C, the
            // last of 4 bytes. The upper half goes from 0 to 1 at the second one, so a new address
            // record comes before it.
            const uint32_t a = run.address + static_cast<uint32_t>(i);
            // What counts is where the record starts. One that begins below a 64 KiB boundary and
            // runs over it leaves upper at the old value, so the next record beyond the boundary
            // still gets its address record.
            if (a >> 16 != upper) out += upper_record(a);
            upper = a >> 16;
            out += hex_record(0, a & 0xFFFF, run.bytes.substr(i, n));
        }
    return out;
}

// Gives the data records alone; callers add the header and the end record. The type is taken as
// given and not checked against the addresses, so the caller has to pick one wide enough.
std::string srec_data(const std::vector<DataBlock>& runs, unsigned n, char type) {
    const unsigned address_bytes = type == '3' ? 4 : type == '2' ? 3 : 2;
    std::string out;
    // Counting restarts at each run, so a short record can end a run in the middle of the file.
    // substr cuts the last piece to what is left.
    for (const DataBlock& run : runs)
        for (size_t i = 0; i < run.bytes.size(); i += n)
            out += srec_record(type, run.address + static_cast<uint32_t>(i), address_bytes, run.bytes.substr(i, n));
    return out;
}

// Line ends are dropped, and a last line without one is still returned. Text that ends in a line
// end gives no empty line after it.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Takes a fixed column range of a record line. std::stoul throws on text that does not start with
// a number, which fails the test rather than giving a wrong value.
unsigned hex_value(const std::string& text, size_t at, size_t digits) {
    return static_cast<unsigned>(std::stoul(text.substr(at, digits), nullptr, 16));
}

// The data records of a HEX or S-record file: address and byte count.
struct Record {
    uint64_t address;
    // Data bytes alone, without address or checksum. expect_runs_in_records also uses the type for
    // whole runs, where count is the length of the run.
    unsigned count;
};

// Reads the columns of both formats without checking the checksums. In HEX the count stands at 1,
// the address at 3, the type at 7 and the data from 9; in S-records the count stands at 2 and the
// address from 4.
std::vector<Record> data_records(const std::string& text) {
    std::vector<Record> records;
    uint32_t upper = 0;
    for (const std::string& line : lines_of(text)) {
        if (line[0] == ':') {
            const unsigned type = hex_value(line, 7, 2);
            // The upper half holds for the data records that follow until another type 04 record
            // replaces it. Segment records of type 02 are not applied, so the text must use linear
            // addresses.
            if (type == 4) upper = hex_value(line, 9, 4) << 16;
            if (type == 0) records.push_back({uint64_t{upper} + hex_value(line, 3, 4), hex_value(line, 1, 2)});
        } else if (line[1] >= '1' && line[1] <= '3') {
            // S1, S2 and S3 have addresses of 2, 3 and 4 bytes; the header, count and end records
            // fall through both branches. The count field also covers address and checksum: 13 hex
            // in an S1 record is 19, less 2 and 1, so 16 data bytes.
            const unsigned address_bytes = line[1] - '0' + 1;
            records.push_back({hex_value(line, 4, 2 * address_bytes), hex_value(line, 2, 2) - address_bytes - 1});
        }
    }
    return records;
}

// Every record holds n bytes but the last of each run, and the records
// cover the runs exactly.
void expect_runs_in_records(const std::string& text, const std::vector<Record>& runs, unsigned n) {
    const std::vector<Record> records = data_records(text);
    std::vector<Record> found;
    for (size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        // A run ends where the next record does not start right behind this one, or at the last
        // record. Two expected runs that touch would therefore be seen as one and must be given as
        // one.
        const bool run_goes_on = i + 1 < records.size() && records[i + 1].address == r.address + r.count;
        if (run_goes_on) {
            ASSERT_EQ(r.count, n) << "record at " << r.address;
        }
        ASSERT_LE(r.count, n);
        // Starts a new run with a count of 0, to which the line below adds this record as it does
        // for the others. Records out of order would show up here as extra runs.
        if (found.empty() || found.back().address + found.back().count != r.address)
            found.push_back({r.address, 0});
        found.back().count += r.count;
    }
    // Must stop the helper when the numbers differ, since the loop below indexes both lists by the
    // same k. An ASSERT leaves this function only; the calling test goes on.
    ASSERT_EQ(found.size(), runs.size());
    for (size_t k = 0; k < runs.size(); ++k) {
        EXPECT_EQ(found[k].address, runs[k].address) << "run " << k;
        EXPECT_EQ(found[k].count, runs[k].count) << "run " << k;
    }
}

// Runs across a 64 KiB boundary, far apart, and at the top of the space.
TEST(SparseRecords, ExactLayout) {
    // The lengths 24, 5 and 16 add up to the 45 bytes that the program reports below: sparse
    // output counts data, not the span from 0FFF8H to 0FFFFFFFFH.
    const std::string a = firmware_bytes(0x18, 41), b = firmware_bytes(5, 42), c = firmware_bytes(0x10, 43);
    const std::vector<DataBlock> runs = {{0xFFF8, a}, {0x20000, b}, {0xFFFFFFF0, c}};
    // Each size has a record that starts below 0x10000 and ends beyond it: at 0xFFF8 for 16 and
    // 10, at 0xFFFE for 3. None of the three sizes divides all the run lengths, so short last
    // records occur as well.
    for (unsigned n : {16u, 10u, 3u}) {
        SCOPED_TRACE(n);
        Workspace ws;
        ws.write("fw.hex", intel_hex(runs));
        const std::string size = "--record-size=" + std::to_string(n);
        auto r = ws.run({"--sparse", size, "fw.hex", "out.hex"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kBanner + "Open file: fw.hex\nLoad limits: 0FFF8H-0FFFFFFFFH\nSave file: out.hex [45 bytes]\n");
        EXPECT_EQ(ws.read("out.hex"), sparse_hex(runs, n) + kEnd);
        r = ws.run({"--sparse", size, "fw.hex", "out.s19"});
        EXPECT_EQ(r.status, 0);
        // The run at the top of the address space needs 32 bits, so the runs at lower addresses
        // are written as S3 too: one file keeps to one data type.
        EXPECT_EQ(ws.read("out.s19"), kHeader + srec_data(runs, n, '3') + "S70500000000FA\n");
    }
}

// A run whose last record crosses 64 KiB (its bytes run on into the next
// segment, the record's address staying in the old one), and the next run
// starting in that new segment: it needs its own extended address record.
TEST(SparseRecords, ExtendedAddressAfterARecordAcross64KiB) {
    const std::string a = firmware_bytes(0x10, 44), b = firmware_bytes(4, 45);
    Workspace ws;
    ws.write("fw.hex", intel_hex({{0xFFF8, a}, {0x10100, b}}));
    auto r = ws.run({"--sparse", "fw.hex", "out.hex"});
    EXPECT_EQ(r.status, 0);
    // Spelled out by hand instead of through sparse_hex, so the rule in that helper is itself
    // checked against fixed records. The first run ends at 0x10007 but its one record belongs to
    // 0000; the second run needs 0001.
    EXPECT_EQ(ws.read("out.hex"), ":020000040000FA\n" + hex_record(0, 0xFFF8, a) + ":020000040001F9\n" +
                                      hex_record(0, 0x0100, b) + kEnd);
    // Read back, the bytes are where they were.
    r = ws.run({"--crop=FFF8-10103", "-oA", "out.hex", "back.bin"});
    EXPECT_EQ(r.status, 0);
    // The crop begins at the first data byte, and -oA brings it to the start of the file. From
    // 0x10008 up to 0x10100 lie 248 bytes of gap, which read as 00.
    EXPECT_TRUE(ws.read("back.bin") == a + std::string(0x10100 - 0x10008, '\0') + b);
}

// Beyond 64 KiB only S2 records fit; sparse output takes the narrowest
// type that its data need, whatever the gaps.
TEST(SparseRecords, SrecordTypeOfTheData) {
    struct Case {
        std::vector<DataBlock> runs;
        char type;
        std::string end;
    };
    // The last bytes lie at 0xFF03, 0x26493 and 0x1FFF7803, which need 16, 24 and 32 bits. Where
    // the program picks S2 itself, the end record is still S9; S8 comes with --srec-type=2 or with
    // an entry point that needs it.
    const Case cases[] = {
        {{{0x100, "abcd"}, {0xFF00, "efgh"}}, '1', "S9030000FC\n"},
        {{{0x100, "abcd"}, {0x26490, "efgh"}}, '2', "S9030000FC\n"},
        {{{0x100, "abcd"}, {0x1FFF7800, "efgh"}}, '3', "S70500000000FA\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Workspace ws;
        ws.write("fw.hex", intel_hex(c.runs));
        auto r = ws.run({"--quiet", "--sparse", "fw.hex", "out.s19"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(ws.read("out.s19"), kHeader + srec_data(c.runs, 16, c.type) + c.end);
    }
}

// The size is hexadecimal and counts from address 0, gap included: 0x108 ends 8 bytes into the
// second run. 16 and 8 bytes remain, the 24 reported, and the lost data turn the status into 2
// although the file is written.
TEST(SparseRecords, SizeCutsTheRuns) {
    Workspace ws;
    const std::string a = firmware_bytes(0x10, 44), b = firmware_bytes(0x10, 45);
    ws.write("fw.hex", intel_hex({{0, a}, {0x100, b}}));
    auto r = ws.run({"--sparse", "-s108", "fw.hex", "out.hex"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Warning: -s cuts 8 data bytes, from address 00000108H on\n");
    EXPECT_NE(r.out.find("Save file: out.hex [24 bytes]\n"), std::string::npos) << r.out;
    EXPECT_EQ(ws.read("out.hex"), sparse_hex({{0, a}, {0x100, b.substr(0, 8)}}, 16) + kEnd);
}

struct Section {
    uint64_t vma, size;
    // Lets whole lists of sections be compared with ==, in order and number as well as in content.
    bool operator==(const Section& o) const { return vma == o.vma && size == o.size; }
};

// The sections objdump -h lists, those that touch joined: a HEX reader
// may start a new one at an extended address record.
std::vector<Section> objdump_runs(const Workspace& ws, const std::string& name, const std::string& format) {
    shell(in_dir(ws, "objdump -h -b " + format + " " + name + " > sections.txt"));
    std::vector<Section> runs;
    for (const std::string& line : lines_of(ws.read_bytes("sections.txt"))) {
        char section[32];
        unsigned long long size, vma;
        int index;
        // A section line begins with an index, a name, the size and then the address, both in
        // hexadecimal. Headings and the lines of flags do not yield the four fields and are
        // skipped. The width 31 leaves room for the final zero in section.
        if (std::sscanf(line.c_str(), " %d %31s %llx %llx", &index, section, &size, &vma) != 4) continue;
        // Joins only neighbours in the listing, so it relies on objdump giving the sections in
        // address order.
        if (!runs.empty() && runs.back().vma + runs.back().size == vma)
            runs.back().size += size;
        else
            runs.push_back({vma, size});
    }
    return runs;
}

TEST(SparseRecords, PeersReadTheRunsBack) {
    REQUIRE_TOOL("objdump");
    REQUIRE_TOOL("objcopy");
    REQUIRE_TOOL("srec_cat");
    REQUIRE_PYTHON_INTELHEX();
    Workspace ws;
    // The application, a data block across two 64 KiB boundaries, the
    // option bytes and the last bytes of the address space.
    const std::vector<DataBlock> runs = {{0x08000000, firmware_bytes(0x1000, 46)},
                                         {0x0801FF80, firmware_bytes(0x10100, 47)},
                                         {0x1FFF7800, firmware_bytes(0x10, 48)},
                                         {0xFFFFFFF0, firmware_bytes(0x10, 49)}};
    ws.write("fw.hex", intel_hex(runs));
    ASSERT_EQ(ws.run({"--sparse", "fw.hex", "out.hex"}).status, 0);
    ASSERT_EQ(ws.run({"--sparse", "fw.hex", "out.s19"}).status, 0);
    std::vector<Section> expected;
    // Touching sections are joined in objdump_runs, so one entry for each run is right even for
    // the long one, which goes from 0x0801FF80 to 0x0803007F through two boundaries.
    for (const DataBlock& run : runs) expected.push_back({run.address, run.bytes.size()});
    EXPECT_TRUE(objdump_runs(ws, "out.hex", "ihex") == expected);
    EXPECT_TRUE(objdump_runs(ws, "out.s19", "srec") == expected);
    // One section for each run of the S-records, the long one too.
    ASSERT_TRUE(shell(in_dir(ws, "objcopy -I srec -O binary -j .sec2 out.s19 sec2.bin")));
    EXPECT_TRUE(ws.read_bytes("sec2.bin") == runs[1].bytes);
    // The first run is taken here because it lies within one 64 KiB segment. Section numbers after
    // it depend on whether the reader starts a new section at an address record.
    ASSERT_TRUE(shell(in_dir(ws, "objcopy -I ihex -O binary -j .sec1 out.hex sec1.bin")));
    EXPECT_TRUE(ws.read_bytes("sec1.bin") == runs[0].bytes);

    // The S-records through srec_cat, both files in intelhex.
    ASSERT_TRUE(shell(in_dir(ws, "srec_cat out.s19 -motorola -o via_srec_cat.hex -intel")));
    for (const char* name : {"out.hex", "via_srec_cat.hex"}) {
        SCOPED_TRACE(name);
        // segments() gives an end one past the last byte, while tobinstr takes the last address
        // itself, hence b - 1. The second file overwrites the seg files of the first, so they must
        // be compared inside this loop.
        const std::string facts = python_output(ws,
            "from intelhex import IntelHex\n"
            "ih = IntelHex('" + std::string(name) + "')\n"
            "for a, b in ih.segments():\n"
            "    print('%08X-%08X' % (a, b - 1))\n"
            "    open('seg_%08X.bin' % a, 'wb').write(ih.tobinstr(a, b - 1))\n");
        EXPECT_EQ(facts, "08000000-08000FFF\n0801FF80-0803007F\n1FFF7800-1FFF780F\nFFFFFFF0-FFFFFFFF\n");
        for (const DataBlock& run : runs) {
            char seg[32];
            // Must build the names just as the script does, with eight upper-case hexadecimal
            // digits.
            std::snprintf(seg, sizeof seg, "seg_%08X.bin", run.address);
            EXPECT_TRUE(ws.read_bytes(seg) == run.bytes) << seg;
        }
    }
}

// A linker's HEX: runs that start on 32-byte boundaries, in records of 32
// bytes, and a start linear address. srec_cat writes it out the same way.
TEST(SparseRecords, SameAsSrecCat) {
    REQUIRE_TOOL("srec_cat");
    Workspace ws;
    // As each run starts on a multiple of 32, no record of 32 bytes crosses a 64 KiB boundary: the
    // third run has one ending exactly at 0x08020000 and the next starting there. The last run is
    // all FF and must still be written as data.
    const std::vector<DataBlock> runs = {{0x08000000, firmware_bytes(0x1C4, 50)},
                                         {0x08000200, firmware_bytes(0x1000, 51)},
                                         {0x0801FFE0, firmware_bytes(0x45, 52)},
                                         {0x08040000, std::string(0x40, '\xFF')}};
    std::string app = sparse_hex(runs, 32) + hex_record(5, 0, be32(0x08000131)) + kEnd;
    ws.write("app.hex", app);
    auto r = ws.run({"--sparse", "--entry", "--record-size=32", "app.hex", "out.hex"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(shell(in_dir(ws, "srec_cat app.hex -intel -o peer.hex -intel")));
    EXPECT_EQ(ws.read("out.hex"), ws.read("peer.hex"));
    // Together with the comparison before it, this ties three texts to each other: the input, the
    // program's output and that of srec_cat.
    EXPECT_EQ(ws.read("out.hex"), app);
}

// The start records that --entry writes, from the inputs or the option.
TEST(EntryRecords, StartRecordWritten) {
    struct Case {
        const char* title;
        std::vector<std::string> args;  // options, input, output
        std::string last;               // the last record before the end record; the S-records' end record
        int status = 0;
    };
    const std::string start_linear = hex_record(5, 0, be32(0x08000131));
    // The segment start 1234:5678 is 0x12340 + 0x5678 = 0x179B8, which needs 17 bits. That gives
    // an S8 end record after S1 data, so the entry point can widen the end record without changing
    // the data type.
    const Case cases[] = {
        {"05 to HEX", {"--entry", "lin.hex", "out.hex"}, start_linear},
        {"03 to HEX", {"--entry", "seg.hex", "out.hex"}, hex_record(3, 0, be32(0x12345678))},
        {"03 to S-records: CS * 16 + IP, wider than the data", {"--entry", "seg.hex", "out.s19"},
         srec_record('8', 0x179B8, 3, "")},
        {"05 to S3 data", {"--entry", "lin.hex", "out.s19"}, srec_record('7', 0x08000131, 4, "")},
        {"S9 to S1 data", {"--entry", "s1.s19", "out.s19"}, srec_record('9', 0x123, 2, "")},
        {"S9 to HEX", {"--entry", "s1.s19", "out.hex"}, hex_record(5, 0, be32(0x123))},
        {"S7 to HEX", {"--entry", "s3.s19", "out.hex"}, start_linear},
        {"given, 16 bits", {"--entry=FFFF", "plain.hex", "out.s19"}, srec_record('9', 0xFFFF, 2, "")},
        {"given, 24 bits", {"--entry=10000", "plain.hex", "out.s19"}, srec_record('8', 0x10000, 3, "")},
        {"given, 32 bits", {"--entry=1000000", "plain.hex", "out.s19"}, srec_record('7', 0x1000000, 4, "")},
        {"given over the input's", {"--entry=0x8000201", "lin.hex", "out.hex"}, hex_record(5, 0, be32(0x08000201))},
        {"given, CS:IP input", {"--entry=8000201", "seg.hex", "out.hex"}, hex_record(5, 0, be32(0x08000201))},
        {"the last --entry counts", {"--entry=100", "--entry", "lin.hex", "out.hex"}, start_linear},
        // Without --entry: no start record, the end record's address 0.
        {"no --entry, HEX", {"lin.hex", "out.hex"}, ""},
        {"no --entry, S3", {"lin.hex", "out.s19"}, "S70500000000FA\n"},
        {"no --entry, S1", {"s1.s19", "out.s19"}, "S9030000FC\n"},
        // None in the input: none written, and no fault (quiet: no line).
        {"none in the input", {"--entry", "plain.hex", "out.hex"}, ""},
        {"none in the input, S-records", {"--entry", "plain.hex", "out.s19"}, "S9030000FC\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        const std::string code = firmware_bytes(0x40, 53);
        // The five inputs are written anew for each case, and the row picks one by name. Those
        // with a start record hold it in the different forms that --entry has to read; plain.hex
        // holds none.
        ws.write("lin.hex", intel_hex({{0x08000000, code}}, hex_record(5, 0, be32(0x08000131))));
        ws.write("seg.hex", intel_hex({{0x100, code}}, hex_record(3, 0, be32(0x12345678))));
        ws.write("plain.hex", intel_hex(0x100, code));
        ws.write("s1.s19", srec_data({{0x100, code}}, 16, '1') + "S9030123D8\n");
        ws.write("s3.s19", srec_data({{0x08000000, code}}, 16, '3') + srec_record('7', 0x08000131, 4, ""));
        std::vector<std::string> args = {"--quiet", "--sparse"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = ws.run(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "");
        const std::string out = ws.read(c.args.back());
        const bool hex = c.args.back() == "out.hex";
        // The input is the last argument but one. lin.hex, told by its first letter, and s3.s19
        // hold data at 0x08000000, the others at 0x100; an input added to the cases has to fit
        // this test or extend it.
        const uint32_t at = c.args[c.args.size() - 2][0] == 'l' || c.args[c.args.size() - 2] == "s3.s19" ? 0x08000000 : 0x100;
        const std::string data = hex ? sparse_hex({{at, code}}, 16) : kHeader + srec_data({{at, code}}, 16, at > 0xFFFFFF ? '3' : '1');
        // In HEX the start record is a record of its own before the end record, so kEnd follows.
        // In S-records the end record itself carries the address, so c.last already closes the
        // file.
        EXPECT_EQ(out, hex ? data + c.last + kEnd : data + c.last);
    }
}

TEST(EntryRecords, ObjcopyReadsTheEntryBack) {
    REQUIRE_TOOL("objcopy");
    REQUIRE_TOOL("readelf");
    Workspace ws;
    ws.write("app.raw", firmware_bytes(0x2000, 54));
    // --change-addresses moves the start address too.
    ASSERT_TRUE(shell(in_dir(ws, "objcopy -I binary -O ihex --change-addresses 0x08000000 --set-start 0x131 app.raw app.hex && "
                                 "objcopy -I binary -O srec --change-addresses 0x08000000 --set-start 0x131 app.raw app.s19 && "
                                 "objcopy -I binary -O ihex --change-addresses 0x100 --set-start 0x12345 app.raw small.hex")));
    struct Case {
        std::string input, output, format, entry;
    };
    // The entries are the start values moved by the address change: 0x131 + 0x08000000 =
    // 0x08000131 and 0x12345 + 0x100 = 0x12445. The second lies beyond 16 bits while its data,
    // 0x2000 bytes from 0x100, stay below.
    const Case cases[] = {
        {"app.hex", "out.hex", "ihex", "0x8000131"},   {"app.hex", "out.s19", "srec", "0x8000131"},
        {"app.s19", "out.hex", "ihex", "0x8000131"},   {"app.s19", "out.s19", "srec", "0x8000131"},
        {"small.hex", "out.hex", "ihex", "0x12445"},   {"small.hex", "out.s19", "srec", "0x12445"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + " to " + c.output);
        ASSERT_EQ(ws.run({"--entry", "--sparse", c.input, c.output}).status, 0);
        ASSERT_TRUE(shell(in_dir(ws, "objcopy -I " + c.format + " -O elf32-little " + c.output +
                                     " out.elf && readelf -h out.elf > elf.txt")));
        // The text depends on the column spacing of readelf. The line end belongs to the search,
        // so a longer number that begins with the same digits does not match.
        EXPECT_NE(ws.read_bytes("elf.txt").find("Entry point address:               " + c.entry + "\n"),
                  std::string::npos)
            << ws.read_bytes("elf.txt");
    }
}

TEST(RecordSize, DataBytesPerRecord) {
    struct Case {
        std::string output;
        uint32_t base;
        unsigned n;
        std::string refusal;  // empty: written
    };
    // The count byte of an S-record goes up to 255 and covers address and checksum: 255 - 2 - 1 =
    // 252 for S1, 251 for S2 and 250 for S3. In HEX it counts data alone, so 255 fits. The
    // S-record rows test each limit and the size one above it.
    const Case cases[] = {
        {"out.hex", 0x08000000, 1, ""},
        {"out.hex", 0x08000000, 7, ""},
        {"out.hex", 0x08000000, 255, ""},
        {"out.s19", 0x100, 252, ""},
        {"out.s19", 0x100, 253, "--record-size=253: an S1 record holds at most 252 data bytes"},
        {"out.s19", 0x10000, 251, ""},
        {"out.s19", 0x10000, 252, "--record-size=252: an S2 record holds at most 251 data bytes"},
        {"out.s19", 0x08000000, 250, ""},
        {"out.s19", 0x08000000, 251, "--record-size=251: an S3 record holds at most 250 data bytes"},
    };
    // 1009 bytes is a prime number, so each size above 1 leaves a shorter last record: 252 gives
    // four full records and one of a single byte.
    const std::string code = firmware_bytes(0x3F1, 55);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output + " " + std::to_string(c.base) + " " + std::to_string(c.n));
        Workspace ws;
        ws.write("fw.hex", intel_hex(c.base, code));
        // Stands in for an earlier result. A refused size has to leave it as it was, so the check
        // must come before the output is opened for writing.
        ws.write(c.output, "old output");
        auto r = ws.run({"--quiet", "--sparse", "--record-size=" + std::to_string(c.n), "fw.hex", c.output});
        if (!c.refusal.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "varqo: " + c.refusal + "; nothing is written\n");
            EXPECT_EQ(ws.read(c.output), "old output");
            continue;
        }
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // The base alone decides, because 1009 bytes from any of these bases do not reach an
        // address that needs a wider type.
        const char type = c.base > 0xFFFFFF ? '3' : c.base > 0xFFFF ? '2' : '1';
        EXPECT_EQ(ws.read(c.output), c.output == "out.hex" ? sparse_hex({{c.base, code}}, c.n) + kEnd
                                                           : kHeader + srec_data({{c.base, code}}, c.n, type) +
                                                                 (type == '3' ? "S70500000000FA\n" : "S9030000FC\n"));
    }
}

// Outputs of 4 MiB and more are formatted in pieces on several threads:
// the records are still n bytes each across the pieces' edges.
TEST(RecordSize, LargeOutputsOnSeveralThreads) {
    REQUIRE_TOOL("objcopy");
    REQUIRE_TOOL("srec_cat");
    Workspace ws;
    // Three bytes more than 5 MiB, so none of the sizes divides the length: with 20 the last
    // record holds 3 bytes, with 255 it holds 83.
    const std::string image = firmware_bytes((5u << 20) + 3, 56);
    ws.write("image.bin", image);
    struct Case {
        std::string output;
        unsigned n;
    };
    for (const Case& c : {Case{"out.hex", 20}, Case{"out.hex", 255}, Case{"out.s19", 20}, Case{"out.s19", 250}}) {
        SCOPED_TRACE(c.output + " " + std::to_string(c.n));
        ASSERT_EQ(ws.run({"--record-size=" + std::to_string(c.n), "-r8000000", "image.bin", c.output}).status, 0);
        // One expected run over the whole image means that a short record, a hole or an overlap at
        // the edge of a piece fails here.
        expect_runs_in_records(ws.read(c.output), {{0x08000000, static_cast<unsigned>(image.size())}}, c.n);
        const std::string format = c.output == "out.hex" ? "ihex" : "srec";
        ASSERT_TRUE(shell(in_dir(ws, "objcopy -I " + format + " -O binary " + c.output + " back.bin")));
        // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 5 MiB.
        EXPECT_TRUE(ws.read_bytes("back.bin") == image);
    }
    // Reads the file left by the last case, S-records of 250 bytes, so the order of the cases
    // matters. The negative offset moves the data to 0; without it the binary would begin with 128
    // MiB of gap.
    ASSERT_TRUE(shell(in_dir(ws, "srec_cat out.s19 -motorola -offset -0x08000000 -o back.bin -binary")));
    EXPECT_TRUE(ws.read_bytes("back.bin") == image);
}

TEST(RecordSize, LargeSparseRuns) {
    REQUIRE_TOOL("objcopy");
    Workspace ws;
    const std::vector<DataBlock> runs = {{0x08000000, firmware_bytes((3u << 19) + 7, 57)},
                                         {0x08400003, firmware_bytes((2u << 20) + 1, 58)}};
    ws.write("fw.hex", intel_hex(runs));
    // What a flat binary from the first run's address looks like: 0x08400003 - 0x08000000 is the
    // offset of the second run, and the bytes between are 00, as --gap-fill 0 writes them. The odd
    // offset puts the second run's records off any even alignment.
    std::string image(0x400003 + runs[1].bytes.size(), '\0');
    image.replace(0, runs[0].bytes.size(), runs[0].bytes);
    image.replace(0x400003, runs[1].bytes.size(), runs[1].bytes);
    for (const char* output : {"out.hex", "out.s19"}) {
        for (unsigned n : {20u, 250u}) {
            SCOPED_TRACE(std::string(output) + " " + std::to_string(n));
            ASSERT_EQ(ws.run({"--quiet", "--sparse", "--record-size=" + std::to_string(n), "fw.hex", output}).status, 0);
            expect_runs_in_records(ws.read(output),
                                   {{runs[0].address, static_cast<unsigned>(runs[0].bytes.size())},
                                    {runs[1].address, static_cast<unsigned>(runs[1].bytes.size())}},
                                   n);
            // output is a plain char pointer here, so one side has to be a std::string; == on two
            // pointers would compare addresses, not text.
            const std::string format = output == std::string("out.hex") ? "ihex" : "srec";
            ASSERT_TRUE(shell(in_dir(ws, "objcopy -I " + format + " -O binary --gap-fill 0 " + output + " back.bin")));
            EXPECT_TRUE(ws.read_bytes("back.bin") == image);
        }
    }
}

TEST(SrecType, ExactTypeAndItsEndRecord) {
    struct Case {
        const char* title;
        std::vector<std::string> args;  // before the input
        uint32_t at;                    // where the 8 bytes of data lie
        std::string records;            // what follows the header; empty: the refusal
        std::string refusal = "";
    };
    const std::string d = "\x01\x02\x03\x04\x05\x06\x07\x08";
    // The eight bytes end at the start address plus 7, and that last byte decides: 0xFFF8 still
    // ends at 0xFFFF, while 0x26490 is refused for 0x26497. The remapped row is judged after the
    // move, as 0xFFF9 + 7 = 0x10000. The end record follows the type asked for, S8 after S2, and
    // an entry point too wide for it is refused, not widened.
    const Case cases[] = {
        {"S1", {"--srec-type=1"}, 0x100, srec_record('1', 0x100, 2, d) + "S9030000FC\n"},
        {"S2 for low data", {"--srec-type=2"}, 0x100, srec_record('2', 0x100, 3, d) + "S804000000FB\n"},
        {"S3 for low data", {"--srec-type=3"}, 0x100, srec_record('3', 0x100, 4, d) + "S70500000000FA\n"},
        {"S1 at its top", {"--srec-type=1"}, 0xFFF8, srec_record('1', 0xFFF8, 2, d) + "S9030000FC\n"},
        {"S1 too narrow", {"--srec-type=1"}, 0x26490, "",
         "--srec-type=1: address 00026497H does not fit the 16 bits of an S1 record"},
        {"S2", {"--srec-type=2"}, 0x26490, srec_record('2', 0x26490, 3, d) + "S804000000FB\n"},
        {"S2 at its top", {"--srec-type=2"}, 0xFFFFF8, srec_record('2', 0xFFFFF8, 3, d) + "S804000000FB\n"},
        {"S2 too narrow", {"--srec-type=2"}, 0x08000000, "",
         "--srec-type=2: address 08000007H does not fit the 24 bits of an S2 record"},
        {"S3 at the top", {"--srec-type=3"}, 0xFFFFFFF8, srec_record('3', 0xFFFFFFF8, 4, d) + "S70500000000FA\n"},
        {"remapped past S1", {"--srec-type=1", "-rFFF9", "-oA"}, 0x100, "",
         "--srec-type=1: address 00010000H does not fit the 16 bits of an S1 record"},
        {"entry in S8", {"--srec-type=2", "--entry=FFFFFF"}, 0x100,
         srec_record('2', 0x100, 3, d) + srec_record('8', 0xFFFFFF, 3, "")},
        {"entry too wide for S9", {"--srec-type=1", "--entry=10000"}, 0x100, "",
         "--srec-type=1: the entry point 00010000H does not fit the 16 bits of an S9 record"},
        {"entry too wide for S8", {"--srec-type=2", "--entry=1000000"}, 0x100, "",
         "--srec-type=2: the entry point 01000000H does not fit the 24 bits of an S8 record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write("fw.hex", intel_hex(c.at, d));
        ws.write("out.s19", "old output");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--quiet", "--sparse", "fw.hex", "out.s19"});
        auto r = ws.run(args);
        // No records means that the row expects a refusal: status 1, the message, and the old file
        // untouched.
        if (c.records.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "varqo: " + c.refusal + "; nothing is written\n");
            EXPECT_EQ(ws.read("out.s19"), "old output");
            continue;
        }
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ws.read("out.s19"), kHeader + c.records);
    }
}

// What only record files hold is warned of and left out of other outputs,
// which are written as without the option.
TEST(RecordOptions, OtherOutputsAreWrittenWithout) {
    struct Case {
        std::string option, output, warning;
    };
    const std::string only = " applies to Intel HEX and S-record output only; ";
    // The ending about being written without the option appears for binary, dump and C array
    // outputs. Where a record option or a C option meets a HEX output, the warning stops after its
    // first half.
    const Case cases[] = {
        {"--sparse", "out.bin", "--sparse" + only + "raw binary is written without it"},
        {"--entry=100", "out.bin", "--entry" + only + "raw binary is written without it"},
        {"--entry", "out.dmp", "--entry" + only + "hexadecimal dump is written without it"},
        {"--record-size=8", "out.dmp", "--record-size" + only + "hexadecimal dump is written without it"},
        {"--sparse", "out.cpp", "--sparse" + only + "C array is written without it"},
        {"--srec-type=2", "out.hex", "--srec-type applies to S-record output only"},
        {"--srec-type=3", "out.bin", "--srec-type applies to S-record output only; raw binary is written without it"},
        {"--c-length", "out.dmp", "--c-length applies to C array output only; hexadecimal dump is written without it"},
        {"--c-const", "out.hex", "--c-const applies to C array output only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " " + c.output);
        Workspace ws;
        ws.write("fw.hex", intel_hex({{0x100, firmware_bytes(0x20, 59)}, {0x200, firmware_bytes(0x20, 60)}}));
        // The same conversion without the option gives the file to compare with. substr(4) takes
        // off "out.", so out.bin is held against plain.bin.
        ASSERT_EQ(ws.run({"fw.hex", "plain." + c.output.substr(4)}).status, 0);
        auto r = ws.run({c.option, "fw.hex", c.output});
        EXPECT_EQ(r.status, 2);
        // Dense records of the two runs also say that the gaps are written.
        const std::string gaps =
            c.output == "out.hex" ? "out.hex: 480 bytes of gaps written as 00; --sparse writes the data alone, "
                                    "--entry keeps the start address\n"
                                  : "";
        // The gaps are 256 bytes below 0x100 and 224 from 0x120 up to 0x200, 480 in all; with the
        // 64 data bytes that makes the 544 reported. This message does not itself change the
        // status: the 2 comes from the warning.
        EXPECT_EQ(r.err, "Warning: " + c.warning + "\n" + gaps);
        EXPECT_NE(r.out.find("Save file: " + c.output + " [544 bytes]\n"), std::string::npos) << r.out;
        // The C array's name comes from the file's.
        if (c.output != "out.cpp") {
            EXPECT_TRUE(ws.read(c.output) == ws.read("plain." + c.output.substr(4)));
        }
    }
}

// Dense records write the fill as data into every gap: flashed, that
// overwrites what lies there (the MBR and SoftDevice below a Nordic
// application). Said once, on standard error, when no option asked for
// the fill; the status stays 0.
TEST(RecordOutput, GapsWrittenAsFillAreSaid) {
    struct Case {
        const char* title;
        std::vector<std::string> args;  // before fw.hex
        const char* input;              // "run" (one at 0), "runs" (two), "app" (one at 0x3C800), "word"
        const char* output;
        std::string line;  // after "out.xxx: "; empty: none
    };
    const std::string tell = " bytes of gaps written as 00; --sparse writes the data alone, --entry keeps the start address";
    // Gaps are counted from address 0: between 0x1000 and 0x10000 lie 61,440 bytes, and below
    // 0x3C800 lie 247,808, or 243,712 once the merge fills 4,096 of them. With word addresses the
    // 512 records end at 0x21FF0, so 139,248 less 8,192 data bytes leaves 131,056. Space that -o
    // opens at the front is not counted.
    const Case cases[] = {
        {"one run at 0, HEX", {}, "run", "out.hex", ""},
        {"one run at 0, S19", {}, "run", "out.s19", ""},
        {"two runs, HEX", {}, "runs", "out.hex", "61,440" + tell},
        {"two runs, S19", {}, "runs", "out.s19", "61,440" + tell},
        {"two runs, raw binary", {}, "runs", "out.bin", ""},
        {"an application above 0", {}, "app", "out.hex", "247,808" + tell},
        {"above 0, moved to 0", {"-oA"}, "app", "out.s19", ""},
        {"above 0, moved by -o", {"-o100"}, "app", "out.hex", ""},
        {"two runs moved by -o: the gap between them", {"-o100"}, "runs", "out.hex", "61,440" + tell},
        {"-f given", {"-fFF"}, "runs", "out.hex", ""},
        {"-f00 given", {"-f00"}, "runs", "out.s19", ""},
        {"-s given", {"-s20000"}, "runs", "out.hex", ""},
        {"--fill-pattern given", {"--fill-pattern=DEADBEEF"}, "runs", "out.hex", ""},
        {"--fill-random given", {"--fill-random"}, "runs", "out.s19", ""},
        {"--fill-range given", {"--fill-range=0-FFFF"}, "runs", "out.hex", ""},
        {"--sparse", {"--sparse"}, "runs", "out.hex", ""},
        {"--quiet", {"--quiet"}, "runs", "out.s19", ""},
        {"a merge of two files", {"--merge=boot.hex"}, "app", "out.hex", "243,712" + tell},
        // Records of 16 bytes whose addresses count words: each record
        // lies 32 bytes after the one before, so a gap of 16 follows each.
        {"word-addressed HEX: bytes counted", {"--word=2"}, "runs", "out.hex", "131,056" + tell},
    };
    // One workspace serves all the cases: the inputs keep their names and are not written to,
    // while the outputs are overwritten from row to row.
    Workspace ws;
    ws.write("run.hex", intel_hex({{0, firmware_bytes(0x1000, 1)}}));
    ws.write("runs.hex", intel_hex({{0, firmware_bytes(0x1000, 2)}, {0x10000, firmware_bytes(0x1000, 3)}}));
    ws.write("app.hex", intel_hex({{0x3C800, firmware_bytes(0x800, 4)}}));
    ws.write("boot.hex", intel_hex({{0, firmware_bytes(0x1000, 5)}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<std::string> args = c.args;
        args.push_back(std::string(c.input) + ".hex");
        args.push_back(c.output);
        const auto r = ws.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // The whole of standard error is compared, so an extra line or a second copy of the
        // message fails too.
        EXPECT_EQ(r.err, c.line.empty() ? "" : std::string(c.output) + ": " + c.line + "\n");
    }
}

// Standard output and devices have no extension to tell, and are written
// as raw binary without a line that says so.
TEST(RecordOutput, StreamsAndDevicesNeedNoExtension) {
    Workspace ws;
    ws.write("run.hex", intel_hex({{0, firmware_bytes(0x100, 1)}}));
    auto r = ws.run({"run.hex", "-"});
    EXPECT_EQ(r.status, 0);
    // Standard output must hold the data alone: a banner or progress line there would become part
    // of the binary.
    EXPECT_TRUE(r.out == firmware_bytes(0x100, 1));
    EXPECT_EQ(r.err.find("Unknown output file type"), std::string::npos) << r.err;
#ifdef VARQO_TESTING_WINDOWS
    const char* device = "NUL";
#else
    const char* device = "/dev/null";
#endif
    r = ws.run({"run.hex", device});
    EXPECT_EQ(r.status, 0);
    // The message is looked for on standard output here, where the run into a file without an
    // extension prints it. That last run also shows that the text searched for is the one the
    // program uses.
    EXPECT_EQ(r.out.find("Unknown output file type"), std::string::npos) << r.out;
    // A file without an extension still hears it.
    r = ws.run({"run.hex", "image"});
    EXPECT_NE(r.out.find("Unknown output file type, save as bin\n"), std::string::npos) << r.out;
}

}  // namespace
