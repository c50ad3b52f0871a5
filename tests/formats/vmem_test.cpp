// Verilog memory files: the text of a few images as $readmemh reads it, the
// text of firmware-shaped images against a formatter of this test's own and
// read back, the faults of the reader, and the files loaded by Icarus
// Verilog.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/image_blocks.h"
#include "support/workspace.h"

using namespace varqo_test;

namespace {

// A word that holds a data byte: its index (the address $readmemh counts)
// and its bytes in address order, `fill` where no data byte is.
struct Word {
    uint64_t index;
    std::string bytes;
};

// The blocks must come in ascending address order, because a byte is compared with the last word
// alone; an earlier address would open a second word of the same index. Blocks that meet inside
// one word share it. With size 4, a byte at 0x16 goes to word 5, slot 2, since 0x16 / 4 is 5 and
// 0x16 % 4 is 2.
std::vector<Word> words_of(const std::vector<Block>& blocks, unsigned size, char fill) {
    std::vector<Word> words;
    for (const Block& b : blocks)
        for (size_t i = 0; i < b.bytes.size(); ++i) {
            const uint64_t a = uint64_t{b.address} + i;
            // The empty() test stands first so that back() is not called on an empty vector. A new
            // word begins as fill throughout, and data bytes then overwrite their own slots.
            if (words.empty() || words.back().index != a / size) words.push_back({a / size, std::string(size, fill)});
            words.back().bytes[a % size] = b.bytes[i];
        }
    return words;
}

// The file the words make: an address line wherever the words jump,
// `per_line` words a line, a word's digits most significant first.
std::string vmem_text(const std::vector<Word>& words, bool little, size_t per_line) {
    std::string out;
    size_t column = 0;
    // No word has this index, so the first word differs from it and gets an address line even at
    // index 0.
    uint64_t next = UINT64_MAX;
    for (const Word& word : words) {
        if (word.index != next) {
            // The column is 0 before the first word, and no line needs ending there; at a later
            // jump it is above 0 and the open line is closed first.
            if (column) out += '\n';
            out += '@';
            out += hex_text(word.index, 8);
            out += '\n';
            column = 0;
        } else if (column == per_line) {
            // A full line is broken when the next word arrives, not when the line fills, so a run
            // that ends on a full line leaves no blank line before the next address or the end.
            out += '\n';
            column = 0;
        } else {
            out += ' ';
        }
        // A little-endian word is written from its last byte back, so bytes 12 34 give 3412, while
        // big-endian gives 1234. The cast to unsigned char keeps bytes of 0x80 and above from
        // turning negative where char is signed.
        for (size_t k = 0; k < word.bytes.size(); ++k)
            out += hex_text(static_cast<unsigned char>(word.bytes[little ? word.bytes.size() - 1 - k : k]), 2);
        ++column;
        next = word.index + 1;
    }
    // Without words the text stays empty; otherwise the last line gets the newline that the loop
    // leaves out.
    if (column) out += '\n';
    return out;
}

// The runs of consecutive words, as blocks of their bytes.
std::vector<Block> runs_of(const std::vector<Word>& words) {
    // A run holds whole words, so the fill bytes inside a partly covered word count as data here.
    // That is what a reader of the file must see, as the text does not tell fill from data.
    std::vector<Block> runs;
    uint64_t next = UINT64_MAX;
    for (const Word& word : words) {
        // The word index becomes a byte address again: index 0x02000000 in words of 4 bytes gives
        // 0x08000000. The product is formed in 64 bits before the cast, and it fits 32 bits for
        // words made from 32-bit addresses. The first word opens a run, so the back() that follows
        // has an element.
        if (word.index != next) runs.push_back({static_cast<uint32_t>(word.index * word.bytes.size()), ""});
        runs.back().bytes += word.bytes;
        next = word.index + 1;
    }
    return runs;
}

// Both options are spelled out even where they equal the defaults, so that writing and reading in
// a round trip use the same word layout.
std::vector<std::string> word_options(unsigned size, bool little) {
    return {"--word=" + std::to_string(size), little ? "--endian=little" : "--endian=big"};
}

// The expected texts are literals and do not come from vmem_text, so this test stands apart from
// the formatter that the round trip relies on.
TEST(VmemWriter, ExactText) {
    struct Case {
        const char* title;
        std::vector<std::string> options;
        std::vector<Block> blocks;
        std::string text;
    };
    // Data with a zero byte in it are built with an explicit length, since a plain literal would
    // end at the first zero. In the case of a range a word apart, address 3 is slot 1 of word 1
    // and gives 0003, address 6 is slot 0 of word 3 and gives 0400, and the absent word 2 forces
    // the line @00000003. Address 0x11 in 4-byte words starts in word 4 behind one fill byte,
    // hence EE0102EE.
    const Case cases[] = {
        {"bytes, 16 a line, from the first address", {}, {{0, "\x01\x02\x03"}}, "@00000000\n01 02 03\n"},
        {"17 bytes: a second line of one", {}, {{0x20, std::string(17, '\xFF')}},
         "@00000020\nFF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF\nFF\n"},
        {"a gap: an address line at the jump", {"-L2"}, {{0, std::string("\x00\x11\x22", 3)}, {0x100, "\xAB"}},
         "@00000000\n00 11\n22\n@00000100\nAB\n"},
        {"halfwords, big-endian: the first byte is the high one", {"--word=2"}, {{0x10, "\x12\x34\x56\x78"}},
         "@00000008\n1234 5678\n"},
        {"halfwords, little-endian", {"--word=2", "--endian=little"}, {{0x10, "\x12\x34\x56\x78"}},
         "@00000008\n3412 7856\n"},
        {"words partly covered get the fill byte", {"--word=4", "-fEE"}, {{0x11, "\x01\x02"}, {0x16, "\x03\x04\x05"}},
         "@00000004\nEE0102EE EEEE0304 05EEEEEE\n"},
        {"two ranges in one word make one word", {"--word=4", "-f00"}, {{0x0, "\xAA"}, {0x3, "\xBB"}},
         "@00000000\nAA0000BB\n"},
        {"words of a range a word apart follow on", {"--word=2"}, {{0x0, "\x01\x02"}, {0x3, "\x03"}, {0x6, "\x04"}},
         "@00000000\n0102 0003\n@00000003\n0400\n"},
        {"flash at 0x08000000 in 32-bit words", {"--word=4", "-L1"}, {{0x08000000, std::string("\x00\x00\x02\x20\xC1\x01\x00\x08", 8)}},
         "@02000000\n00000220\nC1010008\n"},
        {"the top of the address space in 128-bit words", {"--word=16"},
         {{0xFFFFFFF0, std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 16)}},
         "@0FFFFFFF\n00112233445566778899AABBCCDDEEFF\n"},
        {"the last byte alone, in bytes", {}, {{0xFFFFFFFF, "\x5A"}}, "@FFFFFFFF\n5A\n"},
        {"64-bit words, little-endian", {"--word=8", "--endian=little"}, {{0x8, "\x01\x02\x03\x04\x05\x06\x07\x08"}},
         "@00000001\n0807060504030201\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        // The image reaches the program as Intel HEX because that format carries addresses; a
        // binary input could not express the gaps.
        ws.write("fw.hex", hex_of(c.blocks));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"fw.hex", "fw.vmem"});
        auto r = ws.run(args);
        // A failed ASSERT leaves the whole test, so the cases after it do not run; there is no
        // output worth comparing once the conversion has failed.
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ws.read("fw.vmem"), c.text);
    }
}

// Far-apart data make no refused span of fill: "Save file" counts the data
// bytes; -s still cuts, with its warning; -tM writes vmem under any name,
// and without a name the output is .vmem.
TEST(VmemWriter, SparseSpanAndNames) {
    Workspace ws;
    // The counts below follow from these two blocks: 0x1000 + 4 is 4100 data bytes, and the last
    // address is 0x10001014 + 3, or 0x10001017.
    ws.write("nrf.hex", hex_of({{0, firmware(0x1000)}, {0x10001014, std::string("\x00\x00\x07\x00", 4)}}));
    auto r = ws.run({"--sparse", "nrf.hex", "nrf.vmem"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kBanner + "Open file: nrf.hex\nLoad limits: 00H-010001017H\nSave file: nrf.vmem [4100 bytes]\n");
    // The newline before '@' shows that the address stands on a line of its own, after the data of
    // the first block.
    EXPECT_NE(ws.read("nrf.vmem").find("\n@10001014\n00 00 07 00\n"), std::string::npos);

    // The value is hexadecimal: 0x800 keeps 2048 bytes, and 4100 - 2048 gives the 2052 in the
    // warning. The cut is reported through status 2, though the file is still written.
    r = ws.run({"-s800", "nrf.hex", "cut.vmem"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Warning: -s cuts 2052 data bytes, from address 00000800H on\n");
    EXPECT_NE(r.out.find("Save file: cut.vmem [2048 bytes]\n"), std::string::npos) << r.out;
    // The search starts at position 1 to step over the '@' that opens the file; a second one would
    // mean that the far block survived the cut.
    EXPECT_EQ(ws.read("cut.vmem").find("@", 1), std::string::npos);

    // Record options that a Verilog memory file has no place for are said.
    r = ws.run({"--record-size=32", "-tM", "nrf.hex", "nrf.mem"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Warning: --record-size applies to Intel HEX and S-record output only; Verilog memory is "
                     "written without it\n");
    // This compares with the file of the first run, which must therefore come earlier. The ignored
    // record size has left no trace in the text, and the extension .mem made no difference because
    // -tM names the format.
    EXPECT_TRUE(ws.read_bytes("nrf.mem") == ws.read_bytes("nrf.vmem"));

    ws.write("app.bin", "\x01\x02");
    r = ws.run({"-tm", "--word=2", "app.bin"});
    EXPECT_NE(r.out.find("Save file: app.vmem [2 bytes]\n"), std::string::npos) << r.out;
    EXPECT_EQ(ws.read("app.vmem"), "@00000000\n0102\n");
}

// Firmware-shaped images of every word size: the text is what the words
// make, and reading it back with the same options gives the words again
// (the same image where the data fill whole words).
TEST(VmemRoundTrip, FirmwareImages) {
    struct Case {
        const char* title;
        std::vector<Block> blocks;
        unsigned word;
        bool little;
        size_t per_line;  // 0: -L not given
        char fill;
    };
    // The cases reach the edges of the word arithmetic. The data from 0x1001 end at 0x2002, so
    // word 0x400 begins with a fill byte and word 0x800 ends with one. The single bytes at 0x10 to
    // 0x19 fall into words 4, 5 and 6, which follow on without an address line, while 0x30 opens
    // word 12. The large image has 0x400001 bytes, so its last word holds one data byte and three
    // of fill.
    const Case cases[] = {
        {"bytes: 4 KiB at 0", {{0, firmware(0x1000)}}, 1, false, 0, '\0'},
        {"halfwords across 64 KiB at 0x08000000", {{0x08000000, firmware(0x10004, 2)}}, 2, true, 8, '\xFF'},
        {"words: flash, and data at the top", {{0x08000000, firmware(0x1000, 3)}, {0xFFFFFFF0, firmware(16, 4)}}, 4,
         false, 16, '\0'},
        {"64-bit words, 3 a line", {{0x20000000, firmware(0x4000, 5)}}, 8, true, 3, '\xFF'},
        {"128-bit words up to the last address", {{0xFFFFFF00, firmware(0x100, 6)}}, 16, false, 1, '\0'},
        {"ranges that begin and end inside words", {{0x1001, firmware(0x1002, 7)}, {0x3003, "abc"}}, 4, false, 0,
         '\xAA'},
        {"bytes of a range a word apart", {{0x10, "\x01"}, {0x13, "\x02"}, {0x14, "\x03"}, {0x19, "\x04"}, {0x30, "\x05"}},
         4, true, 2, '\x5A'},
        // 4 MiB and more: formatted a chunk per thread; 7 words a line, so no
        // chunk begins a line.
        {"4 MiB of words", {{0x08000000, firmware(0x400001, 8)}}, 4, true, 7, '\xFF'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write("fw.hex", hex_of(c.blocks));
        const std::vector<Word> words = words_of(c.blocks, c.word, c.fill);
        std::vector<std::string> args = word_options(c.word, c.little);
        // Leaving -L out puts the program's own default to the test; the comparison of the text
        // expects 16 words a line for it.
        if (c.per_line) args.push_back("-L" + std::to_string(c.per_line));
        args.insert(args.end(), {"-f" + hex_text(static_cast<unsigned char>(c.fill), 2), "fw.hex", "fw.vmem"});
        auto r = ws.run(args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // The size reported counts the data bytes of the image and not the fill that completes
        // partly covered words, so it can be smaller than the number of bytes in the text.
        EXPECT_NE(r.out.find("Save file: fw.vmem [" + std::to_string(data_bytes(c.blocks)) + " bytes]\n"),
                  std::string::npos)
            << r.out;
        // The comparison goes through EXPECT_TRUE, so a mismatch does not print both texts, which
        // run to megabytes in the largest case.
        EXPECT_TRUE(ws.read("fw.vmem") == vmem_text(words, c.little, c.per_line ? c.per_line : 16));

        // For the single bytes a word apart this gives two runs: 12 bytes from 0x10, the words 4
        // to 6, and 4 bytes from 0x30.
        const std::vector<Block> runs = runs_of(words);
        std::vector<std::string> info = word_options(c.word, c.little);
        info.insert(info.end(), {"--info", "fw.vmem"});
        r = ws.run(info);
        EXPECT_EQ(r.out, "fw.vmem: Verilog memory\n" + info_ranges(runs) + "  entry point: none\n");
        for (const Block& run : runs) {
            std::vector<std::string> back = word_options(c.word, c.little);
            // Each run is cut out by FIRST+SIZE, and -oA moves it to the start of the binary file,
            // so that run.bin holds the bytes of the run without padding up to its address.
            back.insert(back.end(), {"--crop=" + hex_text(run.address, 1) + "+" + hex_text(run.bytes.size(), 1), "-oA",
                                     "fw.vmem", "run.bin"});
            // The name run.bin is used again for each run, so a failure has to stop here;
            // otherwise the file of the run before could be compared.
            ASSERT_EQ(ws.run(back).status, 0);
            EXPECT_TRUE(ws.read("run.bin") == run.bytes) << "the run at " << hex_text(run.address, 8);
        }
    }
}

TEST(VmemReader, WordsCommentsAndAddresses) {
    // Each case holds a title, the file text, the expected limits line and the expected bytes. The
    // bytes count from address 0, so a gap shows up as zeros: "a_b" puts AB at 0, "@0_2 f_" puts
    // 0F at 2, and address 1 reads as 00. A repeated word is accepted where it agrees with the
    // first.
    expect_reads("in.vmem", {
        {"bytes one after another", "01 02\n03\n", "Load limits: 00H-02H\n", "\x01\x02\x03"},
        {"empty file", "", "0 bytes loaded.\n", ""},
        {"comments and addresses alone", "// nothing\n/* at all */\n@10\n", "0 bytes loaded.\n", ""},
        {"an address in words", "@4 AA\n", "Load limits: 04H-04H\n", std::string(4, '\0') + "\xAA"},
        {"line and block comments", "01 // 02\n/* 03\n 04 */ 05 /**/ 06\n", "Load limits: 00H-02H\n", "\x01\x05\x06"},
        {"a comment ends the word before it", "07//x\n08/*y*/09\n", "Load limits: 00H-02H\n", "\x07\x08\x09"},
        {"'_' between digits, lower case", "a_b\n@0_2 f_\n", "Load limits: 00H-02H\n", std::string("\xAB\x00\x0F", 3)},
        {"fewer digits are the low ones", "0 A\n", "Load limits: 00H-01H\n", std::string("\x00\x0A", 2)},
        {"tabs, CR LF and blank lines", "\t@1\r\n\r\n 0a\t0B \r\n", "Load limits: 01H-02H\n", std::string("\x00\x0A\x0B", 3)},
        {"a word given twice alike", "01 02 03\n@1 02\n", "Load limits: 00H-02H\n", "\x01\x02\x03"},
    });
}

TEST(VmemReader, FaultsNameTheLine) {
    // A fault has no limits and no bytes to expect, so both stay empty and only the message
    // counts.
    auto fault = [](const char* title, const std::string& text, const std::string& what) {
        return ReadCase{title, text, "", "", what};
    };
    expect_reads("in.vmem", {
        fault("three digits in a byte", "01\n1FF\n", "in.vmem:2: '1FF' has more digits than a word of 1 byte holds (2)\n"),
        fault("leading zeros count", "001\n", "in.vmem:1: '001' has more digits than a word of 1 byte holds (2)\n"),
        fault("a character that is no digit", "01 G5\n", "in.vmem:1: 'G5' is not a hexadecimal word\n"),
        fault("C's prefix", "0x1F\n", "in.vmem:1: '0x1F' is not a hexadecimal word: words have no 0x prefix here\n"),
        fault("x and z digits are not bytes", "0x\n", "in.vmem:1: '0x' has an x or z digit, which no byte can hold\n"),
        fault("'_' first", "_1\n", "in.vmem:1: '_1' is not a hexadecimal word\n"),
        fault("an x digit", "\n\n1x\n", "in.vmem:3: '1x' has an x or z digit, which no byte can hold\n"),
        fault("a z digit", "Z\n", "in.vmem:1: 'Z' has an x or z digit, which no byte can hold\n"),
        fault("'@' alone", "01\n@ 10\n", "in.vmem:2: '@' without an address\n"),
        fault("an address that is no number", "@1G\n", "in.vmem:1: '@1G' is not a hexadecimal address\n"),
        fault("an address past 32 bits", "@100000000\n",
              "in.vmem:1: address '@100000000' lies past the 32-bit address space (words of 1 byte)\n"),
        fault("a byte past the top", "@FFFFFFFF 01 02\n", "in.vmem:1: the data run past address FFFFFFFF\n"),
        fault("a block comment not closed", "01\n/* the end\n02\n",
              "in.vmem:2: the comment that '/*' opens here is not closed\n"),
        fault("a close without an open", "01 */\n", "in.vmem:1: '*/' is not a hexadecimal word\n"),
    });
}

TEST(VmemReader, WordSizesAndByteOrders) {
    // Addresses count words here, so @1 is byte 2. The short word 5 is completed with zeros at the
    // high end to 0005, which puts its bytes 00 05 at 4 and 5.
    expect_reads("in.vmem", {
        {"halfwords, big-endian", "@1 1234 5\n", "Load limits: 02H-05H\n", std::string("\x00\x00\x12\x34\x00\x05", 6)},
    }, {"--word=2"});
    // In little-endian order the zeros added to a short word come last in memory: 5 becomes 05 00
    // 00 00. The address limit moves with the word size, as 0x40000000 * 4 is the first address
    // past 32 bits. Underscores do not count as digits, which leaves nine in 1_0000_0000.
    expect_reads("in.vmem", {
        {"words, little-endian", "@2 11223344 5\n", "Load limits: 08H-0FH\n",
         std::string(8, '\0') + std::string("\x44\x33\x22\x11\x05\x00\x00\x00", 8)},
        {"an address a word past the top", "@40000000\n", "", "",
         "in.vmem:1: address '@40000000' lies past the 32-bit address space (words of 4 bytes)\n"},
        {"nine digits", "1_0000_0000\n", "", "", "in.vmem:1: '1_0000_0000' has more digits than a word of 4 bytes holds (8)\n"},
    }, {"--word=4", "--endian=little"});
    expect_reads("in.vmem", {
        {"a 128-bit word", "0123456789ABCDEF_0123456789abcdef\n", "Load limits: 00H-0FH\n",
         "\x01\x23\x45\x67\x89\xAB\xCD\xEF\x01\x23\x45\x67\x89\xAB\xCD\xEF"},
    }, {"--word=16"});
}

// The last word of the address space reads; a word past it is a fault.
TEST(VmemReader, TopOfTheAddressSpace) {
    struct Case {
        std::vector<std::string> options;
        std::string text;
        std::string limits;
        std::string bytes;
    };
    // Each index is the highest one for its word size: 0x3FFFFFFF * 4 is 0xFFFFFFFC, and 0xFFFFFFF
    // * 16 is 0xFFFFFFF0.
    const Case cases[] = {
        {{}, "@FFFFFFFF 5A\n", "0FFFFFFFFH-0FFFFFFFFH", "\x5A"},
        {{"--word=4"}, "@3FFFFFFF 0102_0304\n", "0FFFFFFFCH-0FFFFFFFFH", "\x01\x02\x03\x04"},
        {{"--word=16", "--endian=little"}, "@FFFFFFF 1\n", "0FFFFFFF0H-0FFFFFFFFH", "\x01" + std::string(15, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Workspace ws;
        ws.write("top.vmem", c.text);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-oA", "top.vmem", "top.bin"});
        auto r = ws.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Load limits: " + c.limits + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(ws.read("top.bin"), c.bytes);
        // One word more runs past the top.
        ws.write("past.vmem", c.text.substr(0, c.text.size() - 1) + " 0\n");
        // The argument list ends in input and output name, so replacing the last two entries keeps
        // the word options and -oA for the second run.
        args.back() = "past.bin";
        args[args.size() - 2] = "past.vmem";
        r = ws.run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "past.vmem:1: the data run past address FFFFFFFF\n");
        // A read that fails leaves no output file behind, not even one with the word that did fit.
        EXPECT_FALSE(ws.exists("past.bin"));
    }
}

// Compare and explode read vmem files with the word options too.
TEST(VmemReader, CompareAndExplode) {
    Workspace ws;
    ws.write("ram.vmem", "@0 0102 0304\n");
    ws.write("ram.bin", "\x02\x01\x04\x03");
    // The same file serves both operations with different byte orders. Little-endian turns 0102
    // 0304 into 02 01 04 03, which equals ram.bin; the explode below names no order and gets the
    // big-endian bytes 01 02 and 03 04.
    auto r = ws.run({"--word=2", "--endian=little", "-d", "ram.vmem", "ram.bin"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("No differents found."), std::string::npos) << r.out;
    r = ws.run({"-e2", "-iM", "--word=2", "ram.vmem", "part"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ws.read("part_001.bin"), "\x01\x02");
    EXPECT_EQ(ws.read("part_002.bin"), "\x03\x04");
}

// What Icarus Verilog's $readmemh loads from the files: every word of the
// memory, x where the file gives none, for bytes, halfwords and words of
// both byte orders, with a gap between two runs of data.
TEST(VmemPeers, IcarusVerilogLoadsTheWords) {
    REQUIRE_TOOL("iverilog");
    REQUIRE_TOOL("vvp");
    // The second block has 0x23 bytes, an odd count, so in halfwords and words its last word is
    // partly fill.
    const std::vector<Block> blocks = {{0x0, firmware(0x40, 21)}, {0x100, firmware(0x23, 22)}};
    for (const unsigned word : {1u, 2u, 4u}) {
        for (const bool little : {false, true}) {
            SCOPED_TRACE(std::to_string(word) + (little ? " little" : " big"));
            Workspace ws;
            ws.write("fw.hex", hex_of(blocks));
            std::vector<std::string> args = word_options(word, little);
            args.insert(args.end(), {"-fA5", "fw.hex", "fw.vmem"});
            ASSERT_EQ(ws.run(args).status, 0);
            // The memory spans 0x140 bytes, past the last data byte at 0x122, so there are
            // unloaded words after the data as well as in the gap. In 4-byte words that is 80
            // entries, of which 73 to 79 stay x.
            const size_t depth = 0x140 / word;
            const std::string bits = std::to_string(8 * word);
            ws.write("tb.v", "module tb;\n  reg [" + bits + "-1:0] mem [0:" + std::to_string(depth - 1) +
                                 "];\n  integer i;\n  initial begin\n    $readmemh(\"fw.vmem\", mem);\n"
                                 "    for (i = 0; i < " + std::to_string(depth) +
                                 "; i = i + 1) $display(\"word %0d %h\", i, mem[i]);\n    $finish;\n  end\nendmodule\n");
            // Both tools run inside the workspace because the bench opens fw.vmem by its bare
            // name. The option -n keeps vvp from waiting for input at a prompt.
            ASSERT_TRUE(shell(in_dir(ws, "iverilog -o tb.vvp tb.v && vvp -n tb.vvp > words.txt")));
            std::string loaded;
            {
                const std::string text = ws.read("words.txt");
                size_t at = 0;
                // Lines that do not begin with "word " are dropped, so messages of the simulator
                // itself do not enter the comparison.
                for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
                    if (text.compare(at, 5, "word ") == 0) loaded += text.substr(at, end - at + 1);
            }
            std::string expected;
            const std::vector<Word> words = words_of(blocks, word, '\xA5');
            // This cursor moves through the words while i counts every memory entry; it works
            // because both ascend.
            size_t next = 0;
            for (size_t i = 0; i < depth; ++i) {
                // An entry that the file does not load prints as one x per hex digit, and a word
                // has two digits per byte.
                std::string value(2 * word, 'x');
                if (next < words.size() && words[next].index == i) {
                    value.clear();
                    const std::string& bytes = words[next++].bytes;
                    for (size_t k = 0; k < word; ++k) {
                        std::string pair = hex_text(static_cast<unsigned char>(bytes[little ? word - 1 - k : k]), 2);
                        // The %h of the bench prints lower case, while hex_text gives capitals.
                        for (char& ch : pair) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                        value += pair;
                    }
                }
                expected += "word " + std::to_string(i) + " " + value + "\n";
            }
            EXPECT_EQ(loaded, expected);
        }
    }
}

}  // namespace
