// --info: what each input holds and the image they make together, as text
// or as one JSON document; nothing is written.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

// The four bytes of v, highest first, as HEX start address records hold them: 0x08000131 gives 08
// 00 01 31. The braces build the string from a list of characters, so zero bytes stay in it.
std::string be32(uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}

// An STM32 application in two runs with its entry point, a bootloader in
// S-records, a raw block of RAM contents, and a HEX file cut by a bad
// checksum.
void write_inputs(const Workspace& ws) {
    // Both runs share the upper address half 0800, so one type 04 record serves them. The last
    // argument adds the type 05 record that carries the entry point.
    ws.write("app.hex", intel_hex({{0x08000000, firmware_bytes(0x100, 61)}, {0x08000200, firmware_bytes(0x40, 62)}},
                                  hex_record(5, 0, be32(0x08000131))));
    // Two data records of 16 bytes, which the S5 record counts as 0002. The S9 address, 0x10, is
    // the entry point.
    const std::string boot = firmware_bytes(0x20, 63);
    ws.write("boot.s19", "S00600004844521B\n" + srec_record('1', 0, 2, boot.substr(0, 16)) +
                             srec_record('1', 0x10, 2, boot.substr(16)) + "S5030002FA\n" + srec_record('9', 0x10, 2, ""));
    // Zeros on purpose: the Status test lays a shorter file of zeros over these bytes and expects
    // no conflict.
    ws.write("ram.bin", std::string(0x10, '\0'));
    // The second record's bytes 01 00 01 00 42 add up to 44, so its checksum must be BC; the file
    // has BD.
    ws.write("bad.hex", ":0100000041BE\n:0100010042BD\n:00000001FF\n");
}

// The section expected for app.hex wherever it is read as text; a change to write_inputs must be
// carried over here. The 20 data records are 256 / 16 = 16 for the first run and 64 / 16 = 4 for
// the second.
const std::string kAppText =
    "app.hex: Intel HEX\n"
    "  data: 08000000-080000FF (256 bytes)\n"
    "        08000200-0800023F (64 bytes)\n"
    "  data bytes: 320 in 2 ranges\n"
    "  entry point: 08000131\n"
    "  records: 20 of type 00 (data), 1 of type 01 (end of file), 1 of type 04 (extended linear address), "
    "1 of type 05 (start linear address)\n"
    "  addresses: 32-bit\n";

// The section expected for boot.s19. The address width follows from the S1 and S9 records, which
// carry two address bytes.
const std::string kBootText =
    "boot.s19: Motorola S-record\n"
    "  data: 00000000-0000001F (32 bytes)\n"
    "  data bytes: 32 in 1 range\n"
    "  entry point: 00000010\n"
    "  records: 1 of type S0 (header), 2 of type S1 (data, 16-bit address), 1 of type S5 (count), "
    "1 of type S9 (end, 16-bit address)\n"
    "  addresses: 16-bit\n"
    "  S0 header: \"HDR\"\n";

// Each input is reported at its own addresses, so ram.bin shows 0 to F there and 20000000 to
// 2000000F only in the merged image. The merged ranges are sorted by address, not by input order:
// boot.s19 was given second but comes first. The total is 32 + 256 + 64 + 16 = 368 bytes.
TEST(Info, TextReportOfSeveralInputs) {
    Workspace ws;
    write_inputs(ws);
    const std::vector<std::string> before = ws.files();
    // Different entry points: the first is the image's, the other is shown
    // as left out; no fault.
    auto r = ws.run({"--info", "--overlap=first", "app.hex", "boot.s19", "--merge=ram.bin@20000000"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kAppText + kBootText +
                         "ram.bin: raw binary, merged at offset 20000000H\n"
                         "  data: 00000000-0000000F (16 bytes)\n"
                         "  data bytes: 16 in 1 range\n"
                         "  entry point: none\n"
                         "merged image:\n"
                         "  data: 00000000-0000001F (32 bytes)\n"
                         "        08000000-080000FF (256 bytes)\n"
                         "        08000200-0800023F (64 bytes)\n"
                         "        20000000-2000000F (16 bytes)\n"
                         "  data bytes: 368 in 4 ranges\n"
                         "  entry point: 08000131\n"
                         "  entry point 08000131H of app.hex kept, 00000010H of boot.s19 left out\n");
    // The same names before and after: the report went to standard output and no file was created.
    EXPECT_EQ(ws.files(), before);
}

// One bad input does not stop the report: the files after it still get their sections, and only
// the exit status tells that something failed. The messages stand inside the section of the file
// they concern, so standard error stays empty.
TEST(Info, FaultyAndMissingInputs) {
    Workspace ws;
    write_inputs(ws);
    ws.write("notes.asm", "nop\n");
    ws.write("table.csv", "1,2\n");
    auto r = ws.run({"--info", "app.hex", "bad.hex", "missing.hex", "notes.asm", "table.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    // How much a section holds depends on how far reading got. bad.hex has its records counted but
    // shows no data, missing.hex has only the format its name implies, and notes.asm has no format
    // at all.
    EXPECT_EQ(r.out, kAppText +
                         "bad.hex: Intel HEX\n"
                         "  records: 2 of type 00 (data), 1 of type 01 (end of file)\n"
                         "  addresses: 16-bit\n"
                         "  Warning! Hex file checksum error!\n"
                         "  bad.hex:2: checksum BD, the record's bytes need BC\n"
                         "missing.hex: Intel HEX\n"
                         "  Cannot open file!\n"
                         "  " + reason_line("missing.hex", ENOENT) +
                         "notes.asm: not read\n"
                         "  Convert from this type [asm] unsupported!\n"
                         "table.csv: CSV\n"
                         "  table.csv: CSV files are written, not read\n");
    // Merged, the image shows what could be read.
    r = ws.run({"--info", "app.hex", "--merge=missing.hex"});
    // The image is still shown, built from app.hex alone, but its heading says that inputs are
    // left out and the status stays 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("merged image (without the inputs that could not be read):\n"
                         "  data: 08000000-080000FF (256 bytes)\n"
                         "        08000200-0800023F (64 bytes)\n"
                         "  data bytes: 320 in 2 ranges\n"
                         "  entry point: 08000131\n"),
              std::string::npos)
        << r.out;
}

// The facts a JSON report gives, one line for each input and one for the
// merged image, as Python's json module reads them.
const std::string kJsonFacts =
    "import json\n"
    "d = json.load(open('info.json'))\n"
    "def image(x):\n"
    "    return ' '.join('%X-%X/%d' % (r['first'], r['last'], r['size']) for r in x.get('ranges', [])) + \\\n"
    "        ' bytes=%s entry=%s segment=%s' % (x.get('data_bytes'), x.get('entry'), x.get('entry_is_segment'))\n"
    "print(sorted(d), d['schema'])\n"
    "for f in d['inputs']:\n"
    "    records = ','.join('%s:%d' % kv for kv in sorted(f.get('records', {}).items()))\n"
    "    print(f['file'], f['format'], f['status'], f.get('offset'), image(f), records, f['messages'])\n"
    "m = d.get('merged')\n"
    "if m:\n"
    "    print('merged', m['status'], m['overlap'], image(m), m['messages'])\n"
    "    for c in m['conflicts']:\n"
    "        print('conflict %X-%X %d %s' % (c['first'], c['last'], c['different_bytes'], c['files']))\n";

// The JSON report is parsed by Python rather than compared as text, so the layout of the document
// may change without breaking the test. Numbers come out in decimal: the offset 8000080H is
// 134217856 and the entry point 08000131H is 134218033.
TEST(Info, JsonReport) {
    REQUIRE_TOOL("/usr/bin/python3");
    Workspace ws;
    write_inputs(ws);
    // A patch over the application that differs from it in 2 bytes.
    std::string patch = firmware_bytes(0x100, 61).substr(0x80, 0x20);
    // Inverting all bits makes sure that the byte differs. The patch lies at 8000080, so its bytes
    // 1 and 1E clash at 8000081 and 800009E.
    patch[1] = static_cast<char>(~patch[1]);
    patch[0x1E] = static_cast<char>(~patch[0x1E]);
    ws.write("patch.bin", patch);
    auto r = ws.run({"--info=json", "--overlap=first", "app.hex", "boot.s19", "--merge=patch.bin@8000080"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // No banner comes before the document; json.load would fail on it.
    EXPECT_EQ(r.out.substr(0, 1), "{");
    ws.write("info.json", r.out);
    // The two clashing bytes are reported as one conflict that reaches from the first to the last
    // of them, with 2 as the count of different bytes, not the 30 the range covers. The patch adds
    // nothing to the size, 32 + 256 + 64 = 352, as it lies inside the application. The merged
    // status says "conflicts" although the program ends with 0, because --overlap=first settled
    // them.
    EXPECT_EQ(python_output(ws, kJsonFacts),
              "['inputs', 'merged', 'schema'] 1\n"
              "app.hex Intel HEX ok None 8000000-80000FF/256 8000200-800023F/64 bytes=320 entry=134218033 "
              "segment=False 00:20,01:1,04:1,05:1 []\n"
              "boot.s19 Motorola S-record ok None 0-1F/32 bytes=32 entry=16 segment=False S0:1,S1:2,S5:1,S9:1 []\n"
              "patch.bin raw binary ok 134217856 0-1F/32 bytes=32 entry=None segment=None  []\n"
              "merged conflicts first 0-1F/32 8000000-80000FF/256 8000200-800023F/64 bytes=352 entry=134218033 "
              "segment=False ['entry point 08000131H of app.hex kept, 00000010H of boot.s19 left out']\n"
              "conflict 8000081-800009E 2 ['app.hex', 'patch.bin']\n");
}

TEST(Info, JsonReportOfFaultyInputs) {
    REQUIRE_TOOL("/usr/bin/python3");
    Workspace ws;
    write_inputs(ws);
    // A type 03 record gives the entry point as segment and offset, 1234:5678. The report keeps
    // both halves as one number, 12345678H or 305419896, and sets entry_is_segment so that a
    // reader does not take it for a linear address.
    ws.write("seg.hex", intel_hex({{0x100, "abcd"}}, hex_record(3, 0, be32(0x12345678))));
    // Quotes and backslashes in a name are escaped.
    const std::string odd = kTestingWindows ? "odd name.bin" : "odd \"name\\.bin";
    // Windows allows neither character in a file name, so there the name only has a space and the
    // escaping is not exercised.
    ws.write(odd, "x");
    auto r = ws.run({"--info=json", "seg.hex", "bad.hex", "missing.hex", odd});
    EXPECT_EQ(r.status, 1);
    ws.write("info.json", r.out);
    // reason_line ends with a newline, which the JSON message does not have; the last character is
    // cut off below.
    const std::string reason = reason_line("missing.hex", ENOENT);
    // Nothing is merged here, so the document has no "merged" key at all. Python prints the
    // checksum message in double quotes because it contains an apostrophe.
    EXPECT_EQ(python_output(ws, kJsonFacts),
              "['inputs', 'schema'] 1\n"
              "seg.hex Intel HEX ok None 100-103/4 bytes=4 entry=305419896 segment=True 00:1,01:1,03:1 []\n"
              "bad.hex Intel HEX fault None  bytes=None entry=None segment=None 00:2,01:1 "
              "['Warning! Hex file checksum error!', \"bad.hex:2: checksum BD, the record's bytes need BC\"]\n"
              "missing.hex Intel HEX unreadable None  bytes=None entry=None segment=None  "
              "['Cannot open file!', '" + reason.substr(0, reason.size() - 1) + "']\n" +
              (kTestingWindows ? "odd name.bin" : "odd \"name\\.bin") +
              " raw binary ok None 0-0/1 bytes=1 entry=None segment=None  []\n");
    // Merged, the image is incomplete without the inputs that could not be
    // read.
    r = ws.run({"--info=json", "seg.hex", "--merge=bad.hex", "--merge=" + odd});
    EXPECT_EQ(r.status, 1);
    ws.write("info.json", r.out);
    // The image has 5 bytes: 1 from the raw file at 0 and 4 from seg.hex at 100. bad.hex adds
    // nothing, not even its first record, whose checksum is right. Without --overlap the rule is
    // reported as "error".
    EXPECT_NE(python_output(ws, kJsonFacts).find("merged incomplete error 0-0/1 100-103/4 bytes=5 entry=305419896 "
                                                 "segment=True []\n"),
              std::string::npos);
}

// The exit status for good, faulty and conflicting inputs. Each case runs in both report forms,
// which must agree.
TEST(Info, Status) {
    struct Case {
        const char* title;
        std::vector<std::string> args;
        int status;
    };
    // An accepted missing end record still gives 2, not 0. Conflicts count as a fault only if the
    // inputs are merged, or one file gives a byte twice, and no --overlap rule was named.
    const Case cases[] = {
        {"one good file", {"app.hex"}, 0},
        {"no end record", {"cut.hex"}, 1},
        {"no end record, accepted", {"--accept-truncated", "cut.hex"}, 2},
        {"bytes one file gives twice", {"twice.hex"}, 1},
        {"bytes one file gives twice, the later standing", {"--overlap=last", "twice.hex"}, 0},
        {"a fault", {"app.hex", "bad.hex"}, 1},
        {"same bytes", {"ram.bin", "--merge=zeros.bin"}, 0},
        // Files on their own: what they would do merged does not count.
        {"files that hold different bytes", {"ram.bin", "boot.s19"}, 0},
        {"different bytes merged", {"ram.bin", "--merge=boot.s19"}, 1},
        // A rule given decides: shown, no fault.
        {"different bytes, first", {"--overlap=first", "ram.bin", "--merge=boot.s19"}, 0},
        {"different bytes, last", {"--overlap=last", "ram.bin", "--merge=boot.s19"}, 0},
        // The first entry point stands, whatever the rule.
        {"different entry points", {"app.hex", "--merge=boot.s19"}, 0},
        {"different entry points, last", {"--overlap=last", "app.hex", "--merge=boot.s19"}, 0},
        {"a range rule", {"--crop=8000000+100", "app.hex"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        write_inputs(ws);
        // Lies over the first 8 of the 16 zeros in ram.bin: an overlap of equal bytes is no
        // conflict.
        ws.write("zeros.bin", std::string(8, '\0'));
        ws.write("cut.hex", hex_record(0, 0, "abcd"));
        // The second record covers addresses 2 and 3 again, with "xy" in place of "cd", so the
        // file contradicts itself.
        ws.write("twice.hex", hex_record(0, 0, "abcd") + hex_record(0, 2, "xy") + ":00000001FF\n");
        for (const char* form : {"--info", "--info=json"}) {
            std::vector<std::string> args = c.args;
            args.insert(args.begin(), form);
            auto r = ws.run(args);
            EXPECT_EQ(r.status, c.status) << form;
            EXPECT_EQ(r.out.find(kBanner), std::string::npos);
        }
    }
}

TEST(Info, RangeRulesShowTheImageTheyLeave) {
    Workspace ws;
    write_inputs(ws);
    // The crop leaves 8000000 to 80000FF, and the fill then adds 8000100 to 800010F: 256 + 16 =
    // 272 bytes in one range. Cropping after the fill would leave only 256. The section for
    // app.hex still shows the file as it is, and the merged image appears even for a single input
    // because range rules were given. The entry point stays although it now lies outside the data.
    auto r = ws.run({"--info", "--crop=8000000+100", "--fill-range=80000F0-800010F", "app.hex"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kAppText +
                         "merged image:\n"
                         "  data: 08000000-0800010F (272 bytes)\n"
                         "  data bytes: 272 in 1 range\n"
                         "  entry point: 08000131\n");
    // --info writes nothing: it goes with no other operation.
    r = ws.run({"--info", "-d", "app.hex", "boot.s19"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "varqo: --info writes nothing; it does not go with -d\n");
}

// What a file's own header says: the S0 text of an S-record file (kept on
// S-record output by --srec-header), a UF2 file's family, a DFU file's
// suffix and elements.
TEST(Info, WhatHeadersSay) {
    Workspace ws;
    const std::string app = firmware_bytes(0x40, 64);
    // A header of text, a Windows path and a byte that is not printable.
    const std::string header = std::string("app v1.2 C:\\fw\x01", 15);
    // The length 15 counts the last byte, 01. Addresses above FFFF need the S3 and S7 forms, which
    // have four address bytes.
    ws.write("app.s19", srec_record('0', 0, 2, header) + srec_record('3', 0x08000000, 4, app.substr(0, 32)) +
                            srec_record('3', 0x08000020, 4, app.substr(32)) + srec_record('7', 0x08000001, 4, ""));
    auto r = ws.run({"--info", "app.s19"});
    EXPECT_EQ(r.status, 0);
    // In the text report a backslash is doubled and the byte 01 is written as \x01, so the two
    // cannot be confused.
    EXPECT_NE(r.out.find("  addresses: 32-bit\n  S0 header: \"app v1.2 C:\\\\fw\\x01\"\n"), std::string::npos) << r.out;

    // Kept, written anew, or HDR where the input has none (said, status 0).
    r = ws.run({"--sparse", "--srec-header", "app.s19", "copy.s19"});
    EXPECT_EQ(r.status, 0);
    // 26 characters are S0, the count, the address and the first 9 header bytes, "app v1.2 ". The
    // count is among them, so a header of another length fails too.
    EXPECT_EQ(ws.read("copy.s19").substr(0, 26), srec_record('0', 0, 2, header).substr(0, 26));
    r = ws.run({"--sparse", "--srec-header=build 7", "app.s19", "copy.s19"});
    // rfind from position 0 can match only at the start, so this asks whether the file begins with
    // the new header.
    EXPECT_EQ(ws.read("copy.s19").rfind(srec_record('0', 0, 2, "build 7"), 0), 0u);
    ws.write("app.hex", intel_hex(0x08000000, app));
    r = ws.run({"--sparse", "--srec-header", "app.hex", "copy.s19"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "--srec-header: app.hex holds no S0 header; HDR is written\n");
    EXPECT_EQ(ws.read("copy.s19").rfind("S00600004844521B\n", 0), 0u);
    // One byte too many. A record's count byte goes up to 255 and also covers two address bytes
    // and the checksum, which leaves 252 for the text.
    r = ws.run({"--sparse", "--srec-header=" + std::string(253, 'x'), "app.s19", "copy.s19"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "--srec-header=" + std::string(253, 'x') + ": a header holds at most 252 bytes\n");
    // Another output is written without it, with a warning.
    r = ws.run({"--sparse", "--srec-header", "app.s19", "copy.hex"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Warning: --srec-header applies to S-record output only\n");

    // These two runs make the inputs for the report below, so a failure ends the test here. The 64
    // bytes of app.hex fit in a single UF2 block.
    ASSERT_EQ(ws.run({"--quiet", "--uf2-family=rp2040", "-oA", "app.hex", "app.uf2"}).status, 0);
    ASSERT_EQ(ws.run({"--quiet", "--dfuse", "--dfu=0483:df11", "app.hex", "app.dfu"}).status, 0);
    r = ws.run({"--info", "app.uf2", "app.dfu"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("  family: 0xE48BFF56 (rp2040), 1 blocks of 256 bytes\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  DFU suffix: vendor 0x0483, product 0xDF11,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  element: 0x08000000, 64 bytes\n"), std::string::npos) << r.out;
    // Python is needed only for the rest, so without it the test ends here and the text checks
    // above still count.
    if (!have_program("/usr/bin/python3")) return;
    r = ws.run({"--info=json", "app.s19", "app.uf2"});
    ws.write("info.json", r.out);
    // The JSON text holds the header's characters themselves; the doubled backslash and the \x01
    // come from Python's repr. The hex form gives the same 15 bytes as 30 digits. A UF2 input has
    // no srec_header key.
    EXPECT_EQ(python_output(ws,
                            "import json\n"
                            "d = json.load(open('info.json'))\n"
                            "s, u = d['inputs']\n"
                            "print(repr(s['srec_header']['text']), s['srec_header']['hex'], s['address_bits'])\n"
                            "print(u['header'][-1], 'srec_header' in u)\n"),
              "'app v1.2 C:\\\\fw\\x01' 6170702076312E3220433A5C667701 [32]\n"
              "family: 0xE48BFF56 (rp2040), 1 blocks of 256 bytes False\n");
}

}  // namespace
