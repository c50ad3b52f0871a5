// What the Intel HEX and the S-record readers share, one row a format: an
// address that runs on across 64 KiB within a record, data beyond the first
// capacity of 0x20000 bytes, and bytes past the top of the 32-bit address
// space, which are dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

const std::string kHexWarning = "Warning! Hex file checksum error!\n";
const std::string kSrecWarning = "Warning! S19 file checksum error!\n";
const std::string kHexEnd = ":00000001FF\n";
const std::string kSrecEnd = "S9030000FC\n";

std::string hex_digits(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// An Intel HEX record of the type at the 16-bit address.
std::string hex_record(unsigned type, unsigned address, const std::string& data) {
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    std::string line = ":";
    line += hex_digits(static_cast<unsigned>(data.size()), 2) + hex_digits(address, 4) + hex_digits(type, 2);
    for (unsigned char c : data) {
        line += hex_digits(c, 2);
        sum += c;
    }
    return line + hex_digits((256 - (sum & 0xFF)) & 0xFF, 2) + "\n";
}

// An S1, S2 or S3 record at the address.
std::string s_record(char type, uint32_t address, const std::string& data) {
    const int address_bytes = type - '0' + 1;
    const unsigned count = static_cast<unsigned>(data.size()) + address_bytes + 1;
    unsigned sum = count;
    for (int k = 0; k < address_bytes; ++k) sum += (address >> (8 * k)) & 0xFF;
    std::string line = {'S', type};
    line += hex_digits(count, 2) + hex_digits(address, 2 * address_bytes);
    for (unsigned char c : data) {
        line += hex_digits(c, 2);
        sum += c;
    }
    return line + hex_digits(0xFF - (sum & 0xFF), 2) + "\n";
}

// A HEX file without its end record.
std::string without_end(std::string text) {
    text.resize(text.size() - kHexEnd.size());
    return text;
}

std::string image_with(size_t length, const std::vector<std::pair<size_t, std::string>>& parts) {
    std::string image(length, '\0');
    for (const auto& [at, bytes] : parts) image.replace(at, bytes.size(), bytes);
    return image;
}

struct PropertyCase {
    const char* title;
    const char* input;  // in.hex or in.s19
    std::string text;
    std::vector<std::string> options;
    int status;
    std::string messages;  // standard output after "Open file" and before "Save file"
    bool exact;            // the whole of it, else a part of it
    std::string errors;
    std::string image;     // out.bin
};

TEST(RecordProperties, BothFormats) {
    const std::string block = pattern_bytes(16);
    const std::string low = pattern_bytes(0x100, 1), high = pattern_bytes(0x100, 2);
    const std::string past_the_top = hex_record(4, 0, std::string("\0\0", 2)) + hex_record(0, 0, "A") +
                               hex_record(4, 0, "\xFF\xFF") + hex_record(0, 0xFFF8, std::string(16, '\xEE')) + kHexEnd;
    const PropertyCase cases[] = {
        // One record whose last 8 bytes lie above 64 KiB.
        {"HEX: an address runs on across 64 KiB", "in.hex", hex_record(0, 0xFFF8, block) + kHexEnd, {"-oA"}, 0,
         "Load limits: 0FFF8H-010007H\nRemap to:   00H-0FH\n", true, "", block},
        {"S-records: an address runs on across 64 KiB", "in.s19", s_record('1', 0xFFF8, block) + kSrecEnd, {"-oA"}, 0,
         "Load limits: 0FFF8H-010007H\nRemap to:   00H-0FH\n", true, "", block},
        // Data beyond the first capacity grow the image once, and a checksum
        // taken as it stands after them gives one warning, not one per pass.
        {"HEX: data beyond the first capacity", "in.hex",
         without_end(without_end(intel_hex(0, low)) + intel_hex(0x2FF00, high)) + ":0100000041BF\n" + kHexEnd,
         {"--ignore-checksums"}, 2, kHexWarning + "Load limits: 00H-02FFFFH\n", true,
         "in.hex:34: checksum BF, the record's bytes need BE\n",
         // The faulty record lies under the last 04 record.
         image_with(0x30000, {{0, low}, {0x20000, "A"}, {0x2FF00, high}})},
        {"S-records: data beyond the first capacity", "in.s19", "S104000041BA\nS20502FFFF42B8\nS104000142B9\n" + kSrecEnd,
         {"--ignore-checksums"}, 2, kSrecWarning + "Load limits: 00H-02FFFFH\n", true,
         "in.s19:3: checksum B9, the record's bytes need B8\n", image_with(0x30000, {{0, "AB"}, {0x2FFFF, "B"}})},
        // 16 bytes from 0xFFFFFFF8: the last 8 would wrap around to 0; the
        // first 8 stay, beyond what -s keeps.
        {"HEX: addresses past the top of the address space", "in.hex", past_the_top, {"-s10"}, 2,
         "File too big, trunkated!\nLoad limits: 00H-0FFFFFFFFH\n", true,
         "in.hex:4: 8 data bytes lie past address FFFFFFFFH and are dropped\n"
         "Warning: -s cuts 8 data bytes, from address FFFFFFF8H on\n",
         "A" + std::string(15, '\0')},
        // Four bytes from 0xFFFFFFFE: two would wrap around to 0 and 1.
        {"S-records: addresses past the top of the address space", "in.s19",
         "S104000041BA\n" + s_record('3', 0xFFFFFFFE, "\xEE\xEE\xEE\xEE") + kSrecEnd, {"-s4"}, 2,
         "File too big, trunkated!\nLoad limits: 00H-0FFFFFFFFH\n", true,
         "in.s19:2: 2 data bytes lie past address FFFFFFFFH and are dropped\n"
         "Warning: -s cuts 2 data bytes, from address FFFFFFFEH on\n",
         std::string("A\0\0\0", 4)},
    };
    for (const PropertyCase& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write(c.input, c.text);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {c.input, "out.bin"});
        const auto r = ws.run(args);
        EXPECT_EQ(r.status, c.status);
        const std::string head = kBanner + "Open file: " + c.input + "\n";
        const std::string save = "Save file: out.bin [" + std::to_string(c.image.size()) + " bytes]\n";
        if (c.exact) {
            EXPECT_EQ(r.out, head + c.messages + save);
        } else {
            EXPECT_EQ(r.out.rfind(head, 0), 0u) << r.out;
            EXPECT_NE(r.out.find(c.messages), std::string::npos) << r.out;
            EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), save.size())), save);
        }
        EXPECT_EQ(r.err, c.errors);
        EXPECT_TRUE(ws.read("out.bin") == c.image) << ws.read("out.bin").size() << " bytes";
    }
}

// The last address of the space holds one byte: a second would lie past
// it and is dropped, with what says so (status 2).
TEST(RecordProperties, TheLastAddressExactly) {
    const std::string at_top = hex_record(4, 0, "\xFF\xFF");
    const std::vector<ReadCase> hex = {
        {"one byte at FFFFFFFF", at_top + hex_record(0, 0xFFFF, "Z") + kHexEnd,
         "Load limits: 0FFFFFFFFH-0FFFFFFFFH\nRemap to:   00H-00H\n", "Z"},
        {"two bytes from FFFFFFFE", at_top + hex_record(0, 0xFFFE, "YZ") + kHexEnd,
         "Load limits: 0FFFFFFFEH-0FFFFFFFFH\nRemap to:   00H-01H\n", "YZ"},
        {"two bytes at FFFFFFFF", at_top + hex_record(0, 0xFFFF, "YZ") + kHexEnd,
         "File too big, trunkated!\nLoad limits: 0FFFFFFFFH-0FFFFFFFFH\nRemap to:   00H-00H\n", "Y",
         "in.hex:2: 1 data bytes lie past address FFFFFFFFH and are dropped\n"},
    };
    expect_reads("in.hex", hex, {"-oA"});
    const std::vector<ReadCase> srec = {
        {"one byte at FFFFFFFF", s_record('3', 0xFFFFFFFF, "Z") + kSrecEnd,
         "Load limits: 0FFFFFFFFH-0FFFFFFFFH\nRemap to:   00H-00H\n", "Z"},
        {"two bytes from FFFFFFFE", s_record('3', 0xFFFFFFFE, "YZ") + kSrecEnd,
         "Load limits: 0FFFFFFFEH-0FFFFFFFFH\nRemap to:   00H-01H\n", "YZ"},
        {"two bytes at FFFFFFFF", s_record('3', 0xFFFFFFFF, "YZ") + kSrecEnd,
         "File too big, trunkated!\nLoad limits: 0FFFFFFFFH-0FFFFFFFFH\nRemap to:   00H-00H\n", "Y",
         "in.s19:1: 1 data bytes lie past address FFFFFFFFH and are dropped\n"},
    };
    expect_reads("in.s19", srec, {"-oA"});
}

}  // namespace
