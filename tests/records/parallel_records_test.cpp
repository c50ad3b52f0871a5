// Large record files are read on several threads when every line is a plain
// record, and on one otherwise: both ways must give the same image, limits,
// marked pages and messages. Files are cut into small pieces here, so that
// piece edges fall everywhere, on records, extended addresses and faults.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/image_spans.h"
#include "pipeline/load.h"
#include "support/workspace.h"

using namespace varqo;
using namespace varqo::detail;
using varqo::detail::Loaded;

namespace {

// Keeps the low 8 bits, so callers can pass a whole offset or a shifted address unmasked.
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
    // The offset was added whole, so the sum may exceed a byte, but its low 8 bits are what
    // counts. If they are 0 this gives 100H, which hex_byte cuts to 00.
    return line + hex_byte(0x100 - (sum & 0xFF)) + "\n";
}

// The type fixes the address width: 4 bytes for '3', 3 for '2' and 2 otherwise. The count covers
// address, data and checksum, so an S2 record of 16 bytes has 16 + 3 + 1 = 20, written 14, and
// takes 44 characters plus the line end. The checksum is taken from FFH, not from 100H as in HEX.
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
    // A masked address ends in 16 zero bits, so it can't equal 1, and the first pass writes an
    // address record even for upper half 0.
    uint32_t upper = 1;  // none yet: the first record has one before it
    for (size_t i = 0; i < bytes.size();) {
        const uint32_t at = address + static_cast<uint32_t>(i);
        if ((at & 0xFFFF0000u) != upper) {
            upper = at & 0xFFFF0000u;
            // A segment is the address divided by 16: 20000H gives 2000H, so the bytes 20 and 00.
            // That reaches no further than 1 MiB, so data written with `segments` must lie below
            // it. A type 04 record holds the upper half itself: 08000000H gives 08 and 00.
            text += segments ? hex_record(2, 0, std::string{char(upper >> 12), char(upper >> 4)})
                             : hex_record(4, 0, std::string{char(upper >> 24), char(upper >> 16)});
        }
        size_t n = std::min<size_t>(width, bytes.size() - i);
        // Ends a record at a 64 KiB edge, because the bytes behind it need another upper address.
        // With 7-byte records from 10000H on, 9362 of them reach 1FFFEH and the next one gets 2
        // bytes.
        n = std::min<size_t>(n, 0x10000 - (at & 0xFFFF));
        text += hex_record(0, at & 0xFFFF, bytes.substr(i, n));
        i += n;
    }
    return text;
}

// srec_record writes as many address bytes as the type has and drops the rest, so S1 data must
// stay below 10000H and S2 data below 1000000H. The last record takes what is left over.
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
    // Lines count from 0, and `digit` counts from the mark at the start of the line. The text must
    // have at least `line` line ends, since a failed find gives npos, and npos + 1 is 0.
    size_t at = 0;
    for (size_t i = 0; i < line; ++i) at = text.find('\n', at) + 1;
    char& c = text[at + digit];
    // The new digit differs from the old one in either case, and a single digit moves the sum by
    // less than 100H, so the old checksum can't fit by chance.
    c = c == '0' ? '1' : '0';
    return text;
}

// Firmware-like: code, a long run of 0x00, code, a run of 0xFF.
std::string firmware(size_t n) {
    std::string bytes = varqo_test::pattern_bytes(n, 7);
    // For n = 300001 the zeros fill 60000 to 134999 and the FFH bytes 180000 to 229999, so the
    // runs don't meet and pattern bytes stand before, between and behind them.
    std::memset(bytes.data() + n / 5, 0, n / 4);
    std::memset(bytes.data() + n * 3 / 5, 0xFF, n / 6);
    return bytes;
}

struct Read {
    LoadResult result;
    std::string said;
    varqo::detail::Loaded loaded;
};

// The bytes are handed over on page boundaries, as a mapped file would be,
// and must be as they were after the read.
Read load(const std::string& text, char format, bool parallel, ReadSettings settings) {
    // 0 lets a file of any size be read on threads, and the largest value keeps it on one. 0 does
    // not force threads: a file that is not plain still falls back.
    settings.parallel_from = parallel ? 0 : UINT64_MAX;
    // A prime, so it shares no factor with the 44 characters of a 16-byte HEX line or the 45 of
    // such an S2 line, and the piece edges move through the columns of the lines.
    settings.piece_size = 997;
    const size_t room = (text.size() + 4095) / 4096 * 4096;
    // Memory from aligned_alloc goes back through free, hence the deleter. It is released on
    // return while r.loaded lives on and is read by the caller, so the image must not point into
    // this buffer.
    std::unique_ptr<char, decltype(&std::free)> bytes(static_cast<char*>(std::aligned_alloc(4096, room)), &std::free);
    std::memcpy(bytes.get(), text.data(), text.size());
    Read r;
    Report report;
    r.result = load_bytes(bytes.get(), text.size(), "in", *format_of_code(format), settings, r.loaded, report);
    r.said = report.text();
    EXPECT_TRUE(std::memcmp(bytes.get(), text.data(), text.size()) == 0) << "the reader changed the bytes it read";
    return r;
}

struct Case {
    const char* name;
    std::string text;
    bool plain;  // read on several threads
    ReadSettings settings = {};
};

void expect_both_ways_alike(char format, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read one = load(c.text, format, false, c.settings);
        const Read many = load(c.text, format, true, c.settings);
        // Without this check, a setting that stopped keeping the first read on one thread would
        // leave the threaded path compared with itself.
        EXPECT_FALSE(one.loaded.read_in_parallel);
        EXPECT_EQ(many.loaded.read_in_parallel, c.plain);
        EXPECT_EQ(one.result, many.result);
        EXPECT_EQ(one.said, many.said);
        EXPECT_EQ(one.loaded.lowest, many.loaded.lowest);
        EXPECT_EQ(one.loaded.highest, many.loaded.highest);
        EXPECT_EQ(one.loaded.extent, many.loaded.extent);
        EXPECT_EQ(one.loaded.image.entry, many.loaded.image.entry);
        EXPECT_EQ(one.loaded.image.entry_is_segment, many.loaded.image.entry_is_segment);
        EXPECT_TRUE(one.loaded.image.ranges() == many.loaded.image.ranges());
        // The ranges of both images were compared above, so going through those of one is enough
        // to reach the data of both.
        const std::vector<Range> ranges = ranges_of(one.loaded.image);
        for (const Range& r : ranges) {
            std::string a(r.size(), '\0'), b(r.size(), '\0');
            one.loaded.image.copy(r.first, a.size(), reinterpret_cast<uint8_t*>(a.data()), 0);
            many.loaded.image.copy(r.first, b.size(), reinterpret_cast<uint8_t*>(b.data()), 0);
            EXPECT_TRUE(a == b);
        }
    }
}

TEST(ParallelRecordReads, HexAsOnOneThread) {
    // These are 18750 records of 16 bytes and one of a single byte, and from address 0 they cross
    // a 64 KiB edge four times.
    const std::string fw = firmware(300001);
    const std::string body = hex_records(fw, 0, 16);
    const std::string end = ":00000001FF\n";
    const std::string bad_sum = with_bad_checksum(body, 9000, 12);
    // The second part covers 256 to 100255, inside the first part's 0 to 149999, so every byte of
    // it meets one already there.
    std::string overlapping = hex_records(fw.substr(0, 150000), 0, 16) + hex_records(fw.substr(0, 100000), 0x100, 32);
    std::string descending;
    // The blocks go from the highest address to the lowest but rise inside each block. Every call
    // to hex_records starts with an address record, so no block depends on the base of the one
    // before it.
    for (int block = 7; block >= 0; --block)
        descending += hex_records(fw.substr(block * 30000, 30000), 0x40000 + block * 30000, 16);
    // Gaps, falling addresses and well-formed start records leave a file plain; overlaps, a
    // missing end record and faults do not. Start addresses are given with a length because they
    // hold zero bytes, where a C string would end. FFFFFFFFH - size + 1 puts the last byte at the
    // top address without needing 100000000H, which does not fit in 32 bits.
    const std::vector<Case> cases = {
        {"dense image", body + end, true},
        {"CR LF line ends", crlf(body + end), true},
        {"records of 32 and of 255 bytes", hex_records(fw, 0, 32) + hex_records(fw, 0x60000, 255) + end, true},
        {"image within the first capacity", hex_records(fw.substr(0, 100000), 0, 16) + end, true},
        {"records of 7 bytes across 64 KiB", hex_records(fw, 0xFFF9, 7) + end, true},
        {"segment address records", hex_records(fw, 0x20000, 16, true) + end, true},
        {"data ending at 16 MiB", hex_records(fw, 0x1000000 - fw.size(), 16) + end, true},
        {"flash at 0x08000000 and a block far above", hex_records(fw, 0x08000000, 16) +
                                                          hex_records(fw.substr(0, 3000), 0x1FFF7800, 16) + end, true},
        {"data up to the top of the address space", hex_records(fw, 0xFFFFFFFF - fw.size() + 1, 16) + end, true},
        {"records with gaps between them", [&] {
             std::string t;
             // Blocks of 5000 bytes start 9000 apart, leaving 4000 free between them. The last one
             // takes its bytes from 273000 to 277999, still inside the firmware.
             for (uint32_t k = 0; k < 40; ++k) t += hex_records(fw.substr(k * 7000, 5000), 0x10000 + k * 9000, 16);
             return t + end;
         }(), true},
        {"blocks in descending order", descending + end, true},
        {"overlapping records", overlapping + end, false},
        {"overlapping records, the later standing", overlapping + end, false, [] {
             // A lambda called on the spot lets one field differ from the defaults inside the
             // table. Choosing which record stands does not make the file plain.
             ReadSettings s;
             s.overlap = OverlapRule::last;
             return s;
         }()},
        {"a record of count 0 below the data", hex_record(0, 0x10, "") + hex_records(fw, 0x100, 16) + end, true},
        // After the end record: empty lines, text (left alone), records (a
        // fault), bytes after its checksum (a fault).
        {"empty lines after the end record", body + end + "\n\n", true},
        {"text after the end record", body + end + "garbage\n\x01\x1A", false},
        {"records after the end record", body + end + hex_records(fw.substr(0, 100), 0x70000, 16) + end, false},
        {"a byte after the end record's checksum", body + ":00000001FF00\n", false},
        {"a digit after the end record's checksum, no line end", body + ":00000001FF0", false},
        {"no end record", body, false},
        {"no end record, taken as far as it goes", body, false, [] {
             ReadSettings s;
             s.accept_truncated = true;
             return s;
         }()},
        {"end record without a line end", body + ":00000001FF", true},
        {"checksum error in the middle", bad_sum + end, false},
        {"Ctrl-Z in the middle", body.substr(0, 200000) + "\x1A" + body.substr(200000) + end, false},
        {"lone CR line ends", [&] {
             std::string t = body + end;
             for (char& c : t)
                 if (c == '\n') c = '\r';
             return t;
         }(), false},
        // objcopy's files: a start address before the end record, CR LF.
        {"start address record", body + hex_record(5, 0, std::string("\0\0\x12\x34", 4)) + end, true},
        {"start address record, CR LF", crlf(body + hex_record(5, 0, std::string("\x08\0\x01\xC1", 4)) + end), true},
        {"start address 0", body + hex_record(5, 0, std::string(4, '\0')) + end, true},
        {"start segment address record first", hex_record(3, 0, std::string("\0\0\x12\x34", 4)) + body + end, true},
        {"start records in the middle, the last standing", [&] {
             // Looking for the next line end puts both cuts at the start of a line, so no record
             // is split. The type 5 and type 3 records are far apart, in different pieces, and the
             // entry that stands must still be the later one in the file, with its segment flag.
             const size_t a = body.find('\n', 120000) + 1, b = body.find('\n', 210000) + 1;
             return body.substr(0, a) + hex_record(5, 0, std::string("\0\0\x12\x34", 4)) + body.substr(a, b - a) +
                    hex_record(3, 0, std::string("\xF0\0\x01\x00", 4)) + body.substr(b) + end;
         }(), true},
        {"start address record of 3 bytes", body + hex_record(5, 0, std::string("\0\x12\x34", 3)) + end, false},
        {"start address record with a checksum error",
         body + with_bad_checksum(hex_record(5, 0, std::string("\0\0\x12\x34", 4)), 0, 10) + end, false},
        {"unknown record type", body + hex_record(6, 0, std::string("\0\0\x12\x34", 4)) + end, false},
        {"blank line", body.substr(0, 88) + "\n" + body.substr(88) + end, false},
    };
    expect_both_ways_alike('H', cases);
}

TEST(ParallelRecordReads, SrecAsOnOneThread) {
    const std::string fw = firmware(300001);
    const std::string head = "S00600004844521B\n";
    // Every line but the last has 45 characters, line end included, so 45 * 3000 in the cases cuts
    // the body after exactly 3000 records.
    const std::string body = srec_records(fw, 0x100, '2', 16);
    const std::string bad_sum = with_bad_checksum(body, 9000, 20);
    // Count records give the number of data records, without the S0 header: 3000 is 0BB8H in the
    // middle and 18751 is 493FH at the end. The wrong ones, 0BB9H and 493EH, have right checksums,
    // so the count itself is what does not fit. A right count record at the end does in place of a
    // termination record. The termination record that does not parse promises 4 bytes and has 3.
    const std::vector<Case> cases = {
        {"S2 records", head + body + "S804000000FB\n", true},
        {"CR LF line ends", crlf(head + body + "S804000000FB\n"), true},
        {"S1, S2 and S3 records", head + srec_records(fw.substr(0, 60000), 0, '1', 32) +
                                      srec_records(fw, 0x20000, '2', 16) + srec_records(fw, 0xE00000, '3', 250) +
                                      "S70500000000FA\n", true},
        {"a count record in the middle", head + body.substr(0, 45 * 3000) + "S5030BB839\n" + body.substr(45 * 3000) +
                                             "S9030000FC\n", true},
        {"a count record at the end, no termination", head + body + "S503493F74\n", true},
        {"a 24-bit count record at the end", head + body + "S60400493F73\n", true},
        {"a count record one short", head + body + "S503493E75\n", false},
        {"a count record in the middle that is wrong", head + body.substr(0, 45 * 3000) + "S5030BB938\n" +
                                                           body.substr(45 * 3000) + "S9030000FC\n", false},
        {"no header, no end, no final line end", body.substr(0, body.size() - 1), false},
        {"no end, taken as far as it goes", body, false, [] {
             ReadSettings s;
             s.accept_truncated = true;
             return s;
         }()},
        {"data after the count record", head + body + "S503493F74\n" + srec_records("AB", 0, '1', 16), false},
        {"S3 data ending at 16 MiB", srec_records(fw, 0x1000000 - fw.size(), '3', 16) + "S70500000000FA\n", true},
        {"empty lines after the termination record", head + body + "S804000000FB\n\n\n", true},
        {"text after the termination record", head + body + "S804000000FB\nthe end\n", false},
        {"records after the termination record", head + body + "S804000000FB\n" + head + body + "S804000000FB\n",
         false},
        {"an S4 record", head + body.substr(0, 45 * 3000) + "S4030000FC\n" + body.substr(45 * 3000) +
                             "S804000000FB\n", false},
        {"a termination record that does not parse", head + body + "S8040000FB\n", false},
        {"S3 data at 0x08000000 with a start address", srec_records(fw, 0x08000000, '3', 16) + "S70508000123CE\n",
         true},
        {"checksum error in the middle", head + bad_sum, false},
        {"lower-case mark", head + body + "s9030000FC\n", false},
        {"CR alone at the line ends", [&] {
             std::string t = head + body + "S804000000FB\n";
             for (char& c : t)
                 if (c == '\n') c = '\r';
             return t;
         }(), false},
        {"space at a line end", head + body.substr(0, 44) + " \n" + body.substr(45), false},
        {"blank line", head + body.substr(0, 45) + "\n" + body.substr(45), false},
        {"overlapping records", head + body + srec_records(fw.substr(0, 50000), 0x200, '2', 16) + "S9030000FC\n",
         false},
        {"Ctrl-Z in a skipped line", head + body.substr(0, 45 * 2000) + "S9\x1A" + body.substr(45 * 2000), false},
    };
    expect_both_ways_alike('S', cases);
}

}  // namespace
