// Large record files are read on several threads when every line is a plain
// record, and on one otherwise: both ways must give the same image, limits,
// marked pages and messages. Files are cut into small pieces here, so that
// piece edges fall everywhere, on records, extended addresses and faults.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "front/options.h"
#include "image/memory_image.h"
#include "records/intel_hex.h"
#include "records/parallel_records.h"
#include "records/srec.h"
#include "support/workspace.h"

using namespace varqo;

namespace {

std::string hex_byte(unsigned v) {
    char s[3];
    std::snprintf(s, sizeof s, "%02X", v & 0xFF);
    return s;
}

// One record of either format, with its checksum.
std::string hex_record(unsigned type, unsigned offset, const std::string& data) {
    std::string line(1, ':');
    for (unsigned v : {static_cast<unsigned>(data.size()), offset >> 8, offset, type}) line += hex_byte(v);
    unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + offset + type;
    for (unsigned char c : data) {
        line += hex_byte(c);
        sum += c;
    }
    return line + hex_byte(0x100 - (sum & 0xFF)) + "\n";
}

std::string srec_record(char type, uint32_t address, const std::string& data) {
    const unsigned n = type == '3' ? 4 : type == '2' ? 3 : 2;
    std::string line{'S', type};
    line += hex_byte(static_cast<unsigned>(data.size()) + n + 1);
    unsigned sum = static_cast<unsigned>(data.size()) + n + 1;
    for (unsigned i = n; i-- > 0;) {
        line += hex_byte(address >> (8 * i));
        sum += (address >> (8 * i)) & 0xFF;
    }
    for (unsigned char c : data) {
        line += hex_byte(c);
        sum += c;
    }
    return line + hex_byte(0xFF - (sum & 0xFF)) + "\n";
}

// The bytes as HEX records of `width` bytes from `address` on, with 04
// records (02 records when `segments`) wherever the upper address changes;
// no end record.
std::string hex_records(const std::string& bytes, uint32_t address, unsigned width, bool segments = false) {
    std::string text;
    uint32_t upper = 1;  // none yet: the first record has one before it
    for (size_t i = 0; i < bytes.size();) {
        const uint32_t at = address + static_cast<uint32_t>(i);
        if ((at & 0xFFFF0000u) != upper) {
            upper = at & 0xFFFF0000u;
            text += segments ? hex_record(2, 0, std::string{char(upper >> 12), char(upper >> 4)})
                             : hex_record(4, 0, std::string{char(upper >> 24), char(upper >> 16)});
        }
        size_t n = std::min<size_t>(width, bytes.size() - i);
        n = std::min<size_t>(n, 0x10000 - (at & 0xFFFF));
        text += hex_record(0, at & 0xFFFF, bytes.substr(i, n));
        i += n;
    }
    return text;
}

std::string srec_records(const std::string& bytes, uint32_t address, char type, unsigned width) {
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += width)
        text += srec_record(type, address + static_cast<uint32_t>(i), bytes.substr(i, width));
    return text;
}

std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A checksum error: a data digit of the record on line `line` changed.
std::string with_bad_checksum(std::string text, size_t line, size_t digit) {
    size_t at = 0;
    for (size_t i = 0; i < line; ++i) at = text.find('\n', at) + 1;
    char& c = text[at + digit];
    c = c == '0' ? '1' : '0';
    return text;
}

// Firmware-like: code, a long run of 0x00, code, a run of 0xFF.
std::string firmware(size_t n) {
    std::string bytes = varqo_test::pattern_bytes(n, 7);
    std::memset(bytes.data() + n / 5, 0, n / 4);
    std::memset(bytes.data() + n * 3 / 5, 0xFF, n / 6);
    return bytes;
}

struct Loaded {
    int result;
    std::string out;
    uint32_t capacity, length, lowest, highest;
    std::string bytes;
    std::vector<bool> pages;
    bool parallel;
};

Loaded load(const std::string& path, int (*reader)(const char*), bool parallel, uint8_t fill) {
    reset_options();
    options.fill_byte = fill;
    release_image();
    EXPECT_TRUE(allocate_image());
    fill_image();
    parallel_records_from = parallel ? 0 : UINT64_MAX;
    record_piece_size = 997;
    const unsigned before = parallel_loads;
    testing::internal::CaptureStdout();
    Loaded l{};
    l.result = reader(path.c_str());
    std::fflush(stdout);
    l.out = testing::internal::GetCapturedStdout();
    parallel_records_from = 4u << 20;
    record_piece_size = 1u << 20;
    l.parallel = parallel_loads != before;
    l.capacity = image.capacity;
    l.length = image.length;
    l.lowest = image.lowest;
    l.highest = image.highest;
    l.bytes.assign(reinterpret_cast<const char*>(image.data), image.capacity);
    if (pages_known())
        for (uint32_t p = 0; p < kTrackedPages; ++p) l.pages.push_back(page_touched(p));
    return l;
}

struct Case {
    const char* name;
    std::string text;
    bool plain;  // read on several threads
};

void expect_both_ways_alike(const char* file, int (*reader)(const char*), const std::vector<Case>& cases) {
    varqo_test::Workspace ws;
    for (const Case& c : cases) {
        for (uint8_t fill : {0x00, 0xFF}) {
            SCOPED_TRACE(std::string(c.name) + ", fill " + std::to_string(fill));
            ws.write(file, c.text);
            const Loaded one = load(ws.path(file), reader, false, fill);
            const Loaded many = load(ws.path(file), reader, true, fill);
            EXPECT_FALSE(one.parallel);
            EXPECT_EQ(many.parallel, c.plain);
            EXPECT_EQ(one.result, many.result);
            EXPECT_EQ(one.out, many.out);
            EXPECT_EQ(one.capacity, many.capacity);
            EXPECT_EQ(one.length, many.length);
            EXPECT_EQ(one.lowest, many.lowest);
            EXPECT_EQ(one.highest, many.highest);
            EXPECT_TRUE(one.bytes == many.bytes);
            EXPECT_TRUE(one.pages == many.pages);
        }
    }
    release_image();
    allocate_image();
}

TEST(ParallelRecordReads, HexAsOnOneThread) {
    const std::string fw = firmware(300001);
    const std::string body = hex_records(fw, 0, 16);
    const std::string end = ":00000001FF\n";
    const std::string bad_sum = with_bad_checksum(body, 9000, 12);
    std::string overlapping = hex_records(fw.substr(0, 150000), 0, 16) + hex_records(fw.substr(0, 100000), 0x100, 32);
    std::string descending;
    for (int block = 7; block >= 0; --block)
        descending += hex_records(fw.substr(block * 30000, 30000), 0x40000 + block * 30000, 16);
    const std::vector<Case> cases = {
        {"dense image", body + end, true},
        {"CR LF line ends", crlf(body + end), true},
        {"records of 32 and of 255 bytes", hex_records(fw, 0, 32) + hex_records(fw, 0x60000, 255) + end, true},
        {"image within the first capacity", hex_records(fw.substr(0, 100000), 0, 16) + end, true},
        {"records of 7 bytes across 64 KiB", hex_records(fw, 0xFFF9, 7) + end, true},
        {"segment address records", hex_records(fw, 0x20000, 16, true) + end, true},
        {"data ending at 16 MiB", hex_records(fw, 0x1000000 - fw.size(), 16) + end, true},
        {"data one byte beyond 16 MiB", hex_records(fw, 0x1000000 - fw.size() + 1, 16) + end, false},
        {"flash at 0x08000000", hex_records(fw, 0x08000000, 16) + end, false},
        {"blocks in descending order", descending + end, true},
        {"overlapping records", overlapping + end, false},
        {"a record of count 0 below the data", hex_record(0, 0x10, "") + hex_records(fw, 0x100, 16) + end, true},
        {"text after the end record", body + end + "garbage\n\x01\x1A", true},
        {"no end record", body, false},
        {"end record without a line end", body + ":00000001FF", true},
        {"checksum error in the middle", bad_sum + end, false},
        {"Ctrl-Z in the middle", body.substr(0, 200000) + "\x1A" + body.substr(200000) + end, false},
        {"lone CR line ends", [&] {
             std::string t = body + end;
             for (char& c : t)
                 if (c == '\n') c = '\r';
             return t;
         }(), false},
        {"start address record", body + hex_record(5, 0, std::string("\0\0\x12\x34", 4)) + end, false},
        {"blank line", body.substr(0, 88) + "\n" + body.substr(88) + end, false},
    };
    expect_both_ways_alike("in.hex", read_hex, cases);
}

TEST(ParallelRecordReads, SrecAsOnOneThread) {
    const std::string fw = firmware(300001);
    const std::string head = "S00600004844521B\n";
    const std::string body = srec_records(fw, 0x100, '2', 16);
    const std::string bad_sum = with_bad_checksum(body, 9000, 20);
    const std::vector<Case> cases = {
        {"S2 records", head + body + "S804000000FB\n", true},
        {"CR LF line ends", crlf(head + body + "S804000000FB\n"), true},
        {"S1, S2 and S3 records", head + srec_records(fw.substr(0, 60000), 0, '1', 32) +
                                      srec_records(fw, 0x20000, '2', 16) + srec_records(fw, 0xE00000, '3', 250) +
                                      "S70500000000FA\n", true},
        {"a count record in the middle", head + body.substr(0, 45 * 3000) + "S5030BB839\n" + body.substr(45 * 3000),
         true},
        {"no header, no end, no final line end", body.substr(0, body.size() - 1), true},
        {"S3 data ending at 16 MiB", srec_records(fw, 0x1000000 - fw.size(), '3', 16), true},
        {"S3 data beyond 16 MiB", srec_records(fw, 0x08000000, '3', 16), false},
        {"checksum error in the middle", head + bad_sum, false},
        {"lower-case mark", head + body + "s9030000FC\n", false},
        {"space at a line end", head + body.substr(0, 44) + " \n" + body.substr(45), false},
        {"blank line", head + body.substr(0, 45) + "\n" + body.substr(45), false},
        {"overlapping records", head + body + srec_records(fw.substr(0, 50000), 0x200, '2', 16), false},
        {"Ctrl-Z in a skipped line", head + body.substr(0, 45 * 2000) + "S9\x1A" + body.substr(45 * 2000), false},
    };
    expect_both_ways_alike("in.s19", read_srec, cases);
}

}  // namespace
