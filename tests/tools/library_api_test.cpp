// The library's calls for programs and for Python: reads and writes stopped
// by the caller's cancel flag with nothing written, the steps --swap,
// --split and --join, and Intel HEX records in the intelhex package's layout.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/workspace.h"
#include "varqo/library.h"

using namespace varqo_test;

namespace {

// Puts the string's bytes at the address by its length, so a NUL byte in the string counts as
// data. A write that fails marks the test as failed, but the image is still returned and the test
// goes on.
varqo::Image image_of(uint32_t address, const std::string& bytes) {
    varqo::Image image;
    EXPECT_TRUE(image.write(address, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    return image;
}

// Both ends are inclusive: 0x100 to 0x107 gives 8 bytes. Addresses without data read as FFH here,
// so a fill that a library step wrote itself, such as the EEH below, can be told from a gap.
std::string bytes_of(const varqo::Image& image, uint32_t first, uint32_t last) {
    std::string out(last - first + 1, '\0');
    image.copy(first, out.size(), reinterpret_cast<uint8_t*>(out.data()), 0xFF);
    return out;
}

// Spells an Intel HEX record without the library's writer, so an error there can't hide in the
// expected text. The checksum makes all bytes of the record add up to 0 modulo 256: for "AB" at
// 10H the sum is 02+10+00+41+42 = 95H, so the line is ":0200100041426B".
std::string record(unsigned type, unsigned address, const std::string& data) {
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    // The head takes nine characters and the closing NUL, which fits as long as the data are at
    // most 255 bytes and the address at most FFFFH.
    char text[16];
    std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
    std::string line = text;
    for (const char c : data) {
        // Without the cast a byte of 80H or more is negative where char is signed and would print
        // as eight digits.
        std::snprintf(text, sizeof text, "%02X", static_cast<unsigned char>(c));
        line += text;
        sum += static_cast<unsigned char>(c);
    }
    // The outer remainder matters when the sum is a multiple of 256: 256 - 0 would print as "100"
    // instead of "00".
    std::snprintf(text, sizeof text, "%02X\n", (256 - sum % 256) % 256);
    return line + text;
}

}  // namespace

TEST(Cancel, AWriteStoppedLeavesNoOutputAndTheOldOneAsItWas) {
    Workspace ws;
    const varqo::Image image = image_of(0, firmware_bytes(6 << 20, 1));
    ws.write("old.hex", ":0100000041BE\n:00000001FF\n");
    for (const char* name : {"new.hex", "old.hex", "new.bin"}) {
        // The settings keep only a pointer to the flag, so the flag is declared first and outlives
        // them. It is set before the call: the writer has to notice it without any change during
        // the work.
        std::atomic<bool> cancel{true};
        varqo::WriteSettings settings;
        settings.cancel = &cancel;
        varqo::Report report;
        EXPECT_FALSE(varqo::write_image_file(image, ws.path(name), 0, report, settings)) << name;
        EXPECT_EQ(report.last_error(), "interrupted") << name;
        std::string out;
        // The writer to memory gets the same set flag and must not leave a partial text in the
        // string.
        EXPECT_FALSE(varqo::write_image_bytes(image, 'H', out, report, settings));
        EXPECT_EQ(out, "");
    }
    // Comparing the listing of the directory, not single names, also catches a temporary file left
    // behind by a stopped write.
    EXPECT_EQ(ws.files(), std::vector<std::string>{"old.hex"});
    EXPECT_EQ(ws.read("old.hex"), ":0100000041BE\n:00000001FF\n");
}

TEST(Cancel, AWriteStopsSoonAfterTheFlagIsSetFromAnotherThread) {
    Workspace ws;
    // 64 MiB, and more than twice that as HEX text, keep the writer busy well past the 20 ms after
    // which the flag is set. A write that finished first would return true and fail the test.
    const varqo::Image image = image_of(0, firmware_bytes(64 << 20, 2));
    for (const unsigned threads : {1u, 0u}) {
        std::atomic<bool> cancel{false};
        varqo::WriteSettings settings;
        settings.cancel = &cancel;
        settings.threads = threads;
        varqo::Report report;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            cancel = true;
        });
        const bool written = varqo::write_image_file(image, ws.path("big.hex"), 0, report, settings);
        // The join has to come before the flag goes out of scope at the end of the pass, since the
        // thread writes to it by reference; a thread destroyed unjoined would also end the
        // program.
        stopper.join();
        EXPECT_FALSE(written) << threads;
        EXPECT_EQ(report.last_error(), "interrupted");
        EXPECT_TRUE(ws.files().empty()) << threads;
    }
}

TEST(Cancel, AReadStopped) {
    Workspace ws;
    std::string text;
    const varqo::Image image = image_of(0, firmware_bytes(8 << 20, 3));
    varqo::Report report;
    // Written without settings, so no flag can stop it; the text becomes the input of the reads
    // below.
    ASSERT_TRUE(varqo::write_image_bytes(image, 'H', text, report));
    ws.write("big.hex", text);
    std::atomic<bool> cancel{true};
    varqo::ReadSettings settings;
    settings.cancel = &cancel;
    for (const unsigned threads : {1u, 0u}) {
        settings.threads = threads;
        varqo::Image read;
        EXPECT_FALSE(varqo::read_image_file(ws.path("big.hex"), 0, read, report, settings));
        EXPECT_EQ(report.last_error(), "interrupted");
        // A stopped read must not hand over the part of the file it had already taken in.
        EXPECT_TRUE(read.empty());
    }
    // The settings still point to this flag, so clearing it is enough for the same file to load:
    // the earlier stops must leave nothing behind that blocks a later read.
    cancel = false;
    varqo::Image read;
    ASSERT_TRUE(varqo::read_image_file(ws.path("big.hex"), 0, read, report, settings));
    EXPECT_EQ(read.size(), image.size());
}

TEST(LibrarySteps, SwapSplitAndJoinAsTheCommandLine) {
    std::string words = "\x01\x02\x03\x04\x05\x06";
    varqo::Image image = image_of(0x100, words);
    image.entry = 0x101;
    varqo::Report report;
    ASSERT_TRUE(varqo::swap_image_words(image, 4, {0x100, 0x105}, 0xEE, report));
    // The word the data cover only in part gets the fill in its other bytes.
    EXPECT_EQ(bytes_of(image, 0x100, 0x107), std::string("\x04\x03\x02\x01\xEE\xEE\x06\x05", 8));
    // The refusals need different reasons: here the word size is wrong, below the size is good but
    // the range ends before it starts.
    EXPECT_FALSE(varqo::swap_image_words(image, 3, {0, 1}, 0xFF, report));
    EXPECT_EQ(report.last_error(), "a word to swap is 2, 4 or 8 bytes, not 3");
    EXPECT_FALSE(varqo::swap_image_words(image, 2, {5, 4}, 0xFF, report));

    // Two lanes of two bytes each: the byte at address a goes to lane a/2 % 2 and is packed to
    // a/4*2 + a%2. 'G' at 6 goes to lane 1, address 2, which gives "CDGH".
    const varqo::Image rom = image_of(0, "ABCDEFGH");
    std::vector<varqo::Image> lanes;
    for (unsigned k = 0; k < 2; ++k) {
        // The split changes the image it is given, so each lane starts from its own copy of the
        // ROM.
        varqo::Image lane = rom;
        ASSERT_TRUE(varqo::split_image_lanes(lane, 2, k, 2, report));
        lanes.push_back(lane);
    }
    EXPECT_EQ(bytes_of(lanes[0], 0, 3), "ABEF");
    EXPECT_EQ(bytes_of(lanes[1], 0, 3), "CDGH");
    lanes[0].entry = 0x42;
    varqo::Image joined;
    ASSERT_TRUE(varqo::join_image_lanes(lanes, 2, joined, report));
    EXPECT_EQ(bytes_of(joined, 0, 7), "ABCDEFGH");
    EXPECT_EQ(joined.entry, 0x42u);
    varqo::Image lane = rom;
    EXPECT_FALSE(varqo::split_image_lanes(lane, 2, 2, 1, report));
    EXPECT_EQ(report.last_error(), "lane 2 of 2 lanes: the lanes are 0 to 1");
    EXPECT_FALSE(varqo::split_image_lanes(lane, 0, 0, 1, report));
    EXPECT_FALSE(varqo::join_image_lanes({}, 1, joined, report));
    EXPECT_EQ(report.last_error(), "the number of lanes is 1 to 256, not 0");
    // Interleaving doubles the addresses: a byte at FFFFFFFFH in the first of two lanes would land
    // at 1FFFFFFFEH, which 32 bits can't hold.
    const varqo::Image top = image_of(0xFFFFFFFF, "x");
    EXPECT_FALSE(varqo::join_image_lanes({top, top}, 1, joined, report));
    EXPECT_NE(report.last_error().find("past FFFFFFFFH"), std::string::npos);
}

TEST(LibraryWrites, IntelhexLayoutOfRecords) {
    // A run across a 64 KiB boundary, not on a record boundary: its record
    // ends there; the start record comes first.
    varqo::Image image = image_of(0xFFF8, firmware_bytes(24, 4));
    image.entry = 0x08000131;
    varqo::WriteSettings settings;
    settings.sparse = true;
    settings.intelhex_layout = true;
    // The start record follows this setting, not the image's own entry: the last write below uses
    // the same image after the setting is reset and expects no start record.
    settings.entry = image.entry;
    std::string out;
    varqo::Report report;
    ASSERT_TRUE(varqo::write_image_bytes(image, 'H', out, report, settings));
    const std::string data = firmware_bytes(24, 4);
    EXPECT_EQ(out, record(5, 0, std::string("\x08\x00\x01\x31", 4)) + record(4, 0, std::string("\x00\x00", 2)) +
                       record(0, 0xFFF8, data.substr(0, 8)) + record(4, 0, std::string("\x00\x01", 2)) +
                       record(0, 0, data.substr(8, 16)) + ":00000001FF\n");
    // Below 64 KiB: no extended address record at all.
    out.clear();
    settings.entry.reset();
    ASSERT_TRUE(varqo::write_image_bytes(image_of(0x10, "AB"), 'H', out, report, settings));
    EXPECT_EQ(out, record(0, 0x10, "AB") + ":00000001FF\n");
    // The command line's own layout lets a record cross the boundary.
    out.clear();
    // With 16 bytes from FFF8H the first record runs on to 10007H; the 8 bytes left start at
    // 0008H, after the extended address record for the upper half.
    settings.intelhex_layout = false;
    ASSERT_TRUE(varqo::write_image_bytes(image, 'H', out, report, settings));
    EXPECT_EQ(out, record(4, 0, std::string("\x00\x00", 2)) + record(0, 0xFFF8, data.substr(0, 16)) +
                       record(4, 0, std::string("\x00\x01", 2)) + record(0, 0x8, data.substr(16, 8)) + ":00000001FF\n");
}

TEST(LibraryWrites, AnEmptyNameIsNoFile) {
    varqo::Report report;
    varqo::Image image;
    // The format is given as 'B', so the refusal can only rest on the name.
    EXPECT_FALSE(varqo::write_image_file(image_of(0, "x"), "", 'B', report));
    EXPECT_EQ(report.last_error(), "an empty name names no file");
    EXPECT_FALSE(varqo::read_image_file("", 'B', image, report));
    EXPECT_EQ(report.last_error(), "an empty name names no file");
}
