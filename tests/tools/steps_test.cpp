// The steps that build the image a bootloader expects, on the command line:
// values put at addresses, runs aligned, gaps filled with a pattern or a
// stated generator's bytes, word sums and the LPC vector checksum. Each is
// compared with srec_cat doing the same job, or with a plain computation
// in Python.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

// Runs the command-line tool inside a fresh workspace per test and checks its exit status, both
// output streams and the files it leaves. Expected images come from srec_cat through the shell,
// from short Python scripts, or from bytes and texts written out in tables of cases. The small
// helpers format addresses the way both tools write them and compare HEX files by content. Within
// a test the files in the workspace are shared state: names such as out.hex and peer.hex are
// reused from case to case, so a peer has to be made successfully before it is compared.
constexpr uint32_t kFlash = 0x08000000;

// Pads to eight uppercase digits but does not cut: a value above 32 bits comes out longer. The
// widest uint64_t takes 16 digits, so 24 bytes leave room for the NUL.
std::string hex8(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(v));
    return text;
}

// An address as "Image limits" shows it.
std::string hex(uint64_t v) {
    char text[24];
    // No leading zeros are written, so kFlash comes out as 8000000, seven digits; a caller that
    // expects eight has to supply the first 0 itself.
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(v));
    return text;
}

// The images of two Intel HEX files are the same, as srec_cmp finds them.
bool same_image(const Workspace& ws, const std::string& a, const std::string& b) {
    // The comparison is of data at addresses, so two files that split the same bytes into records
    // differently still match. Only the directory is quoted; the file names go into the shell line
    // bare and must hold no spaces or shell characters. A failed cd gives false too, because of
    // the &&.
    return shell("cd '" + ws.dir() + "' && srec_cmp " + a + " -intel " + b + " -intel");
}

// srec_cat's command in the workspace; false when it fails.
bool srec_cat(const Workspace& ws, const std::string& args) { return shell("cd '" + ws.dir() + "' && srec_cat " + args); }

// Every kind of value, put right after the data (the run grows) and
// compared with what srec_cat's generators make at the same address.
TEST(PutOption, EveryKindOfValueAsSrecCatGeneratesIt) {
    REQUIRE_TOOL("srec_cat");
    Workspace ws;
    const std::string flash = firmware_bytes(0x1000, 40);
    // 0x1000 bytes from kFlash end at 08000FFF, so a value put at 8001000 touches the data and
    // extends the run instead of starting another.
    ws.write("fw.hex", intel_hex(kFlash, flash));
    ws.write("blob.bin", firmware_bytes(300, 41));
    // The length cases show that a length runs from the first to the last data byte inside the
    // range, not over the whole range: 8000000+2000 covers 0x2000 addresses, but the data end at
    // 8000FFF, so 0x1000 is put. In the str: case the comma after the address ends that field, and
    // the later comma belongs to the text, which makes 15 bytes.
    const struct {
        std::string value;
        // Bytes the value takes up in the image. It sets both the end of srec_cat's generator
        // range and the last address expected in the limits.
        size_t size;
        std::string generator;  // srec_cat's, over the value's addresses
    } cases[] = {
        {"u8:0xA5", 1, "-constant-l-e 0xA5 1"},
        {"u8:255", 1, "-constant-l-e 255 1"},
        {"u16le:4660", 2, "-constant-l-e 4660 2"},
        {"U16BE:0x1234", 2, "-constant-b-e 0x1234 2"},
        {"u32le:0xDEADBEEF", 4, "-constant-l-e 0xDEADBEEF 4"},
        {"u32be:305419896", 4, "-constant-b-e 305419896 4"},
        {"u32le:0", 4, "-constant-l-e 0 4"},
        {"u64le:0x0102030405060708", 8, "-repeat-data 8 7 6 5 4 3 2 1"},
        {"u64be:18446744073709551615", 8, "-repeat-data 255 255 255 255 255 255 255 255"},
        {"bytes:DEADbeef00", 5, "-repeat-data 0xDE 0xAD 0xBE 0xEF 0x00"},
        {"str:v1.2.3-rc,final", 15, "-repeat-string v1.2.3-rc,final"},
        {"str:\xC2\xB5" "C", 3, "-repeat-data 0xC2 0xB5 0x43"},  // UTF-8 as given
        {"strz:SN42", 5, "-repeat-data 0x53 0x4E 0x34 0x32 0x00"},
        {"strz:", 1, "-repeat-data 0x00"},
        {"length:8000000+2000", 4, "-constant-l-e 0x1000 4"},
        {"length:8000800-8000FFF:u16be", 2, "-constant-b-e 0x800 2"},
        {"length:7000000+2000000:u64le", 8, "-repeat-data 0 0x10 0 0 0 0 0 0"},
    };
    // The same address as the 8001000 spelled out in the options; the two have to change together,
    // as does the size of the firmware above.
    const uint32_t at = kFlash + 0x1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto r = ws.run({"--sparse", "--put=8001000," + c.value, "fw.hex", "out.hex"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The limits are inclusive, hence the - 1: a 4-byte value ends at 08001003H. The literal 0
        // before hex() makes up the eighth digit.
        EXPECT_NE(r.out.find("Image limits: 08000000H-0" + hex(at + c.size - 1) + "H\n"), std::string::npos) << r.out;
        // srec_cat takes the end of a range as exclusive, so at + size goes in without the - 1.
        // This has to be an ASSERT: if srec_cat failed, the comparison below could be made with
        // the peer.hex of the previous case.
        ASSERT_TRUE(srec_cat(ws, "fw.hex -intel -generate 0x" + hex8(at) + " 0x" + hex8(at + c.size) + " " +
                                     c.generator + " -o peer.hex -intel"));
        EXPECT_TRUE(same_image(ws, "out.hex", "peer.hex"));
    }
    // A file's bytes, and the time as SOURCE_DATE_EPOCH gives it.
    auto r = ws.run({"--sparse", "--put=8001000,file:blob.bin", "fw.hex", "out.hex"});
    EXPECT_EQ(r.status, 0);
    // A binary file starts at address 0, so the offset alone moves the blob to the address that
    // --put names.
    ASSERT_TRUE(srec_cat(ws, "fw.hex -intel blob.bin -binary -offset 0x8001000 -o peer.hex -intel"));
    EXPECT_TRUE(same_image(ws, "out.hex", "peer.hex"));
    RunOptions epoch;
    // A fixed time makes the expected bytes constant; the variable goes only to the runs that are
    // given these options.
    epoch.environment = {"SOURCE_DATE_EPOCH=1700000000"};
    // The first pair shows the default form: time without a suffix has to equal four little-endian
    // bytes. The 64-bit case is built from two 32-bit generators, the high word 0 first and the
    // seconds at +4, since big-endian puts the high half at the lower address.
    for (const auto& [value, generator] : std::vector<std::pair<std::string, std::string>>{
             {"time", "-generate 0x8001000 0x8001004 -constant-l-e 1700000000 4"},
             {"time:u32be", "-generate 0x8001000 0x8001004 -constant-b-e 1700000000 4"},
             {"time:u64be", "-generate 0x8001000 0x8001004 -constant-b-e 0 4 -generate 0x8001004 0x8001008 "
                            "-constant-b-e 1700000000 4"}}) {
        SCOPED_TRACE(value);
        r = ws.run({"--sparse", "--put=8001000," + value, "fw.hex", "out.hex"}, epoch);
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(srec_cat(ws, "fw.hex -intel " + generator + " -o peer.hex -intel"));
        EXPECT_TRUE(same_image(ws, "out.hex", "peer.hex"));
    }
    epoch.environment = {"SOURCE_DATE_EPOCH=soon"};
    r = ws.run({"--sparse", "--put=8001000,time", "fw.hex", "out.hex"}, epoch);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "varqo: --put=8001000,time: SOURCE_DATE_EPOCH='soon' is not a count of seconds since 1970\n");
    // 4294967296 is 2^32, one more than u32le can hold. The time has to be refused, not cut down
    // to its low 32 bits, which would be 0.
    epoch.environment = {"SOURCE_DATE_EPOCH=4294967296"};
    r = ws.run({"--sparse", "--put=8001000,time:u32le", "fw.hex", "out.hex"}, epoch);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "varqo: --put=8001000,time:u32le: the time 4294967296 does not fit in u32le\n");
    // Without SOURCE_DATE_EPOCH, the clock: a time after this test was written.
    r = ws.run({"--quiet", "--crop=8001000+4", "-oA", "--put=8001000,time", "fw.hex", "now.bin"});
    ASSERT_EQ(r.status, 0);
    // The crop keeps the four addresses of the value and -oA makes the raw output begin at the
    // first of them, so the file is the value and nothing else.
    const std::string now = ws.read_bytes("now.bin");
    ASSERT_EQ(now.size(), 4u);
    uint32_t seconds = 0;
    // Goes from the last byte to the first, so now[0] ends up lowest, which is little-endian
    // order. The cast stops a byte above 7F from being sign-extended and setting all the higher
    // bits.
    for (int k = 3; k >= 0; --k) seconds = seconds << 8 | static_cast<unsigned char>(now[k]);
    EXPECT_GT(seconds, 1700000000u);
}

// At the edges of the data and of the address space.
TEST(PutOption, AtTheEdges) {
    Workspace ws;
    // The second run stops at FFFFFFFB, which leaves exactly the last four addresses free. That is
    // room for a u32 at FFFFFFFC, while a u64 there needs four bytes more than exist.
    ws.write("fw.hex", intel_hex({{kFlash, firmware_bytes(0x100, 42)}, {0xFFFFFFF0, firmware_bytes(12, 43)}}));
    // The length refused for u8 is 256: the range 8000000+200 holds data only up to 80000FF, and
    // 0x100 is one more than a byte can store. A range without data is milder: a length of 0 is
    // still put, as four bytes at 8000200, and the run ends with a warning.
    const struct {
        const char* title;
        std::vector<std::string> options;
        // 0 is a plain success, 1 a refusal that leaves the output alone, and 2 an output written
        // along with a warning, so the data lines are checked for 2 as well.
        int status;
        std::string ranges;  // --info's lines of the data, when written
        // The whole of stderr, except in the case of the file that would pass the top, where it
        // stays empty and the loop looks for a fragment instead.
        std::string err;
    } cases[] = {
        {"just before the data: one run", {"--put=7FFFFFC,u32le:1"}, 0,
         "  data: 07FFFFFC-080000FF (260 bytes)\n        FFFFFFF0-FFFFFFFB (12 bytes)\n", ""},
        {"the last word of the address space", {"--put=FFFFFFFC,u32be:0x11223344"}, 0,
         "  data: 08000000-080000FF (256 bytes)\n        FFFFFFF0-FFFFFFFF (16 bytes)\n", ""},
        {"the last byte", {"--put=FFFFFFFF,u8:1"}, 0,
         "  data: 08000000-080000FF (256 bytes)\n        FFFFFFF0-FFFFFFFB (12 bytes)\n        FFFFFFFF-FFFFFFFF (1 bytes)\n",
         ""},
        {"past the top", {"--put=FFFFFFFC,u64le:1"}, 1, "",
         "varqo: --put=FFFFFFFC,u64le:1: its 8 bytes at FFFFFFFCH would pass the top of the address space\n"},
        {"a length of a run with a gap in it",
         {"--put=8000200,length:8000000+200", "--exclude=8000010+10"}, 0,
         "  data: 08000000-0800000F (16 bytes)\n        08000020-080000FF (224 bytes)\n        08000200-08000203 (4 bytes)\n"
         "        FFFFFFF0-FFFFFFFB (12 bytes)\n",
         ""},
        {"a length that does not fit", {"--put=8000200,length:8000000+200:u8"}, 1, "",
         "varqo: --put=8000200,length:8000000+200:u8: the length 100H does not fit in u8\n"},
        {"a length of a range without data", {"--put=8000200,length:9000000+200"}, 2,
         "  data: 08000000-080000FF (256 bytes)\n        08000200-08000203 (4 bytes)\n        FFFFFFF0-FFFFFFFB (12 bytes)\n",
         "Warning: --put=8000200,length:9000000+200: no data byte lies in 09000000H-090001FFH; the length put is 0; the "
         "data lie at 08000000H-080000FFH and FFFFFFF0H-FFFFFFFBH (ranges are addresses as the files hold them, before "
         "-o moves them)\n"},
        {"a file that would pass the top", {"--put=FFFFFFF0,file:fw.hex"}, 1, "", ""},
        {"a file that is not there", {"--put=0,file:none.bin"}, 1, "",
         "varqo: --put=0,file:none.bin: " + reason_line("none.bin", ENOENT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // An older output is put in place before each run, so that a refusal can be seen to leave
        // it untouched and a success to replace it.
        ws.write("out.hex", "old");
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--sparse", "fw.hex", "out.hex"});
        auto r = ws.run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // The case is picked by the text of its title, turned into a std::string so that contents
        // and not pointers are compared. Rewording the title in the table without changing it here
        // would send the case to the exact comparison, against an empty err.
        if (c.title != std::string("a file that would pass the top")) {
            EXPECT_EQ(r.err, c.err);
        } else {
            EXPECT_NE(r.err.find("would pass the top of the address space"), std::string::npos) << r.err;
        }
        // After a refusal out.hex still holds "old", which is no HEX file for --info to read, so
        // the case ends here.
        if (c.status == 1) {
            EXPECT_EQ(ws.read("out.hex"), "old");
            continue;
        }
        r = ws.run({"--info", "out.hex"});
        // Cuts out the lines from "  data:" up to "  data bytes", so every run and its size is
        // compared, not just the first. If the report had no such line, find would return npos and
        // substr would throw, which also fails the test.
        EXPECT_EQ(r.out.substr(r.out.find("  data:"), r.out.find("  data bytes") - r.out.find("  data:")), c.ranges);
    }
}

// Where the image holds other bytes, the overlap rule decides, and says so
// as a merge of files does.
TEST(PutOption, OverDataTheOverlapRuleDecides) {
    Workspace ws;
    const std::string flash = firmware_bytes(0x100, 44);
    ws.write("fw.hex", intel_hex(kFlash, flash));
    ws.write("more.hex", intel_hex(kFlash + 0x100, "tail"));
    // The last two bytes of the data, at 080000FE and 080000FF. A four-byte value put at 80000FE
    // therefore lies half over data and half over free addresses, and the cases below can tell the
    // two halves apart.
    const std::string field = flash.substr(0xFE, 2);
    // With --overlap=last all four bytes of the value appear, 04 03 02 01 in little-endian order.
    // With --overlap=first only the half beyond the data does, so the data's two bytes are
    // followed by 02 01. The option works on either side of --put. Once a file has been merged,
    // the message speaks of "the image" in place of a file name.
    const struct {
        const char* title;
        std::vector<std::string> options;
        int status;
        std::string err;
        std::string bytes;  // at 080000FE-08000101 when written
    } cases[] = {
        {"different bytes stop the job", {"--put=80000FE,u32le:0x01020304"}, 1,
         "varqo: fw.hex and --put=80000FE,u32le:0x01020304 hold different bytes at 080000FEH-080000FFH (2 of them)\n"
         "varqo: nothing is written; --exclude=80000FE+4 first makes the field a gap, --overlap=last puts the value over "
         "the data\n",
         ""},
        {"the same bytes are no conflict", {"--put=80000FE,bytes:" + [&] {
                                                // Spells the data's own two bytes as hexadecimal, so
                                                // the put repeats what is already there and adds 01
                                                // 02 after it. Four digits and the NUL fit in the
                                                // eight bytes.
                                                char t[8];
                                                // Without the casts a byte above 7F could reach the
                                                // varargs as a negative int and print as eight
                                                // digits instead of two.
                                                std::snprintf(t, sizeof t, "%02X%02X", static_cast<unsigned char>(field[0]),
                                                              static_cast<unsigned char>(field[1]));
                                                return std::string(t);
                                            }() + "0102"},
         0, "", field + "\x01\x02"},
        {"a field excluded first", {"--exclude=80000FE+2", "--put=80000FE,u32le:0x01020304"}, 0, "",
         "\x04\x03\x02\x01"},
        {"--overlap=last: the value stands", {"--overlap=last", "--put=80000FE,u32le:0x01020304"}, 0,
         "fw.hex and --put=80000FE,u32le:0x01020304 hold different bytes at 080000FEH-080000FFH (2 of them); "
         "--put=80000FE,u32le:0x01020304's stand\n",
         "\x04\x03\x02\x01"},
        {"--overlap=first: the data stand, the gap takes the rest", {"--put=80000FE,u32le:0x01020304", "--overlap=first"},
         0,
         "fw.hex and --put=80000FE,u32le:0x01020304 hold different bytes at 080000FEH-080000FFH (2 of them); fw.hex's "
         "stand\n",
         field + "\x02\x01"},
        {"--quiet: the choice is not told", {"--quiet", "--overlap=last", "--put=80000FE,u32le:0x01020304"}, 0, "",
         "\x04\x03\x02\x01"},
        {"merged files are the image", {"--merge=more.hex", "--put=8000100,u8:0"}, 1,
         "varqo: the image and --put=8000100,u8:0 hold different bytes at 08000100H-08000100H (1 of them)\n"
         "varqo: nothing is written; --exclude=8000100+1 first makes the field a gap, --overlap=last puts the value over "
         "the data\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        ws.write("out.bin", "old");
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-oA", "fw.hex", "out.bin"});
        auto r = ws.run(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // With -oA the image starts at offset 0, so offset 0xFE is address 080000FE. The substring
        // has no length, so it also proves that the file ends with the value. A refused case reads
        // from 0, because "old" is only three bytes long and substr would throw at 0xFE.
        EXPECT_EQ(ws.read_bytes("out.bin").substr(c.status == 1 ? 0 : 0xFE), c.status == 1 ? "old" : c.bytes);
    }
}

// The steps apply in a comparison (to the first file) and in --info as in
// a conversion.
TEST(PutOption, InAComparisonAndInInfo) {
    Workspace ws;
    ws.write("f.bin", "0123456789");
    ws.write("g.bin", "01AB456789");
    // Putting AB at address 2 turns 0123456789 into 01AB456789, the content of g.bin, so no
    // difference is left only if the step is applied to the first file.
    auto r = ws.run({"-d", "--overlap=last", "--put=2,str:AB", "f.bin", "g.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + "Compare f.bin with g.bin:\nNo differents found.\n");
    // Both numbers are hexadecimal: the ten bytes end at 9, A and B take the value, and aligning
    // to 16 bytes extends the run to F.
    r = ws.run({"--info", "--put=A,str:AB", "--align=10", "f.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("merged image:\n  data: 00000000-0000000F (16 bytes)\n"), std::string::npos) << r.out;
    r = ws.run({"--info", "--put=2,str:AB", "f.bin"});
    // --info reports the conflict within its output and still exits with 1. The line about nothing
    // being written must not appear, since --info has no output file to leave unwritten.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("  the image and --put=2,str:AB hold different bytes at 00000002H-00000003H (2 of them)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("nothing is written"), std::string::npos) << r.out;
}

// Steps apply in the order given: a length, then a CRC that covers it; the
// CRC first covers what was there before.
TEST(PutOption, InOrderWithAChecksum) {
    REQUIRE_PYTHON_CRCMOD();
    Workspace ws;
    std::string flash = firmware_bytes(0x400, 45);
    // The field holds FF in the file, so the CRC taken while the field is a gap filled with FF
    // equals the CRC of the original bytes.
    flash.replace(0x200, 4, std::string(4, '\xFF'));
    ws.write("fw.bin", flash);
    std::string with_length = flash;
    // 0x400 in little-endian. The field itself is excluded when the length is taken, yet the
    // result is still 0x400, as gaps inside the span count. The explicit 4 is needed because the
    // literal begins with a NUL.
    with_length.replace(0x200, 4, std::string("\x00\x04\x00\x00", 4));
    // Both Python inputs stop at 3FB, where the CRC's range ends; the last four bytes are where
    // the CRC is stored.
    ws.write("with_length.bin", with_length.substr(0, 0x3FC));
    ws.write("without.bin", flash.substr(0, 0x3FC));
    const std::string crcs = python_output(
        ws, "import zlib\nfor n in ('with_length.bin', 'without.bin'):\n"
            "    print('%08X' % zlib.crc32(open(n, 'rb').read()))\n");
    // Two lines of eight digits and a newline each. The first CRC is therefore at offset 0 and the
    // second at offset 9.
    ASSERT_EQ(crcs.size(), 18u) << crcs;
    auto r = ws.run({"--exclude=200+4", "--put=200,length:0+400", "--checksum=crc-32,0-3FB,3FC", "fw.bin", "a.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Checksum crc-32/iso-hdlc over 00000000H-000003FBH: " + crcs.substr(0, 8)), std::string::npos)
        << r.out;
    // The same steps the other way round: the CRC now sees the excluded field as a gap, and -fFF
    // decides which bytes it counts there. The length is put afterwards.
    r = ws.run({"--exclude=200+4", "-fFF", "--checksum=crc-32,0-3FB,3FC", "--put=200,length:0+400", "fw.bin", "b.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Checksum crc-32/iso-hdlc over 00000000H-000003FBH: " + crcs.substr(9, 8)), std::string::npos)
        << r.out;
    // Both images end up with the length in place. Only the stored CRC differs between them, so
    // the comparison stops before 3FC.
    EXPECT_EQ(ws.read_bytes("a.bin").substr(0, 0x3FC), with_length.substr(0, 0x3FC));
    EXPECT_EQ(ws.read_bytes("b.bin").substr(0, 0x3FC), with_length.substr(0, 0x3FC));
}

TEST(PutOption, RefusedValues) {
    Workspace ws;
    ws.write("fw.bin", "0123");
    // Each option is paired with the complete text expected on stderr. Several values are the
    // first one too large: 256 for u8, 0x10000 for u16le and 2^64 for u64be or a seed. The
    // lpc-vector ranges are hexadecimal too: 0+10 is 16 bytes, short of seven words, and
    // FFFFFFE4+1C ends on the last address, so the value would have to go to 100000000.
    const std::pair<std::string, std::string> cases[] = {
        {"--put=100", "--put=100: a value is missing (ADDRESS,VALUE)\n"},
        {"--put=,u8:1", "--put=,u8:1: an address is missing\n"},
        {"--put=100000000,u8:1", "--put=100000000,u8:1: '100000000' is beyond the 32-bit address space\n"},
        {"--put=10,u8:256", "--put=10,u8:256: '256' does not fit in u8\n"},
        {"--put=10,u16le:0x10000", "--put=10,u16le:0x10000: '0x10000' does not fit in u16le\n"},
        {"--put=10,u64be:18446744073709551616", "--put=10,u64be:18446744073709551616: '18446744073709551616' does not "
                                                "fit in u64be\n"},
        {"--put=10,u32le:-1", "--put=10,u32le:-1: '-1' is not a number (decimal, or hexadecimal after 0x) for u32le\n"},
        {"--put=10,u32le:12ab", "--put=10,u32le:12ab: '12ab' is not a number (decimal, or hexadecimal after 0x) for "
                                "u32le\n"},
        {"--put=10,u32le:", "--put=10,u32le:: '' is not a number (decimal, or hexadecimal after 0x) for u32le\n"},
        {"--put=10,bytes:ABC", "--put=10,bytes:ABC: bytes: takes pairs of hexadecimal digits, not 'ABC'\n"},
        {"--put=10,bytes:XY", "--put=10,bytes:XY: 'XY' is not bytes in hexadecimal (DEADBEEF)\n"},
        {"--put=10,bytes:", "--put=10,bytes:: bytes: takes pairs of hexadecimal digits, not ''\n"},
        {"--put=10,str:", "--put=10,str:: str: holds no byte (strz: puts a NUL alone)\n"},
        {"--put=10,file:", "--put=10,file:: file: names no file\n"},
        {"--put=10,length:100", "--put=10,length:100: '100' is not a range (FIRST-LAST or FIRST+SIZE, hexadecimal)\n"},
        {"--put=10,length:0+10:u24le", "--put=10,length:0+10:u24le: 'u24le' is not a number's form (u8, u16le ... "
                                       "u64be)\n"},
        {"--put=10,time:le", "--put=10,time:le: 'le' is not a number's form (u8, u16le ... u64be)\n"},
        {"--put=10,u24:1", "--put=10,u24:1: 'u24:1' is not a value (u8: ... u64be: NUMBER, bytes:HEX, str:TEXT, "
                           "strz:TEXT, file:PATH, length:RANGE, time)\n"},
        {"--align=3", "--align=3: '3' is not a power of two (hexadecimal: 4, 200, 1000)\n"},
        {"--align=0", "--align=0: '0' is not a power of two (hexadecimal: 4, 200, 1000)\n"},
        {"--align=100000000", "--align=100000000: '100000000' is beyond the 32-bit address space\n"},
        {"--align=4,0-F,1", "--align=4,0-F,1: '1' is one field too many\n"},
        {"--fill-pattern=ABC", "--fill-pattern=ABC: 'ABC' is not pairs of hexadecimal digits (DEADBEEF)\n"},
        {"--fill-pattern=", "--fill-pattern=: a pattern is missing (pairs of hexadecimal digits)\n"},
        {"--fill-random=x", "--fill-random=x: 'x' is not a seed (decimal, or hexadecimal after 0x)\n"},
        {"--fill-random=18446744073709551616", "--fill-random=18446744073709551616: a seed has at most 64 bits\n"},
        {"--section=", "--section=: a section name or pattern is missing (.text, .text*)\n"},
        {"--no-section=.[dt", "--no-section=.[dt: '.[dt' holds a [ without its ]\n"},
        {"--checksum=lpc-vector,0+10", "--checksum=lpc-vector,0+10: lpc-vector sums the first seven words of the vector "
                                       "table: the range holds 16 bytes, fewer than 28\n"},
        {"--checksum=lpc-vector,100+20,100", "--checksum=lpc-vector,100+20,100: lpc-vector stores its value at "
                                             "0000011CH, the range's start + 1C; ADDRESS is that or left out\n"},
        {"--checksum=lpc-vector,0+20,1C,be", "--checksum=lpc-vector,0+20,1C,be: lpc-vector stores a little-endian word\n"},
        {"--checksum=lpc-vector,FFFFFFE4+1C", "--checksum=lpc-vector,FFFFFFE4+1C: lpc-vector: its 4 bytes at 100000000H "
                                              "would pass the top of the address space\n"},
        {"--by-run", "varqo: --by-run goes with -e: -e --by-run INPUT [BASE] writes a part for each run of data\n"},
    };
    for (const auto& [option, err] : cases) {
        SCOPED_TRACE(option);
        auto r = ws.run({option, "fw.bin", "out.bin"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, err);
        // No case may create out.bin, and the workspace is shared, so one case that wrongly writes
        // it makes the later ones fail as well; look at the first failure.
        EXPECT_FALSE(ws.exists("out.bin"));
    }
}

// Runs made whole words and sectors, against srec_cat's -range-padding:
// runs at odd addresses, runs that then touch; and a run that reaches the
// top of the address space (where srec_cat's padding does not end).
TEST(AlignOption, AsSrecCatPadsRanges) {
    REQUIRE_TOOL("srec_cat");
    Workspace ws;
    // The first three runs are 0-B00, 1003-1023 and 1030-1031, chosen so that their ends fall off
    // the boundaries tried below. The last lies far away and has to stay a run of its own.
    ws.write("nrf.hex", intel_hex({{0, firmware_bytes(0xB01, 46)},
                                   {0x1003, firmware_bytes(0x21, 47)},
                                   {0x1030, firmware_bytes(2, 48)},
                                   {0x10001014, firmware_bytes(8, 49)}}));
    // The sizes are hexadecimal, for --align and, after 0x, for srec_cat. With 1000 the first run
    // grows to 0-FFF and the next starts at 1000, so the two touch.
    for (const char* n : {"2", "4", "10", "200", "1000"}) {
        SCOPED_TRACE(n);
        auto r = ws.run({"--sparse", "-fFF", std::string("--align=") + n, "nrf.hex", "out.hex"});
        EXPECT_EQ(r.status, 0) << r.err;
        // The fill is limited to the input's own ranges after padding, so srec_cat adds FF only in
        // the padding and not in the wide gaps between runs.
        ASSERT_TRUE(srec_cat(ws, std::string("nrf.hex -intel -fill 0xFF -within nrf.hex -intel -range-padding 0x") + n +
                                     " -o peer.hex -intel"));
        EXPECT_TRUE(same_image(ws, "out.hex", "peer.hex"));
    }
    // Whole words: the two runs at 0x1003 and 0x1030 stay two; with 0x10
    // they are one.
    auto r = ws.run({"--align=4", "--info", "nrf.hex"});
    // 1003 goes down to 1000, while the end at 1023 stays because 1024 is already a multiple of 4:
    // 36 bytes.
    EXPECT_NE(r.out.find("        00001000-00001023 (36 bytes)\n        00001030-00001033 (4 bytes)\n"), std::string::npos)
        << r.out;
    r = ws.run({"--align=10", "--info", "nrf.hex"});
    // With 16 bytes the first run reaches 102F and the second begins at 1030, so nothing separates
    // them: 1000-103F, 64 bytes.
    EXPECT_NE(r.out.find("        00001000-0000103F (64 bytes)\n"), std::string::npos) << r.out;
    // The top: down to FFFFFFF0, up to the last address.
    const std::string top = firmware_bytes(3, 50);
    // The three bytes take the last three addresses. Rounding their end up gives 100000000, a
    // value that 32 bits cannot hold, so this is where an end kept in a uint32_t would wrap to 0.
    ws.write("top.hex", intel_hex(0xFFFFFFFD, top));
    r = ws.run({"-fFF", "--align=10", "--crop=FFFFFFF0-FFFFFFFF", "-oA", "top.hex", "top.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ws.read_bytes("top.bin"), std::string(13, '\xFF') + top);
}

// Within a range, never past it; in the order given among the steps.
TEST(AlignOption, WithinItsRangeAndInOrder) {
    Workspace ws;
    ws.write("fw.hex", intel_hex({{0x1001, "ab"}, {0x2005, "cd"}, {0x3001, "ef"}}));
    // Only runs with data inside the range are padded. In 1080-2003 there are none: 1001-1002 lies
    // below it and 2005 above, although rounding 2005 down would reach into it. With 1000-1007 the
    // padding would go on to 100F but stops at 1007. The last two cases swap the steps: once 1003
    // is padding it holds the fill, and putting 7 there is a conflict.
    const struct {
        std::vector<std::string> options;
        int status;
        std::string data;  // --info's data lines
    } cases[] = {
        {{"--align=100,1000-2FFF"}, 0,
         "  data: 00001000-000010FF (256 bytes)\n        00002000-000020FF (256 bytes)\n        00003001-00003002 (2 bytes)\n"},
        {{"--align=100,1080-2003"}, 0,
         "  data: 00001001-00001002 (2 bytes)\n        00002005-00002006 (2 bytes)\n        00003001-00003002 (2 bytes)\n"},
        {{"--align=10,1000-1007"}, 0,
         "  data: 00001000-00001007 (8 bytes)\n        00002005-00002006 (2 bytes)\n        00003001-00003002 (2 bytes)\n"},
        {{"--align=1"}, 0,
         "  data: 00001001-00001002 (2 bytes)\n        00002005-00002006 (2 bytes)\n        00003001-00003002 (2 bytes)\n"},
        // A value put where the alignment then pads is no conflict; put
        // into the padding, it is.
        {{"--put=1003,u8:7", "--align=4,1000+10"}, 0,
         "  data: 00001000-00001003 (4 bytes)\n        00002005-00002006 (2 bytes)\n        00003001-00003002 (2 bytes)\n"},
        {{"--align=4,1000+10", "--put=1003,u8:7"}, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.front());
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--info", "fw.hex"});
        auto r = ws.run(args);
        EXPECT_EQ(r.status, c.status) << r.out;
        // A conflict ends the case here, as it has no expected data lines.
        if (c.status) continue;
        const size_t merged = r.out.find("merged image:\n");
        ASSERT_NE(merged, std::string::npos) << r.out;
        // The search starts at the merged image, so that a data line earlier in the report is not
        // taken for the result.
        const std::string tail = r.out.substr(merged);
        EXPECT_EQ(tail.substr(tail.find("  data:"), tail.find("  data bytes") - tail.find("  data:")), c.data);
    }
}

// The pattern by address in every gap an output fills, whatever the format;
// a checksum counts it; random bytes as Python's SplitMix64 gives them.
TEST(FillPattern, GapsGetThePatternByTheirAddresses) {
    Workspace ws;
    // The data leave a gap before, between and after them in 0-2FF, and they end at addresses that
    // are multiples of neither 5 nor 8. A fill that restarted at the beginning of each gap would
    // therefore give other bytes.
    ws.write("fw.hex", intel_hex({{0x101, "DATA"}, {0x20F, "X"}}));
    // Each byte follows from its address alone. Address 0x105 is 261: the pattern gives byte 261 %
    // 5 = 1, AD, and the random fill takes output number 261 // 8 + 1 = 33 and its byte 5, counted
    // from the low end. Python's integers do not wrap, so & M cuts each product and sum to 64
    // bits.
    const std::string script =
        "import sys\n"
        "M = (1 << 64) - 1\n"
        "def mix(z):\n"
        "    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M\n"
        "    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M\n"
        "    return z ^ (z >> 31)\n"
        "def random_byte(seed, a):\n"
        "    return (mix((seed + (a // 8 + 1) * 0x9E3779B97F4A7C15) & M) >> (8 * (a % 8))) & 0xFF\n"
        "def image(fill):\n"
        "    out = bytearray(fill(a) for a in range(0x300))\n"
        "    out[0x101:0x105] = b'DATA'\n"
        "    out[0x20F] = ord('X')\n"
        "    return out\n"
        "pattern = bytes.fromhex('DEADBEEF01')\n"
        "for name, fill in (('p', lambda a: pattern[a % 5]), ('r1', lambda a: random_byte(1, a)),\n"
        "                   ('r2', lambda a: random_byte(0xFFFFFFFFFFFFFFFF, a))):\n"
        "    open('expected_' + name + '.bin', 'wb').write(image(fill))\n"
        "print('ok')\n";
    ASSERT_EQ(python_output(ws, script), "ok\n");
    // --fill-random without a seed is compared with seed 1, which makes that the default. The seed
    // of all ones makes the first addition pass 2^64, so the wrap is tested too.
    const struct {
        const char* name;
        std::string option;
    } fills[] = {{"p", "--fill-pattern=DEADBEEF01"},
                 {"r1", "--fill-random"},
                 {"r2", "--fill-random=0xFFFFFFFFFFFFFFFF"}};
    for (const auto& f : fills) {
        SCOPED_TRACE(f.option);
        const std::string expected = ws.read_bytes(std::string("expected_") + f.name + ".bin");
        // Raw output up to -s, a HEX file's dense records, a fill range
        // made data in sparse records: the same bytes everywhere.
        auto r = ws.run({f.option, "-s300", "fw.hex", "out.bin"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(ws.read_bytes("out.bin") == expected);
        // The -fAA comes first and must lose to the fill option after it; further down the order
        // is reversed.
        ASSERT_EQ(ws.run({"-fAA", f.option, "-s300", "fw.hex", "dense.hex"}).status, 0);
        // The dense file already has records for its gaps, so reading it back needs no fill option
        // to give the same bytes.
        ASSERT_EQ(ws.run({"--quiet", "-s300", "dense.hex", "back.bin"}).status, 0);
        EXPECT_TRUE(ws.read_bytes("back.bin") == expected);
        // Here the fill becomes data in 0-2FF, so even sparse records carry it, and the way back
        // needs no -s to reach the full size.
        ASSERT_EQ(ws.run({f.option, "--sparse", "--fill-range=0-2FF", "fw.hex", "filled.hex"}).status, 0);
        ASSERT_EQ(ws.run({"--quiet", "filled.hex", "back.bin"}).status, 0);
        EXPECT_TRUE(ws.read_bytes("back.bin") == expected);
        // A later -f stands.
        ASSERT_EQ(ws.run({f.option, "-f11", "-s300", "fw.hex", "plain.bin"}).status, 0);
        // The 0x101 bytes before the first data byte are all gap, so they show which fill was
        // used.
        EXPECT_EQ(ws.read_bytes("plain.bin").substr(0, 0x101), std::string(0x101, '\x11'));
        // A checksum counts the gaps as the output holds them.
        r = ws.run({f.option, "--info", "--checksum=sum32,0-2FF", "fw.hex"});
        uint32_t sum = 0;
        // The loop variable is unsigned char so that bytes above 7F add as 128 to 255. The sum of
        // 0x300 bytes stays far below 2^32.
        for (unsigned char c : expected) sum += c;
        EXPECT_NE(r.out.find("checksum sum32 over 00000000-000002FF: " + hex8(sum) + "\n"), std::string::npos) << r.out;
    }
    // A one-byte pattern is the fill byte.
    ASSERT_EQ(ws.run({"--fill-pattern=5A", "-s300", "fw.hex", "one.bin"}).status, 0);
    EXPECT_EQ(ws.read_bytes("one.bin").substr(0, 0x101), std::string(0x101, '\x5A'));
}

// Sums of words, against srec_cat's -checksum-positive and -negative with
// a width, over flash at 0x08000000 with a gap of erased flash in the range.
TEST(WordSums, AsSrecCatSumsWords) {
    REQUIRE_TOOL("srec_cat");
    Workspace ws;
    const std::string flash = firmware_bytes(0x2000, 51);
    // The second half of the first 0x1800 bytes is left out from 08001000 to 080017FF, so the
    // longest range below has to count fill between two runs.
    ws.write("fw.hex", intel_hex({{kFlash, flash.substr(0, 0x1000)}, {kFlash + 0x1800, flash.substr(0x1800)}}));
    const struct {
        const char* name;
        const char* peer;
        unsigned width;
    } sums[] = {
        {"wsum16le", "-checksum-positive-l-e", 2},     {"wsum16be", "-checksum-positive-b-e", 2},
        {"wsum32le", "-checksum-positive-l-e", 4},     {"wsum32be", "-checksum-positive-b-e", 4},
        {"neg-wsum16le", "-checksum-negative-l-e", 2}, {"neg-wsum16be", "-checksum-negative-b-e", 2},
        {"neg-wsum32le", "-checksum-negative-l-e", 4}, {"neg-wsum32be", "-checksum-negative-b-e", 4},
    };
    for (const auto& s : sums) {
        // One word; the first run exactly; and a range across the gap that stops four bytes before
        // the data end, which leaves room there for the widest value. All three are multiples of
        // 4, as the 32-bit sums need.
        for (const uint32_t length : {0x4u, 0x1000u, 0x1FFCu}) {
            SCOPED_TRACE(std::string(s.name) + " over " + std::to_string(length));
            // The options take an inclusive last address and srec_cat an exclusive end, which is
            // also the address where the value is stored. For a length of 4 these are 08000003 and
            // 08000004.
            const std::string last = hex8(kFlash + length - 1), at = hex8(kFlash + length);
            // Stored in the words' own byte order, as srec_cat does.
            auto r = ws.run({"-fFF", "--sparse", "--crop=8000000-" + last, "--fill-range=8000000-" + last,
                             std::string("--checksum=") + s.name +
                                                                                 ",8000000-" + last + "," + at,
                             "fw.hex", "out.hex"});
            EXPECT_EQ(r.status, 0) << r.err;
            // The width is given twice: first as the number of bytes to store, then as the size of
            // the words to add up. Filling and cropping to the same range gives srec_cat the same
            // bytes to sum.
            ASSERT_TRUE(srec_cat(ws, "fw.hex -intel -fill 0xFF 0x8000000 0x" + at + " -crop 0x8000000 0x" + at + " " +
                                         s.peer + " 0x" + at + " " + std::to_string(s.width) + " " +
                                         std::to_string(s.width) + " -o peer.hex -intel"));
            EXPECT_TRUE(same_image(ws, "out.hex", "peer.hex"));
        }
    }
    // A range that is not whole words.
    auto r = ws.run({"--checksum=wsum32le,8000000+6", "--sparse", "fw.hex", "out.hex"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "varqo: --checksum=wsum32le over 08000000H-08000005H: wsum32le reads 32-bit words: 6 bytes are not "
                     "a multiple of 4\n");
}

// A value stored inside its range counts as a zero word: the words after
// it keep their places, and the sum of all of them is 0.
TEST(WordSums, ValueInsideItsRangeCountsAsZero) {
    Workspace ws;
    const std::string block = firmware_bytes(0x100, 52);
    ws.write("fw.bin", block);
    for (const auto& [name, width, big] : std::vector<std::tuple<std::string, unsigned, bool>>{
             {"neg-wsum16le", 2, false}, {"neg-wsum16be", 2, true}, {"neg-wsum32le", 4, false},
             {"neg-wsum32be", 4, true}}) {
        // The first word, a place in the middle that is whole for 16-bit words, an odd address
        // that crosses words of either width, and the last 32-bit word.
        for (const uint32_t at : {0x0u, 0x7Eu, 0x81u, 0xFCu}) {
            // 7E splits a 32-bit word, so only the 16-bit sums use it.
            if (at % width && width == 4 && at == 0x7E) continue;
            SCOPED_TRACE(name + " at " + std::to_string(at));
            auto r = ws.run({"--checksum=" + name + ",0-FF," + hex8(at), "fw.bin", "out.bin"});
            EXPECT_EQ(r.status, 0) << r.err;
            std::string out = ws.read_bytes("out.bin");
            if (at % width) continue;  // a value across words: its bytes counted as zeros, checked below
            uint64_t total = 0;
            // Rebuilds each word in the order its name states: k counts from the low byte, which
            // is at the front of a little-endian word and at the back of a big-endian one.
            for (size_t i = 0; i < out.size(); i += width) {
                uint64_t word = 0;
                for (unsigned k = 0; k < width; ++k)
                    word |= uint64_t{static_cast<unsigned char>(out[i + (big ? width - 1 - k : k)])} << (8 * k);
                total += word;
            }
            // The stored value is the negative of the sum taken with zeros in its place, so adding
            // it back gives a multiple of 2^16 or 2^32. Words 1 and 2, for example, sum to 3, FFFD
            // is stored, and the total is 10000H.
            EXPECT_EQ(total % (uint64_t{1} << (8 * width)), 0u);
        }
    }
    // A value across the range's start: its bytes in the range are zeros,
    // and the words keep their places from the range's start.
    std::string zeroed = block.substr(2) + std::string(2, '\0');
    // The range starts at 2 and the four-byte value at 0, so the value covers addresses 2 and 3,
    // the first two bytes here. The two zeros added at the end stand for 100 and 101, past the
    // file's data.
    zeroed.replace(0, 2, std::string(2, '\0'));
    uint32_t sum = 0;
    for (size_t i = 0; i < zeroed.size(); i += 4)
        for (size_t k = 0; k < 4; ++k) sum += static_cast<uint32_t>(static_cast<unsigned char>(zeroed[i + k])) << (8 * k);
    auto r = ws.run({"--info", "--checksum=wsum32le,2-101,0", "fw.bin"});
    EXPECT_NE(r.out.find("  checksum wsum32le over 00000002-00000101: " + hex8(sum) + "\n"), std::string::npos) << r.out;
}

// An LPC part's image: the eighth word makes the first eight sum to 0, as
// srec_cat computes it; at the top of the address space; over a gap.
TEST(LpcVector, TheFirstEightWordsSumToZero) {
    REQUIRE_TOOL("srec_cat");
    Workspace ws;
    // Four little-endian words: 10008000, 1C1, 1C9 and 1CB. They sum to 10008555, and with the
    // zero words after them the value to store is EFFF7AAB. The length 16 is needed because the
    // literal contains NULs.
    std::string table("\x00\x80\x00\x10\xC1\x01\x00\x00\xC9\x01\x00\x00\xCB\x01\x00\x00", 16);
    table += std::string(12, '\0') + std::string(4, '\xAA');  // reserved words, an old value
    ws.write("lpc.bin", table + firmware_bytes(0x3E0, 53));
    // All four spellings must give the same file: only the first seven words count however long
    // the range is, the address may be left out or given as start + 1C, and the name is matched in
    // either case.
    for (const char* option : {"--checksum=lpc-vector,0+20", "--checksum=lpc-vector,0+400,1C",
                                      "--checksum=lpc-vector,0-1B,,le", "--checksum=LPC-VECTOR,0+1C"}) {
        SCOPED_TRACE(option);
        auto r = ws.run({option, "lpc.bin", "out.bin"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Checksum lpc-vector over 00000000H-0000001BH: "), std::string::npos);
        // The peer is joined from two parts: the first 0x1C bytes with their negative sum behind
        // them, and the original from 0x20 on. Excluding 0 to 0x20 keeps the old AA word from
        // clashing with the new value.
        ASSERT_TRUE(srec_cat(ws, "lpc.bin -binary -crop 0 0x1C -checksum-negative-l-e 0x1C 4 4 lpc.bin -binary "
                                 "-exclude 0 0x20 -o peer.bin -binary"));
        EXPECT_TRUE(ws.read_bytes("out.bin") == ws.read_bytes("peer.bin"));
    }
    // At the top of the address space, the vector table's last word is
    // the space's last.
    ws.write("top.hex", intel_hex(0xFFFFFFE0, table.substr(0, 28)));
    auto r = ws.run({"--sparse", "--checksum=lpc-vector,FFFFFFE0+20", "top.hex", "out.hex"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(srec_cat(ws, "top.hex -intel -checksum-negative-l-e 0xFFFFFFFC 4 4 -o peer.hex -intel"));
    EXPECT_TRUE(same_image(ws, "out.hex", "peer.hex"));
    // Reserved words left as a gap count as the fill.
    ws.write("gap.hex", intel_hex(0, table.substr(0, 16)));
    r = ws.run({"-fFF", "--sparse", "--checksum=lpc-vector,0+20", "gap.hex", "out.hex"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(srec_cat(ws, "gap.hex -intel -fill 0xFF 0 0x1C -checksum-negative-l-e 0x1C 4 4 -o peer.hex -intel"));
    // srec_cat's image holds the fill it counted; the sum is the same.
    ASSERT_TRUE(srec_cat(ws, "peer.hex -intel -crop 0x1C 0x20 -o peer_value.hex -intel"));
    ASSERT_TRUE(srec_cat(ws, "out.hex -intel -crop 0x1C 0x20 -o value.hex -intel"));
    EXPECT_TRUE(same_image(ws, "value.hex", "peer_value.hex"));
}

// -e --by-run: a part for each run, named by its first address; the fill
// where --align closed a gap; record parts at their own addresses.
TEST(ExplodeByRun, APartForEachRun) {
    Workspace ws;
    // 0x1003 is 4099 bytes, deliberately not a whole number of words or sectors, so the part's
    // size shows that nothing was padded without --align.
    const std::string flash = firmware_bytes(0x1003, 54), options = firmware_bytes(16, 55);
    ws.write("stm32.hex", intel_hex({{kFlash, flash}, {0x1FFF7800, options}}));
    auto r = ws.run({"-e", "--by-run", "stm32.hex"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kBanner + "Explode file stm32.hex\nSave file: stm32_08000000.bin [4099 bytes]\n"
                               "Save file: stm32_1FFF7800.bin [16 bytes]\n");
    EXPECT_TRUE(ws.read_bytes("stm32_08000000.bin") == flash);
    EXPECT_TRUE(ws.read_bytes("stm32_1FFF7800.bin") == options);
    // Aligned to 4 KiB with FF; named after an output; after -oA.
    r = ws.run({"-fFF", "--align=1000", "--by-run", "-e", "-oA", "stm32.hex", "fw.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    // -oA moves 08000000 to 0, and the part is named after the moved address. The run of 0x1003
    // bytes is rounded up to 0x2000.
    EXPECT_TRUE(ws.read_bytes("fw_00000000.bin") == flash + std::string(0x2000 - flash.size(), '\xFF'));
    // 1FFF7800 lies 0x800 into its 4 KiB sector, so the run starts at 1FFF7000, which is 17FF7000
    // after the move. The 16 bytes have 0x800 of fill before them and 0x7F0 after.
    EXPECT_TRUE(ws.read_bytes("fw_17FF7000.bin") ==
                std::string(0x800, '\xFF') + options + std::string(0x800 - options.size(), '\xFF'));
    // Record parts, each at its own addresses.
    r = ws.run({"-e", "--by-run", "-tH", "--record-size=32", "stm32.hex", "part"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Compared as text, so the part has to carry the address 1FFF7800 in its records and not begin
    // at 0.
    EXPECT_EQ(ws.read("part_1FFF7800.hex"), intel_hex(0x1FFF7800, options));
    ASSERT_EQ(ws.run({"--quiet", "--sparse", "part_08000000.hex", "--merge=part_1FFF7800.hex", "back.hex"}).status, 0);
    // The original goes through the same writer before the texts are compared, so differences in
    // how records are laid out cannot hide or fake a lost byte.
    ASSERT_EQ(ws.run({"--quiet", "--sparse", "stm32.hex", "again.hex"}).status, 0);
    EXPECT_EQ(ws.read("back.hex"), ws.read("again.hex"));
    // A size with it, and -e without one or it, are refused.
    r = ws.run({"-e100", "--by-run", "stm32.hex"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "varqo: --by-run makes a part of each run: -e takes no size with it\n");
    r = ws.run({"-e", "stm32.hex"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "-e: a value is missing\n");
}

}  // namespace
