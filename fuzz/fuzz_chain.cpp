// A chain of options run as the command line runs it: a HEX input, a raw
// file merged at an offset (or joined as the second lane), crops, excludes
// and filled ranges, checksums, swaps and splits in a random order, and
// HEX, S-record or raw output, sparse or whole, of a random record size,
// S-record type and HEX address width. The input chooses all of it. The
// same chain runs here on a plain map of bytes; the status must be the one
// it predicts, and the output, read back both by the program's reader and
// by a parser of this file's own, must hold exactly its bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "fuzz_common.h"
#include "varqo/library.h"

namespace {

using Bytes = std::map<uint32_t, uint8_t>;
// The highest address, held in 64 bits so that a sum that passes it can be compared with it
// instead of wrapping to a low address.
constexpr uint64_t kTop = 0xFFFFFFFF;

// Aborts instead of returning, so that the fuzzer takes the input as a crash and keeps it.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_chain: %s\n", what);
    std::abort();
}

// The fuzzer's bytes, taken in order; zeros once they run out.
struct Take {
    // Borrowed, not owned: the bytes must outlive the Take. Running out is no error, so even an
    // empty input describes a complete chain.
    const uint8_t* data;
    size_t size, at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t u16() { return byte() | uint32_t{byte()} << 8; }
    uint32_t u32() { return u16() | u16() << 16; }
    bool flag() { return byte() & 1; }
};

// Only the low eight bits count, so callers may pass a wider value: for address 0x1234,
// hex2(address >> 8) gives 12 and hex2(address) gives 34.
std::string hex2(unsigned v) {
    static const char digits[] = "0123456789ABCDEF";
    return {digits[v >> 4 & 15], digits[v & 15]};
}

// No leading zeros are written: 0x100 becomes "100". The buffer has room for the 16 digits of any
// 64-bit value and the final zero.
std::string hex8(uint64_t v) {
    char text[20];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(v));
    return text;
}

// --- an Intel HEX writer and two parsers that share nothing with the program

std::string hex_record(unsigned type, unsigned address, const std::vector<uint8_t>& data) {
    std::string line = ":" + hex2(static_cast<unsigned>(data.size())) + hex2(address >> 8) + hex2(address) + hex2(type);
    // The whole address may be added, as only the low byte of the sum is used. For type 4 with
    // data 08 00 the sum is 2 + 4 + 8 = 0x0E, and 0x100 - 0x0E gives the checksum F2. A sum with a
    // low byte of 0 gives 0x100, which hex2 cuts to 00.
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + address + type;
    for (uint8_t b : data) line += hex2(b), sum += b;
    return line + hex2(0x100 - (sum & 0xFF)) + "\n";
}

std::string intel_hex_of(const Bytes& bytes) {
    std::string text;
    // A HEX file begins with upper address 0, so data in the first 64 KiB need no 04 record. The
    // map's ascending order means that each later block gets just one.
    uint32_t upper = 0;
    for (auto it = bytes.begin(); it != bytes.end();) {
        std::vector<uint8_t> data;
        const uint32_t first = it->first;
        if (first >> 16 != upper) {
            upper = first >> 16;
            text += hex_record(4, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
        }
        // A record ends at a gap, after 16 bytes or at a 64 KiB boundary.
        while (it != bytes.end() && it->first == first + data.size() && data.size() < 16 &&
               (data.empty() || (it->first & 0xFFFF) != 0))
            data.push_back(it->second), ++it;
        // Never an empty record: the loop takes its first byte even at a 64 KiB boundary, which
        // stops it only once it holds data. A run of 16 bytes from FFF8 gives 8 bytes there, an 04
        // record with 0001, and 8 bytes at 0000.
        text += hex_record(0, first & 0xFFFF, data);
    }
    return text + ":00000001FF\n";
}

// Lower-case digits fail too, so the parsers also check the case of the program's output.
int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    fail("a character that is not an upper-case hexadecimal digit");
}

// The fields of a record line after its first `skip` characters: bytes, the
// last one the checksum.
std::vector<uint8_t> line_bytes(const std::string& line, size_t skip) {
    // Callers have checked that the line is longer than skip. With an even count left, line[i + 1]
    // below stays inside the line.
    if ((line.size() - skip) % 2) fail("a record of an odd number of digits");
    std::vector<uint8_t> out;
    for (size_t i = skip; i < line.size(); i += 2) out.push_back(static_cast<uint8_t>(digit(line[i]) * 16 + digit(line[i + 1])));
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        // A carriage return is not removed: it stays in the line and fails later, as an odd count
        // or as a wrong digit. An empty text gives no lines, which both parsers refuse for want of
        // an end record.
        if (end == std::string::npos) fail("the last line has no line end");
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The address comes in 64 bits so that a record running past the top is seen before the cast.
// emplace leaves an existing byte alone and reports it, so a duplicate fails even when both values
// agree.
void put(Bytes& out, uint64_t address, uint8_t value) {
    if (address > kTop) fail("a record's data pass FFFFFFFF");
    if (!out.emplace(static_cast<uint32_t>(address), value).second) fail("two records give the same address");
}

// Every data byte of a HEX file; checks each record's checksum, its size and
// the address records that the width allows.
Bytes parse_intel_hex(const std::string& text, unsigned record_size, unsigned address_bits) {
    Bytes out;
    uint64_t base = 0;
    bool ended = false;
    for (const std::string& line : lines_of(text)) {
        if (ended) fail("a line after the end record");
        // The shortest record has 11 characters: the colon and two digits each for count, address
        // high, address low, type and checksum.
        if (line.size() < 11 || line[0] != ':') fail("a HEX line that is not a record");
        const std::vector<uint8_t> f = line_bytes(line, 1);
        // The count covers the data alone; the other five bytes are the count itself, the address,
        // the type and the checksum.
        if (f.size() != f[0] + 5u) fail("a HEX record whose length is not its byte count");
        unsigned sum = 0;
        for (uint8_t b : f) sum += b;
        // The checksum is the two's complement of the other bytes, so with it included a good
        // record sums to 0 modulo 256.
        if (sum & 0xFF) fail("a HEX record's checksum is wrong");
        const unsigned offset = f[1] << 8 | f[2], type = f[3];
        if (type == 0) {
            if (f[0] == 0 || f[0] > record_size) fail("a HEX data record longer than --record-size");
            // In 02 files a record stays inside its segment; after an 04
            // record the bytes run on linearly.
            if (address_bits == 20 && offset + f[0] > 0x10000) fail("a HEX record runs past its segment");
            for (unsigned i = 0; i < f[0]; ++i) put(out, base + offset + i, f[4 + i]);
        } else if (type == 1) {
            ended = true;
        } else if (type == 2 && f[0] == 2 && address_bits == 20) {
            // A segment counts in units of 16 bytes: F000 gives base 0xF0000, and offset FFFF then
            // reaches 0xFFFFF, the last address of 20 bits.
            base = (f[4] << 8 | f[5]) * uint64_t{16};
        } else if (type == 4 && f[0] == 2 && address_bits == 32) {
            // Widened before the shift, so that an upper half of 8000 or more does not overflow an
            // int: 0800 gives 0x08000000.
            base = static_cast<uint64_t>(f[4] << 8 | f[5]) << 16;
        } else {
            // With 16-bit addresses both kinds of address record end here. So do entry records, as
            // the input gives no entry point.
            fail("a HEX record of a type or length the output should not hold");
        }
    }
    if (!ended) fail("a HEX file without its end record");
    return out;
}

// Every data byte of an S-record file; checks the checksums, the one type of
// data record and its end record, and the count record where there is one.
Bytes parse_srec(const std::string& text, unsigned record_size, char type) {
    Bytes out;
    // The digit of the first data record, 0 until there is one. The matching end record is 10 less
    // that digit: S1 ends with S9, S2 with S8 and S3 with S7. A type of 0 as the argument means
    // that none was asked for.
    char seen = 0;
    unsigned data_records = 0;
    bool ended = false;
    for (const std::string& line : lines_of(text)) {
        if (ended) fail("a line after the end record");
        // Ten characters are the least: S, the type, and two digits each for the count, two
        // address bytes and the checksum.
        if (line.size() < 10 || line[0] != 'S') fail("an S-record line that is not a record");
        const char t = line[1];
        const std::vector<uint8_t> f = line_bytes(line, 2);
        // Unlike in HEX, the count covers all that follows it, address and checksum included.
        if (f.size() != f[0] + 1u) fail("an S-record whose length is not its byte count");
        unsigned sum = 0;
        for (uint8_t b : f) sum += b;
        // The checksum is the ones' complement of the sum, so a good record adds up to FF, not to
        // 0.
        if ((sum & 0xFF) != 0xFF) fail("an S-record's checksum is wrong");
        const unsigned width = t == '1' || t == '9' || t == '0' || t == '5' ? 2 : t == '2' || t == '8' || t == '6' ? 3 : 4;
        uint64_t address = 0;
        for (unsigned i = 0; i < width; ++i) address = address << 8 | f[1 + i];
        const unsigned n = f[0] - 1 - width;
        if (f[0] < width + 1) fail("an S-record too short for its address");
        if (t == '0') {
            if (seen || data_records) fail("an S0 record after data");
        } else if (t >= '1' && t <= '3') {
            if (seen && seen != t) fail("data records of two types");
            if (type && t != type) fail("data records not of the type asked for");
            seen = t;
            if (n == 0 || n > record_size) fail("an S-record longer than --record-size");
            for (unsigned i = 0; i < n; ++i) put(out, address + i, f[1 + width + i]);
            ++data_records;
        } else if (t == '5' || t == '6') {
            // In a count record the address field holds the number of data records, compared with
            // those read so far; it must therefore come after them.
            if (address != data_records) fail("a count record that does not count the data records");
        } else if (t >= '7' && t <= '9') {
            // Without --srec-type the end record is S9 for S1 and S2 data,
            // as the program always wrote it.
            if (seen && '0' + 10 - (seen - '0') != t && (type || t != '9' || seen == '3'))
                fail("an end record of another width than the data");
            ended = true;
        } else {
            fail("an S-record of an unknown type");
        }
    }
    if (!ended) fail("an S-record file without its end record");
    return out;
}

Bytes bytes_of_image(const varqo::Image& image) {
    Bytes out;
    for (const varqo::Range& r : image.ranges()) {
        std::vector<uint8_t> run(r.size());
        image.copy(r.first, run.size(), run.data(), 0);
        // Indexed by offset from r.first, not by address, so the loop also ends for a range whose
        // last address is FFFFFFFF.
        for (size_t i = 0; i < run.size(); ++i) out[static_cast<uint32_t>(r.first + i)] = run[i];
    }
    return out;
}

// --- the chain on a map of bytes

struct Range {
    // Both ends belong to the range, so it can reach FFFFFFFF and is never empty. Code that needs
    // the end after it computes last + 1 in 64 bits.
    uint32_t first, last;
    std::string text() const { return hex8(first) + "-" + hex8(last); }
};

// A range near the data: from up to 256 bytes before the lowest address, of
// up to 4 KiB.
Range range_near(Take& in, const Bytes& bytes) {
    const uint32_t low = bytes.empty() ? 0 : bytes.begin()->first, high = bytes.empty() ? 0 : bytes.rbegin()->first;
    // The 512 allow 256 bytes on each side of the data. For data at 1000-10FF the span is 768, and
    // first falls in F00-11FF once 256 are taken off. The 16-bit draw also keeps it within 64 KiB
    // of the start.
    const uint64_t span = uint64_t{high} - low + 1 + 512;
    uint64_t first = uint64_t{low} + in.u16() % span;
    // Data near address 0 would make this negative, so it stops at 0.
    first = first >= 256 ? first - 256 : 0;
    first = std::min<uint64_t>(first, kTop);
    // Adds 0 to 4095, hence 1 to 4096 bytes, cut off at the top of the address space.
    const uint64_t last = std::min<uint64_t>(first + in.u16() % 0x1000, kTop);
    return {static_cast<uint32_t>(first), static_cast<uint32_t>(last)};
}

struct Algorithm {
    const char* name;
    // Bytes of the stored value; for the word sums it is also the size of the words they add.
    unsigned width;
};
// The names go into --checksum as they stand and choose the branch in checksum_of. A name added
// here needs its own branch there, because whatever matches none is computed as stm32.
const Algorithm kAlgorithms[] = {{"sum8", 1},      {"sum16", 2},        {"sum32", 4},      {"neg-sum8", 1},
                                 {"neg-sum16", 2}, {"xor8", 1},         {"crc-32", 4},     {"crc-16/xmodem", 2},
                                 {"crc-8/smbus", 1}, {"adler-32", 4},   {"stm32", 4},      {"fletcher-16", 2},
                                 {"wsum16le", 2},  {"wsum16be", 2},     {"wsum32le", 4},   {"wsum32be", 4}};

bool word_sum(const Algorithm& a) { return std::string(a.name).rfind("wsum", 0) == 0; }

// Plain bit-by-bit or byte-by-byte arithmetic, so that a mistake in the program's faster code is
// not repeated here. The value comes back as a number; its byte order is chosen when it is stored.
uint64_t checksum_of(const Algorithm& a, const std::vector<uint8_t>& bytes) {
    const std::string name = a.name;
    uint64_t sum = 0;
    for (uint8_t b : bytes) sum += b;
    if (name == "sum8") return sum & 0xFF;
    if (name == "sum16") return sum & 0xFFFF;
    if (name == "sum32") return sum & 0xFFFFFFFF;
    // The value that brings the byte sum to 0 modulo 256: bytes 01 02 give FD. The outer mask
    // turns the 0x100 of a zero sum back into 0.
    if (name == "neg-sum8") return (0x100 - (sum & 0xFF)) & 0xFF;
    if (name == "neg-sum16") return (0x10000 - (sum & 0xFFFF)) & 0xFFFF;
    if (name == "xor8") {
        uint8_t x = 0;
        for (uint8_t b : bytes) x ^= b;
        return x;
    }
    if (name == "crc-32") {
        uint32_t crc = 0xFFFFFFFF;
        for (uint8_t b : bytes) {
            crc ^= b;
            // Least significant bit first, hence the right shift and the mirrored polynomial; the
            // two CRCs below shift left and test the top bit.
            for (int k = 0; k < 8; ++k) crc = crc & 1 ? crc >> 1 ^ 0xEDB88320 : crc >> 1;
        }
        return ~crc;
    }
    if (name == "crc-16/xmodem") {
        uint16_t crc = 0;
        for (uint8_t b : bytes) {
            crc ^= static_cast<uint16_t>(b << 8);
            // The cast drops the bit that the shift moves out of the 16, as the arithmetic itself
            // is done in int.
            for (int k = 0; k < 8; ++k) crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
        }
        return crc;
    }
    if (name == "crc-8/smbus") {
        uint8_t crc = 0;
        for (uint8_t b : bytes) {
            crc ^= b;
            for (int k = 0; k < 8; ++k) crc = static_cast<uint8_t>(crc & 0x80 ? crc << 1 ^ 0x07 : crc << 1);
        }
        return crc;
    }
    if (word_sum(a)) {
        // The byte order is read from the end of the name, "be" or "le". Bytes 12 34 are the word
        // 1234 in wsum16be and 3412 in wsum16le.
        const bool big = name.back() == 'e' && name[name.size() - 2] == 'b';
        uint64_t total = 0;
        // Bytes after the last full word would be ignored, but the checksum step predicts a
        // refusal for such a length and does not come here.
        for (size_t i = 0; i + a.width <= bytes.size(); i += a.width) {
            uint64_t word = 0;
            for (unsigned k = 0; k < a.width; ++k) word |= uint64_t{bytes[i + k]} << 8 * (big ? a.width - 1 - k : k);
            total += word;
        }
        return total & (a.width == 2 ? 0xFFFF : 0xFFFFFFFF);
    }
    if (name == "adler-32") {
        uint32_t s1 = 1, s2 = 0;
        // s2 must add the s1 just updated. Bytes 01 02 take (s1, s2) from (1, 0) to (2, 2) to (4,
        // 6), which gives 00060004.
        for (uint8_t b : bytes) s1 = (s1 + b) % 65521, s2 = (s2 + s1) % 65521;
        return uint64_t{s2} << 16 | s1;
    }
    if (name == "fletcher-16") {
        uint32_t s1 = 0, s2 = 0;
        // The same two sums as Adler-32, but modulo 255 and from 0: bytes 01 02 end at s1 = 3 and
        // s2 = 4, so 0403.
        for (uint8_t b : bytes) s1 = (s1 + b) % 255, s2 = (s2 + s1) % 255;
        return s2 << 8 | s1;
    }
    // stm32: CRC-32/MPEG-2 of the little-endian words, each most significant
    // bit first.
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        crc ^= uint32_t{bytes[i]} | uint32_t{bytes[i + 1]} << 8 | uint32_t{bytes[i + 2]} << 16 | uint32_t{bytes[i + 3]} << 24;
        // 32 shifts for a word taken in whole equal 8 for each of its bytes, from the most
        // significant down.
        for (int k = 0; k < 32; ++k) crc = crc & 0x80000000 ? crc << 1 ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

bool any_data(const Bytes& bytes, uint64_t from, uint64_t to) {
    // The range is half-open, and from may be kTop + 1. Without the limit the cast would wrap that
    // to 0; the test of from < to below then answers for the empty range.
    auto it = bytes.lower_bound(static_cast<uint32_t>(std::min(from, kTop)));
    return from < to && it != bytes.end() && it->first < to;
}

// What the run should end with: its status, and the image when written.
struct Expected {
    // 0 for success; 1 for a refused job, which must leave no output; 2 for a checksum over a
    // range without data, where the output is still written and compared.
    int status = 0;
    Bytes image;
};

std::string scratch(const char* name, const std::string& bytes) {
    return varqo_fuzz::write_scratch_file(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The choices come from the first 64 bytes, the data from the rest: a
    // change to one leaves the other as it was.
    Take in{data, std::min<size_t>(size, 64)};
    // Inputs of up to 64 bytes leave this empty, and their data bytes are then all zero.
    Take payload{data + in.size, size - in.size};
    // Bits 0-1 ask for a join when both are set, bits 2-3 pick the format, bit 4 sparse output,
    // bit 5 low addresses and bit 6 a narrow window. 0x13 is a join to sparse HEX at high
    // addresses. Every draw from here on takes its place in the input, so adding or moving one
    // changes what saved inputs mean.
    const uint8_t shape = in.byte();
    const bool join = (shape & 3) == 3;
    const unsigned output = shape >> 2 & 3;  // 0 HEX, 1 S-records, 2 raw, 3 HEX
    const bool raw = output == 2;
    const bool sparse = !raw && (shape & 0x10);
    // Whole output covers every byte from 0: its data lie low.
    const bool low = !sparse || (shape & 0x20);
    const uint8_t fill = in.byte();
    std::vector<std::string> args = {"varqo", "-f" + hex2(fill)};

    // The input: up to four runs at addresses near a base of firmware shape.
    static const uint32_t kBases[] = {0, 0xFF00, 0x08000000, 0x1FFF7800, 0x10001000, 0xFFFFFF00, 0x000FFFF0, 0x00FFFF00};
    const uint32_t base = low ? 0 : (in.byte() & 8) ? in.u32() : kBases[in.byte() % 8];
    // The narrow window of 1 KiB makes the runs meet and overlap often.
    const uint32_t window = (shape & 0x40) ? 0x400 : low ? 0x4000 : 0x20000;
    Bytes a;
    const unsigned runs = 1 + in.byte() % 4;
    uint64_t end = base;
    for (unsigned r = 0; r < runs; ++r) {
        // Runs far apart, or each a few bytes after the one before.
        const uint8_t place = in.byte();
        // An odd place leaves a gap of 0 to 127 bytes after the last run; 5, for example, leaves
        // 2. An even one picks a spot in the window. The limit at kTop also guarantees that each
        // run puts in at least one byte, so a is never empty, which a.begin() relies on below.
        const uint64_t first =
            std::min<uint64_t>(place & 1 ? end + (place >> 1) : uint64_t{base} + in.u32() % window, kTop);
        const unsigned n = 1 + in.u16() % 300;
        const uint8_t kind = in.byte();
        for (unsigned i = 0; i < n && first + i <= kTop; ++i)
            a[static_cast<uint32_t>(first + i)] = kind & 1 ? static_cast<uint8_t>(kind & 0x80 ? 0xFF : 0) : payload.byte();
        end = first + n;
    }
    std::vector<uint8_t> b(in.u16() % 400);
    for (uint8_t& v : b) v = payload.byte();
    const std::string input = scratch("in.hex", intel_hex_of(a));

    Expected expected;
    // The working copy that follows each option, while a stays as the input file has it.
    Bytes image = a;
    // Stays 0, error, when nothing is merged or when the files are joined; --put below follows the
    // same rule.
    uint8_t rule = 0;  // --overlap: error, first, last
    if (!b.empty()) {
        const std::string merged = scratch("more.bin", std::string(b.begin(), b.end()));
        if (join) {
            const unsigned width = 1u << (in.byte() % 3);
            args.push_back("--join=2," + std::to_string(width));
            image.clear();
            const Bytes* lanes[2] = {&a, nullptr};
            Bytes second;
            for (size_t i = 0; i < b.size(); ++i) second[static_cast<uint32_t>(i)] = b[i];
            lanes[1] = &second;
            for (unsigned lane = 0; lane < 2; ++lane)
                for (const auto& [address, value] : *lanes[lane]) {
                    // Units of width bytes alternate between the two lanes. With width 2, address
                    // 5 is the second byte of unit 2: lane 0 puts it at 2 * 4 + 1 = 9, lane 1 at 2
                    // * 4 + 2 + 1 = 11.
                    const uint64_t at = uint64_t{address} / width * 2 * width + lane * width + address % width;
                    // The byte stored next then has a wrapped address, which does no harm: with
                    // status 1 the image is not compared.
                    if (at > kTop) expected.status = 1;
                    image[static_cast<uint32_t>(at)] = value;
                }
            args.push_back("--merge=" + merged);
        } else {
            // At an offset among the input's data, or across them.
            const uint32_t low_a = a.begin()->first;
            // From the lowest address of the input to 0x1FF past its highest, as far as 16 bits
            // reach: overlaps, direct neighbours and gaps all occur.
            const uint64_t offset = uint64_t{low_a} + in.u16() % (uint64_t{a.rbegin()->first} - low_a + 0x200);
            rule = in.byte() % 3;
            static const char* const kRules[] = {"error", "first", "last"};
            args.push_back(std::string("--overlap=") + kRules[rule]);
            args.push_back("--merge=" + merged + "@" + hex8(offset));
            for (size_t i = 0; i < b.size(); ++i) {
                const uint64_t at = offset + i;
                if (at > kTop) {
                    expected.status = 1;
                    break;
                }
                auto it = image.find(static_cast<uint32_t>(at));
                if (it == image.end()) {
                    image[static_cast<uint32_t>(at)] = b[i];
                } else if (it->second != b[i]) {
                    // Equal bytes are no conflict under any rule. Rule 1, first, needs no code, as
                    // it keeps the byte already there.
                    if (rule == 0) expected.status = 1;
                    if (rule == 2) it->second = b[i];
                }
            }
        }
    }

    // The range rules: crops kept, then excludes dropped, then gaps filled.
    const uint8_t rules = in.byte();
    // All ranges are drawn around the image as it is before any of them applies, so the rules may
    // well miss the data or remove all of it.
    std::vector<Range> crops, excludes, fills;
    // The remainder turns 3 into 0, so there are at most two crops, and likewise at most two
    // excludes.
    for (unsigned k = 0; k < (rules & 3) % 3; ++k) crops.push_back(range_near(in, image));
    for (unsigned k = 0; k < (rules >> 2 & 3) % 3; ++k) excludes.push_back(range_near(in, image));
    for (unsigned k = 0; k < (rules >> 4 & 1); ++k) fills.push_back(range_near(in, image));
    for (const Range& r : crops) args.push_back("--crop=" + r.text());
    for (const Range& r : excludes) args.push_back("--exclude=" + r.text());
    for (const Range& r : fills) args.push_back("--fill-range=" + r.text());
    // Without a crop everything stays; with several, a byte stays if any one of them holds it.
    if (!crops.empty())
        std::erase_if(image, [&](const auto& p) {
            return std::none_of(crops.begin(), crops.end(), [&](const Range& r) { return p.first >= r.first && p.first <= r.last; });
        });
    for (const Range& r : excludes)
        std::erase_if(image, [&](const auto& p) { return p.first >= r.first && p.first <= r.last; });
    for (const Range& r : fills)
        for (uint64_t at = r.first; at <= r.last; ++at) image.emplace(static_cast<uint32_t>(at), fill);
    if (image.empty()) expected.status = 1;

    // Up to three steps (checksums, swaps, splits, values put, alignment),
    // in the order given.
    const unsigned steps = in.byte() % 4;
    // Once a refusal is certain no further step matters and none is added. Status 2 goes on, since
    // that job still writes its image.
    for (unsigned s = 0; s < steps && expected.status != 1; ++s) {
        const uint8_t kind = in.byte();
        // The remainder picks the step: 0 checksum, 1 swap, 2 split, 3 put, 4 align. Higher bits
        // of the same byte set the step's details.
        if (kind % 5 == 0) {
            const Algorithm& algorithm = kAlgorithms[in.byte() % std::size(kAlgorithms)];
            Range r = range_near(in, image);
            // Cuts the range to whole words, but to one word at least: with width 4, 100-106
            // becomes 100-103, and a range of 3 bytes grows to 4. At the top of the address space
            // the limit can still leave part of a word, which the length test below catches.
            if (word_sum(algorithm))
                r.last = static_cast<uint32_t>(std::min<uint64_t>(
                    r.first + std::max<uint64_t>(algorithm.width, (uint64_t{r.last} - r.first + 1) / algorithm.width * algorithm.width) - 1,
                    kTop));
            if (std::string(algorithm.name) == "stm32")
                r.last = static_cast<uint32_t>(
                    std::min<uint64_t>(r.first + std::max<uint64_t>(4, (uint64_t{r.last} - r.first + 1) / 4 * 4) - 1, kTop));
            std::string arg = std::string("--checksum=") + algorithm.name + "," + r.text();
            // Stays empty when the value is not stored; the image is then left as it was.
            std::optional<uint64_t> address;
            bool big = false;
            if (kind & 8) {
                // Often where the value's own bytes lie in the range.
                address = kind & 16 ? std::max<uint64_t>(uint64_t{r.last} + 1, algorithm.width) - algorithm.width
                                    : uint64_t{r.first} + in.u16() % 0x1100;
                // A word sum's own bytes inside its range would leave part
                // of a word: it is stored after the range.
                if (word_sum(algorithm)) address = uint64_t{r.last} + 1;
                // Bit 5 asks for big-endian and wins over bit 6, which asks for little-endian.
                // With neither, a word sum with a name in "be" is also stored big-endian and
                // everything else little-endian.
                big = kind & 32 || (word_sum(algorithm) && !(kind & 64) && std::string(algorithm.name).back() == 'e' &&
                                    std::string(algorithm.name)[std::strlen(algorithm.name) - 2] == 'b');
                arg += "," + hex8(*address) + (big ? ",be" : kind & 64 ? ",le" : "");
                // The value's last byte may lie at FFFFFFFF but not beyond: four bytes fit at
                // FFFFFFFC and are refused at FFFFFFFD.
                if (*address + algorithm.width > kTop + 1) {
                    args.push_back(arg);
                    expected.status = 1;
                    break;
                }
            }
            args.push_back(arg);
            // The stored value's own bytes do not count in the sum. The part left out is half-open
            // and empty unless the two meet: range 0-FF with four bytes at FE leaves out FE and
            // FF.
            uint64_t skip_from = uint64_t{r.last} + 1, skip_to = skip_from;
            if (address && *address <= r.last && *address + algorithm.width > r.first) {
                skip_from = std::max<uint64_t>(r.first, *address);
                skip_to = std::min<uint64_t>(uint64_t{r.last} + 1, *address + algorithm.width);
            }
            std::vector<uint8_t> summed;
            for (uint64_t at = r.first; at <= r.last; ++at) {
                if (at >= skip_from && at < skip_to) continue;
                auto it = image.find(static_cast<uint32_t>(at));
                // Gaps are summed as the fill byte, but the image itself does not gain them.
                summed.push_back(it == image.end() ? fill : it->second);
            }
            // Leaving out the value can break a word: stm32 over 0-7 with its value at 6 leaves
            // six bytes, so the job is refused.
            if ((std::string(algorithm.name) == "stm32" || word_sum(algorithm)) && summed.size() % algorithm.width) {
                expected.status = 1;
                break;
            }
            // Only fill was summed: no data on either side of the part left out. A range wholly
            // covered by its own value sums nothing and does not count as this case.
            if (!summed.empty() && !any_data(image, r.first, skip_from) && !any_data(image, skip_to, uint64_t{r.last} + 1))
                expected.status = 2;
            const uint64_t value = checksum_of(algorithm, summed);
            // Stored after the sum is taken, over whatever lies there and without the overlap
            // rule. These bytes are data from now on, so later steps and the output see them.
            if (address)
                for (unsigned i = 0; i < algorithm.width; ++i)
                    image[static_cast<uint32_t>(*address + i)] =
                        static_cast<uint8_t>(value >> 8 * (big ? algorithm.width - 1 - i : i));
        } else if (kind % 5 == 3) {
            // --put of a few bytes near the data: different bytes where data
            // lie are a conflict that the overlap rule decides.
            const Range near = range_near(in, image);
            // Leaves room for the longest value, eight bytes, so that none of its addresses can
            // pass the top.
            const uint64_t at = std::min<uint64_t>(near.first, kTop - 7);
            std::vector<uint8_t> value(1 + in.byte() % 8);
            std::string text;
            for (uint8_t& v : value) v = in.byte(), text += hex2(v);
            args.push_back("--put=" + hex8(at) + ",bytes:" + text);
            for (size_t i = 0; i < value.size(); ++i) {
                auto it = image.find(static_cast<uint32_t>(at + i));
                if (it == image.end()) {
                    image[static_cast<uint32_t>(at + i)] = value[i];
                } else if (it->second != value[i]) {
                    if (rule == 0) expected.status = 1;
                    if (rule == 2) it->second = value[i];
                }
            }
        } else if (kind % 5 == 4) {
            // --align: every run of data out to multiples of N, with the fill.
            const unsigned n = 1u << (in.byte() % 13);
            args.push_back("--align=" + hex8(n));
            // The runs are listed before anything is filled: bytes added during the walk would
            // join the runs and spread the fill further. With n = 16, a run at 105-112 grows to
            // 100-11F.
            std::vector<std::pair<uint64_t, uint64_t>> runs;
            for (const auto& [address, value] : image)
                if (!runs.empty() && runs.back().second + 1 == address)
                    runs.back().second = address;
                else
                    runs.emplace_back(address, address);
            for (const auto& [first, last] : runs)
                for (uint64_t at = first / n * n; at <= std::min<uint64_t>((last / n + 1) * n - 1, kTop); ++at)
                    image.emplace(static_cast<uint32_t>(at), fill);
        } else if (kind % 5 == 1) {
            const unsigned width = 2u << (in.byte() % 3);
            std::string arg = "--swap=" + std::to_string(width);
            uint64_t from = 0, to = kTop + 1;
            if (kind & 8) {
                const Range r = range_near(in, image);
                arg += "," + r.text();
                from = r.first, to = uint64_t{r.last} + 1;
            }
            // Words are aligned to multiples of width, and one with any data inside the range is
            // swapped whole, even where the range cuts through it.
            args.push_back(arg);
            // Collected first because the swap adds bytes to the map. Addresses come in ascending
            // order, so comparing with the last word is enough to list each once.
            std::vector<uint64_t> words;
            for (auto it = image.lower_bound(static_cast<uint32_t>(std::min(from, kTop))); it != image.end() && it->first < to; ++it)
                if (words.empty() || words.back() != it->first / width * width) words.push_back(it->first / width * width);
            for (uint64_t w : words) {
                uint8_t word[8];
                for (unsigned i = 0; i < width; ++i) {
                    auto it = image.find(static_cast<uint32_t>(w + i));
                    // A missing byte takes part as fill and is data afterwards: AA alone at the
                    // start of a four-byte word, with fill FF, becomes FF FF FF AA.
                    word[i] = it == image.end() ? fill : it->second;
                }
                for (unsigned i = 0; i < width; ++i) image[static_cast<uint32_t>(w + i)] = word[width - 1 - i];
            }
        } else {
            const unsigned lanes = 2 + in.byte() % 3, lane = in.byte() % lanes, width = 1u << (in.byte() % 3);
            args.push_back("--split=" + std::to_string(lanes) + "," + std::to_string(lane) + "," + std::to_string(width));
            Bytes kept;
            // One unit from every lane, the stretch after which the pattern repeats. With 2 lanes
            // of width 2 it is 4 bytes; address 11 is 3 into its group, so in lane 1, and moves to
            // (11 - 3) / 2 + 1 = 5. This undoes the example of the join above.
            const uint64_t group = uint64_t{lanes} * width;
            for (const auto& [address, value] : image)
                if (address % group / width == lane)
                    kept[static_cast<uint32_t>((address - address % group) / lanes + address % width)] = value;
            image = std::move(kept);
            // The data may lie wholly in other lanes, and a job with nothing left is refused.
            if (image.empty()) expected.status = 1;
        }
    }

    // The output's shape.
    const uint8_t form = in.byte();
    unsigned record_size = 16, address_bits = 32;
    char srec_type = 0;
    const std::string out_name = raw ? "out.bin" : output == 1 ? "out.s19" : "out.hex";
    if (sparse) args.push_back("--sparse");
    if (!raw && (form & 1)) {
        record_size = 1 + in.byte() % 255;
        // An S-record's count byte also covers up to four address bytes and the checksum, so 255 -
        // 5 = 250 data bytes are the most that every type can hold.
        if (output == 1) record_size = std::min(record_size, 250u);
        args.push_back("--record-size=" + std::to_string(record_size));
    }
    if (output == 1 && (form & 2)) {
        srec_type = static_cast<char>('1' + in.byte() % 3);
        args.push_back(std::string("--srec-type=") + srec_type);
    }
    if ((output == 0 || output == 3) && (form & 2)) {
        address_bits = (in.byte() % 3) == 0 ? 16 : (in.byte() % 2) ? 20 : 32;
        args.push_back("--hex-address=" + std::to_string(address_bits));
    }
    const uint32_t highest = image.empty() ? 0 : image.rbegin()->first;
    // Whole output of a high image is too large to run here.
    if (!sparse && highest > 0x1FFFF && expected.status != 1) return 0;
    if (expected.status != 1) {
        // Whole output begins at address 0, not at the first data byte, so everything up to the
        // highest address is filled, the stretch below the data included.
        if (!sparse)
            for (uint64_t at = 0; at <= highest; ++at) image.emplace(static_cast<uint32_t>(at), fill);
        // The highest address must fit the chosen width: data at 10000 are refused with 16-bit HEX
        // addresses or S1 records. Raw output sets neither limit.
        const uint64_t reach = address_bits == 16 ? 0xFFFF : address_bits == 20 ? 0xFFFFF : kTop;
        const uint64_t srec_reach = srec_type == '1' ? 0xFFFF : srec_type == '2' ? 0xFFFFFF : kTop;
        if (highest > reach || highest > srec_reach) expected.status = 1;
    }
    expected.image = std::move(image);
    args.push_back(input);
    const std::string out_path = varqo_fuzz::write_scratch_file(out_name.c_str(), nullptr, 0);
    // The call above is there for the path. With the file gone, finding one after the run proves
    // that this run wrote it.
    std::filesystem::remove(out_path);
    args.push_back(out_path);

    // The pointers lead into the strings of args, so args must not change until the run is over.
    // The null at the end is what a main function would find there.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The command line runs inside this process, so a crash or a sanitizer report in it counts
    // against this input.
    const int status = varqo::detail::run(static_cast<int>(args.size()), argv.data());
    std::fflush(stdout);
    static const bool trace = std::getenv("VARQO_FUZZ_TRACE") != nullptr;
    if (trace) {
        for (const std::string& arg : args) std::fprintf(stderr, "%s ", arg.c_str());
        std::fprintf(stderr, "=> %d\n", status);
    }
    if (status != expected.status) {
        // The full command is printed, so that the failing job can be repeated by hand.
        for (const std::string& arg : args) std::fprintf(stderr, "%s ", arg.c_str());
        std::fprintf(stderr, "\nstatus %d, %d expected\n", status, expected.status);
        fail("the status is not the one the chain gives");
    }
    // Whatever the job did, no temporary file stays beside the output.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(out_path).parent_path()))
        if (entry.path().filename().string().rfind(".varqo-", 0) == 0) fail("a temporary file is left beside the output");
    // The two statuses agree by now, so this is an expected refusal; 0 and 2 go on to the
    // comparison of the output.
    if (status == 1) {
        if (std::filesystem::exists(out_path)) fail("a refused job wrote its output");
        return 0;
    }
    const std::string written = varqo_fuzz::read_file(out_path);
    Bytes own;
    if (raw) {
        // Raw output is whole, so a byte's offset in the file is its address.
        for (size_t i = 0; i < written.size(); ++i) own[static_cast<uint32_t>(i)] = static_cast<uint8_t>(written[i]);
    } else if (output == 1) {
        own = parse_srec(written, record_size, srec_type);
    } else {
        own = parse_intel_hex(written, record_size, address_bits);
    }
    // The whole maps are compared, so a missing byte, an extra one and a wrong one all fail. The
    // parser above shares no code with the program, so an error made alike by its writer and
    // reader shows up here, where the read-back below would pass it.
    if (own != expected.image) fail("the output does not hold the chain's bytes");
    varqo::Image back;
    varqo::Report report;
    if (!varqo::read_image_bytes(written.data(), written.size(), raw ? 'B' : output == 1 ? 'S' : 'H', back, report))
        fail("the program cannot read its own output");
    if (bytes_of_image(back) != expected.image) fail("the program reads its output back otherwise");
    return 0;
}
