// The range rules: what --crop keeps, --exclude drops and --fill-range
// fills, at the addresses the files hold, before the output is laid out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

// Both ends are inclusive and stand at the input file's addresses, so a single byte has first
// equal to last.
struct Kept {
    uint32_t first, last;
};

// "Image limits: 01000H-01FFFH" and the like.
std::string limits_line(const char* what, uint32_t first, uint32_t last) {
    char text[64];
    // The 0 is literal and the hex digits are not padded: 0 prints as 00H, 0x1FFF as 01FFFH. A
    // 14-character label with two eight-digit addresses takes 36 characters, well within the
    // buffer.
    std::snprintf(text, sizeof text, "%s0%XH-0%XH\n", what, first, last);
    return text;
}

// The space is added once text holds something, so the result has no leading blank; an empty list
// gives an empty string. The tests use it to label a failing case with its options.
std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
    return text;
}

// 4 KiB of code at 0x1000, each range rule at its edges.
TEST(Ranges, CropAndExcludeAtTheEdgesOfTheData) {
    struct Case {
        std::vector<std::string> rules;
        // Listed in ascending order whatever the order of the rules, because the test takes the
        // image limits from the front and the back of this list.
        std::vector<Kept> kept;  // none: nothing is left
    };
    // In a rule, A-B includes both ends and A+N is a start and a length, all in hexadecimal with
    // or without 0x. So 1800+100 drops 0x1800 to 0x18FF and leaves runs ending at 0x17FF and
    // starting at 0x1900. Crops add up as a union: overlapping or touching ones yield one run.
    const Case cases[] = {
        {{"--crop=0-FFF"}, {}},
        {{"--crop=0-1000"}, {{0x1000, 0x1000}}},
        {{"--crop=FFF-1000"}, {{0x1000, 0x1000}}},
        {{"--crop=1FFF-FFFFFFFF"}, {{0x1FFF, 0x1FFF}}},
        {{"--crop=1FFF+1"}, {{0x1FFF, 0x1FFF}}},
        {{"--crop=2000-FFFFFFFF"}, {}},
        {{"--crop=0x1000+0x1000"}, {{0x1000, 0x1FFF}}},
        {{"--crop=0-FFFFFFFF"}, {{0x1000, 0x1FFF}}},
        {{"--crop=1000-10FF", "--crop=1F00-1FFF"}, {{0x1000, 0x10FF}, {0x1F00, 0x1FFF}}},
        {{"--crop=1F00-1FFF", "--crop=1000-10FF"}, {{0x1000, 0x10FF}, {0x1F00, 0x1FFF}}},
        {{"--crop=1000-17FF", "--crop=1400-1FFF"}, {{0x1000, 0x1FFF}}},
        {{"--crop=1000-13FF", "--crop=1400-1FFF"}, {{0x1000, 0x1FFF}}},
        {{"--exclude=0-FFF"}, {{0x1000, 0x1FFF}}},
        {{"--exclude=2000-FFFFFFFF"}, {{0x1000, 0x1FFF}}},
        {{"--exclude=0-1000"}, {{0x1001, 0x1FFF}}},
        {{"--exclude=1FFF+1"}, {{0x1000, 0x1FFE}}},
        {{"--exclude=1800+100"}, {{0x1000, 0x17FF}, {0x1900, 0x1FFF}}},
        {{"--exclude=1000-1FFF"}, {}},
        {{"--exclude=0-FFFFFFFF"}, {}},
        // Crop first, then exclude, in whatever order they are given.
        {{"--exclude=1000-1FFF", "--crop=1000-1FFF"}, {}},
        {{"--crop=1000-17FF", "--exclude=1400-1BFF"}, {{0x1000, 0x13FF}}},
        {{"--exclude=1400-1BFF", "--crop=1000-17FF", "--crop=1F00-1FFF"}, {{0x1000, 0x13FF}, {0x1F00, 0x1FFF}}},
    };
    const std::string code = firmware_bytes(0x1000, 21);
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.rules));
        Workspace ws;
        ws.write("fw.hex", intel_hex(0x1000, code));
        // An output file that already exists lets the empty cases show that a failed run leaves it
        // alone, and the others that it is replaced in full.
        ws.write("out.bin", "old output");
        std::vector<std::string> args = c.rules;
        args.insert(args.end(), {"-oA", "fw.hex", "out.bin"});
        auto r = ws.run(args);
        // The load limits describe the input before the rules apply, so this text is the same for
        // each case.
        const std::string opened = kBanner + "Open file: fw.hex\nLoad limits: 01000H-01FFFH\n";
        // When the rules leave nothing, the run still reports the file it opened but prints no
        // image limits, ends with status 1 and does not touch the output.
        if (c.kept.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, opened + "0 bytes loaded.\n");
            EXPECT_EQ(r.err, "varqo: no data lie in the ranges kept\n");
            EXPECT_EQ(ws.read("out.bin"), "old output");
            continue;
        }
        // Dense output spans from the first kept byte to the last. Cropping to 1000-10FF and
        // 1F00-1FFF gives low 0x1000 and high 0x1FFF, hence 4096 bytes.
        const uint32_t low = c.kept.front().first, high = c.kept.back().last;
        // Zero is the fill when no -f is given, so what lies between two kept runs must read as 0.
        std::string image(high - low + 1, '\0');
        // The two offsets differ: the image starts at low, code at 0x1000. With --exclude=0-1000,
        // low is 0x1001, so offset 1 of code lands at offset 0 of the image.
        for (const Kept& k : c.kept)
            image.replace(k.first - low, k.last - k.first + 1, code.substr(k.first - 0x1000, k.last - k.first + 1));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, opened + limits_line("Image limits: ", low, high) + limits_line("Remap to:   ", 0, high - low) +
                             "Save file: out.bin [" + std::to_string(image.size()) + " bytes]\n");
        EXPECT_TRUE(ws.read("out.bin") == image);
    }
}

// Data at 0 and in the last 16 bytes of the address space.
TEST(Ranges, BottomAndTopOfTheAddressSpace) {
    // The blocks cover 0 to 0xF and 0xFFFFFFF0 to 0xFFFFFFFF, so the second ends on the last
    // address that 32 bits can hold.
    const std::string low = firmware_bytes(0x10, 22), high = firmware_bytes(0x10, 23);
    // Type 4 records carry the upper 16 bits of the addresses that follow. The zero pair is built
    // by count because a literal of two NULs would convert to an empty string.
    const std::string high_upper = hex_record(4, 0, "\xFF\xFF"), low_upper = hex_record(4, 0, std::string(2, '\0'));
    struct Case {
        std::string rule;
        std::string records;  // between the first extended address and the end
        // Counts data bytes alone, not the length of the HEX text: dropping just the top byte
        // leaves 16 + 15 = 31.
        size_t bytes;
    };
    // Several ranges end at 0xFFFFFFFF, where an end kept as last + 1 in 32 bits would wrap to 0
    // and make the range look empty. FFFFFFFF+1 is one byte, and 1-FFFFFFFE leaves exactly the
    // first and last addresses.
    const Case cases[] = {
        {"--crop=FFFFFFF0+10", high_upper + hex_record(0, 0xFFF0, high), 16},
        {"--crop=FFFFFFF0-FFFFFFFF", high_upper + hex_record(0, 0xFFF0, high), 16},
        {"--crop=FFFFFFFF-FFFFFFFF", high_upper + hex_record(0, 0xFFFF, high.substr(15)), 1},
        // Below 64 KiB alone: no extended address record.
        {"--crop=0+1", hex_record(0, 0, low.substr(0, 1)), 1},
        {"--crop=0-0", hex_record(0, 0, low.substr(0, 1)), 1},
        {"--exclude=FFFFFFFF+1",
         low_upper + hex_record(0, 0, low) + high_upper + hex_record(0, 0xFFF0, high.substr(0, 15)), 31},
        {"--exclude=1-FFFFFFFE",
         low_upper + hex_record(0, 0, low.substr(0, 1)) + high_upper + hex_record(0, 0xFFFF, high.substr(15)), 2},
        {"--exclude=0-FFFFFFEF", high_upper + hex_record(0, 0xFFF0, high), 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        Workspace ws;
        ws.write("fw.hex", intel_hex({{0, low}, {0xFFFFFFF0, high}}));
        // Sparse output writes the data alone; a dense image holding both blocks would span about
        // 4 GiB.
        auto r = ws.run({"--quiet", "--sparse", c.rule, "fw.hex", "out.hex"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // Comparing the whole text also pins the order of the records and where extended address
        // records appear, up to the end-of-file record.
        EXPECT_EQ(ws.read("out.hex"), c.records + ":00000001FF\n");
        // The same run without --quiet, since the byte count is checked in the printed report.
        r = ws.run({"--sparse", c.rule, "fw.hex", "out.hex"});
        EXPECT_NE(r.out.find("Save file: out.hex [" + std::to_string(c.bytes) + " bytes]\n"), std::string::npos)
            << r.out;
    }
}

// An STM32 HEX holds the flash at 0x08000000 and the option bytes at
// 0x1FFF7800: cropped to the flash, it makes the image to program.
TEST(Ranges, Stm32FlashWithoutTheOptionBytes) {
    Workspace ws;
    const std::string flash = firmware_bytes(0x5000, 24);
    // The length is explicit because the eighth byte is zero; without it the string would stop
    // after seven bytes.
    const std::string options("\xAA\xF8\xEF\xFF\x55\x07\x10\x00\xFF\xFF\xFF\xFF\x00\x00\x00\x00", 16);
    ws.write("stm.hex", intel_hex({{0x08000000, flash}, {0x1FFF7800, options}}));
    const std::string loaded = kBanner + "Open file: stm.hex\nLoad limits: 08000000H-01FFF780FH\n";

    // Uncropped, the dense image would run from 0x08000000 to 0x1FFF780F, some 400 MB for about 20
    // KB of data. The run refuses with status 1 and creates no file.
    auto r = ws.run({"-oA", "stm.hex", "flash.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("nothing is written"), std::string::npos) << r.err;
    EXPECT_FALSE(ws.exists("flash.bin"));

    // The crop allows 1 MiB, but the image ends with the data inside it: 0x5000 bytes, 20480, up
    // to 0x08004FFF. A crop selects and does not pad.
    r = ws.run({"--crop=8000000+100000", "-oA", "stm.hex", "flash.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, loaded + "Image limits: 08000000H-08004FFFH\nRemap to:   00H-04FFFH\nSave file: flash.bin [20480 bytes]\n");
    EXPECT_TRUE(ws.read("flash.bin") == flash);

    // The length 28 is hexadecimal, 40 bytes, and reaches past the 16 that exist; those 16 are the
    // whole output.
    r = ws.run({"--crop=1FFF7800+28", "-oA", "stm.hex", "options.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ws.read("options.bin"), options);
    // The range is at the file's addresses; -oA moves what is left.
    r = ws.run({"--quiet", "--exclude=1FFF0000-1FFFFFFF", "-oA", "stm.hex", "flash.hex"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ws.read("flash.hex") == intel_hex(0, flash));
}

// An nRF52832 release HEX: the flash (MBR, SoftDevice, application and
// bootloader) and the UICR; the programmer's image is the flash alone.
TEST(Ranges, NordicHexCroppedToTheFlash) {
    Workspace ws;
    const std::string mbr = firmware_bytes(0xB00, 25), softdevice = firmware_bytes(0x4000, 26),
                      app = firmware_bytes(0x1800, 27), bootloader = firmware_bytes(0x6000, 28);
    // The last block also needs its explicit length, as its first byte is zero. Its eight bytes
    // end at 0x1000101B, the upper load limit expected below.
    ws.write("nrf.hex", intel_hex({{0, mbr},
                                   {0x1000, softdevice},
                                   {0x26000, app},
                                   {0x78000, bootloader},
                                   {0x10001014, std::string("\x00\x80\x07\x00\x00\xE0\x07\x00", 8)}}));
    // The bootloader ends at 0x7DFFF, so the image is 0x7E000 bytes, 516096, although the crop
    // reaches 0x7FFFF. Starting from 0xFF stands for the gaps that -fFF fills.
    std::string flash(0x7E000, '\xFF');
    flash.replace(0, mbr.size(), mbr);
    flash.replace(0x1000, softdevice.size(), softdevice);
    flash.replace(0x26000, app.size(), app);
    flash.replace(0x78000, bootloader.size(), bootloader);
    // There is no -oA here, and accordingly the expected report has no remap line.
    auto r = ws.run({"-fFF", "--crop=0-7FFFF", "nrf.hex", "flash.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kBanner + "Open file: nrf.hex\nLoad limits: 00H-01000101BH\nImage limits: 00H-07DFFFH\n"
                               "Save file: flash.bin [516096 bytes]\n");
    EXPECT_TRUE(ws.read("flash.bin") == flash);
}

// Gaps inside a fill range become data of the fill byte, which sparse
// output then carries; data already there stay.
TEST(Ranges, FillRangeMakesDataOfTheGaps) {
    // Placed at 0x100 and 0x300, the blocks leave a gap of 0x100 bytes between them, from 0x200 to
    // 0x2FF.
    const std::string a = firmware_bytes(0x100, 29), b = firmware_bytes(0x100, 30);
    const std::string ff(0x100, '\xFF'), zeros(0x100, '\0');
    struct Case {
        std::vector<std::string> rules;
        // Blocks in address order. Fill that touches data belongs to the same block; fill standing
        // apart, as at 0x1000, is a block of its own.
        std::vector<DataBlock> written;
    };
    // The range 180-37F overlaps half of each block, yet just 0x200 to 0x2FF changes. An -f given
    // after --fill-range still sets its byte, and without -f it is 0. In the last case the exclude
    // leaves 0x80 bytes of a, then 0x180 to 0x2FF is filled: 0x180 bytes.
    const Case cases[] = {
        {{"-fFF", "--fill-range=0-4FF"}, {{0, ff + a + ff + b + ff}}},
        {{"--fill-range=200-2FF"}, {{0x100, a + zeros + b}}},
        {{"-fFF", "--fill-range=180-37F"}, {{0x100, a + ff + b}}},
        {{"--fill-range=1FF-300", "-f5A"}, {{0x100, a + std::string(0x100, '\x5A') + b}}},
        {{"-fA5", "--fill-range=1000+10"}, {{0x100, a}, {0x300, b}, {0x1000, std::string(0x10, '\xA5')}}},
        {{"-fFF", "--fill-range=210-21F"}, {{0x100, a}, {0x210, ff.substr(0, 0x10)}, {0x300, b}}},
        // Dropped, then filled.
        {{"-fFF", "--exclude=180-27F", "--fill-range=100-2FF"}, {{0x100, a.substr(0, 0x80) + std::string(0x180, '\xFF') + b}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.rules));
        Workspace ws;
        ws.write("fw.hex", intel_hex({{0x100, a}, {0x300, b}}));
        std::vector<std::string> args = c.rules;
        args.insert(args.end(), {"--sparse", "fw.hex", "out.hex"});
        auto r = ws.run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // Filled bytes count as saved data: the first case reports five runs of 0x100, 1280 bytes.
        size_t bytes = 0;
        for (const DataBlock& d : c.written) bytes += d.bytes.size();
        EXPECT_NE(r.out.find("Save file: out.hex [" + std::to_string(bytes) + " bytes]\n"), std::string::npos) << r.out;
        // Below 64 KiB: no extended address record.
        EXPECT_EQ(ws.read("out.hex"), intel_hex(c.written));
    }
}

// A fill range widens the image beyond the loaded data. The block at 0x08000100 gains 0x100 bytes
// before it and 0x600 after it, 0x800 in all, and the range is read at the file's addresses before
// -oA moves the image to 0.
TEST(Ranges, FillRangeInDenseOutput) {
    Workspace ws;
    const std::string a = firmware_bytes(0x100, 31);
    ws.write("fw.hex", intel_hex(0x08000100, a));
    auto r = ws.run({"-fFF", "--fill-range=8000000+800", "-oA", "fw.hex", "out.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + "Open file: fw.hex\nLoad limits: 08000100H-080001FFH\n"
                               "Image limits: 08000000H-080007FFH\nRemap to:   00H-07FFH\nSave file: out.bin [2048 bytes]\n");
    EXPECT_TRUE(ws.read("out.bin") == std::string(0x100, '\xFF') + a + std::string(0x600, '\xFF'));
}

// Every step and range rule over 300 000 one-byte segments, one every four
// bytes, takes a fraction of a second: one pass over the segments, never an
// insertion into them for each gap (which took minutes).
TEST(Ranges, StepsOverManySegmentsTakeLinearTime) {
    constexpr uint32_t kSegments = 300000;
    std::string text, data(kSegments, '\0');
    for (uint32_t i = 0; i < kSegments; ++i) {
        // Stepping by 7 gives neighbouring segments different bytes, so data shifted by one
        // segment would not match.
        data[i] = static_cast<char>(i * 7 + 1);
        // S3 records carry four-byte addresses, which these need: the last segment stands at 4 *
        // 299999, 0x124F7C.
        text += srec_record('3', 4 * i, 4, data.substr(i, 1));
    }
    Workspace ws;
    ws.write("many.s19", text + "S70500000000FA\n");
    struct Case {
        std::vector<std::string> options;
        const char* output;
        // The bytes of out.bin at 4i..4i+3, or the data records (S1 to S3)
        // of the sparse out.s19.
        std::string word;
        size_t records = 0;
    };
    // The counts follow from four addresses per segment. Filling 0-FFFFF absorbs 0x40000 segments
    // into 65536 full records of 16 bytes and leaves 37856 single ones. Each 64 KiB crop keeps
    // 0x4000 segments. The merged copy lands two bytes on, touching nothing, so the records
    // double. Moving down by 4 pushes the segment at 0 below the address space, which costs one
    // record and ends the run with status 2.
    const Case cases[] = {
        {{"--swap=2"}, "out.bin", "\x00" "D..", 0},
        {{"--swap=4"}, "out.bin", "...D", 0},
        {{"--fill-range=0-FFFFF", "--sparse"}, "out.s19", "", 0x100000 / 16 + (kSegments - 0x40000) * 1},
        {{"--exclude=1-7FFFF", "--exclude=100000-100003", "--sparse"}, "out.s19", "", 1 + kSegments - 0x20000 - 1},
        {{"--crop=0-FFFF", "--crop=20000-2FFFF", "--sparse"}, "out.s19", "", 2 * 0x4000},
        {{"--merge=many.s19@2", "--sparse"}, "out.s19", "", 2 * kSegments},
        {{"-o-4", "--sparse"}, "out.s19", "", kSegments - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.options));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"many.s19", c.output});
        // A steady clock is not disturbed when the system time is set. The interval covers the
        // whole run, loading and saving included.
        const auto start = std::chrono::steady_clock::now();
        auto r = ws.run(args);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Far above the expected fraction of a second, so a slow machine passes, yet far below the
        // minutes that quadratic work takes.
        EXPECT_LT(seconds, 10.0);
        EXPECT_EQ(r.status, c.options[0] == "-o-4" ? 2 : 0) << r.err;
        const std::string out = ws.read(c.output);
        if (!c.word.empty()) {
            // '.' is a gap (fill 0), 'D' the segment's byte.
            ASSERT_EQ(out.size(), 4 * size_t{kSegments} - (c.word == "...D" ? 0 : 2));
            bool same = true;
            for (uint32_t i = 0; i < kSegments && same; ++i)
                for (size_t k = 0; k < 4 && 4 * i + k < out.size(); ++k)
                    same = out[4 * i + k] == (c.word[k] == 'D' ? data[i] : '\0');
            EXPECT_TRUE(same);
            continue;
        }
        size_t records = 0;
        std::istringstream lines(without_cr(out));
        // The test on the second character leaves out the S0 header and the S7 end record. An
        // empty line is harmless, as indexing a string at its size yields NUL.
        for (std::string line; std::getline(lines, line);) records += line[0] == 'S' && line[1] >= '1' && line[1] <= '3';
        EXPECT_EQ(records, c.records);
    }
}

}  // namespace
