// Firmware anywhere in the 32-bit address space: flash where
// microcontrollers map it, regions far apart, data at the very top. Moved
// down by -oA or a negative -o, written back at high addresses in records
// that every peer reads at the same place, compared at their addresses.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

// A firmware image: vectors and code, then an erased (0xFF) stretch, then
// zeros and a little data at the end.
std::string firmware(size_t n) {
    // The quarter from n / 4 on becomes 0xFF, the second half zeros, and the last 32 bytes keep
    // the pattern. For n = 0x3000 that is 0xFF at 0xC00 to 0x17FF and zeros at 0x1800 to 0x2FDF. n
    // must be at least 32, because the unsigned n - 32 would wrap for less.
    std::string s = pattern_bytes(n, 7);
    for (size_t i = n / 4; i < n / 2; ++i) s[i] = '\xFF';
    for (size_t i = n / 2; i < n - 32; ++i) s[i] = '\0';
    return s;
}

// An S-record file of the bytes from address on, S3 records throughout.
std::string srec3(uint32_t address, const std::string& bytes) {
    std::string out;
    // Sixteen data bytes go into each record; substr shortens the last one when the length is no
    // multiple of 16. Empty input gives the end record alone.
    for (size_t i = 0; i < bytes.size(); i += 16) {
        const std::string part = bytes.substr(i, 16);
        const uint32_t a = address + static_cast<uint32_t>(i);
        // The count byte covers four address bytes, the data and the checksum byte, so a full
        // record has 16 + 5 = 21, written 15. The checksum also covers the count, hence the sum
        // starts with it.
        unsigned sum = static_cast<unsigned>(part.size()) + 5;
        char text[16];
        std::snprintf(text, sizeof text, "S3%02X%08X", static_cast<unsigned>(part.size() + 5), a);
        out += text;
        // The four address bytes enter the sum one at a time; their order does not matter to it.
        for (int k = 0; k < 4; ++k) sum += (a >> (8 * k)) & 0xFF;
        for (unsigned char c : part) {
            std::snprintf(text, sizeof text, "%02X", c);
            out += text;
            sum += c;
        }
        // The checksum is the ones' complement of the sum's low byte. In the end record below, the
        // only nonzero byte is the count 05, so its checksum is FF - 05 = FA.
        std::snprintf(text, sizeof text, "%02X\n", 0xFF - (sum & 0xFF));
        out += text;
    }
    // S7 is the end record that goes with S3 data, with a 32-bit start address, here 0.
    return out + "S70500000000FA\n";
}

struct MoveCase {
    const char* title;
    uint32_t address;  // where the data were linked
    size_t size;
    std::vector<std::string> options;
    std::string limits;  // the "Load limits" and "Remap to" lines
    // The size of out.bin, which equals at + size in each case: 0x1000 + 0x1001 = 0x2001 for the
    // negative -o.
    size_t written;
    size_t at;  // where the image starts in the file written
    int status;
};

TEST(HighAddresses, MovedDownIntoTheImage) {
    // The limits show addresses as a 0 followed by the hex digits without padding: 0x90000000 is
    // 090000000H and 0 is 00H. "Load limits" are the addresses before the move and "Remap to"
    // those after it. 20000 bytes are 0x4E20, so the last address of the first case ends in 4E1F.
    const MoveCase cases[] = {
        {"-oA from 0x08000000", 0x08000000, 20000, {"-fFF", "-oA"},
         "Load limits: 08000000H-08004E1FH\nRemap to:   00H-04E1FH\n", 20000, 0, 0},
        {"-oA from 0x90000000", 0x90000000, 0x1003, {"-oA"},
         "Load limits: 090000000H-090001002H\nRemap to:   00H-01002H\n", 0x1003, 0, 0},
        {"negative -o to 0x1000", 0x08000000, 0x1001, {"-o-7FFF000"},
         "Load limits: 08000000H-08001000H\nRemap to:   01000H-02000H\n", 0x2001, 0x1000, 0},
        {"ending exactly at 16 MiB after the move", 0x08FF0000, 0x10000, {"-o-8000000"},
         "Load limits: 08FF0000H-08FFFFFFH\nRemap to:   0FF0000H-0FFFFFFH\n", 0x1000000, 0xFF0000, 0},
    };
    for (const MoveCase& c : cases) {
        // Both input formats must give the same report and the same bytes, so the case table holds
        // nothing that depends on the format.
        for (const char* ext : {"hex", "s19"}) {
            SCOPED_TRACE(std::string(c.title) + " " + ext);
            Workspace ws;
            const RunOptions how = private_temporary_directory(ws);
            const std::string image = firmware(c.size);
            const std::string name = std::string("fw.") + ext;
            // The first letter of the extension picks the generator: 'h' for Intel HEX, otherwise
            // S3 records.
            ws.write(name, ext[0] == 'h' ? intel_hex(c.address, image) : srec3(c.address, image));
            std::vector<std::string> args = c.options;
            args.insert(args.end(), {name, "out.bin"});
            auto r = ws.run(args, how);
            EXPECT_EQ(r.status, c.status) << r.out << r.err;
            // The whole output is compared, so an extra or a missing line fails the test too.
            EXPECT_EQ(r.out, kBanner + "Open file: " + name + "\n" + c.limits + "Save file: out.bin [" +
                                 std::to_string(c.written) + " bytes]\n");
            const std::string out = ws.read("out.bin");
            // This must stop the test on a wrong size, since substr below throws when at lies past
            // the end of a short file.
            ASSERT_EQ(out.size(), c.written);
            // The substring runs to the end of the file, so this also shows that nothing follows
            // the image.
            EXPECT_TRUE(out.substr(c.at) == image);
            EXPECT_TRUE(temporary_directory_is_empty(ws));
        }
    }
}

TEST(HighAddresses, ImagesBeyond16MiBAreWhole) {
    Workspace ws;
    // 16 MiB + 16 bytes from 0x08000000: all of it after -oA.
    std::string text = intel_hex(0x08000000, "A");
    // The end record ":00000001FF" and its newline are 12 characters. They have to go, or the
    // records appended next would come after the end of the file.
    text.resize(text.size() - 12);  // the end record
    // The gap runs from 0x08000001 to 0x08FFFFFF, which is 16 MiB less one byte of fill, so the
    // conversion is still allowed without -s.
    ws.write("fw.hex", text + intel_hex(0x09000000, std::string(16, 'Z')));
    auto r = ws.run({"-oA", "fw.hex", "out.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kBanner + "Open file: fw.hex\n"
                               "Load limits: 08000000H-0900000FH\nRemap to:   00H-0100000FH\n"
                               "Save file: out.bin [16777232 bytes]\n");
    const std::string out = ws.read("out.bin");
    ASSERT_EQ(out.size(), 0x1000010u);
    EXPECT_EQ(out[0], 'A');
    EXPECT_EQ(out.substr(0x1000000), std::string(16, 'Z'));
    // The search starts after the 'A', so finding the first nonzero byte at 0x1000000 proves that
    // the whole gap is zero fill.
    EXPECT_EQ(out.find_first_not_of('\0', 1), 0x1000000u);
    // A raw flash dump of 32 MiB converts whole, to raw and to records.
    const std::string dump = pattern_bytes(32u << 20, 9);
    ws.write("dump.bin", dump);
    ASSERT_EQ(ws.run({"dump.bin", "copy.bin"}).status, 0);
    EXPECT_TRUE(ws.read("copy.bin") == dump);
    // The S-record leg is checked by reading the file back; the asserts keep a failed step from
    // being reported as a mismatch of contents.
    ASSERT_EQ(ws.run({"-tS", "dump.bin", "dump.s19"}).status, 0);
    ASSERT_EQ(ws.run({"dump.s19", "back.bin"}).status, 0);
    EXPECT_TRUE(ws.read("back.bin") == dump);
}

// Regions far apart: an output that would hold more than 16 MiB of fill is
// refused, with where the data lie and what helps.
TEST(HighAddresses, FarApartRegionsAreNotWrittenAsFill) {
    struct Case {
        const char* title;
        std::string text;
        std::vector<std::string> options;
        std::string limits;  // empty: refused
        // Everything expected on stderr. Text here together with limits means a warning on a
        // conversion that still writes its output.
        std::string errors;
    };
    // Data at 0 to 0x2FFF and four bytes at 0x10001000. The gap is 0x10001000 - 0x3000 = 0xFFFE000
    // bytes, the 268427264 of the message.
    std::string nordic = intel_hex(0, pattern_bytes(0x3000, 3));
    nordic.resize(nordic.size() - 12);
    // The explicit length is needed because the first byte is zero: built from the literal alone,
    // the string would be empty.
    nordic += intel_hex(0x10001000, std::string("\x00\x10\x00\x00", 4));
    std::string stm = intel_hex(0x08000000, firmware(0x4000));
    stm.resize(stm.size() - 12);
    // The length keeps the closing zero byte, which would otherwise be taken for the terminator
    // and leave three bytes.
    stm += intel_hex(0x1FFF7800, std::string("\xAA\x55\xFF\x00", 4));
    // The last 16 bytes of the address space, so the end address is FFFFFFFF and one more byte
    // would not fit in 32 bits.
    const std::string top = intel_hex(0xFFFFFFF0, pattern_bytes(16, 4));
    // These two lines close each refusal, whatever the layout of the data.
    const std::string help = "fw.hex: -oA moves the data to 0; -s sets the output's size\n"
                             "fw.hex: --crop=RANGE keeps the data of a range; --sparse writes HEX and S-record output "
                             "without fill\n";
    // -oA moves the lowest data byte to 0. The first image already starts there, so its message
    // stays the same, while 0x1FFF7800 in the other turns into 0x1FFF7800 - 0x08000000 =
    // 0x17FF7800: the messages give addresses after the move. With -s3000 the far region is cut,
    // no long gap is left, and the job goes through with a warning.
    const Case cases[] = {
        {"flash at 0 and the UICR at 0x10001000", nordic, {}, "",
         "fw.hex: the output would hold fill with no data from 00003000H to 10000FFFH (268427264 bytes); nothing is written\n"
         "fw.hex: its data lie at 00000000H-00002FFFH (12288 bytes), 10001000H-10001003H (4 bytes)\n" + help},
        {"the same under -oA", nordic, {"-oA"}, "",
         "fw.hex: the output would hold fill with no data from 00003000H to 10000FFFH (268427264 bytes); nothing is written\n"
         "fw.hex: its data lie at 00000000H-00002FFFH (12288 bytes), 10001000H-10001003H (4 bytes)\n" + help},
        {"flash at 0x08000000 and option bytes at 0x1FFF7800 under -oA", stm, {"-oA"}, "",
         "fw.hex: the output would hold fill with no data from 00004000H to 17FF77FFH (402601984 bytes); nothing is written\n"
         "fw.hex: its data lie at 00000000H-00003FFFH (16384 bytes), 17FF7800H-17FF7803H (4 bytes)\n" + help},
        {"data at the top, without a move", top, {}, "",
         "fw.hex: the output would hold fill with no data from 00000000H to FFFFFFEFH (4294967280 bytes); nothing is written\n"
         "fw.hex: its data lie at FFFFFFF0H-FFFFFFFFH (16 bytes)\n" + help},
        {"data at the top, -oA", top, {"-oA"}, "Load limits: 0FFFFFFF0H-0FFFFFFFFH\nRemap to:   00H-0FH\n", ""},
        // -oA shows the limits of every data byte, the far region's too.
        {"-s cuts the far region", nordic, {"-oA", "-s3000"}, "Load limits: 00H-010001003H\n",
         "Warning: -s cuts 4 data bytes, from address 10001000H on\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write("fw.hex", c.text);
        // An output from before, with known contents, lets the refused cases show that the
        // existing file is left as it was.
        ws.write("out.bin", "old");
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"fw.hex", "out.bin"});
        auto r = ws.run(args);
        EXPECT_EQ(r.err, c.errors);
        if (c.limits.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(ws.read("out.bin"), "old");
            continue;
        }
        // Status 2 means that the output was written but a warning was given; a refusal gives 1.
        EXPECT_EQ(r.status, c.errors.empty() ? 0 : 2);
        EXPECT_NE(r.out.find(c.limits), std::string::npos) << r.out;
    }
}

// Compare works at the images' addresses: differences far beyond 16 MiB are
// found and shown with eight digits, and -oA moves both files by the same
// amount, so that the same data at the same addresses compare equal.
TEST(HighAddresses, CompareAtTheRealAddresses) {
    Workspace ws;
    const std::string flash = firmware(0x3000);
    // b starts as a copy of a, so that the region at 0x10001000 is the only place where the two
    // files can differ.
    std::string a = intel_hex(0, flash), b = a;
    a.resize(a.size() - 12);
    b.resize(b.size() - 12);
    ws.write("a.hex", a + intel_hex(0x10001000, "\x01\x02\x03\x04"));
    // Only the third byte differs, 33 for 03, so the one line expected is at 0x10001000 + 2.
    ws.write("b.hex", b + intel_hex(0x10001000, "\x01\x02\x33\x04"));
    auto r = ws.run({"-d", "a.hex", "b.hex"});
    EXPECT_EQ(r.status, 1);
    // The gap between the regions is the one that stops a conversion above, yet the compare goes
    // through it and reports the single difference.
    EXPECT_EQ(r.out, kBanner + "Compare a.hex with b.hex:\n10001002: 03 33\nFound 1 differents.\n");
    // The same firmware, the second file without its first 16 bytes.
    ws.write("full.hex", intel_hex(0x08000000, flash));
    // This file starts at 0x08000010. If -oA moved each file by its own lowest address, these data
    // would land at 0 instead of 0x10 and be compared with the wrong bytes.
    ws.write("later.hex", intel_hex(0x08000010, flash.substr(16)));
    r = ws.run({"-oA", "-fFF", "-d", "full.hex", "later.hex"});
    std::string expected;
    size_t count = 0;
    for (size_t i = 0; i < 16; ++i) {
        // The missing bytes are read as the fill 0xFF, so a byte of the image that is 0xFF itself
        // makes no difference and must not be counted.
        if (static_cast<unsigned char>(flash[i]) == 0xFF) continue;
        char line[32];
        // The address is the one after the move, with at least six digits: the byte from
        // 0x08000000 is shown at 000000.
        std::snprintf(line, sizeof line, "%06zX: %02X FF\n", i, static_cast<unsigned char>(flash[i]));
        expected += line;
        ++count;
    }
    EXPECT_EQ(r.out, kBanner + "Compare full.hex with later.hex:\n" + expected + "Found " + std::to_string(count) +
                         " differents.\n");
    EXPECT_EQ(r.status, 1);
}

TEST(HighAddresses, CompareAndExplodeMoveAsTheConversionDoes) {
    Workspace ws;
    const RunOptions how = private_temporary_directory(ws);
    const std::string image = firmware(0x2345);
    ws.write("fw.bin", image);
    ws.write("stm.hex", intel_hex(0x08000000, image));
    // The raw file carries no addresses, so the HEX data must come down from 0x08000000 to line up
    // with it.
    auto r = ws.run({"-oA", "-d", "stm.hex", "fw.bin"}, how);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + "Compare stm.hex with fw.bin:\nNo differents found.\n");
    // The part size takes a 0x prefix. 0x2345 bytes in parts of 0x1000 give 0x1000, 0x1000 and
    // 0x345, hence three files, named after part.bin.
    r = ws.run({"-oA", "-e0x1000", "stm.hex", "part.bin"}, how);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ws.read("part_001.bin") + ws.read("part_002.bin") + ws.read("part_003.bin") == image);
    EXPECT_TRUE(temporary_directory_is_empty(ws));
}

// -r with a high base: the records carry the whole address, and the peers
// read the data where they were put.
TEST(HighAddresses, RecordsWrittenAtHighBasesReadBackInThePeers) {
    REQUIRE_TOOL("srec_cat");
    REQUIRE_TOOL("objcopy");
    Workspace ws;
    // With 0x20001 bytes the data reach into a third 64 KiB page. A HEX data record holds only a
    // 16-bit offset, so the upper address has to change within the file.
    const std::string image = firmware(0x20001);
    ws.write("fw.bin", image);
    struct Case {
        const char* base;
        const char* out;
        const char* srec_format;
        const char* objcopy_format;
    };
    // The base FFFFF0 puts the first 16 bytes below 0x1000000 and the rest above it, so the
    // addresses outgrow 24 bits in the middle of the file.
    const Case cases[] = {
        {"8000000", "fw.hex", "-intel", "ihex"},    {"8000000", "fw.s19", "-motorola", "srec"},
        {"FFFFF0", "low.s19", "-motorola", "srec"}, {"10000000", "q.hex", "-intel", "ihex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        auto r = ws.run({std::string("-r") + c.base, "fw.bin", c.out});
        ASSERT_EQ(r.status, 0);
        // -r reads its value as hex without a prefix, while srec_cat needs the 0x to do so.
        const std::string base = std::string("0x") + c.base;
        // The negative offset brings the data back to 0; without it the raw file would begin with
        // fill up to the base.
        ASSERT_TRUE(shell(in_dir(ws, std::string("srec_cat ") + c.out + " " + c.srec_format + " -offset -" + base +
                                         " -o peer.bin -binary")));
        EXPECT_TRUE(ws.read("peer.bin") == image);
        // objcopy starts a raw file at the lowest address with data, so it needs no offset.
        ASSERT_TRUE(shell(in_dir(ws, std::string("objcopy -I ") + c.objcopy_format + " -O binary " + c.out +
                                         " objcopy.bin")));
        EXPECT_TRUE(ws.read("objcopy.bin") == image);
        // And Varqo reads them back to the same image.
        r = ws.run({"-oA", c.out, "back.bin"});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(ws.read("back.bin") == image);
    }
    // srec_cat's own view of where the S-records lie.
    ASSERT_TRUE(shell(in_dir(ws, "srec_info fw.s19 > info.txt")));
    // The last address is 0x08000000 + 0x20001 - 1 = 0x08020000.
    EXPECT_NE(ws.read("info.txt").find("08000000 - 08020000"), std::string::npos) << ws.read("info.txt");
}

TEST(HighAddresses, SizeAndMoveUpGrowTheImage) {
    Workspace ws;
    const std::string image = firmware(0x20000);
    ws.write("app.hex", intel_hex(0, image));
    // The -s value is hex: 0x40000 is twice the image, so 0x20000 bytes of fill follow it.
    auto r = ws.run({"-fFF", "-s40000", "app.hex", "app.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ws.read("app.bin") == image + std::string(0x20000, '\xFF'));
    r = ws.run({"-o8000", "app.hex", "up.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ws.read("up.bin") == std::string(0x8000, '\0') + image);
    // Beyond 16 MiB, as asked.
    r = ws.run({"-s1000010", "app.hex", "big.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ws.read("big.bin") == image + std::string(0x1000010 - image.size(), '\0'));
    // The file is 0xFF0000 + 0x20000 = 0x1010000 bytes, more than 16 MiB, but its run of fill is
    // shorter than that, so no -s is needed.
    r = ws.run({"-oFF0000", "app.hex", "top.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ws.read("top.bin") == std::string(0xFF0000, '\0') + image);
}

// The longest run of fill an output may hold without -s is 16 MiB, exactly:
// before the data, between them, after a move.
TEST(HighAddresses, FillOfExactly16MiBIsWrittenOneByteMoreIsRefused) {
    constexpr uint32_t k16MiB = 0x1000000;
    struct Case {
        const char* title;
        std::vector<DataBlock> blocks;
        std::vector<std::string> options;
        uint64_t written;  // 0: refused
    };
    // Data at 0 and at 1 + 16 MiB leave exactly 16 MiB between them, at addresses 1 to 0x1000000.
    // Before the data, a first byte at address N means N bytes of fill, so 0x1000000 passes and
    // 0x1000001 does not.
    const Case cases[] = {
        {"16 MiB between", {{0, "a"}, {1 + k16MiB, "b"}}, {}, 2 + uint64_t{k16MiB}},
        {"one byte more between", {{0, "a"}, {2 + k16MiB, "b"}}, {}, 0},
        {"16 MiB before", {{k16MiB, "b"}}, {}, 1 + uint64_t{k16MiB}},
        {"one byte more before", {{k16MiB + 1, "b"}}, {}, 0},
        {"16 MiB before after a move", {{0, "b"}}, {"-o1000000"}, 1 + uint64_t{k16MiB}},
        {"one byte more after a move", {{0, "b"}}, {"-o1000001"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write("fw.hex", intel_hex(c.blocks));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"fw.hex", "out.bin"});
        auto r = ws.run(args);
        if (c.written == 0) {
            EXPECT_EQ(r.status, 1);
            // The refused cases all have a run of 16777216 + 1 bytes, so one text fits them,
            // whether the run lies before the data or between them.
            EXPECT_NE(r.err.find("(16777217 bytes); nothing is written\n"), std::string::npos) << r.err;
            EXPECT_FALSE(ws.exists("out.bin"));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string out = ws.read("out.bin");
        ASSERT_EQ(out.size(), c.written);
        EXPECT_EQ(out.back(), 'b');
        // Skipping a leading 'a', the first nonzero byte must be the last of the file, which
        // proves that all the rest is zero fill.
        EXPECT_EQ(out.find_first_not_of('\0', out[0] == 'a' ? 1 : 0), out.size() - 1);
    }
}

// The data bytes of an Intel HEX file at their addresses, read here and not
// by the program: data, extended linear address and end records.
std::map<uint64_t, char> hex_bytes(const std::string& text) {
    // Keyed by address, so the order and the length of the records do not matter to a comparison.
    // The keys have 64 bits, so a byte past FFFFFFFF would show as such and not wrap to 0.
    std::map<uint64_t, char> bytes;
    uint64_t upper = 0;
    std::istringstream lines(without_cr(text));
    for (std::string line; std::getline(lines, line);) {
        // The shortest record has 11 characters: the colon and two digits each for count, two
        // address bytes, type and checksum.
        if (line.size() < 11 || line[0] != ':') continue;
        // Gives byte i of the record, counted after the colon: 0 is the count, 1 and 2 the offset,
        // 3 the type, and data start at 4.
        auto byte = [&](size_t i) { return static_cast<unsigned>(std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16)); };
        const unsigned count = byte(0), offset = byte(1) << 8 | byte(2), type = byte(3);
        // The upper half holds for the data records that follow, until the next record of type 4:
        // 0800 gives 0x08000000.
        if (type == 4) upper = uint64_t{byte(4) << 8 | byte(5)} << 16;
        if (type == 0)
            for (unsigned k = 0; k < count; ++k) bytes[upper + offset + k] = static_cast<char>(byte(4 + k));
    }
    return bytes;
}

// Builds the expected side in the same form as hex_bytes, so that two maps are equal only if the
// same bytes lie at the same addresses, with no fill added.
std::map<uint64_t, char> blocks_at(const std::vector<DataBlock>& blocks) {
    std::map<uint64_t, char> bytes;
    for (const DataBlock& b : blocks)
        for (size_t k = 0; k < b.bytes.size(); ++k) bytes[uint64_t{b.address} + k] = b.bytes[k];
    return bytes;
}

// Every move at the edges of the address space: -o as a 32-bit value (down
// when 0x80000000 and above), bytes below 0 dropped and said, a byte past
// FFFFFFFF a refusal, whatever moves it (-o, --merge's offset, --join, -r).
TEST(HighAddresses, MovesKeepEveryByteOrStopTheJob) {
    const std::string d32 = pattern_bytes(32, 11), d16 = pattern_bytes(16, 12), d200 = pattern_bytes(0x200, 13);
    // Builds the warning for dropped bytes. The option appears in it in its signed form, so
    // -oFFFFFFF0 is reported as -o-10.
    auto below = [](const char* option, const char* count, const char* from, const char* to) {
        return std::string("Warning: ") + option + " drops " + count + " data bytes, from address " + from + "H to " +
               to + "H, that would move below address 0\n";
    };
    // Builds the refusal. The range is where the data lie before the move, not where they would
    // end up.
    auto past = [](const char* option, const char* first, const char* last, const char* offset) {
        return std::string("varqo: ") + option + ": the data at " + first + "H-" + last +
               "H would move past FFFFFFFFH by the offset " + offset + "H; nothing is written\n";
    };
    struct Case {
        const char* title;
        std::vector<DataBlock> input;
        std::vector<std::string> options;
        std::vector<DataBlock> output;  // none: refused, nothing written
        std::string errors;
        // Empty by default, so that cases without a second file can leave it out.
        std::vector<DataBlock> merged = {};  // m.hex
    };
    // Moving 32 bytes at 0 by -10 hex drops the first 16 and puts the other 16 at 0. With
    // --exclude=0+100 the bytes below 0x100 are gone before the move, so nothing is dropped and no
    // warning comes. --join=2 puts lane address A at 2 * A, plus 1 for the second file: 0x7FFFFFFF
    // gives FFFFFFFE and FFFFFFFF, while 0x80000000 would give 0x100000000.
    const Case cases[] = {
        {"below 0: -oFFFFFFF0 is -o-10", {{0, d32}}, {"-oFFFFFFF0"}, {{0, d32.substr(16)}},
         below("-o-10", "16", "00000000", "0000000F")},
        {"below 0: -o-10", {{0, d32}}, {"-o-10"}, {{0, d32.substr(16)}}, below("-o-10", "16", "00000000", "0000000F")},
        {"a header cut away first drops nothing", {{0, d200}}, {"--exclude=0+100", "-o-100"}, {{0, d200.substr(0x100)}},
         ""},
        {"below 0 with a gap: the data bytes only", {{0x10, d16}, {0x100, d16}}, {"-o-28"}, {{0xD8, d16}},
         below("-o-28", "16", "00000010", "0000001F")},
        {"-oFFFFFFFF on data at 0 drops one byte", {{0, d16}}, {"-oFFFFFFFF"}, {{0, d16.substr(1)}},
         below("-o-1", "1", "00000000", "00000000")},
        {"-oFFFFFFFF on flash at 0x08000000", {{0x08000000, d16}}, {"-oFFFFFFFF"}, {{0x07FFFFFF, d16}}, ""},
        {"exactly to FFFFFFFF", {{0xFFFFFFE0, d16}}, {"-o10"}, {{0xFFFFFFF0, d16}}, ""},
        {"one past FFFFFFFF", {{0xFFFFFFE0, d16}}, {"-o11"}, {}, past("-o11", "FFFFFFE0", "FFFFFFEF", "11")},
        {"data at the top moved up", {{0xFFFFFFF0, d16}}, {"-o20"}, {}, past("-o20", "FFFFFFF0", "FFFFFFFF", "20")},
        {"-o7FFFFFFF to the last byte", {{0x80000000, "Z"}}, {"-o7FFFFFFF"}, {{0xFFFFFFFF, "Z"}}, ""},
        {"-o7FFFFFFF one past", {{0x80000000, d16}}, {"-o7FFFFFFF"}, {},
         past("-o7FFFFFFF", "80000000", "8000000F", "7FFFFFFF")},
        {"-o80000000 moves down", {{0x80000000, d16}}, {"-o80000000"}, {{0, d16}}, ""},
        {"-o-80000000 is the same", {{0x80000000, d16}}, {"-o-80000000"}, {{0, d16}}, ""},
        {"-o80000000 below 0", {{0x7FFFFFF8, d16}}, {"-o80000000"}, {{0, d16.substr(8)}},
         below("-o-80000000", "8", "7FFFFFF8", "7FFFFFFF")},
        {"--merge exactly to FFFFFFFF", {{0, d16}}, {"--merge=m.hex@20"}, {{0, d16}, {0xFFFFFFF0, d16}}, "",
         {{0xFFFFFFD0, d16}}},
        {"--merge one past", {{0, d16}}, {"--merge=m.hex@21"}, {},
         "varqo: m.hex: its data at FFFFFFD0H-FFFFFFDFH would move past FFFFFFFFH by the offset 21H; nothing is "
         "written\n",
         {{0xFFFFFFD0, d16}}},
        {"--join to the last byte", {{0x7FFFFFFF, "a"}}, {"--join=2", "--merge=m.hex"}, {{0xFFFFFFFE, "ab"}}, "", {{0x7FFFFFFF, "b"}}},
        {"--join one past", {{0x80000000, "a"}}, {"--join=2", "--merge=m.hex"}, {},
         "varqo: --join=2: 1 data bytes from lane address 80000000H on would lie past FFFFFFFFH; nothing is written\n",
         {{0x7FFFFFFF, "b"}}},
        {"-r exactly to FFFFFFFF", {{0, d16}}, {"-rFFFFFFF0"}, {{0xFFFFFFF0, d16}}, ""},
        {"-r one past", {{0, d16}}, {"-rFFFFFFF1"}, {},
         "varqo: -rFFFFFFF1: the records of 00000000H-0000000FH would move past FFFFFFFFH by the base FFFFFFF1H; "
         "nothing is written\n"},
        {"-r of a negative value wraps no more", {{0x100, d16}}, {"-r-10"}, {},
         "varqo: -rFFFFFFF0: the records of 00000100H-0000010FH would move past FFFFFFFFH by the base FFFFFFF0H; "
         "nothing is written\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write("fw.hex", intel_hex(c.input));
        if (!c.merged.empty()) ws.write("m.hex", intel_hex(c.merged));
        ws.write("out.hex", "old");
        std::vector<std::string> args = c.options;
        // --sparse keeps fill out of the output. Without it, data near FFFFFFFF would need a run
        // of fill far beyond the 16 MiB limit, and the job would be refused for that reason
        // instead.
        args.insert(args.end(), {"--sparse", "fw.hex", "out.hex"});
        auto r = ws.run(args);
        EXPECT_EQ(r.err, c.errors);
        if (c.output.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(ws.read("out.hex"), "old");
            continue;
        }
        EXPECT_EQ(r.status, c.errors.empty() ? 0 : 2);
        // The output is decoded by this test's own reader, so an address error shared by the
        // program's reader and writer cannot hide here.
        EXPECT_TRUE(hex_bytes(ws.read("out.hex")) == blocks_at(c.output));
    }
}

// Compare and explode lay their files out as a conversion does: the same
// drops below 0 and the same refusals.
TEST(HighAddresses, CompareAndExplodeMoveAtTheEdgesAsTheConversionDoes) {
    Workspace ws;
    const RunOptions how = private_temporary_directory(ws);
    const std::string d32 = pattern_bytes(32, 11);
    ws.write("fw.hex", intel_hex(0, d32));
    // The bytes that are left of fw.hex once -o-10 has dropped its first 16.
    ws.write("half.bin", d32.substr(16));
    ws.write("top.hex", intel_hex(0xFFFFFFF0, d32.substr(0, 16)));
    const std::string dropped =
        "Warning: -o-10 drops 16 data bytes, from address 00000000H to 0000000FH, that would move below address 0\n";
    auto r = ws.run({"-oFFFFFFF0", "-d", "fw.hex", "half.bin"}, how);
    // The warning comes once, for fw.hex. The raw file is not moved, or it would lose its 16 bytes
    // too and the two would not compare equal.
    EXPECT_EQ(r.err, dropped);
    EXPECT_EQ(r.out, kBanner + "Compare fw.hex with half.bin:\nNo differents found.\n");
    // The compare returns 0 for equal contents in spite of the warning, while the explode below
    // returns 2 for the same drop.
    EXPECT_EQ(r.status, 0);
    r = ws.run({"-oFFFFFFF0", "-e8", "fw.hex"}, how);
    EXPECT_EQ(r.err, dropped);
    EXPECT_EQ(r.status, 2);
    // The parts are cut after the move, so the 16 bytes left make two files of 8, with the first
    // starting at the new address 0.
    EXPECT_TRUE(ws.read("fw_001.bin") + ws.read("fw_002.bin") == d32.substr(16));
    const std::string refused = "varqo: -o20: the data at FFFFFFF0H-FFFFFFFFH would move past FFFFFFFFH by the offset "
                                "20H; nothing is written\n";
    r = ws.run({"-o20", "-d", "top.hex", "fw.hex"}, how);
    EXPECT_EQ(r.err, refused);
    // The heading is printed before the refusal, and no result line follows it.
    EXPECT_EQ(r.out, kBanner + "Compare top.hex with fw.hex:\n");
    // A refused compare returns 2, since 1 already means that differences were found; a refused
    // explode returns 1.
    EXPECT_EQ(r.status, 2);
    r = ws.run({"-o20", "-e8", "top.hex"}, how);
    EXPECT_EQ(r.err, refused);
    EXPECT_EQ(r.status, 1);
    // The refusal comes before the first part is created.
    EXPECT_FALSE(ws.exists("top_001.bin"));
    EXPECT_TRUE(temporary_directory_is_empty(ws));
}


}  // namespace
