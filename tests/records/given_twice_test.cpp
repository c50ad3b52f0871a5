// Two lines of one file that hold different bytes at one address: a
// conflict, as between merged files, in every format whose lines say where
// their bytes go. The job stops, naming the file, both lines and the run;
// --overlap=first or last decides, and then the lines are told as a merge
// tells the runs it decided.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

const std::string kHexWarning = "Warning! Hex file checksum error!\n";
const std::string kHexEnd = ":00000001FF\n";
const std::string kSrecEnd = "S9030000FC\n";

std::string nothing_written(const std::string& name) {
    return name + ": nothing is written; --overlap=first keeps the earlier line's bytes, --overlap=last the later "
                  "line's\n";
}

// 39 records of 16 bytes from 0x0F50 on, then one more at 0x1000 with other
// bytes: lines 12 and 40.
std::string app_hex(const std::string& again) {
    const std::string code = firmware_bytes(39 * 16, 5);
    std::string text;
    for (unsigned i = 0; i < 39; ++i) text += hex_record(0, 0x0F50 + 16 * i, code.substr(16 * i, 16));
    return text + hex_record(0, 0x1000, again) + kHexEnd;
}

TEST(GivenTwice, EachFormatNamesBothLines) {
    const std::string code = firmware_bytes(39 * 16, 5);
    const std::string at_1000 = code.substr(0xB0, 16);
    const std::vector<ReadCase> hex = {
        {"two records at one address", app_hex(std::string(16, '\xFF')), "", "",
         "in.hex:12 and in.hex:40 hold different bytes at 00001000H-0000100FH (16 of them)\n" +
             nothing_written("in.hex")},
        {"one byte of them differs", app_hex(at_1000.substr(0, 15) + "\x01"), "", "",
         "in.hex:12 and in.hex:40 hold different bytes at 0000100FH-0000100FH (1 of them)\n" +
             nothing_written("in.hex")},
        {"the same bytes again", app_hex(at_1000), "Load limits: 0F50H-011BFH\n",
         std::string(0xF50, '\0') + code},
        {"a record across two earlier ones",
         hex_record(0, 0x10, "abcd") + hex_record(0, 0x14, "efgh") + hex_record(0, 0x12, "cdXY") + kHexEnd, "", "",
         "in.hex:2 and in.hex:3 hold different bytes at 00000014H-00000015H (2 of them)\n" +
             nothing_written("in.hex")},
    };
    expect_reads("in.hex", hex);
    const std::vector<ReadCase> srec = {
        {"two records at one address",
         srec_record('1', 0x100, 2, "abcd") + srec_record('1', 0x102, 2, "cx") + kSrecEnd, "", "",
         "in.s19:1 and in.s19:2 hold different bytes at 00000103H-00000103H (1 of them)\n" +
             nothing_written("in.s19")},
        // Word-addressed records read as bytes (a DSP's file): each record
        // starts in the middle of the one before.
        {"word addresses read as bytes",
         srec_record('2', 0x3E8000, 3, "\x01\x23\xAB\xCD") + srec_record('2', 0x3E8002, 3, std::string("\x76\x1B\x00\x05", 4)) +
             srec_record('2', 0x3E8004, 3, "\xAB\xBD\xA8\xBD") + kSrecEnd,
         "", "",
         "in.s19:1 and in.s19:2 hold different bytes at 003E8002H-003E8003H (2 of them)\n"
         "in.s19:2 and in.s19:3 hold different bytes at 003E8004H-003E8005H (2 of them)\n" +
             nothing_written("in.s19")},
    };
    expect_reads("in.s19", srec);
    expect_reads("in.txt",
                 {{"TI-TXT", "@1000\nAA BB\n@1000\nAA CC\nq\n", "", "",
                   "in.txt:2 and in.txt:4 hold different bytes at 00001001H-00001001H (1 of them)\n" +
                       nothing_written("in.txt")},
                  {"TI-TXT, the same bytes again", "@1000\nAA BB\n@1001 BB\nq\n", "Load limits: 01000H-01001H\n",
                   std::string(0x1000, '\0') + "\xAA\xBB"}},
                 {"-iI"});
    expect_reads("in.vmem",
                 {{"Verilog memory, words", "@0 0102 0304\n// again\n@1 0305\n", "", "",
                   "in.vmem:1 and in.vmem:3 hold different bytes at 00000003H-00000003H (1 of them)\n" +
                       nothing_written("in.vmem")}},
                 {"--word=2"});
    expect_reads("in.dmp",
                 {{"DMP address form", "0000: 01 02 03\n0001: 02 04\n", "", "",
                   "in.dmp:1 and in.dmp:2 hold different bytes at 00000002H-00000002H (1 of them)\n" +
                       nothing_written("in.dmp")}});
}

// --overlap=first or last decides within a file too; the conflict is the
// user's choice then: its lines are said (not under --quiet) and the
// status stays 0.
TEST(GivenTwice, OverlapRuleDecides) {
    const std::string text = hex_record(0, 0x10, "abcd") + hex_record(0, 0x12, "XYef") + kHexEnd;
    const std::string conflict = "in.hex:1 and in.hex:2 hold different bytes at 00000012H-00000013H (2 of them)";
    const std::string fill(0x10, '\0');
    expect_reads("in.hex", {{"first", text, "Load limits: 010H-015H\n", fill + "abcdef", conflict + "; in.hex:1's stand\n", 0}},
                 {"--overlap=first"});
    expect_reads("in.hex", {{"last", text, "Load limits: 010H-015H\n", fill + "abXYef", conflict + "; in.hex:2's stand\n", 0}},
                 {"--overlap=last"});
    expect_reads("in.hex", {{"error, said", text, "", "", conflict + "\n" + nothing_written("in.hex")}},
                 {"--overlap=error"});
    // Under --quiet the lines of a decided conflict are not said.
    Workspace ws;
    ws.write("in.hex", text);
    auto r = ws.run({"--quiet", "--overlap=last", "in.hex", "out.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ws.read("out.bin"), fill + "abXYef");
    r = ws.run({"--quiet", "in.hex", "out2.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, conflict + "\n" + nothing_written("in.hex"));
    EXPECT_FALSE(ws.exists("out2.bin"));
}

// Runs of different bytes are grouped as a merge groups them: eight told,
// the rest counted.
TEST(GivenTwice, EightRunsThenACount) {
    std::string text, again;
    for (unsigned i = 0; i < 11; ++i) {
        text += hex_record(0, 0x100 * i, "\x01\x02");
        again += hex_record(0, 0x100 * i + 1, "\x03");
    }
    std::string errors, decided;
    for (unsigned i = 0; i < 8; ++i) {
        char line[120];
        std::snprintf(line, sizeof line, "in.hex:%u and in.hex:%u hold different bytes at %08XH-%08XH (1 of them)",
                      i + 1, i + 12, 0x100 * i + 1, 0x100 * i + 1);
        errors += std::string(line) + "\n";
        decided += std::string(line) + "; in.hex:" + std::to_string(i + 12) + "'s stand\n";
    }
    expect_reads("in.hex",
                 {{"eleven runs", text + again + kHexEnd, "", "",
                   errors + "in.hex: and 3 more runs of different bytes\n" + nothing_written("in.hex")}});
    // Decided, the count is a note as a merge's is.
    Workspace ws;
    ws.write("in.hex", text + again + kHexEnd);
    const auto r = ws.run({"--overlap=last", "in.hex", "out.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, decided + "and 3 more runs of different bytes\n");
}

}  // namespace
