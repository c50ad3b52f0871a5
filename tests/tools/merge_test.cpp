// Several files joined into one image: the parts of a product's flash put
// together, the conflicts between them, and the image compared and split.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/workspace.h"
#include "varqo/library.h"

using namespace varqo_test;

namespace {

// Builds the expected flash by hand: the image grows with FFH up to the end of the new bytes,
// which then replace what was there. It never shrinks, and a gap between two parts stays FFH, as
// the jobs with -fFF must leave it.
std::string placed(std::string image, uint32_t address, const std::string& bytes) {
    if (image.size() < address + bytes.size()) image.resize(address + bytes.size(), '\xFF');
    return image.replace(address, bytes.size(), bytes);
}

// An nRF52840 as a release build lays it out: the MBR, the SoftDevice,
// the application (a raw binary) and the bootloader, which also sets the
// bootloader's address and the MBR's parameter page in the UICR.
struct Nordic {
    // Each part has its own second argument and so its own bytes, so that two parts swapped or put
    // at the wrong place can't compare equal. The same arguments give the same bytes again.
    const std::string mbr = firmware_bytes(0xB00, 1);
    const std::string softdevice = firmware_bytes(0x6000, 2);
    const std::string app = firmware_bytes(0x3010, 3);
    const std::string bootloader = firmware_bytes(0x2000, 4);
    // The lengths are given because the values hold NUL bytes, at which a plain literal would end.
    const std::string uicr_region = std::string("\x00\x10\x00\x00", 4);
    // Two little-endian words: 000E4000H, where bl.hex also puts the bootloader, and 000FE000H.
    const std::string uicr_boot = std::string("\x00\x40\x0E\x00\x00\xE0\x0F\x00", 8);

    // The file names here are those kNordicParts and kNordicLoads use and must change with them.
    // app.bin carries no address of its own; it gets its place from @27000 on the command line.
    explicit Nordic(const Workspace& ws) {
        ws.write("mbr.hex", intel_hex(0, mbr));
        ws.write("sd.hex", intel_hex({{0x1000, softdevice}, {0x10001000, uicr_region}}));
        ws.write("app.bin", app);
        ws.write("bl.hex", intel_hex({{0xE4000, bootloader}, {0x10001014, uicr_boot}}));
    }
    // The dense flash from 0 to E5FFFH, E6000H or 942080 bytes long. The UICR values are left out,
    // so it matches only a job that crops them away.
    std::string flash() const {
        std::string image;
        image = placed(image, 0, mbr);
        image = placed(image, 0x1000, softdevice);
        image = placed(image, 0x27000, app);
        return placed(image, 0xE4000, bootloader);
    }
};

// The main input comes last here, after the options that merge into it; it is still the first file
// opened, as kNordicLoads shows.
const std::vector<std::string> kNordicParts = {"--merge=sd.hex", "--merge=app.bin@27000", "--merge=bl.hex", "mbr.hex"};

// Load limits are the file's own addresses before the offset, so app.bin shows 00H-0300FH although
// it goes to 27000H. They are also only the outer ends: sd.hex spans 256 MiB but holds little
// data.
const std::string kNordicLoads =
    "Open file: mbr.hex\nLoad limits: 00H-0AFFH\n"
    "Open file: sd.hex\nLoad limits: 01000H-010001003H\n"
    "Open file: app.bin\nLoad limits: 00H-0300FH\n"
    "Open file: bl.hex\nLoad limits: 0E4000H-01000101BH\n";

TEST(Merge, NordicFlashFromItsParts) {
    Workspace ws;
    const Nordic parts(ws);
    // The crop drops the UICR bytes at 10001000H and above; without it the dense output would have
    // to reach up to them.
    std::vector<std::string> args = {"-fFF", "--crop=0-FFFFF"};
    args.insert(args.end(), kNordicParts.begin(), kNordicParts.end());
    args.push_back("flash.bin");
    auto r = ws.run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kBanner + kNordicLoads + "Image limits: 00H-0E5FFFH\nSave file: flash.bin [942080 bytes]\n");
    // Compared inside EXPECT_TRUE so that a failure doesn't print nearly a megabyte of bytes
    // twice.
    EXPECT_TRUE(ws.read("flash.bin") == parts.flash());
}

TEST(Merge, NordicPartsWithTheUicrWrittenSparse) {
    REQUIRE_PYTHON_INTELHEX();
    Workspace ws;
    const Nordic parts(ws);
    // The UICR lies 256 MiB above the flash: a dense output is refused.
    std::vector<std::string> args = kNordicParts;
    args.push_back("all.hex");
    auto r = ws.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("mbr.hex: the output would hold fill with no data from 000E6000H to 10000FFFH"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(ws.exists("all.hex"));

    // The only change from the refused run is --sparse, so the difference in outcome is due to it
    // alone.
    args.insert(args.begin(), "--sparse");
    r = ws.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // B00H + 6000H + 3010H + 2000H + 4 + 8 = 47900. The sum has no room for fill, so a single
    // padding byte in a gap would change the size printed.
    const size_t data = 0xB00 + 0x6000 + 0x3010 + 0x2000 + 4 + 8;
    EXPECT_EQ(r.out, kBanner + kNordicLoads + "Image limits: 00H-01000101BH\nSave file: all.hex [" +
                         std::to_string(data) + " bytes]\n");
    // The intelhex package reads the file as an outside judge. Its segments end one past the last
    // byte while tobinstr takes an inclusive end, hence b - 1 in both places. Fill written into a
    // gap would join two segments and change the list.
    const std::string facts = python_output(ws,
        "from intelhex import IntelHex\n"
        "ih = IntelHex('all.hex')\n"
        "for a, b in ih.segments():\n"
        "    print('%08X-%08X' % (a, b - 1))\n"
        "    open('seg_%08X.bin' % a, 'wb').write(ih.tobinstr(a, b - 1))\n");
    EXPECT_EQ(facts,
              "00000000-00000AFF\n00001000-00006FFF\n00027000-0002A00F\n000E4000-000E5FFF\n"
              "10001000-10001003\n10001014-1000101B\n");
    EXPECT_TRUE(ws.read_bytes("seg_00000000.bin") == parts.mbr);
    EXPECT_TRUE(ws.read_bytes("seg_00001000.bin") == parts.softdevice);
    EXPECT_TRUE(ws.read_bytes("seg_00027000.bin") == parts.app);
    EXPECT_TRUE(ws.read_bytes("seg_000E4000.bin") == parts.bootloader);
    EXPECT_EQ(ws.read_bytes("seg_10001000.bin"), parts.uicr_region);
    EXPECT_EQ(ws.read_bytes("seg_10001014.bin"), parts.uicr_boot);
}

// A sketch and the bootloader at the top of an ATmega328's 32 KiB, in
// either order: the same flash, the files opened in the order given.
TEST(Merge, ArduinoSketchAndBootloader) {
    Workspace ws;
    const std::string sketch = firmware_bytes(0x1C3A, 5), boot = firmware_bytes(0x1EA, 6);
    ws.write("sketch.hex", intel_hex(0, sketch));
    ws.write("optiboot.hex", intel_hex(0x7E00, boot));
    // Starts from all 32 KiB of FFH, so the tail from 7FEAH to 7FFFH, behind the bootloader's last
    // byte, is expected as fill too.
    const std::string flash = placed(placed(std::string(0x8000, '\xFF'), 0, sketch), 0x7E00, boot);
    struct Case {
        std::string main, merged, loads;
    };
    const Case cases[] = {
        {"sketch.hex", "optiboot.hex",
         "Open file: sketch.hex\nLoad limits: 00H-01C39H\nOpen file: optiboot.hex\nLoad limits: 07E00H-07FE9H\n"},
        {"optiboot.hex", "sketch.hex",
         "Open file: optiboot.hex\nLoad limits: 07E00H-07FE9H\nOpen file: sketch.hex\nLoad limits: 00H-01C39H\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.main);
        // -s8000 is read as hexadecimal: the file is 32768 bytes long, though the image limits end
        // at 07FE9H.
        auto r = ws.run({"-fFF", "-s8000", "--merge=" + c.merged, c.main, "flash.bin"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, kBanner + c.loads + "Image limits: 00H-07FE9H\nSave file: flash.bin [32768 bytes]\n");
        EXPECT_TRUE(ws.read("flash.bin") == flash);
    }
}

TEST(Merge, ArduinoFlashWrittenSparseLoadsInSrecCat) {
    REQUIRE_TOOL("srec_cat");
    Workspace ws;
    const std::string sketch = firmware_bytes(0x1C3A, 5), boot = firmware_bytes(0x1EA, 6);
    ws.write("sketch.hex", intel_hex(0, sketch));
    ws.write("optiboot.hex", intel_hex(0x7E00, boot));
    auto r = ws.run({"--sparse", "--merge=optiboot.hex", "sketch.hex", "flash.hex"});
    EXPECT_EQ(r.status, 0);
    // 1C3AH + 1EAH = 7226 + 490 = 7716 bytes: the sparse file counts data only, not the gap
    // between sketch and bootloader.
    EXPECT_NE(r.out.find("Save file: flash.hex [7716 bytes]\n"), std::string::npos) << r.out;
    // srec_cat fills the gaps itself; the end of its range is exclusive, so 0 0x8000 gives the
    // full 32 KiB to compare with.
    ASSERT_TRUE(shell(in_dir(ws, "srec_cat flash.hex -intel -fill 0xFF 0 0x8000 -o flash.bin -binary")));
    EXPECT_TRUE(ws.read_bytes("flash.bin") == placed(placed(std::string(0x8000, '\xFF'), 0, sketch), 0x7E00, boot));
}

// The offset moves every address of the merged file, a raw binary's from 0.
TEST(Merge, OffsetsMoveTheMergedFile) {
    struct Case {
        const char* title;
        std::vector<std::string> args;
        std::string limits;  // the merged file's and the image's
        std::string image;   // out.bin
    };
    const std::string boot = firmware_bytes(0x100, 7), app = firmware_bytes(0x40, 8);
    // The HEX case goes down to 08000000H - 7FFFF00H = 100H, right behind boot.bin. In the first
    // case app.bin at 200H leaves 100H to 1FFH open, and with no -f given that gap is expected as
    // zeros.
    const Case cases[] = {
        {"raw binary after a gap", {"--merge=app.bin@200", "boot.bin"}, "Load limits: 00H-03FH\nImage limits: 00H-023FH\n",
         boot + std::string(0x100, '\0') + app},
        {"0x and upper case", {"--merge=app.bin@0X100", "boot.bin"}, "Load limits: 00H-03FH\nImage limits: 00H-013FH\n",
         boot + app},
        {"HEX moved down from the STM32 flash", {"--merge=app.hex@-7FFFF00", "boot.bin"},
         "Load limits: 08000000H-0800003FH\nImage limits: 00H-013FH\n", boot + app},
        {"main input's gap filled", {"--merge=boot.bin@40", "app.bin"}, "Load limits: 00H-0FFH\nImage limits: 00H-013FH\n",
         app + boot},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // A new workspace for each case, so out.bin can't be one that an earlier case wrote.
        Workspace ws;
        ws.write("boot.bin", boot);
        ws.write("app.bin", app);
        ws.write("app.hex", intel_hex(0x08000000, app));
        std::vector<std::string> args = c.args;
        args.push_back("out.bin");
        auto r = ws.run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::string& main = c.args.back();
        // Takes the name between "--merge=", which is 8 characters, and the '@': in
        // "--merge=app.bin@200" the '@' is at 15, so 7 characters from 8 are "app.bin".
        const std::string merged = c.args[0].substr(8, c.args[0].find('@') - 8);
        // The main input's limits follow from its size, 100H for boot.bin and 40H for app.bin; the
        // limits in the table start with the merged file's, in its own addresses.
        EXPECT_EQ(r.out, kBanner + "Open file: " + main + "\nLoad limits: 00H-0" + (main == "boot.bin" ? "FFH" : "3FH") +
                             "\nOpen file: " + merged + "\n" + c.limits + "Save file: out.bin [" +
                             std::to_string(c.image.size()) + " bytes]\n");
        EXPECT_TRUE(ws.read("out.bin") == c.image);
    }
}

const std::string kNothingWritten =
    "varqo: nothing is written; --overlap=first keeps the earlier bytes, --overlap=last the later\n";

// A patch over the STM32 application: bytes that agree are no conflict;
// those that differ stop the job or stand by the rule.
TEST(Merge, OverlapRules) {
    const std::string base = firmware_bytes(0x1000, 9);
    std::string changed = base.substr(0x800, 0x100);
    // Inverting a byte makes sure it differs whatever its value. The offsets are within the slice
    // from 800H, so the first and last differences lie at 08000810H and 080008F0H.
    for (size_t at : {0x10, 0x11, 0xF0}) changed[at] = static_cast<char>(~changed[at]);
    const std::string patched = base.substr(0, 0x800) + changed + base.substr(0x900);
    // Goes behind a copy of the last 80H bytes of the base, so that one patch both overlaps and
    // extends the image: it ends at 0800107FH.
    const std::string tail = firmware_bytes(0x80, 10);
    struct Case {
        const char* title;
        std::string rule;
        uint32_t at;
        std::string patch;
        int status;
        std::string err;
        std::string image;  // empty: nothing written
    };
    // One run, not three: the equal bytes between 08000811H and 080008F0H don't split it, and the
    // count in brackets tells how many really differ.
    const std::string run = "base.hex and patch.hex hold different bytes at 08000810H-080008F0H (3 of them)";
    const Case cases[] = {
        {"same bytes", "error", 0x08000800, base.substr(0x800, 0x100), 0, "", base},
        {"same bytes, first", "first", 0x08000800, base.substr(0x800, 0x100), 0, "", base},
        {"same bytes, last", "last", 0x08000800, base.substr(0x800, 0x100), 0, "", base},
        {"same bytes and more past the end", "error", 0x08000F80, base.substr(0xF80) + tail, 0, "", base + tail},
        {"different bytes", "error", 0x08000800, changed, 1, "varqo: " + run + "\n" + kNothingWritten, ""},
        // A rule given is the user's choice: the runs are told, the status stays 0.
        {"different bytes, first", "first", 0x08000800, changed, 0, run + "; base.hex's stand\n", base},
        {"different bytes, last", "last", 0x08000800, changed, 0, run + "; patch.hex's stand\n", patched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write("base.hex", intel_hex(0x08000000, base));
        ws.write("patch.hex", intel_hex(c.at, c.patch));
        // An output already there shows that a stopped job leaves the file alone, which a missing
        // file couldn't show.
        ws.write("out.bin", "old output");
        auto r = ws.run({"--overlap=" + c.rule, "-oA", "--merge=patch.hex", "base.hex", "out.bin"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        char limits[64];
        // %X drops the leading zero of 08000800H, so the format puts it back to match the printed
        // form.
        std::snprintf(limits, sizeof limits, "Load limits: 0%XH-0%XH\n", c.at, c.at + static_cast<unsigned>(c.patch.size()) - 1);
        std::string expected = kBanner + "Open file: base.hex\nLoad limits: 08000000H-08000FFFH\nOpen file: patch.hex\n" + limits;
        // A stopped job prints nothing after the load lines. Otherwise only the case with the tail
        // is longer than 1000H, which is enough to choose between the two pairs of limits.
        if (!c.image.empty())
            expected += "Image limits: 08000000H-0" + std::string(c.image.size() > 0x1000 ? "800107FH" : "8000FFFH") +
                        "\nRemap to:   00H-0" + (c.image.size() > 0x1000 ? "107FH" : "FFFH") + "\nSave file: out.bin [" +
                        std::to_string(c.image.size()) + " bytes]\n";
        EXPECT_EQ(r.out, expected);
        EXPECT_TRUE(ws.read("out.bin") == (c.image.empty() ? "old output" : c.image));
    }
}

// Each run of different bytes is named once, eight at most; the earlier
// file named is the one whose data lie in the run.
TEST(Merge, RunsOfDifferentBytes) {
    Workspace ws;
    std::vector<DataBlock> erased, written;
    for (uint32_t k = 0; k < 10; ++k) {
        erased.push_back({0x1000 * k, std::string(0x20, '\xFF')});
        // The block starts 10H into the erased one and is 8 + 1 + 17H = 20H bytes long. They share
        // 10H bytes, and of these only the one at +18H differs: k is 0 to 9 and never FFH. So each
        // k gives one run of one byte.
        written.push_back({0x1000 * k + 0x10, std::string(8, '\xFF') + std::string(1, static_cast<char>(k)) +
                                                  std::string(0x17, '\xFF')});
    }
    ws.write("erased.hex", intel_hex(erased));
    ws.write("written.hex", intel_hex(written));
    auto r = ws.run({"--quiet", "--merge=written.hex", "erased.hex", "out.bin"});
    EXPECT_EQ(r.status, 1);
    std::string expected;
    // Ten runs exist, the first eight are named and the last line counts the other two. For k = 3
    // the line has 00003018H at both ends.
    for (unsigned k = 0; k < 8; ++k) {
        char line[128];
        std::snprintf(line, sizeof line,
                      "varqo: erased.hex and written.hex hold different bytes at %08XH-%08XH (1 of them)\n",
                      0x1000 * k + 0x18, 0x1000 * k + 0x18);
        expected += line;
    }
    EXPECT_EQ(r.err, expected + "varqo: and 2 more runs of different bytes\n" + kNothingWritten);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(ws.exists("out.bin"));

    // The application's bytes are in the run, not the bootloader's.
    ws.write("boot.bin", std::string(0x100, '\x11'));
    ws.write("app.bin", std::string(0x100, '\x22'));
    // 33H stands at 10H and at 31H, with 20H bytes between them that agree with app.bin; the run
    // expected is therefore 1010H to 1031H with 2 bytes counted.
    ws.write("other.bin", std::string(0x10, '\x22') + "\x33" + std::string(0x20, '\x22') + "\x33");
    // boot.bin ends at 00FFH, far from the run, though it is the main input and was loaded first.
    // Naming the main input by habit would fail here.
    r = ws.run({"--quiet", "--merge=app.bin@1000", "--merge=other.bin@1000", "boot.bin", "out.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "varqo: app.bin and other.bin hold different bytes at 00001010H-00001031H (2 of them)\n" +
                         kNothingWritten);
}

// The first entry point in input order is the image's, whatever the rule;
// another one later is told where the entry point is written.
TEST(Merge, EntryPoints) {
    struct Case {
        const char* title;
        std::string rule;
        std::string first_entry, second_entry;  // start records
        std::string err;                        // without --quiet
        std::string written;                    // the start record written
    };
    // Type 5 is a linear start address, big-endian. The lengths are needed because the data hold
    // NUL bytes.
    const std::string e1 = hex_record(5, 0, std::string("\x08\x00\x01\x31", 4));
    const std::string e2 = hex_record(5, 0, std::string("\x08\x00\x10\x01", 4));
    // Both rules expect this same line: --overlap decides about bytes only and has no say in which
    // entry point stands.
    const std::string dropped = "entry point 08000131H of a.hex kept, 08001001H of b.hex left out\n";
    const Case cases[] = {
        {"one entry point", "error", e1, "", "", e1},
        {"the merged file's alone", "error", "", e2, "", e2},
        {"the same in both", "error", e1, e1, "", e1},
        {"different", "error", e1, e2, dropped, e1},
        {"different, first", "first", e1, e2, dropped, e1},
        {"different, last", "last", e1, e2, dropped, e1},
        // CS:IP 0800:0131 is not the linear address 08000131.
        {"a segment and a linear entry of the same value", "error", hex_record(3, 0, std::string("\x08\x00\x01\x31", 4)),
         e1, "entry point 0800:0131 (CS:IP) of a.hex kept, 08000131H of b.hex left out\n",
         hex_record(3, 0, std::string("\x08\x00\x01\x31", 4))},
        {"none", "error", "", "", "--entry: no input gives an entry point; none is written\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write("a.hex", intel_hex({{0x08000000, firmware_bytes(0x40, 1)}}, c.first_entry));
        ws.write("b.hex", intel_hex({{0x08001000, firmware_bytes(0x40, 2)}}, c.second_entry));
        // Both files hold data in separate places, so no byte conflict gets in the way and what is
        // printed concerns the entry points alone.
        auto r = ws.run({"--overlap=" + c.rule, "--sparse", "--entry", "--merge=b.hex", "a.hex", "out.hex"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        const std::string out = ws.read("out.hex");
        // The end record with its newline is 12 characters, so the start record is looked for
        // directly before it. Where no start record is expected, the comparison covers the end
        // record alone.
        EXPECT_EQ(out.substr(out.size() - c.written.size() - 12), c.written + ":00000001FF\n");
        // Quiet: the same file, no line.
        r = ws.run({"--quiet", "--overlap=" + c.rule, "--sparse", "--entry", "--merge=b.hex", "a.hex", "quiet.hex"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // --quiet may silence the message but not change the result: the same entry point must be
        // written.
        EXPECT_EQ(ws.read("quiet.hex"), out);
        // Without --entry no start record is written, and nothing is said.
        r = ws.run({"--sparse", "--merge=b.hex", "a.hex", "plain.hex"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
}

// -d joins the merged files to the first file, and the ranges apply to
// both; -e splits the joined image.
TEST(Merge, CompareAndExplodeTheJoinedImage) {
    Workspace ws;
    const std::string boot = firmware_bytes(0x100, 11), app = firmware_bytes(0x180, 12);
    ws.write("boot.bin", boot);
    ws.write("app.bin", app);
    // The joined image has no data from 100H to 1FFH while this file has zeros there; the
    // comparison is expected to find no difference.
    ws.write("whole.bin", boot + std::string(0x100, '\0') + app);
    // The last byte, at 200H + 17FH = 37FH, becomes '!' or 21H, the second value in the line
    // expected below.
    ws.write("other.bin", boot + std::string(0x100, '\0') + app.substr(0, 0x17F) + "!");

    auto r = ws.run({"-d", "--merge=app.bin@200", "boot.bin", "whole.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + "Compare boot.bin with whole.bin:\nNo differents found.\n");
    r = ws.run({"-d", "--merge=app.bin@200", "boot.bin", "other.bin"});
    EXPECT_EQ(r.status, 1);
    char line[32];
    std::snprintf(line, sizeof line, "00037F: %02X 21\n", static_cast<unsigned char>(app.back()));
    EXPECT_EQ(r.out, kBanner + "Compare boot.bin with other.bin:\n" + line + "Found 1 differents.\n");
    // The differing byte cut away from both.
    r = ws.run({"-d", "--merge=app.bin@200", "--exclude=37F+1", "boot.bin", "other.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + "Compare boot.bin with other.bin:\nNo differents found.\n");
    // A conflict: no comparison, trouble as cmp's.
    r = ws.run({"-d", "--merge=app.bin@80", "boot.bin", "whole.bin"});
    // Status 0 means equal and 1 means different, so a comparison that couldn't be made needs a
    // third value.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, kBanner + "Compare boot.bin with whole.bin:\n");
    // Only the start of the run is checked: its end depends on which of the generated bytes happen
    // to differ.
    EXPECT_NE(r.err.find("varqo: boot.bin and app.bin hold different bytes at 00000080H-"), std::string::npos) << r.err;

    // The joined image ends at 37FH, so parts of 200H give two files. The first holds the gap as
    // 55H; the second is the 180H bytes of app.bin, not padded to a full part. The names come from
    // the main input.
    r = ws.run({"-e0x200", "-f55", "--merge=app.bin@200", "boot.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + "Explode file boot.bin\nSave last part 'boot_002.bin'.\n");
    EXPECT_TRUE(ws.read("boot_001.bin") == boot + std::string(0x100, '\x55'));
    EXPECT_TRUE(ws.read("boot_002.bin") == app);
}

TEST(Merge, FilesThatCannotBeMerged) {
    struct Case {
        std::string merged;
        std::string out;  // after the main input's lines
        std::string err;
    };
    const Case cases[] = {
        {"none.hex", "Error load Input file\n", "Cannot open file!\n" + reason_line("none.hex", ENOENT)},
        {"empty.bin", "Open file: empty.bin\n0 bytes loaded.\n", "empty.bin: no data to merge\n"},
        {"bad.hex", "Open file: bad.hex\nWarning! Hex file checksum error!\n",
         "bad.hex:2: checksum BD, the record's bytes need BC\n"},
        {"code.asm", "Convert from this type [asm] unsupported!\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.merged);
        Workspace ws;
        ws.write("boot.bin", "boot");
        ws.write("empty.bin", "");
        ws.write("code.asm", "nop\n");
        ws.write("bad.hex", ":0100000041BE\n:0100010042BD\n:00000001FF\n");
        ws.write("out.bin", "old output");
        auto r = ws.run({"--merge=" + c.merged, "boot.bin", "out.bin"});
        EXPECT_EQ(r.status, 1);
        // The main input is loaded in full before the merged file is looked at, so its lines come
        // first in each case.
        EXPECT_EQ(r.out, kBanner + "Open file: boot.bin\nLoad limits: 00H-03H\n" + c.out);
        EXPECT_EQ(r.err, c.err);
        // Whatever stops the merge, an output from an earlier job keeps its bytes.
        EXPECT_EQ(ws.read("out.bin"), "old output");
    }
}

// --join takes the first lane's entry point, as a split keeps the
// image's: the other lanes' are not the program's start.
TEST(Merge, JoinKeepsTheFirstLanesEntryPoint) {
    struct Case {
        const char* title;
        std::string even_entry, odd_entry;  // start records
        std::string written;                // the start record written
    };
    // These addresses needn't lie in the data: the lanes hold only a few bytes, and the entry
    // point is carried over without being compared with them.
    const std::string e1 = hex_record(5, 0, std::string("\x00\x00\x01\x01", 4));
    const std::string e2 = hex_record(5, 0, std::string("\x00\x00\x02\x01", 4));
    const Case cases[] = {
        {"both lanes give one", e1, e2, e1},
        {"the first lane's alone", e1, "", e1},
        {"the second lane's alone: none", "", e2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write("even.hex", intel_hex({{0, "aceg"}}, c.even_entry));
        ws.write("odd.hex", intel_hex({{0, "bdfh"}}, c.odd_entry));
        // The main input is the first lane and the merged file the second. Bytes are taken in
        // turn, "aceg" and "bdfh" giving "abcdefgh".
        auto r = ws.run({"--quiet", "--sparse", "--entry", "--join=2", "even.hex", "--merge=odd.hex", "out.hex"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // Compares the whole file, so a start record taken from the second lane would show as an
        // extra line.
        EXPECT_EQ(ws.read("out.hex"), hex_record(0, 0, "abcdefgh") + c.written + ":00000001FF\n");
    }
}

// --- The merge's faces agree on a table of conflicts and offsets -----------

struct FaceInput {
    std::string name;
    // Signed and wider than an address, since an input can be moved down as well as up by nearly
    // the whole 32-bit range.
    int64_t offset = 0;
    std::optional<uint32_t> entry;
    // The addresses are those in the input's own file, before the offset is added.
    std::vector<DataBlock> blocks;
};

// One run of different bytes as each face reports it. Both ends are inclusive and bytes counts
// only those that differ, so it can be smaller than the span. The files are the earlier inputs in
// the run, then the later one; the order matters in a comparison.
struct FaceRun {
    uint32_t first, last;
    uint64_t bytes;
    std::vector<std::string> files;
    bool operator==(const FaceRun&) const = default;
};

// One row of the table, filled by face_cases and checked by the three MergeFaces tests in turn, so
// that the command line, --info and the library can't drift apart. A field the table leaves out
// keeps its default: the rule "error", no runs, no refusal.
struct FaceCase {
    std::string title;
    std::string rule = "error";
    std::vector<FaceInput> inputs;
    std::vector<FaceRun> runs;
    // Name of the input whose offset can't be applied to its data; empty if all of them can.
    std::string refused;
    std::vector<std::string> entry;  // the input whose entry stands, then those left out
    std::vector<DataBlock> image;
    // A refused offset stops the merge under any rule, while runs of different bytes stop it only
    // under "error"; "first" and "last" report them and go on.
    bool stops() const { return !refused.empty() || (rule == "error" && !runs.empty()); }
};

// Lets the test framework print a run readably when a comparison fails. The count is decimal, so
// the stream is set back from hexadecimal before it.
std::ostream& operator<<(std::ostream& out, const FaceRun& r) {
    out << std::hex << r.first << "-" << r.last << std::dec << " " << r.bytes;
    for (const std::string& f : r.files) out << " " << f;
    return out;
}

// Throws if the text doesn't start with a number, so a bad table line ends the test with an error
// and isn't taken as 0. Values above 32 bits would lose their upper part.
uint32_t hex_of(const std::string& text) { return static_cast<uint32_t>(std::stoull(text, nullptr, 16)); }

// ADDRESS+SIZE:BYTE
DataBlock block_of(const std::string& text) {
    // Both numbers and the byte are hexadecimal: "1000+20:FF" is 32 bytes of FFH from 1000H.
    const size_t plus = text.find('+'), colon = text.find(':');
    return {hex_of(text.substr(0, plus)),
            std::string(hex_of(text.substr(plus + 1, colon - plus - 1)), static_cast<char>(hex_of(text.substr(colon + 1))))};
}

// Reads the table line by line: the first word names the field and the rest are its values. A
// "case" line opens a new row and the lines after it fill that row, so they may come in any order
// but never before the first "case". The table is read anew in each test.
std::vector<FaceCase> face_cases() {
    std::ifstream in(std::string(VARQO_SOURCE_DIR) + "/tests/tools/merge_faces.txt");
    std::vector<FaceCase> cases;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        // Empty lines and lines starting with '#' carry no data; the test for a word comes first,
        // since key[0] is looked at only when there is one.
        if (!(words >> key) || key[0] == '#') continue;
        if (key == "case") {
            cases.emplace_back();
            // A title may hold spaces, so the rest of the line is taken whole after the blanks in
            // front of it.
            std::getline(words >> std::ws, cases.back().title);
            continue;
        }
        FaceCase& c = cases.back();
        std::string word;
        if (key == "rule") words >> c.rule;
        if (key == "input") {
            FaceInput input;
            std::string offset;
            words >> input.name >> offset;
            // The sign is handled apart because hex_of gives an unsigned value: "-7FFFF00" becomes
            // -134217472. The magnitude is widened to 64 bits before it is negated. An offset must
            // be present, even if it is 0.
            input.offset = offset[0] == '-' ? -static_cast<int64_t>(hex_of(offset.substr(1))) : hex_of(offset);
            // What follows name and offset is an entry point if it starts with "entry=", otherwise
            // a block of data; both may be missing.
            while (words >> word) {
                if (word.rfind("entry=", 0) == 0)
                    input.entry = hex_of(word.substr(6));
                else
                    input.blocks.push_back(block_of(word));
            }
            c.inputs.push_back(input);
        }
        if (key == "run") {
            FaceRun run;
            std::string first, last;
            // The addresses are hexadecimal but the count is decimal, the same as in the messages
            // the runs are compared with.
            words >> first >> last >> run.bytes;
            run.first = hex_of(first);
            run.last = hex_of(last);
            while (words >> word) run.files.push_back(word);
            c.runs.push_back(run);
        }
        if (key == "refused") words >> c.refused;
        if (key == "entry")
            while (words >> word) c.entry.push_back(word);
        if (key == "image")
            while (words >> word) c.image.push_back(block_of(word));
    }
    return cases;
}

// The four bytes of an address, highest first, as a type 5 record holds them: 08000131H gives 08
// 00 01 31. The braces build a string of exactly four characters, zeros included.
std::string be32_of(uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}

// The file of an input: HEX at the blocks' addresses, raw bytes in order.
std::string file_of(const FaceInput& input) {
    // A raw binary has no place for addresses or an entry point, so a .bin input's blocks are only
    // strung together from 0. The length is tested first so that the subtraction can't go below
    // zero for a short name.
    if (input.name.size() > 4 && input.name.substr(input.name.size() - 4) == ".bin") {
        std::string bytes;
        for (const DataBlock& b : input.blocks) bytes += b.bytes;
        return bytes;
    }
    return intel_hex(input.blocks, input.entry ? hex_record(5, 0, be32_of(*input.entry)) : "");
}

// Expected image from the table's blocks, written in order, so a later block replaces an earlier
// one where they overlap. No entry point is set; the tests check that separately.
varqo::Image image_of(const std::vector<DataBlock>& blocks) {
    varqo::Image image;
    for (const DataBlock& b : blocks)
        EXPECT_TRUE(image.write(b.address, reinterpret_cast<const uint8_t*>(b.bytes.data()), b.bytes.size()));
    return image;
}

bool same_bytes(const varqo::Image& a, const varqo::Image& b) {
    // Comparing the ranges first tells a gap from data that happen to equal the fill. After that
    // each range is all data in both images, so the fill value given to copy plays no part. Entry
    // points are not compared.
    if (a.ranges() != b.ranges()) return false;
    for (const varqo::Range& r : a.ranges()) {
        std::string x(r.size(), '\0'), y(r.size(), '\0');
        a.copy(r.first, x.size(), reinterpret_cast<uint8_t*>(x.data()), 0);
        b.copy(r.first, y.size(), reinterpret_cast<uint8_t*>(y.data()), 0);
        if (x != y) return false;
    }
    return true;
}

// "a.hex", "a.hex and b.hex", "a.hex, b.hex and c.hex" as a list.
std::vector<std::string> names_in(const std::string& text) {
    std::vector<std::string> names;
    std::string rest = text;
    // Each pass cuts one name off at ", " and moves on behind it. "a.hex, b.hex and c.hex" leaves
    // "b.hex and c.hex", which is then split at " and ". Names in the table must hold neither
    // separator.
    for (size_t cut; (cut = rest.find(", ")) != std::string::npos; rest = rest.substr(cut + 2))
        names.push_back(rest.substr(0, cut));
    const size_t and_at = rest.find(" and ");
    // With no " and " the position is npos and the whole rest is the one name.
    names.push_back(rest.substr(0, and_at));
    if (and_at != std::string::npos) names.push_back(rest.substr(and_at + 5));
    return names;
}

// The runs that lines of a text tell: the command line's "NAMES hold
// different bytes at FIRSTH-LASTH (N of them)" or --info's "  different
// bytes at FIRST-LAST (N of them): NAMES".
std::vector<FaceRun> runs_told(const std::string& text, bool info) {
    std::vector<FaceRun> runs;
    std::istringstream lines(text);
    const std::string mark = info ? "  different bytes at " : " hold different bytes at ";
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(mark);
        // In --info the line has to begin with the mark; on the command line the names come before
        // it. Other lines, such as load limits or entry points, are skipped.
        if (at == std::string::npos || (info && at != 0)) continue;
        // The dash is searched from the range on, so a hyphen in a file name in front of it does
        // no harm.
        const size_t range = at + mark.size(), dash = line.find('-', range), open = line.find(" (", dash);
        // Eight digits are taken on each side, which leaves out the H the command line puts after
        // them. The count starts behind " (" and stoull stops at the blank after it.
        FaceRun run{hex_of(line.substr(range, 8)), hex_of(line.substr(dash + 1, 8)),
                    std::stoull(line.substr(open + 2)), {}};
        if (info) {
            run.files = names_in(line.substr(line.find("): ", open) + 3));
        } else {
            // The program's name stands in front only when the runs stop the job; under "first" or
            // "last" the line begins with the file names. The 7 is the length of "varqo: ".
            const size_t from = line.rfind("varqo: ", 0) == 0 ? 7 : 0;
            run.files = names_in(line.substr(from, at - from));
        }
        runs.push_back(run);
    }
    return runs;
}

void write_inputs(const Workspace& ws, const FaceCase& c) {
    for (const FaceInput& input : c.inputs) ws.write(input.name, file_of(input));
}

// The first input of the table is the main one and is given without an offset, so a row can move
// only the inputs after it. The rule is always spelled out, even when it is the default.
std::vector<std::string> command_line_of(const FaceCase& c) {
    std::vector<std::string> args = {"--overlap=" + c.rule, c.inputs.front().name};
    for (size_t k = 1; k < c.inputs.size(); ++k) {
        const int64_t o = c.inputs[k].offset;
        char offset[32];
        // %llX can't print a negative number, so the sign is written by itself and the magnitude
        // after it: -7FFFF00H becomes "@-7FFFF00".
        std::snprintf(offset, sizeof offset, "%s%llX", o < 0 ? "-" : "", static_cast<unsigned long long>(o < 0 ? -o : o));
        args.push_back("--merge=" + c.inputs[k].name + "@" + offset);
    }
    return args;
}

TEST(MergeFaces, TheCommandLine) {
    for (const FaceCase& c : face_cases()) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        write_inputs(ws, c);
        std::vector<std::string> args = command_line_of(c);
        // --sparse keeps gaps as gaps, so the output's ranges can be compared with the table;
        // --entry makes the chosen entry point visible in the file.
        args.insert(args.begin(), {"--sparse", "--entry"});
        args.push_back("out.hex");
        const auto r = ws.run(args);
        EXPECT_EQ(r.status, c.stops() ? 1 : 0) << r.err;
        EXPECT_EQ(runs_told(r.err, false), c.runs) << r.err;
        // Checks both directions in one line: a refused input must be named with its message, and
        // when none is refused the words "would move" must not appear at all.
        EXPECT_EQ(r.err.find(c.refused.empty() ? "would move" : "varqo: " + c.refused + ": its data at ") !=
                      std::string::npos,
                  !c.refused.empty())
            << r.err;
        if (c.stops()) {
            EXPECT_FALSE(ws.exists("out.hex"));
            continue;
        }
        varqo::Image written;
        varqo::Report report;
        const std::string hex = ws.read("out.hex");
        // The output is read back through the library, so bytes and entry point are compared as
        // values and not as HEX text, whose layout isn't the subject here.
        ASSERT_TRUE(varqo::read_image_bytes(hex.data(), hex.size(), 'H', written, report)) << report.last_error();
        EXPECT_TRUE(same_bytes(written, image_of(c.image)));
        if (!c.entry.empty()) {
            // The table names the input whose entry point stands, not the address; the address is
            // looked up in that input.
            for (const FaceInput& input : c.inputs)
                if (input.name == c.entry[0]) {
                    EXPECT_EQ(written.entry, input.entry);
                }
            for (size_t k = 1; k < c.entry.size(); ++k) {
                EXPECT_NE(r.err.find(" of " + c.entry[0] + " kept, "), std::string::npos) << r.err;
            }
            EXPECT_NE(r.err.find(" of " + c.entry.back() + " left out\n"), std::string::npos) << r.err;
        }
    }
}

TEST(MergeFaces, Info) {
    for (const FaceCase& c : face_cases()) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        write_inputs(ws, c);
        std::vector<std::string> args = command_line_of(c);
        args.insert(args.begin(), "--info");
        const auto r = ws.run(args);
        // Carriage returns go first: the names are read to the end of the line, so one left there
        // would become part of the last name.
        const std::string out = without_cr(r.out);
        EXPECT_EQ(r.status, c.stops() ? 1 : 0) << out;
        EXPECT_EQ(runs_told(out, true), c.runs) << out;
        EXPECT_EQ(out.find("  " + c.refused + ": the offset would move its data ") != std::string::npos,
                  !c.refused.empty())
            << out;
        if (c.stops()) continue;
        // The merged image's ranges, and its entry point.
        std::string ranges;
        // Builds the listing as --info prints it: the first range follows "  data: " and the
        // others are indented by the same 8 characters. The heading is searched together with all
        // the ranges, which fixes their order too.
        for (const varqo::Range& range : image_of(c.image).ranges()) {
            char line[64];
            std::snprintf(line, sizeof line, "%08X-%08X (%llu bytes)\n", range.first, range.last,
                          static_cast<unsigned long long>(range.size()));
            ranges += (ranges.empty() ? "  data: " : "        ") + std::string(line);
        }
        EXPECT_NE(out.find("merged image:\n" + ranges), std::string::npos) << out;
        if (!c.entry.empty()) {
            EXPECT_NE(out.find(" of " + c.entry[0] + " kept, "), std::string::npos) << out;
        }
    }
}

TEST(MergeFaces, TheLibrary) {
    for (const FaceCase& c : face_cases()) {
        SCOPED_TRACE(c.title);
        std::vector<varqo::MergeInput> inputs;
        for (const FaceInput& input : c.inputs) {
            // The inputs are the same bytes the other two tests write to disk, but here they are
            // parsed from memory with the format taken from the name's ending.
            const std::string bytes = file_of(input);
            varqo::Image image;
            varqo::Report report;
            ASSERT_TRUE(varqo::read_image_bytes(bytes.data(), bytes.size(), varqo::format_letter(input.name.substr(input.name.rfind('.') + 1)), image,
                                                report, {}, input.name));
            // The index in this list is what the result uses later to name an input, so the order
            // of the table has to be kept.
            inputs.push_back({input.name, std::move(image), input.offset});
        }
        const varqo::OverlapRule rule = c.rule == "first"  ? varqo::OverlapRule::first
                                        : c.rule == "last" ? varqo::OverlapRule::last
                                                           : varqo::OverlapRule::error;
        varqo::MergeResult result;
        varqo::Report report;
        // True only for a merge that went through. The conflicts are read from the result either
        // way, since a stopped merge has to report them as well.
        EXPECT_EQ(varqo::merge_images(inputs, rule, result, report), !c.stops());
        std::vector<FaceRun> runs;
        for (const varqo::MergeConflict& conflict : result.conflicts) {
            FaceRun run{conflict.range.first, conflict.range.last, conflict.bytes, {}};
            // Conflicts hold indexes, turned into names here. The earlier inputs come first and
            // the later one last, the same order as in the printed lines, so all three tests
            // compare with the same table row.
            for (const size_t k : conflict.earlier) run.files.push_back(result.names[k]);
            run.files.push_back(result.names[conflict.later]);
            runs.push_back(run);
        }
        EXPECT_EQ(runs, c.runs);
        // The refused input is an optional index; index 0 is a valid input, so presence is tested
        // and not the value.
        EXPECT_EQ(result.refused ? result.names[*result.refused] : "", c.refused);
        // The report holds the command line's lines, without its name.
        const std::string said = report.text(varqo::Channel::errors);
        // The program's name and the advice about its option mean nothing to a caller of the
        // library, so neither may appear in its report.
        EXPECT_EQ(said.find("varqo: "), std::string::npos) << said;
        EXPECT_EQ(said.find("--overlap"), std::string::npos) << said;
        if (!c.refused.empty()) {
            EXPECT_EQ(said.rfind(c.refused + ": its data at ", 0), 0u) << said;
        }
        for (const FaceRun& run : c.runs) {
            char range[64];
            std::snprintf(range, sizeof range, " hold different bytes at %08XH-%08XH (", run.first, run.last);
            EXPECT_NE(said.find(range), std::string::npos) << said;
        }
        if (c.stops()) continue;
        EXPECT_TRUE(same_bytes(result.image, image_of(c.image)));
        std::vector<std::string> entry;
        // The input whose entry point was taken goes first and the dropped ones follow, matching
        // the order of names in the table. With no entry point at all both lists are empty.
        if (result.entry_from) entry.push_back(result.names[*result.entry_from]);
        for (const varqo::DroppedEntry& d : result.entries_dropped) entry.push_back(result.names[d.input]);
        EXPECT_EQ(entry, c.entry);
    }
}

// What a map's SVG shows, read back as XML: its labels, and the bars of
// each lane with their first address and x position.
const std::string kMapFacts =
    "import re, sys, xml.etree.ElementTree as et\n"
    "ns = {'s': 'http://www.w3.org/2000/svg'}\n"
    "root = et.parse(sys.argv[1] if len(sys.argv) > 1 else 'map.svg').getroot()\n"
    "texts = [''.join(t.itertext()) for t in root.iter('{http://www.w3.org/2000/svg}text')]\n"
    "bars = {}\n"
    "for r in root.iter('{http://www.w3.org/2000/svg}rect'):\n"
    "    t = r.find('s:title', ns)\n"
    "    m = t is not None and re.match(r'(.*): ([0-9A-F]{8})(-[0-9A-F]{8})?, ', t.text)\n"
    "    if m:\n"
    "        bars.setdefault(m.group(1), []).append((int(m.group(2), 16), float(r.get('x')), float(r.get('width'))))\n"
    "print('labels', ' '.join(t for t in texts if re.match(r'^[0-9A-F]{8}(-[0-9A-F]{8})?$', t)))\n"
    "where = {}\n"
    "for lane, bs in bars.items():\n"
    "    print(lane, ' '.join('%X' % a for a, x, w in bs))\n"
    "    # in address order, left to right, one address at one x in every lane\n"
    "    assert [x for a, x, w in sorted(bs)] == sorted(x for a, x, w in bs), lane\n"
    "    assert all(w >= 2 for a, x, w in bs), lane\n"
    "    for a, x, w in bs:\n"
    "        assert abs(where.setdefault(a, x) - x) < 0.01, (lane, a)\n"
    "print('size', root.get('width'), root.get('height'))\n";

// The map of the Nordic parts: a lane for each part, the image below, the
// UICR 256 MiB above the flash drawn beside it, a few bytes still seen;
// rendered to a picture by librsvg.
TEST(Map, NordicPartsMerged) {
    REQUIRE_TOOL("/usr/bin/python3");
    Workspace ws;
    const Nordic parts(ws);
    std::vector<std::string> args = {"--sparse", "--map=map.svg"};
    args.insert(args.end(), kNordicParts.begin(), kNordicParts.end());
    args.push_back("all.hex");
    const auto r = ws.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Save file: all.hex [47900 bytes]\nSave map: map.svg\n"), std::string::npos) << r.out;
    // The drawing is checked by what it holds, not by its text: labels, each lane's bars by first
    // address, and the size. The script's own assertions also stop it if bars are out of order,
    // too thin to see, or placed differently from one lane to another.
    const std::string facts = python_output(ws, kMapFacts);
    EXPECT_EQ(facts,
              "labels 00000000 00006FFF 00027000 0002A00F 000E4000 000E5FFF 10001000 1000101B "
              "00000000-00000AFF 00001000-00006FFF 10001000-10001003 00027000-0002A00F 000E4000-000E5FFF "
              "10001014-1000101B 00000000-00000AFF 00001000-00006FFF 00027000-0002A00F 000E4000-000E5FFF "
              "10001000-10001003 10001014-1000101B\n"
              "mbr.hex 0\n"
              "sd.hex 1000 10001000\n"
              "app.bin 27000\n"
              "bl.hex E4000 10001014\n"
              "all.hex 0 1000 27000 E4000 10001000 10001014\n"
              "size 1168 425\n")
        << facts;
    for (const char* name : {"mbr.hex", "sd.hex", "app.bin", "bl.hex", "all.hex from mbr.hex, sd.hex, app.bin and bl.hex"})
        EXPECT_NE(ws.read("map.svg").find(std::string(">") + name + "<"), std::string::npos) << name;
    // Nothing is fetched: no script, font, link or style sheet of another file.
    for (const char* outside : {"<script", "@font-face", "href", "url(", "@import"})
        EXPECT_EQ(ws.read("map.svg").find(outside), std::string::npos) << outside;
    // Only the rendering is left out without the converter; the checks above have already run, so
    // the test still counts as passed.
    if (!have_program("rsvg-convert") || kTestingWindows) {
        std::printf("[ SKIPPED  ] the rendering: rsvg-convert is not installed\n");
        return;
    }
    ASSERT_TRUE(shell(in_dir(ws, "rsvg-convert map.svg -o map.png")));
    const std::string png = ws.read_bytes("map.png");
    // The checks below read up to byte 23: 8 bytes of signature, 8 of the first chunk's length and
    // type, then width at 16 and height at 20, four bytes each. The length has to be certain
    // before they are read.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // Its width and height, as the picture gives them.
    auto be32 = [&png](size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(png[at])) << 24 |
               static_cast<unsigned>(static_cast<unsigned char>(png[at + 1])) << 16 |
               static_cast<unsigned>(static_cast<unsigned char>(png[at + 2])) << 8 |
               static_cast<unsigned>(static_cast<unsigned char>(png[at + 3]));
    };
    // Both match the size line of the SVG above, so the converter drew the picture at its full
    // size.
    EXPECT_EQ(be32(16), 1168u);
    EXPECT_EQ(be32(20), 425u);
}

// A merge that different bytes stop: the map is written, to show them, and
// the output is not; a fault in an input writes no map.
TEST(Map, DifferentBytesAndFaults) {
    REQUIRE_TOOL("/usr/bin/python3");
    Workspace ws;
    const Nordic parts(ws);
    // Covers 6000H to 7FFFH, while sd.hex reaches 6FFFH; the 1000H bytes they share differ and
    // stop the merge under the default rule.
    ws.write("old.hex", intel_hex(0x6000, firmware_bytes(0x2000, 9)));
    auto r = ws.run({"--sparse", "--map=map.html", "mbr.hex", "--merge=sd.hex", "--merge=old.hex", "all.hex"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(ws.exists("all.hex"));
    // Kept for the end of the test, where the second job must leave this very file in place.
    const std::string html = ws.read("map.html");
    EXPECT_EQ(html.rfind("<!DOCTYPE html>\n", 0), 0u);
    EXPECT_NE(html.find(" differ: sd.hex and old.hex"), std::string::npos);
    // The table beside the picture: every run, with its lane.
    EXPECT_NE(html.find("old.hex</td><td>00006000</td><td>00007FFF</td><td>8192</td>"), std::string::npos);
    EXPECT_NE(html.find("sd.hex</td><td>10001000</td><td>10001003</td><td>4</td>"), std::string::npos);
    for (const char* outside : {"<script", "@font-face", "href", "url(", "@import", "<link"})
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;
    ws.write("bad.hex", ":0100000041BE\n:0100010042BD\n:00000001FF\n");
    // The same map name as before: the fault in bad.hex must neither replace nor remove the map
    // already there.
    r = ws.run({"--sparse", "--map=map.html", "mbr.hex", "--merge=bad.hex", "all.hex"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ws.read("map.html") == html);
}

// A long input name: the title is cut to the picture's width and whole in
// its tooltip; a mark's label at the right edge stays inside.
TEST(Map, LongNamesStayInThePicture) {
    REQUIRE_TOOL("/usr/bin/python3");
    Workspace ws;
    const std::string name = std::string(120, 'n') + ".bin";
    ws.write(name, std::string(0x1000, '\xFF'));
    // The file ends at FFFH and the text is put at 1000H, so its mark lies at the right end of the
    // drawing, where a label has the least room.
    auto r = ws.run({"--put=1000,str:build-1234", "--map=map.svg", name, "out.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Works out text widths from an estimate of 6.7 units a character at size 11, scaled to the
    // font size, with a margin of 16 on each side. The 14 characters of the label at size 10 come
    // to about 85 units; the 0.1 allows for rounding of the position.
    const std::string facts = python_output(ws,
                                            "import re\n"
                                            "svg = open('map.svg', encoding='utf-8').read()\n"
                                            "width = float(re.search(r'<svg[^>]* width=\"([0-9.]+)\"', svg)[1])\n"
                                            "m = re.search(r'font-size=\"14\"[^>]*>([^<]*)<title>([^<]*)</title>', svg)\n"
                                            "print(16 + len(m[1]) * 6.7 * 14 / 11 <= width - 16, m[1].endswith('\\u2026'),"
                                            " '" + name + "' in m[2])\n"
                                            "x = float(re.search(r'<text x=\"([0-9.]+)\"[^>]*font-size=\"10\">str:build-1234<', svg)[1])\n"
                                            "print(x + len('str:build-1234') * 6.7 * 10 / 11 <= width - 16 + 0.1)\n");
    EXPECT_EQ(facts, "True True True\nTrue\n");
}

// A map of a comparison, of --info and of an explode; the names a map may
// have, and the job that has no image to draw.
TEST(Map, OfEveryJobThatLoadsAnImage) {
    REQUIRE_TOOL("/usr/bin/python3");
    Workspace ws;
    const Nordic parts(ws);
    // Status 1 only says that the two files differ, as they must; the map is written all the same.
    auto r = ws.run({"-d", "--map=compare.svg", "sd.hex", "bl.hex"});
    EXPECT_EQ(r.status, 1);
    // The script reads its file name from sys.argv and falls back to map.svg, so the line put in
    // front of it names another picture.
    std::string facts = python_output(ws, "import sys\nsys.argv = ['', 'compare.svg']\n" + kMapFacts);
    EXPECT_NE(facts.find("sd.hex 1000 10001000\nbl.hex E4000 10001014\n"), std::string::npos) << facts;
    EXPECT_NE(ws.read("compare.svg").find("only in sd.hex"), std::string::npos);

    // The range 1000H to 6FFFH is full of sd.hex's data and holds none of mbr.hex's, which ends at
    // AFFH. The map must still show both files and the checksum that could be made.
    r = ws.run({"--info", "--checksum=crc-32,1000+6000", "--map=info.svg", "sd.hex", "mbr.hex"});
    EXPECT_EQ(r.status, 2);  // no data of mbr.hex lies in the range
    facts = python_output(ws, "import sys\nsys.argv = ['', 'info.svg']\n" + kMapFacts);
    EXPECT_NE(facts.find("sd.hex 1000 10001000\nmbr.hex 0\n"), std::string::npos) << facts;
    EXPECT_NE(ws.read("info.svg").find("crc-32/iso-hdlc "), std::string::npos);

    r = ws.run({"-e0x1000", "--map=parts.svg", "app.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ws.exists("parts.svg"));

    // The kind of map is chosen by the name's ending, and any other ending is refused before the
    // job runs: out.bin must not appear below.
    r = ws.run({"--map=map.png", "app.bin", "out.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "--map=map.png: the map is an SVG picture (.svg) or an HTML page (.html)\n");
    // fix.txt is never created here, yet the message is about --map: the two options are found not
    // to go together before the patch file matters.
    r = ws.run({"--map=map.svg", "-pfix.txt", "app.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "varqo: --map draws an image that a job loads; a patch (-p) loads none\n");
    EXPECT_FALSE(ws.exists("map.svg"));
    EXPECT_FALSE(ws.exists("out.bin"));
}

}  // namespace
