/*
 * Runs the converter as a user would and checks the exit status, the output streams and the files
 * it leaves. A test creates a Workspace, writes inputs into it, passes arguments to ws.run() and
 * compares the result with exact text and bytes. Status 0 means success, 2 that a file was written
 * but data bytes were lost with a warning, and 1 that no output was written. Runs in one workspace
 * share its files, so a later run can read or overwrite what an earlier one left. The first tests
 * cover sizes and offsets, the later ones the choice of file types and names.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

// One conversion from in.bin to out.bin. The options take hexadecimal numbers while the messages
// count bytes in decimal. The copied block is described by two offsets: copied_from moves its
// start in the input, at its start in the output.
struct RawCase {
    const char* title;
    size_t input_size;
    std::vector<std::string> options;
    std::string messages;  // stdout between "Open file" and "Save file"
    size_t written;        // bytes of out.bin; 0: none ("0 bytes loaded.")
    size_t copied_from;    // out.bin[at..] holds the input from this offset
    size_t at;
    std::string warning = "";  // standard error, and then status 2
};

// 0x1000 bytes cut to 0x100 lose 0xF00, which is 3840.
const char kCut[] = "Warning: -s cuts 3840 data bytes, from address 00000100H on\n";

// A raw file of the given size converted to a raw file.
TEST(RawConversion, SizeAndOffsetRules) {
    // With -o100 the 0x200 input bytes start at 0x100, so 0x300 are written. With -o-100 the first
    // 0x100 fall below 0, and the output is the input from 0x100 on. With -o-300 nothing is left
    // and no file may appear. In -oA the A asks for the automatic offset and is not a hexadecimal
    // number; a raw file starts at 0 already, so there is no Remap line.
    const RawCase cases[] = {
        {"no options", 0x1000, {}, "Load limits: 00H-0FFFH\n", 0x1000, 0, 0},
        {"padded by -s", 0x1000, {"-s2000"}, "Load limits: 00H-0FFFH\n", 0x2000, 0, 0},
        {"cut by -s", 0x1000, {"-s100"}, "Load limits: 00H-0FFFH\n", 0x100, 0, 0, kCut},
        {"-s beyond the capacity grows the image", 0x1000, {"-s40000"}, "Load limits: 00H-0FFFH\n", 0x40000, 0, 0},
        {"-s exactly at the capacity", 0x1000, {"-s20000"}, "Load limits: 00H-0FFFH\n", 0x20000, 0, 0},
        {"-s one byte above the capacity", 0x1000, {"-s20001"}, "Load limits: 00H-0FFFH\n", 0x20001, 0, 0},
        {"-s beyond a grown image", 0x30000, {"-s50000"}, "Load limits: 00H-02FFFFH\n", 0x50000, 0, 0},
        {"moved up", 0x200, {"-o100"}, "Load limits: 00H-01FFH\nRemap to:   0100H-02FFH\n", 0x300, 0, 0x100},
        // Bytes moved below 0 are dropped, and said to be.
        {"moved down", 0x200, {"-o-100"}, "Load limits: 00H-01FFH\nRemap to:   00H-0FFH\n", 0x100, 0x100, 0,
         "Warning: -o-100 drops 256 data bytes, from address 00000000H to 000000FFH, that would move below address 0\n"},
        {"moved out", 0x200, {"-o-300"}, "Load limits: 00H-01FFH\n", 0, 0, 0,
         "Warning: -o-300 drops 512 data bytes, from address 00000000H to 000001FFH, that would move below address 0\n"},
        {"auto offset on raw", 0x200, {"-oA"}, "Load limits: 00H-01FFH\n", 0x200, 0, 0},
        {"moved past the capacity", 0x200, {"-o20000"}, "Load limits: 00H-01FFH\nRemap to:   020000H-0201FFH\n", 0x20200, 0, 0x20000},
        {"moved up out of a full image", 0x20000, {"-o8000"}, "Load limits: 00H-01FFFFH\nRemap to:   08000H-027FFFH\n", 0x28000, 0, 0x8000},
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        const std::string input = pattern_bytes(c.input_size);
        ws.write("in.bin", input);
        std::vector<std::string> args = c.options;
        // Input and output names go after the options, input first.
        args.insert(args.end(), {"in.bin", "out.bin"});
        auto r = ws.run(args);
        EXPECT_EQ(r.err, c.warning);
        // An image without data ends the run before saving: there is no "Save file" line and no
        // file to read, so the checks below are skipped. The status is 1 even where a warning was
        // printed.
        if (c.written == 0) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, kBanner + "Open file: in.bin\n" + c.messages + "0 bytes loaded.\n");
            EXPECT_FALSE(ws.exists("out.bin"));
            continue;
        }
        EXPECT_EQ(r.status, c.warning.empty() ? 0 : 2);
        EXPECT_EQ(r.out, kBanner + "Open file: in.bin\n" + c.messages + "Save file: out.bin [" +
                             std::to_string(c.written) + " bytes]\n");
        const std::string out = ws.read("out.bin");
        ASSERT_EQ(out.size(), c.written);
        // Everything outside the copied block is the fill byte 0.
        size_t copied = std::min(input.size() - c.copied_from, out.size() - c.at);
        // The block ends where either the input or the output does: for -s100 that is after 0x100
        // of 0x1000 bytes, for -s2000 after the whole input, with zeros behind it. The three
        // comparisons together cover each byte of the output once.
        EXPECT_EQ(out.substr(c.at, copied), input.substr(c.copied_from, copied));
        EXPECT_EQ(out.substr(0, c.at), std::string(c.at, '\0'));
        EXPECT_EQ(out.substr(c.at + copied), std::string(out.size() - c.at - copied, '\0'));
    }
}

// -s with a negative -o: the size is that of the output, after the move;
// what the move drops below 0 and what -s cuts are each said.
TEST(RawConversion, SizeWithANegativeOffset) {
    const std::string boot = pattern_bytes(0x1000, 3);
    struct Case {
        const char* title;
        std::vector<std::string> options;
        std::string written;
        std::string errors;
    };
    // Fill to cut pieces from: ff.substr(0x1000) is what follows the 0x1000 bytes of boot in an
    // output of 0x10000.
    const std::string ff(0x10000, '\xFF');
    // The data lies at 8000 to 8FFF. With -o-8800 the 0x800 bytes (2048) below 8800 are dropped
    // and the other 0x800 start at 0; -s1000 then adds 0x800 of fill, while -s400 cuts 0x400
    // (1024). The cut address in the warning is therefore one of the output, and the warning about
    // the move comes first. The order of the options does not matter.
    const Case cases[] = {
        {"padded after the move", {"-fFF", "-s10000", "-o-8000"}, boot + ff.substr(0x1000), ""},
        {"in either order", {"-o-8000", "-fFF", "-s10000"}, boot + ff.substr(0x1000), ""},
        {"cut after the move", {"-s800", "-o-8000"}, boot.substr(0, 0x800),
         "Warning: -s cuts 2048 data bytes, from address 00000800H on\n"},
        {"moved partly below 0", {"-fFF", "-s1000", "-o-8800"}, boot.substr(0x800) + ff.substr(0, 0x800),
         "Warning: -o-8800 drops 2048 data bytes, from address 00008000H to 000087FFH, that would move below address "
         "0\n"},
        {"both", {"-s400", "-o-8800"}, boot.substr(0x800, 0x400),
         "Warning: -o-8800 drops 2048 data bytes, from address 00008000H to 000087FFH, that would move below address "
         "0\nWarning: -s cuts 1024 data bytes, from address 00000400H on\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write("boot.hex", intel_hex(0x8000, boot));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"boot.hex", "boot.bin"});
        auto r = ws.run(args);
        EXPECT_EQ(r.err, c.errors);
        EXPECT_EQ(r.status, c.errors.empty() ? 0 : 2);
        // Compared inside EXPECT_TRUE, so that a mismatch does not print up to 64 KiB of bytes.
        EXPECT_TRUE(ws.read("boot.bin") == c.written);
    }
}

// Fill alone is no image: an empty input writes nothing, also with -s.
TEST(RawConversion, EmptyFileWritesNothing) {
    Workspace ws;
    ws.write("e.bin", "");
    // Once without options and once with a size and a fill byte, which by themselves would
    // describe 16 bytes of 5A. Both runs must stop with the same text.
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"-s10", "-f5A"}}) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"e.bin", "out.bin"});
        auto r = ws.run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kBanner + "Open file: e.bin\n0 bytes loaded.\n");
        EXPECT_FALSE(ws.exists("out.bin"));
    }
}

TEST(RawConversion, FileBeyond16MiBIsWhole) {
    Workspace ws;
    // 0x1000100 bytes are 16777472 in decimal, with the last at 010000FF; the extra 0x100 lie
    // beyond what a 24-bit address reaches.
    const std::string input = pattern_bytes(0x1000000 + 0x100);
    ws.write("big.bin", input);
    auto r = ws.run({"big.bin", "out.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + "Open file: big.bin\nLoad limits: 00H-010000FFH\nSave file: out.bin [16777472 bytes]\n");
    EXPECT_TRUE(ws.read("out.bin") == input);
}

TEST(RawConversion, SameNameInAndOutRewritesTheInput) {
    Workspace ws;
    const std::string input = pattern_bytes(0x300);
    ws.write("fw.bin", input);
    // No output is named, so the name is made from the input's with the extension bin, which is
    // the input again. The data must have been read before the file is opened for writing, or
    // nothing would be left to save.
    auto r = ws.run({"-s100", "fw.bin"});
    EXPECT_EQ(r.out, kBanner + "Unknown output file type, save as bin\nOpen file: fw.bin\n"
                               "Load limits: 00H-02FFH\nSave file: fw.bin [256 bytes]\n");
    EXPECT_EQ(ws.read("fw.bin"), input.substr(0, 0x100));
}

// args holds the whole command line. files is the complete content of the workspace after the run,
// input included, in the order in which files() lists it, so a stray output fails the test as
// well.
struct TypeCase {
    std::vector<std::string> args;
    int status;
    std::string out;  // after the banner
    std::vector<std::string> files;
};

TEST(Conversion, TypesChosenByExtension) {
    const TypeCase cases[] = {
        {{"a.asm"}, 1, "Convert from this type [asm] unsupported!\n", {"a.asm"}},
        {{"A.ASM", "x.bin"}, 1, "Convert from this type [ASM] unsupported!\n", {"A.ASM"}},
        {{"a.cpp"}, 1, "Convert from this type [cpp] unsupported!\n", {"a.cpp"}},
        {{"a.csv"}, 1, "Unknown output file type, save as bin\nError load Input file\n", {"a.csv"}},
        {{"a.xyz"}, 0,
         "Unknown input file type, load as bin\nUnknown output file type, save as bin\n"
         "Open file: a.xyz\nLoad limits: 00H-03H\nSave file: a.bin [4 bytes]\n",
         {"a.bin", "a.xyz"}},
        {{"a.rom", "out.foo"}, 0,
         "Unknown output file type, save as bin\nOpen file: a.rom\nLoad limits: 00H-03H\n"
         "Save file: out.foo [4 bytes]\n",
         {"a.rom", "out.foo"}},
        {{"a.rom", "out.e2p"}, 0,
         "Unknown output file type, save as bin\nOpen file: a.rom\nLoad limits: 00H-03H\n"
         "Save file: out.e2p [4 bytes]\n",
         {"a.rom", "out.e2p"}},
        {{"-tE", "a.rom", "out.dmp"}, 0,
         "Unknown output file type, save as bin\nOpen file: a.rom\nLoad limits: 00H-03H\n"
         "Save file: out.dmp [4 bytes]\n",
         {"a.rom", "out.dmp"}},
    };
    for (const TypeCase& c : cases) {
        // The input is the first argument, or the second when an option comes first. Rows with two
        // leading options would need more than this.
        const std::string& input = c.args[0][0] == '-' ? c.args[1] : c.args[0];
        SCOPED_TRACE(input);
        Workspace ws;
        ws.write(input, "\x01\x02\x03\x04");
        auto r = ws.run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, kBanner + c.out);
        EXPECT_EQ(ws.files(), c.files);
        for (const auto& f : c.files) {
            // The input is the test's own file. What remains are outputs, which must hold the four
            // bytes unchanged, since these rows are saved as bin.
            if (f == input) continue;
            EXPECT_EQ(ws.read(f), "\x01\x02\x03\x04");
        }
    }
}

// A small ELF file: one segment of "abcd" at 0x100.
std::string tiny_elf() {
    // The length 88 is passed because the text contains NUL bytes, at which a conversion from a
    // plain literal would stop; it must be changed together with the content. "\x7F" is kept apart
    // from "ELF" because E is a hex digit and would be taken into the escape.
    return std::string("\x7F" "ELF\x01\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x28\0\x01\0\0\0\0\x01\0\0\x34\0\0\0\0\0\0\0\0\0\0\0"
                       "\x34\0\x20\0\x01\0\x28\0\0\0\0\0\x01\0\0\0\x54\0\0\0\0\x01\0\0\0\x01\0\0\x04\0\0\0\x04\0\0\0"
                       "\x05\0\0\0\x04\0\0\0" "abcd",
                       88);
}

// An input whose extension names no format (.sx, .sre, .out, none) is read
// as ELF, Intel HEX or S-records when its content plainly is one, and one
// line says so; anything else is read as raw binary, with a hint when it
// looks like TI-TXT or a Verilog memory file. -i always decides.
TEST(Conversion, UnknownExtensionReadsByTheContent) {
    struct Case {
        const char* title;
        const char* name;
        std::string content;
        std::string said;   // standard error
        // Empty also for the rows that get a hint: a hint names a likely format but does not
        // change how the file is read.
        std::string image;  // out.bin; the content itself when read as raw bytes
    };
    // The records put "abc" at address 0x100, and the gap from 0 is filled with zeros.
    const std::string abc = std::string(0x100, '\0') + "abc";
    // A line counts as a record only when its checksum holds. For :0100000041 the bytes add up to
    // 42, so BE is right and the row with BF is read as raw bytes. For S104000041 the sum is 45
    // and its complement BA, so BB is refused in the same way.
    const Case cases[] = {
        {"ELF", "fw.out", tiny_elf(), "fw.out: read as an ELF file (its content); -iB reads it as raw bytes\n",
         std::string(0x100, '\0') + "abcd"},
        {"Intel HEX after a blank line", "fw", std::string("\n") + intel_hex(0x100, "abc"),
         "fw: read as Intel HEX (its content); -iB reads it as raw bytes\n", abc},
        {"S-records", "fw.sx", "S00600004844521B\r\nS104000041BA\r\nS9030000FC\r\n",
         "fw.sx: read as S-records (its content); -iB reads it as raw bytes\n", "A"},
        {"S-records, lower case", "fw.sre", "s104000041ba\ns9030000fc\n",
         "fw.sre: read as S-records (its content); -iB reads it as raw bytes\n", "A"},
        {"a UTF-8 byte-order mark first", "fw.txt", "\xEF\xBB\xBF" + intel_hex(0x100, "abc"),
         "fw.txt: read as Intel HEX (its content); -iB reads it as raw bytes\n", abc},
        // The two that begin with an address line: a hint; TI-TXT ends with q.
        {"TI-TXT", "fw", "@C000 \r\n31 40 00 04\r\n@FFFE\r\n00 C0\r\nq\r\n",
         "fw: looks like a TI-TXT file; -iI reads it as one\n", ""},
        {"TI-TXT, q its only line after the address", "fw", "@10\nq",
         "fw: looks like a TI-TXT file; -iI reads it as one\n", ""},
        {"Verilog memory", "fw", "@00000000\n0102 0304\n@00000100\nFFFF\n",
         "fw: looks like a Verilog memory file; -iM reads it as one\n", ""},
        {"an address line ending in q that is a word", "fw", "@0\n1q\n",
         "fw: looks like a Verilog memory file; -iM reads it as one\n", ""},
        {"an at line that is no address", "fw", "@home\nq\n", "", ""},
        {"UF2", "fw", std::string("UF2\nWQ]\x9E", 8) + std::string(504, '\0'),
         "fw: looks like a UF2 file; -iU reads it as one\n", ""},
        {"DfuSe", "fw", std::string("DfuSe\x01\x1B\x01\0\0\x01", 11), "fw: looks like a DfuSe file; -iG reads it as one\n", ""},
        {"raw bytes", "fw", pattern_bytes(100), "", ""},
        {"a colon line that is no record", "fw", ":hello\n", "", ""},
        {"a record with a bad checksum", "fw", ":0100000041BF\n", "", ""},
        {"an S-record with a bad checksum", "fw.sx", "S104000041BB\n", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write(c.name, c.content);
        auto r = ws.run({c.name, "out.bin"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.said);
        const bool raw = c.image.empty();
        // The line about an unknown type appears on stdout exactly when the bytes are read raw.
        // Recognized content is reported on stderr instead.
        EXPECT_EQ(r.out.find("Unknown input file type, load as bin\n") != std::string::npos, raw);
        EXPECT_TRUE(ws.read("out.bin") == (raw ? c.content : c.image));
        // -iB reads the bytes as stored, without a word.
        r = ws.run({"-iB", c.name, "raw.bin"});
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(ws.read("raw.bin") == c.content);
        // A row without a message has nothing more to compare.
        if (c.said.empty()) continue;
        // Compare, explode, --merge and --info decide alike.
        ws.write("same.bin", raw ? c.content : c.image);
        // Status 0 means that both files hold the same data, so the comparison has read this input
        // in the same way as the conversion.
        r = ws.run({"-d", c.name, "same.bin"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.err, c.said);
        r = ws.run({"-e1000", c.name, "part"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.said);
        // The contents are shorter than one part of the size given, so the first part holds the
        // whole image.
        EXPECT_TRUE(ws.read("part_001.bin") == (raw ? c.content : c.image));
        if (raw) continue;
        // An Intel HEX file with just its end record and no data, so that the merged image can
        // come from the other file alone.
        ws.write("none.hex", ":00000001FF\n");
        r = ws.run({"--quiet", "--merge=" + std::string(c.name), "none.hex", "merged.bin"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.said);
        EXPECT_TRUE(ws.read("merged.bin") == c.image);
        r = ws.run({"--info", c.name});
        EXPECT_EQ(r.status, 0);
        // --info puts the message into its report on stdout, indented by two blanks, and not on
        // stderr.
        EXPECT_NE(r.out.find("  " + c.said), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("raw binary"), std::string::npos) << r.out;
    }
}

TEST(Conversion, GivenOutputNameIsNeverChanged) {
    Workspace ws;
    ws.write("a.bin", "A");
    auto r = ws.run({"-tH", "a.bin", "out.bin"});
    EXPECT_EQ(r.status, 0);
    // -tH decides the format although the name ends in .bin. The byte A is 41, and 01 + 41 = 42
    // gives the checksum BE. Line ends are made alike first, so that the comparison does not
    // depend on them.
    EXPECT_EQ(without_cr(ws.read("out.bin")), ":0100000041BE\n:00000001FF\n");
    // Counts the data bytes of the image, not the length of the text written.
    EXPECT_NE(r.out.find("Save file: out.bin [1 bytes]\n"), std::string::npos);
}

TEST(Conversion, UnnamedOutputTakesTheWritersExtension) {
    Workspace ws;
    ws.write("in.hex", intel_hex(0, "AB"));
    // Without an output name the type falls back to bin, and the extension follows the type:
    // in.hex gives in.bin.
    auto r = ws.run({"in.hex"});
    EXPECT_EQ(r.out, kBanner + "Unknown output file type, save as bin\nOpen file: in.hex\n"
                               "Load limits: 00H-01H\nSave file: in.bin [2 bytes]\n");
    EXPECT_EQ(ws.read("in.bin"), "AB");
}

TEST(Conversion, AutoAndFixedOffsetsOnARecordFile) {
    Workspace ws;
    const std::string block = pattern_bytes(0x100);
    ws.write("in.hex", intel_hex(0x800, block));

    // The automatic offset moves the lowest address, 0800, to 0, so the output is the block alone
    // with no gap before it.
    auto r = ws.run({"-oA", "in.hex", "out.bin"});
    EXPECT_EQ(r.out, kBanner + "Open file: in.hex\nLoad limits: 0800H-08FFH\nRemap to:   00H-0FFH\n"
                               "Save file: out.bin [256 bytes]\n");
    EXPECT_EQ(ws.read("out.bin"), block);

    // The offset is added to the address in the file: 0800 + 0100 = 0900. The output still begins
    // at 0, so it has 0x900 bytes of fill and 0x100 of data, 2560 in all.
    r = ws.run({"-o100", "-fEE", "in.hex", "out.bin"});
    EXPECT_EQ(r.out, kBanner + "Open file: in.hex\nLoad limits: 0800H-08FFH\nRemap to:   0900H-09FFH\n"
                               "Save file: out.bin [2560 bytes]\n");
    EXPECT_EQ(ws.read("out.bin"), std::string(0x900, '\xEE') + block);

    // Without offsets the image runs from 0, gaps in the fill byte.
    r = ws.run({"-f11", "in.hex", "out.bin"});
    // out.bin has been overwritten by this third run; the gap is 0x800 again, which shows that no
    // offset is left from the runs before.
    EXPECT_EQ(ws.read("out.bin"), std::string(0x800, '\x11') + block);
}

}  // namespace
