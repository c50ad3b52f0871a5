// --swap, --split and --join: the byte order of words, and the ROMs of a
// wide bus split into lanes and put together, end to end through the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

// The image of the blocks as this program writes it with --sparse: two
// images are the same when these texts are.
std::string sparse_hex(const Workspace& ws, const std::vector<DataBlock>& blocks) {
    // Both sides of a comparison go through the same writer, so a difference in how records are
    // cut cannot fail a test. The two file names are fixed, so a second call in one workspace
    // overwrites the first call's files.
    ws.write("expected-in.hex", intel_hex(blocks));
    auto r = ws.run({"--quiet", "--sparse", "expected-in.hex", "expected.hex"});
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so fit only
    // void functions. A failed run is reported here and the caller goes on to compare.
    EXPECT_EQ(r.status, 0) << r.err;
    return ws.read("expected.hex");
}

// Rewrites an image file that is already in the workspace, such as one written by another tool,
// into the same normal form. It uses other file names than the overload for blocks.
std::string sparse_hex(const Workspace& ws, const std::string& file) {
    auto r = ws.run({"--quiet", "--sparse", file, "again.hex"});
    EXPECT_EQ(r.status, 0) << r.err;
    return ws.read("again.hex");
}

// Reverses the bytes within consecutive words of the given width, counted from the start of the
// string and not from an address. Bytes after the last whole word stay as they are: "ABCDE" with
// width 2 gives "BADCE". The width must not be zero, or the loop would not advance.
std::string swapped(std::string bytes, size_t width) {
    for (size_t i = 0; i + width <= bytes.size(); i += width)
        std::reverse(bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(i + width));
    return bytes;
}

// Takes ints so that 0 and values above 7F can be listed plainly: a string made from a literal
// would end at its first zero byte, and a braced list of char would reject 0xEE as narrowing.
std::string text_of(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

// Blocks from single bytes at their addresses, runs joined.
std::vector<DataBlock> blocks_of(const std::map<uint64_t, char>& bytes) {
    std::vector<DataBlock> blocks;
    // No 32-bit address equals this start value, so the first byte opens a block and back() below
    // has one to append to. With 64 bits, the address after FFFFFFFF is 100000000 and does not
    // wrap to 0.
    uint64_t next = ~uint64_t{0};
    for (const auto& [address, byte] : bytes) {
        // The map iterates in rising address order, so one comparison with the expected next
        // address is enough to find a gap. An empty map gives no blocks.
        if (address != next) blocks.push_back({static_cast<uint32_t>(address), ""});
        blocks.back().bytes += byte;
        next = address + 1;
    }
    return blocks;
}

TEST(Swap, WordsAtTheEdgesOfTheData) {
    const std::string b16 = pattern_bytes(16, 90);
    struct Case {
        const char* title;
        std::vector<DataBlock> input;
        std::vector<std::string> options;
        std::vector<DataBlock> expected;
    };
    // Words are aligned to multiples of the width by address, not to the start of the data. In the
    // first case the data at 1-5 and 9-A touch the words at 0, 4 and 8, so the output grows to
    // 0-B; the word at 4 holds 4, 5, fill, fill and becomes fill, fill, 5, 4. A range whose edges
    // lie mid-word takes in the whole words it touches: 8000002-8000005 with width 4 swaps
    // 8000000-8000007. Words that hold no data stay absent, even inside a range.
    const Case cases[] = {
        {"data from mid-word to mid-word, the fill 00",
         {{1, "\x01\x02\x03\x04\x05"}, {9, "\x09\x0A"}},
         {"--swap=4"},
         {{0, text_of({3, 2, 1, 0, 0, 0, 5, 4, 0, 0x0A, 9, 0})}}},
        {"the same with -fEE",
         {{1, "\x01\x02\x03\x04\x05"}, {9, "\x09\x0A"}},
         {"-fEE", "--swap=4"},
         {{0, text_of({3, 2, 1, 0xEE, 0xEE, 0xEE, 5, 4, 0xEE, 0x0A, 9, 0xEE})}}},
        {"halfwords of flash from an odd address",
         {{0x08000001, "\x01\x02\x03\x04\x05"}},
         {"-fFF", "--swap=2"},
         {{0x08000000, text_of({1, 0xFF, 3, 2, 5, 4})}}},
        {"a gap in the middle of a word",
         {{0x08000000, "\x10\x11"}, {0x08000003, "\x13\x14\x15\x16\x17"}},
         {"-fAA", "--swap=4"},
         {{0x08000000, text_of({0x13, 0xAA, 0x11, 0x10, 0x17, 0x16, 0x15, 0x14})}}},
        {"double words at the top of the address space",
         {{0xFFFFFFF3, b16.substr(0, 13)}},
         {"--swap=8"},
         {{0xFFFFFFF0, swapped(std::string(3, '\0') + b16.substr(0, 13), 8)}}},
        {"the words of a range, its edges mid-word",
         {{0x08000000, b16}},
         {"--swap=4,8000002-8000005"},
         {{0x08000000, swapped(b16.substr(0, 8), 4) + b16.substr(8)}}},
        {"a range given by its size",
         {{0x08000000, b16}},
         {"--swap=8,8000008+8"},
         {{0x08000000, b16.substr(0, 8) + swapped(b16.substr(8), 8)}}},
        {"a range in a gap: no word holds data, nothing is filled",
         {{0, b16.substr(0, 8)}, {0x200, b16.substr(8)}},
         {"-fFF", "--swap=4,100+100"},
         {{0, b16.substr(0, 8)}, {0x200, b16.substr(8)}}},
        {"a range over the word that the data cover in half only",
         {{1, "\x01\x02\x03\x04\x05"}},
         {"-fEE", "--swap=4,4-7"},
         {{1, text_of({1, 2, 3, 0xEE, 0xEE, 5, 4})}}},
        // The fill that completed a word is data now: a second swap
        // keeps it.
        {"twice",
         {{1, "\x01\x02\x03\x04\x05"}},
         {"-fFF", "--swap=2", "--swap=2"},
         {{0, text_of({0xFF, 1, 2, 3, 4, 5})}}},
        {"words of 2 then of 4",
         {{0x08000000, b16.substr(0, 8)}},
         {"--swap=2", "--swap=4"},
         {{0x08000000, swapped(swapped(b16.substr(0, 8), 2), 4)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // A fresh workspace for each case, so an out.hex left by an earlier case cannot stand in
        // for one that was not written.
        Workspace ws;
        ws.write("in.hex", intel_hex(c.input));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--quiet", "--sparse", "in.hex", "out.hex"});
        auto r = ws.run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // The addresses are compared along with the bytes, so fill added where none belongs, or a
        // block that starts at the wrong address, fails here.
        EXPECT_EQ(ws.read("out.hex"), sparse_hex(ws, c.expected));
    }
}

// Whole images whose runs are whole words: the same as objcopy's
// --reverse-bytes and srec_cat's -byte-swap.
struct WholeImage {
    std::string name, bfd, srec;
};

void write_whole_images(const Workspace& ws) {
    // This length and the two below, like their start addresses, are multiples of 8. No width
    // tested needs fill, and so the tools have no partial word on which they could differ. The gap
    // in app.hex, from 08000800 to 08001000, has to survive.
    ws.write("rom.bin", firmware_bytes(0x1000, 91));
    ws.write("app.hex", intel_hex({{0x08000000, firmware_bytes(0x800, 92)}, {0x08001000, firmware_bytes(0x400, 93)}}));
}
// The image's file name, then the name of its format as objcopy takes it and as srec_cat takes it.
const WholeImage kWholeImages[] = {{"rom.bin", "binary", "binary"}, {"app.hex", "ihex", "intel"}};

TEST(Swap, SameAsObjcopyReverseBytes) {
    REQUIRE_TOOL("objcopy");
    Workspace ws;
    write_whole_images(ws);
    for (const WholeImage& image : kWholeImages) {
        for (const char* width : {"2", "4", "8"}) {
            SCOPED_TRACE(image.name + " " + width);
            // The extension is kept for the output names and also decides below how the results
            // are compared.
            const std::string ext = image.name.substr(image.name.find('.'));
            std::vector<std::string> args = {"--quiet", std::string("--swap=") + width, image.name, "ours" + ext};
            if (ext == ".hex") args.insert(args.begin(), "--sparse");
            auto r = ws.run(args);
            EXPECT_EQ(r.status, 0) << r.err;
            // ASSERT ends the test if the tool fails, since there would then be no proper file to
            // compare with.
            ASSERT_TRUE(shell(in_dir(ws, "objcopy -I " + image.bfd + " -O " + image.bfd + " --reverse-bytes=" + width +
                                             " " + image.name + " theirs" + ext)));
            // Raw files must match byte for byte. The tool's hex file may divide its records
            // differently, so it is first rewritten by this program and then compared as text.
            if (ext == ".bin")
                EXPECT_TRUE(ws.read_bytes("ours.bin") == ws.read_bytes("theirs.bin"));
            else
                EXPECT_EQ(ws.read("ours.hex"), sparse_hex(ws, "theirs.hex"));
        }
    }
}

TEST(Swap, SameAsSrecCatByteSwap) {
    REQUIRE_TOOL("srec_cat");
    Workspace ws;
    write_whole_images(ws);
    for (const WholeImage& image : kWholeImages) {
        for (const char* width : {"2", "4", "8"}) {
            SCOPED_TRACE(image.name + " " + width);
            const std::string ext = image.name.substr(image.name.find('.'));
            std::vector<std::string> args = {"--quiet", std::string("--swap=") + width, image.name, "ours" + ext};
            if (ext == ".hex") args.insert(args.begin(), "--sparse");
            auto r = ws.run(args);
            EXPECT_EQ(r.status, 0) << r.err;
            // srec_cat takes the format after each file name, and the filter applies to the input
            // it follows, so -byte-swap stands before -o.
            ASSERT_TRUE(shell(in_dir(ws, "srec_cat " + image.name + " -" + image.srec + " -byte-swap " + width +
                                             " -o theirs" + ext + " -" + image.srec)));
            if (ext == ".bin")
                EXPECT_TRUE(ws.read_bytes("ours.bin") == ws.read_bytes("theirs.bin"));
            else
                EXPECT_EQ(ws.read("ours.hex"), sparse_hex(ws, "theirs.hex"));
        }
    }
}

// Images to split into lanes: a 64 KiB sector of STM32 flash; a run of flash
// from an odd address and of a length no lane width divides, then a gap
// and a short run; data at the top of the address space.
std::vector<std::vector<DataBlock>> lane_images() {
    // The order matters: two tests below take the ragged image by its index 1. The last image ends
    // exactly at FFFFFFFF, so an end address computed in 32 bits would wrap to 0.
    return {
        {{0x08000000, firmware_bytes(0x10000, 94)}},
        {{0x08000001, firmware_bytes(0x1003, 95)}, {0x08001803, firmware_bytes(0x101, 96)}},
        {{0xFFFFFFF0, firmware_bytes(0x10, 97)}},
    };
}

// n is the number of lanes and w the bytes a lane supplies to each group; a group is n*w bytes.
struct Lanes {
    unsigned n, w;
};
// Each entry is a number of lanes and a width, in the order of the struct; the tests that want
// three lanes add them to a copy.
const Lanes kLanes[] = {{2, 1}, {4, 1}, {2, 2}, {4, 2}};

// The lane number goes between the count and the width, unlike --join, which takes just the count
// and the width. k counts from 0.
std::string lane_option(const Lanes& l, unsigned k) {
    return "--split=" + std::to_string(l.n) + "," + std::to_string(k) + "," + std::to_string(l.w);
}

// Each lane against the rule: the byte of lane K at address A goes to
// (A - A mod N*W)/N + A mod W. Three lanes too, which are no power of 2.
TEST(Split, EachLanePacked) {
    Workspace ws;
    const std::vector<DataBlock> image = lane_images()[1];
    ws.write("in.hex", intel_hex(image));
    std::vector<Lanes> lanes(std::begin(kLanes), std::end(kLanes));
    lanes.push_back({3, 1});
    lanes.push_back({3, 2});
    for (const Lanes& l : lanes) {
        for (unsigned k = 0; k < l.n; ++k) {
            SCOPED_TRACE(lane_option(l, k));
            std::map<uint64_t, char> expected;
            // Widened before the multiplication, so the address arithmetic below stays in 64 bits.
            const uint64_t group = uint64_t{l.n} * l.w;
            for (const DataBlock& b : image)
                for (size_t i = 0; i < b.bytes.size(); ++i) {
                    const uint64_t a = b.address + i;
                    // For 2 lanes of width 2, address 08000007 is byte 3 of its group of 4, so 3 /
                    // 2 puts it in lane 1. It moves to 08000004 / 2 + 1 = 04000003. The division
                    // is exact, since the group size is a multiple of n, and a % w gives the place
                    // within the lane's word because w divides the group too.
                    if (a % group / l.w == k) expected[(a - a % group) / l.n + a % l.w] = b.bytes[i];
                }
            auto r = ws.run({"--quiet", "--sparse", lane_option(l, k), "in.hex", "lane.hex"});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(ws.read("lane.hex"), sparse_hex(ws, blocks_of(expected)));
        }
    }
}

// Raw inputs of several MiB stay mapped: each lane, the lanes joined back
// and the swapped words as objcopy gives them, in whole blocks and at the
// ragged end of a file of no whole group.
TEST(Lanes, LargeRawInputsAsObjcopy) {
    REQUIRE_TOOL("objcopy");
    Workspace ws;
    // Whole groups of every lane set here, and a file that ends 3 bytes
    // into a group (where objcopy writes a whole lane word, the lanes hold
    // the bytes there are).
    const std::string rom = firmware_bytes((6 << 20) + 24, 98);
    // The length is a multiple of 2, 4 and 6, the group sizes used below, and of 8, the widest
    // swap, so this file has no partial group or word.
    ws.write("rom.bin", rom);
    // With 3 lanes of width 2, the last 3 bytes give lane 0 two bytes, lane 1 one and lane 2 none,
    // so the lane files differ in length. The join must still end at the input's last byte.
    ws.write("ragged.bin", rom.substr(0, (6 << 20) + 3));
    for (const Lanes& l : {Lanes{2, 1}, Lanes{4, 1}, Lanes{2, 2}, Lanes{3, 2}}) {
        for (const char* input : {"rom.bin", "ragged.bin"}) {
            std::vector<std::string> join = {"--quiet", "--join=" + std::to_string(l.n) + "," + std::to_string(l.w)};
            for (unsigned k = 0; k < l.n; ++k) {
                SCOPED_TRACE(std::string(input) + " " + lane_option(l, k));
                const std::string lane = "lane" + std::to_string(k) + ".bin";
                auto r = ws.run({"--quiet", lane_option(l, k), input, lane});
                EXPECT_EQ(r.status, 0) << r.err;
                // Compared as a string, because == on two char pointers would compare addresses.
                // The ragged file is checked by joining its lanes back, not against objcopy.
                if (input == std::string("rom.bin")) {
                    // objcopy counts in bytes: for lane 2 of 3 with width 2 this is --interleave=6
                    // --interleave-width=2 --byte=4.
                    ASSERT_TRUE(shell(in_dir(ws, "objcopy -I binary -O binary --interleave=" +
                                                     std::to_string(l.n * l.w) + " --interleave-width=" +
                                                     std::to_string(l.w) + " --byte=" + std::to_string(k * l.w) +
                                                     " rom.bin theirs.bin")));
                    EXPECT_TRUE(ws.read_bytes(lane) == ws.read_bytes("theirs.bin"));
                }
                // Lane 0 is the plain input and the others are merged files, added in lane order,
                // which is what gives each its lane number in the join.
                join.push_back(k == 0 ? lane : "--merge=" + lane);
            }
            join.push_back("joined.bin");
            auto r = ws.run(join);
            EXPECT_EQ(r.status, 0) << r.err;
            // EXPECT_TRUE keeps gtest from printing several MiB of bytes when the files differ;
            // the message names the case instead.
            EXPECT_TRUE(ws.read_bytes("joined.bin") == ws.read_bytes(input)) << input << " " << l.n << "," << l.w;
        }
    }
    for (const char* width : {"2", "4", "8"}) {
        SCOPED_TRACE(width);
        auto r = ws.run({"--quiet", std::string("--swap=") + width, "rom.bin", "ours.bin"});
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(shell(in_dir(ws, std::string("objcopy -I binary -O binary --reverse-bytes=") + width +
                                         " rom.bin theirs.bin")));
        EXPECT_TRUE(ws.read_bytes("ours.bin") == ws.read_bytes("theirs.bin"));
    }
}

TEST(Split, EveryLaneJoinedGivesBackTheImage) {
    Workspace ws;
    for (const std::vector<DataBlock>& image : lane_images()) {
        ws.write("in.hex", intel_hex(image));
        // The input is normalised once, before the splits, and serves as the reference for all
        // lane settings of this image.
        const std::string original = sparse_hex(ws, "in.hex");
        for (const Lanes& l : kLanes) {
            SCOPED_TRACE(std::to_string(image[0].address) + " " + lane_option(l, 0));
            std::vector<std::string> join = {"--quiet", "--sparse", "--join=" + std::to_string(l.n) + "," +
                                                                        std::to_string(l.w)};
            for (unsigned k = 0; k < l.n; ++k) {
                const std::string lane = "lane" + std::to_string(k) + ".hex";
                auto r = ws.run({"--quiet", "--sparse", lane_option(l, k), "in.hex", lane});
                EXPECT_EQ(r.status, 0) << r.err;
                join.push_back(k == 0 ? lane : "--merge=" + lane);
            }
            join.push_back("joined.hex");
            auto r = ws.run(join);
            EXPECT_EQ(r.status, 0) << r.err;
            // Gaps and ragged ends must come back as they were, without fill. For the image at
            // FFFFFFF0 and 2 lanes of width 1, the lanes lie at 7FFFFFF8-7FFFFFFF, and the join
            // has to reach FFFFFFFF without being taken for an overflow.
            EXPECT_EQ(ws.read("joined.hex"), original);
        }
    }
}

// srec_cat counts its -split and -unsplit arguments in bytes: N*W bytes a
// group, lane K at byte K*W of it.
TEST(Split, SameAsSrecCatSplitAndUnsplit) {
    REQUIRE_TOOL("srec_cat");
    Workspace ws;
    ws.write("in.hex", intel_hex(lane_images()[1]));
    std::vector<Lanes> lanes(std::begin(kLanes), std::end(kLanes));
    lanes.push_back({3, 1});
    for (const Lanes& l : lanes) {
        std::string unsplit = "srec_cat";
        std::vector<std::string> join = {"--quiet", "--sparse", "--join=" + std::to_string(l.n) + "," +
                                                                    std::to_string(l.w)};
        for (unsigned k = 0; k < l.n; ++k) {
            SCOPED_TRACE(lane_option(l, k));
            const std::string lane = "lane" + std::to_string(k) + ".hex";
            std::string srec_args = " ";
            // Group size, offset of the lane and width, all in bytes: lane 1 of 2 with width 2
            // gives "4 2 2".
            srec_args += std::to_string(l.n * l.w) + " " + std::to_string(k * l.w) + " " + std::to_string(l.w);
            auto r = ws.run({"--quiet", "--sparse", lane_option(l, k), "in.hex", lane});
            EXPECT_EQ(r.status, 0) << r.err;
            ASSERT_TRUE(shell(in_dir(ws, "srec_cat in.hex -intel -split" + srec_args + " -o theirs.hex -intel")));
            EXPECT_EQ(ws.read(lane), sparse_hex(ws, "theirs.hex"));
            // srec_cat puts together the lanes that this program wrote, each with its own -unsplit
            // filter, so both joins start from the same files.
            unsplit += " " + lane + " -intel -unsplit" + srec_args;
            join.push_back(k == 0 ? lane : "--merge=" + lane);
        }
        SCOPED_TRACE("--join=" + std::to_string(l.n) + "," + std::to_string(l.w));
        join.push_back("joined.hex");
        auto r = ws.run(join);
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(shell(in_dir(ws, unsplit + " -o theirs.hex -intel")));
        EXPECT_EQ(ws.read("joined.hex"), sparse_hex(ws, "theirs.hex"));
    }
}

// The even and odd ROMs of a 16-bit bus, and the halfword ROMs of a
// 32-bit one, as raw files; a lane that is shorter leaves the last group
// short; a --merge offset moves its lane before the join.
TEST(Join, RomsOfAWideBus) {
    struct Case {
        std::string option;
        std::vector<std::string> lanes;
        // Holds a suffix for each merged file, so entry k - 1 belongs to lane k; lane 0 is the
        // plain input and has none. Empty means no offsets at all.
        std::vector<std::string> merge_suffix;
        std::string image;
    };
    // A lane that ends early leaves a hole if later bytes follow: in "ACE" with "BDFH" the place
    // of G at address 6 is filled with 00 before H. With "@2", "BDF" moves to lane addresses 2-4
    // and so to 5, 7 and 9 of the image. The lengths are given explicitly because these strings
    // contain zero bytes.
    const Case cases[] = {
        {"--join=2", {"ACEG", "BDFH"}, {}, "ABCDEFGH"},
        {"--join=2", {"ACEG", "BDF"}, {}, "ABCDEFG"},
        {"--join=2", {"ACE", "BDFH"}, {}, std::string("ABCDEF\0H", 8)},
        {"--join=2,2", {"ABEFIJ", "CDGH"}, {}, "ABCDEFGHIJ"},
        {"--join=4", {"AE", "BF", "CG", "DH"}, {}, "ABCDEFGH"},
        {"--join=1", {"ABCD"}, {}, "ABCD"},
        {"--join=2", {"ACEG", "BDF"}, {"@2"}, std::string("A\0C\0EBGD\0F", 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " " + c.lanes.back());
        Workspace ws;
        std::vector<std::string> args = {c.option};
        for (size_t k = 0; k < c.lanes.size(); ++k) {
            const std::string name = "rom" + std::to_string(k) + ".bin";
            ws.write(name, c.lanes[k]);
            if (k) args.push_back("--merge=" + name + (c.merge_suffix.empty() ? "" : c.merge_suffix[k - 1]));
        }
        // The input of lane 0 comes after the --merge options here and is still lane 0.
        args.insert(args.end(), {"rom0.bin", "flash.bin"});
        auto r = ws.run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // The files are reported in lane order, with the limits as they are in the file: the
        // offset "@2" does not show in them.
        std::string loads;
        for (size_t k = 0; k < c.lanes.size(); ++k)
            loads += "Open file: rom" + std::to_string(k) + ".bin\nLoad limits: 00H-0" +
                     std::to_string(c.lanes[k].size() - 1) + "H\n";
        // The limits are hexadecimal but built from decimal text, which agrees as long as the last
        // address is at most 9. The longest image here has 10 bytes; a longer one would need real
        // hex formatting.
        EXPECT_EQ(r.out, kBanner + loads + "Image limits: 00H-0" + std::to_string(c.image.size() - 1) +
                             "H\nSave file: flash.bin [" + std::to_string(c.image.size()) + " bytes]\n");
        EXPECT_TRUE(ws.read_bytes("flash.bin") == c.image);
    }
}

// The range rules apply to the joined image, and the steps after them.
TEST(Join, ThenTheRangeRulesAndTheSteps) {
    Workspace ws;
    ws.write("even.bin", "ACEG");
    ws.write("odd.bin", "BDFH");
    struct Case {
        std::vector<std::string> options;
        std::string image;
    };
    // Addresses in the rules are those of "ABCDEFGH" at 0-7. After --crop=1-6 the swap sees B to
    // G: B and G each share a word with fill, which gives B FF, D C, F E, FF G. The literal is
    // split after \xFF because the D that follows would be read as another hex digit. -fFF takes
    // effect although it stands after --swap.
    const Case cases[] = {
        {{"--crop=2-5", "-oA"}, "CDEF"},
        {{"--exclude=0-1", "--exclude=6-7", "-oA"}, "CDEF"},
        {{"--crop=1-6", "--swap=2", "-oA", "-fFF"}, "B\xFF" "DCFE" "\xFF" "G"},
        {{"--crop=1-6", "--split=2,1", "-oA"}, "BDF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--quiet", "--join=2", "--merge=odd.bin", "even.bin", "flash.bin"});
        auto r = ws.run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ws.read_bytes("flash.bin"), c.image);
    }
}

TEST(Join, NeedsOneInputForEachLane) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The number given counts the plain input as well: a join with no --merge file reports 1. The
    // message names the lane count alone, so --join=4,2 appears as --join=4.
    const Case cases[] = {
        {{"--join=2", "rom0.bin", "flash.bin"},
         "varqo: --join=2 joins 2 lanes: the input and 1 --merge files; 1 are given\n"},
        {{"--join=2", "--merge=rom1.bin", "--merge=rom2.bin", "rom0.bin", "flash.bin"},
         "varqo: --join=2 joins 2 lanes: the input and 1 --merge files; 3 are given\n"},
        {{"--join=4,2", "--merge=rom1.bin", "--merge=rom2.bin", "rom0.bin", "flash.bin"},
         "varqo: --join=4 joins 4 lanes: the input and 3 --merge files; 3 are given\n"},
        // Counted before anything is read: a missing lane is not opened.
        {{"--join=3", "--merge=missing.bin", "rom0.bin", "flash.bin"},
         "varqo: --join=3 joins 3 lanes: the input and 2 --merge files; 2 are given\n"},
    };
    for (const Case& c : cases) {
        // The first two cases share their first argument; the number of arguments tells them
        // apart.
        SCOPED_TRACE(c.args[0] + " " + std::to_string(c.args.size()));
        Workspace ws;
        for (const char* name : {"rom0.bin", "rom1.bin", "rom2.bin"}) ws.write(name, "ABCD");
        ws.write("flash.bin", "old output");
        auto r = ws.run(c.args);
        EXPECT_EQ(r.status, 1);
        // Just the banner, without an "Open file" line, shows that the job stopped before it read
        // any input.
        EXPECT_EQ(r.out, kBanner);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(ws.read_bytes("flash.bin"), "old output");
    }
}

// Data that a join or a merged file's offset would put outside the address
// space are not dropped: the job stops with where they lie.
TEST(Join, DataPastTheTopStopTheJob) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // One byte outside is enough to stop the whole job. With the offset FFFFFFFE, the first two
    // bytes of b.bin would still fit at FFFFFFFE and FFFFFFFF, but the other two would not. The
    // offsets are hexadecimal: -20 moves 0-F down by 32, below 0.
    const Case cases[] = {
        // Lane 1 from 0x80000000 lands at 0x100000001 on.
        {{"--join=2", "--merge=b.bin@80000000", "a.bin", "out.bin"},
         "varqo: --join=2: 4 data bytes from lane address 80000000H on would lie past FFFFFFFFH; nothing is written\n"},
        {{"--merge=b.bin@FFFFFFFE", "a.bin", "out.bin"},
         "varqo: b.bin: its data at 00000000H-00000003H would move past FFFFFFFFH by the offset FFFFFFFEH; nothing is "
         "written\n"},
        {{"--merge=c.bin@-20", "a.bin", "out.bin"},
         "varqo: c.bin: its data at 00000000H-0000000FH would move below 0 by the offset -20H; nothing is written\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        Workspace ws;
        ws.write("a.bin", "ABCD");
        ws.write("b.bin", "abcd");
        ws.write("c.bin", "0123456789ABCDEF");
        ws.write("out.bin", "old output");
        auto r = ws.run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out.find("Save file"), std::string::npos) << r.out;
        // The existing output must keep its content, so the error has to come before the file is
        // opened for writing.
        EXPECT_EQ(ws.read_bytes("out.bin"), "old output");
    }
}

// A --split whose lane holds none of the data says so (not "0 bytes
// loaded."), with where the data lie; nothing is written.
TEST(Split, LaneWithoutDataIsSaid) {
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--split=4,3", "two.bin", "out.bin"},
         "varqo: --split=4,3 leaves no data: lane 3 holds none of the data at 00000000H-00000001H; nothing is written\n"},
        {{"--split=2,1,4", "word.hex", "out.bin"},
         "varqo: --split=2,1,4 leaves no data: lane 1 holds none of the data at 08000000H-08000003H; nothing is "
         "written\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Workspace ws;
        ws.write("two.bin", "AB");
        ws.write("word.hex", intel_hex(0x08000000, "ABCD"));
        ws.write("out.bin", "old output");
        auto r = ws.run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out.find("0 bytes loaded."), std::string::npos) << r.out;
        EXPECT_EQ(ws.read("out.bin"), "old output");
    }
}

// --swap, --split and --checksum act on the image as the steps before
// them left it.
TEST(Lanes, StepsApplyInTheOrderGiven) {
    struct Case {
        std::vector<std::string> steps;
        std::string image;
    };
    // The sums of the bytes of lane 1 (B D F H) and of lane 0 after a swap
    // (B D F H as well), and of lane 0 (A C E G).
    const char sum_bdfh = static_cast<char>('B' + 'D' + 'F' + 'H'), sum_aceg = static_cast<char>('A' + 'C' + 'E' + 'G');
    // Swapping first turns the image into BADCFEHG, whose lane 0 is BDFH; splitting first leaves
    // ACEG, which swaps to CAGE. A second split works on packed addresses: --split=4,3 leaves D
    // and H at 0 and 1, and lane 1 of these is H. A checksum becomes data for later steps: stored
    // at 8, it falls in lane 0 of two; stored at 4, it shares the word 4-5 with a 00 of fill and a
    // swap moves it to 5.
    const Case cases[] = {
        {{"--swap=2", "--split=2,0"}, "BDFH"},
        {{"--split=2,0", "--swap=2"}, "CAGE"},
        {{"--split=2,0", "--split=2,0"}, "AE"},
        {{"--split=4,3", "--split=2,1"}, "H"},
        {{"--split=2,1", "--checksum=sum8,0-3,4"}, std::string("BDFH") + sum_bdfh},
        {{"--checksum=sum8,0-7,8", "--split=2,0"}, std::string("ACEG") + static_cast<char>(sum_aceg + sum_bdfh)},
        {{"--swap=2", "--split=2,0", "--checksum=sum8,0+4,4"}, std::string("BDFH") + sum_bdfh},
        {{"--split=2,0", "--checksum=sum8,0+4,4", "--swap=2"}, std::string("CAGE") + '\0' + sum_aceg},
    };
    for (const Case& c : cases) {
        std::string title;
        for (const std::string& s : c.steps) title += s + " ";
        SCOPED_TRACE(title);
        Workspace ws;
        ws.write("flash.bin", "ABCDEFGH");
        std::vector<std::string> args = c.steps;
        args.insert(args.end(), {"--quiet", "flash.bin", "out.bin"});
        auto r = ws.run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(ws.read_bytes("out.bin") == c.image) << ws.read_bytes("out.bin");
    }
}

// --info shows the image the lanes make together and what a split keeps.
TEST(Lanes, InTheInfoReport) {
    Workspace ws;
    ws.write("even.hex", intel_hex(0x04000000, firmware_bytes(0x800, 98)));
    ws.write("odd.hex", intel_hex(0x04000000, firmware_bytes(0x7FF, 99)));
    // The lanes hold 800 and 7FF bytes from 04000000, so the image starts at twice that address.
    // The last byte of the even lane, at 040007FF, lands at 08000FFE, and no odd byte follows it.
    auto r = ws.run({"--info", "--join=2", "even.hex", "--merge=odd.hex"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The rest of the report is compared to its end, so extra lines after the entry point fail
    // too. If the heading were absent, substr would throw.
    EXPECT_EQ(r.out.substr(r.out.find("merged image:")),
              "merged image:\n"
              "  data: 08000000-08000FFE (4095 bytes)\n"
              "  data bytes: 4095 in 1 range\n"
              "  entry point: none\n");
    // Groups of 4*2 = 8 bytes: 800 bytes hold 100 groups (hexadecimal), and the lane keeps 2 bytes
    // of each, 512 in decimal. The start address is divided by the 4 lanes, 04000000 / 4 =
    // 01000000.
    r = ws.run({"--info", "--split=4,3,2", "even.hex"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(r.out.find("merged image:")),
              "merged image:\n"
              "  data: 01000000-010001FF (512 bytes)\n"
              "  data bytes: 512 in 1 range\n"
              "  entry point: none\n");
}

}  // namespace
