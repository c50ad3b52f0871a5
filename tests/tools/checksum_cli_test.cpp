// --checksum on the command line: a CRC, sum or digest of a range of the
// image, told and stored where the firmware expects it. The values come
// from zlib, hashlib and crcmod, computed here on the bytes the range
// holds; the engine itself is checked in tests/image/checksum_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

std::string hex8(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", v);
    return text;
}

// An address as the lines of loading and saving show it.
std::string limit(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0%XH", v);
    return text;
}

// The line a checksum says, told only or stored.
std::string told(const std::string& name, uint32_t first, uint32_t last, const std::string& value) {
    return "Checksum " + name + " over " + hex8(first) + "H-" + hex8(last) + "H: " + value + "\n";
}
// A value stored inside its range says which of its own bytes (two digits
// each) were left out of the sum.
std::string stored(const std::string& name, uint32_t first, uint32_t last, const std::string& value, uint32_t address,
                   bool big = false) {
    const uint64_t own_first = std::max<uint64_t>(first, address),
                   own_last = std::min<uint64_t>(last, uint64_t{address} + value.size() / 2 - 1);
    const std::string left_out = own_first <= own_last ? "; its own bytes at " + hex8(static_cast<uint32_t>(own_first)) +
                                                             "H-" + hex8(static_cast<uint32_t>(own_last)) +
                                                             "H are left out of the sum"
                                                       : "";
    return "Checksum " + name + " over " + hex8(first) + "H-" + hex8(last) + "H: " + value + ", written at " +
           hex8(address) + "H, " + (big ? "big" : "little") + "-endian" + left_out + "\n";
}

// A value's digits (most significant first) as the bytes stored.
std::string value_bytes(const std::string& digits, bool big) {
    std::string bytes;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes += static_cast<char>(std::stoul(digits.substr(i, 2), nullptr, 16));
    return big ? bytes : std::string(bytes.rbegin(), bytes.rend());
}

std::string placed(std::string image, size_t at, const std::string& bytes, char fill = '\0') {
    if (image.size() < at + bytes.size()) image.resize(at + bytes.size(), fill);
    return image.replace(at, bytes.size(), bytes);
}

std::string swapped(std::string bytes, size_t width) {
    for (size_t i = 0; i + width <= bytes.size(); i += width)
        std::reverse(bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(i + width));
    return bytes;
}

// What the independent implementations make of some bytes: the Python
// expression of d, printed in hexadecimal as `width` bytes.
struct Oracle {
    std::string expression;
    unsigned width;
    std::string bytes;
};

const std::string kOraclePrelude =
    "import functools, hashlib, operator, zlib\n"
    "import crcmod.predefined\n"
    "crc = crcmod.predefined.mkPredefinedCrcFun\n"
    "def words_reversed(d):\n"
    "    return b''.join(d[i:i + 4][::-1] for i in range(0, len(d), 4))\n"
    "def fletcher16(d):\n"
    "    a = b = 0\n"
    "    for c in d:\n"
    "        a = (a + c) % 255\n"
    "        b = (b + a) % 255\n"
    "    return b << 8 | a\n"
    "def fletcher32(d):\n"
    "    if len(d) % 2:\n"
    "        d += b'\\0'\n"
    "    a = b = 0\n"
    "    for i in range(0, len(d), 2):\n"
    "        a = (a + (d[i] | d[i + 1] << 8)) % 65535\n"
    "        b = (b + a) % 65535\n"
    "    return b << 16 | a\n"
    "def xor8(d):\n"
    "    return functools.reduce(operator.xor, d, 0)\n"
    "def sha256(d):\n"
    "    return int.from_bytes(hashlib.sha256(d).digest(), 'big')\n";

// The values, one for each oracle, as the program writes their digits.
std::vector<std::string> oracle_values(const Workspace& ws, const std::vector<Oracle>& oracles) {
    std::string script = kOraclePrelude;
    for (size_t k = 0; k < oracles.size(); ++k) {
        const std::string name = "oracle_" + std::to_string(k) + ".bin";
        ws.write(name, oracles[k].bytes);
        script += "d = open('" + name + "', 'rb').read()\n";
        script += "print('%0" + std::to_string(2 * oracles[k].width) + "X' % (" + oracles[k].expression + "))\n";
    }
    const std::string out = python_output(ws, script);
    std::vector<std::string> values;
    for (size_t at = 0; at < out.size();) {
        const size_t end = out.find('\n', at);
        values.push_back(out.substr(at, end - at));
        at = end == std::string::npos ? out.size() : end + 1;
    }
    EXPECT_EQ(values.size(), oracles.size()) << out;
    values.resize(oracles.size());
    return values;
}

std::string checksum_lines(const std::string& out) {
    std::string lines;
    for (size_t at = 0; at < out.size();) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
        if (line.compare(0, 9, "Checksum ") == 0) lines += line;
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return lines;
}

// Every algorithm by one of its names, the name the program gives it, the
// size of its value and what the peers compute.
struct Algorithm {
    std::string option;
    std::string name;
    unsigned width;
    std::string python;
    bool words = false;  // a multiple of 4 bytes only
};

const std::vector<Algorithm> kAlgorithms = {
    {"crc-8/smbus", "crc-8/smbus", 1, "crc('crc-8')(d)"},
    {"crc-16/arc", "crc-16/arc", 2, "crc('crc-16')(d)"},
    {"crc-16/ibm-3740", "crc-16/ibm-3740", 2, "crc('crc-ccitt-false')(d)"},
    {"crc-16/ccitt-false", "crc-16/ibm-3740", 2, "crc('crc-ccitt-false')(d)"},
    {"CCITT-FALSE", "crc-16/ibm-3740", 2, "crc('crc-ccitt-false')(d)"},
    {"crc-16/xmodem", "crc-16/xmodem", 2, "crc('xmodem')(d)"},
    {"crc-16/kermit", "crc-16/kermit", 2, "crc('kermit')(d)"},
    {"crc-16/modbus", "crc-16/modbus", 2, "crc('modbus')(d)"},
    {"crc-32", "crc-32/iso-hdlc", 4, "zlib.crc32(d)"},
    {"CRC-32/ISO-HDLC", "crc-32/iso-hdlc", 4, "zlib.crc32(d)"},
    {"crc-32c", "crc-32c", 4, "crc('crc-32c')(d)"},
    {"crc-32/mpeg-2", "crc-32/mpeg-2", 4, "crc('crc-32-mpeg')(d)"},
    {"crc-32/bzip2", "crc-32/bzip2", 4, "crc('crc-32-bzip2')(d)"},
    {"stm32", "stm32", 4, "crc('crc-32-mpeg')(words_reversed(d))", true},
    // Parameters of CRCs outside the list: X-25, Maxim's 1-Wire, POSIX
    // cksum's (without the length), OpenPGP's 24 bits, CRC-64/WE.
    {"crc:16,1021,FFFF,true,true,FFFF", "crc:16,1021,FFFF,true,true,FFFF", 2, "crc('x-25')(d)"},
    {"crc:8,31,0,true,true,0", "crc:8,31,0,true,true,0", 1, "crc('crc-8-maxim')(d)"},
    {"crc:32,04C11DB7,0,false,false,FFFFFFFF", "crc:32,4C11DB7,0,false,false,FFFFFFFF", 4, "crc('posix')(d)"},
    {"CRC:24,0x864cfb,b704ce,FALSE,false,0", "crc:24,864CFB,B704CE,false,false,0", 3, "crc('crc-24')(d)"},
    {"crc:64,42F0E1EBA9EA3693,FFFFFFFFFFFFFFFF,false,false,FFFFFFFFFFFFFFFF",
     "crc:64,42F0E1EBA9EA3693,FFFFFFFFFFFFFFFF,false,false,FFFFFFFFFFFFFFFF", 8, "crc('crc-64-we')(d)"},
    {"sum8", "sum8", 1, "sum(d) % (1 << 8)"},
    {"sum16", "sum16", 2, "sum(d) % (1 << 16)"},
    {"sum32", "sum32", 4, "sum(d) % (1 << 32)"},
    {"neg-sum8", "neg-sum8", 1, "-sum(d) % (1 << 8)"},
    {"neg-sum16", "neg-sum16", 2, "-sum(d) % (1 << 16)"},
    {"neg-sum32", "neg-sum32", 4, "-sum(d) % (1 << 32)"},
    {"xor8", "xor8", 1, "xor8(d)"},
    {"adler-32", "adler-32", 4, "zlib.adler32(d)"},
    {"fletcher-16", "fletcher-16", 2, "fletcher16(d)"},
    {"fletcher-32", "fletcher-32", 4, "fletcher32(d)"},
    {"sha-256", "sha-256", 32, "sha256(d)"},
};

constexpr uint32_t kFlash = 0x08000000;

// Every algorithm over the start of a flash image, from nothing (a range
// that holds only the value's own bytes) to 64 KiB: runs of 0x00 and 0xFF
// among code, lengths on either side of a word, a block and a sector.
TEST(ChecksumOption, ValuesAgreeWithZlibHashlibAndCrcmod) {
    REQUIRE_PYTHON_CRCMOD();
    Workspace ws;
    const std::string flash = firmware_bytes(0x10000, 70);
    ws.write("flash.hex", intel_hex(kFlash, flash));
    for (const size_t n : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{17}, size_t{64}, size_t{70},
                           size_t{0xFFF}, size_t{0x1000}, size_t{0x10000}}) {
        SCOPED_TRACE(n);
        std::vector<const Algorithm*> used;
        std::vector<Oracle> oracles;
        for (const Algorithm& a : kAlgorithms) {
            if (a.words && n % 4) continue;
            used.push_back(&a);
            oracles.push_back({a.python, a.width, flash.substr(0, n)});
        }
        const std::vector<std::string> values = oracle_values(ws, oracles);
        std::vector<std::string> args = {"--sparse"};
        std::string expected;
        for (size_t k = 0; k < used.size(); ++k) {
            const Algorithm& a = *used[k];
            if (n == 0) {
                const uint32_t last = kFlash + a.width - 1;
                args.push_back("--checksum=" + a.option + ",8000000+" + hex(a.width) + ",8000000");
                expected += stored(a.name, kFlash, last, values[k], kFlash);
            } else {
                const uint32_t last = kFlash + static_cast<uint32_t>(n) - 1;
                // Both forms of a range.
                args.push_back("--checksum=" + a.option + "," +
                               (k % 2 ? "8000000-" + hex8(last) : "8000000+" + hex8(static_cast<uint32_t>(n))));
                expected += told(a.name, kFlash, last, values[k]);
            }
        }
        args.insert(args.end(), {"flash.hex", "out.hex"});
        auto r = ws.run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(checksum_lines(r.out), expected);
    }
}

// The value placed beside its range, over data, or inside it: its own
// bytes are left out of what it covers, as many of them as lie inside.
TEST(ChecksumOption, StoredBesideOrInsideItsRange) {
    REQUIRE_PYTHON_CRCMOD();
    Workspace ws;
    const std::string app = firmware_bytes(0x1000, 71);
    ws.write("app.hex", intel_hex(kFlash, app));
    struct Case {
        const char* title;
        std::string option, name;
        uint32_t first, last, address;
        unsigned width;
        bool big;
        std::string python;
        std::string covered;  // the bytes the value is computed over
    };
    const Case cases[] = {
        {"over the last word of the data", "crc-32,8000000-8000FFB,8000FFC", "crc-32/iso-hdlc", kFlash, 0x08000FFB,
         0x08000FFC, 4, false, "zlib.crc32(d)", app.substr(0, 0xFFC)},
        {"after the data", "crc-32,8000000+1000,8001000", "crc-32/iso-hdlc", kFlash, 0x08000FFF, 0x08001000, 4, false,
         "zlib.crc32(d)", app},
        {"at the end inside", "crc-32,8000000-8000FFF,8000FFC,le", "crc-32/iso-hdlc", kFlash, 0x08000FFF, 0x08000FFC,
         4, false, "zlib.crc32(d)", app.substr(0, 0xFFC)},
        {"at the start inside, big-endian", "crc-16/xmodem,8000000-8000FFF,8000000,be", "crc-16/xmodem", kFlash,
         0x08000FFF, kFlash, 2, true, "crc('xmodem')(d)", app.substr(2)},
        {"a digest in the middle", "sha-256,8000000-8000FFF,8000800", "sha-256", kFlash, 0x08000FFF, 0x08000800, 32,
         false, "sha256(d)", app.substr(0, 0x800) + app.substr(0x820)},
        {"a digest in the middle, big-endian", "SHA-256,8000000+1000,8000800,BE", "sha-256", kFlash, 0x08000FFF,
         0x08000800, 32, true, "sha256(d)", app.substr(0, 0x800) + app.substr(0x820)},
        {"across the end of the range", "sum32,8000000-8000FFD,8000FFC", "sum32", kFlash, 0x08000FFD, 0x08000FFC, 4,
         false, "sum(d) % (1 << 32)", app.substr(0, 0xFFC)},
        {"across the start of the range", "crc-32c,8000002-8000FFF,8000000,be", "crc-32c", 0x08000002, 0x08000FFF,
         kFlash, 4, true, "crc('crc-32c')(d)", app.substr(4)},
        {"a range of one byte", "crc-8/smbus,8000010-8000010,8000010", "crc-8/smbus", 0x08000010, 0x08000010,
         0x08000010, 1, false, "crc('crc-8')(d)", ""},
    };
    std::vector<Oracle> oracles;
    for (const Case& c : cases) oracles.push_back({c.python, c.width, c.covered});
    const std::vector<std::string> values = oracle_values(ws, oracles);
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.title);
        auto r = ws.run({"--checksum=" + c.option, "-oA", "app.hex", "out.bin"});
        const std::string image = placed(app, c.address - kFlash, value_bytes(values[k], c.big));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const uint32_t size = static_cast<uint32_t>(image.size());
        EXPECT_EQ(r.out, kBanner + "Open file: app.hex\nLoad limits: 08000000H-08000FFFH\n" +
                             stored(c.name, c.first, c.last, values[k], c.address, c.big) + "Image limits: 08000000H-" +
                             limit(kFlash + size - 1) + "\nRemap to:   00H-" + limit(size - 1) + "\nSave file: out.bin [" +
                             std::to_string(size) + " bytes]\n");
        EXPECT_TRUE(ws.read_bytes("out.bin") == image);
    }
}

// An nRF52 image: the MBR at 0, the SoftDevice at 0x1000, a word in the
// UICR; the range spans the gaps of the flash, which count as the fill
// byte but stay gaps.
TEST(ChecksumOption, GapsCountAsTheFillByte) {
    REQUIRE_PYTHON_CRCMOD();
    Workspace ws;
    const std::string mbr = firmware_bytes(0xB00, 72), softdevice = firmware_bytes(0x3000, 73);
    const std::string uicr("\x00\x10\x00\x00", 4);
    ws.write("nrf.hex", intel_hex({{0, mbr}, {0x1000, softdevice}, {0x10001000, uicr}}));
    const std::string flash00 = placed(placed(std::string(0x8000, '\0'), 0, mbr), 0x1000, softdevice);
    const std::string flashFF = placed(placed(std::string(0x8000, '\xFF'), 0, mbr), 0x1000, softdevice);
    struct Case {
        std::vector<std::string> options;
        std::string name;
        uint32_t first, last;
        Oracle oracle;
        bool no_data = false;  // the range holds gaps alone: said, status 2
    };
    const Case cases[] = {
        {{"-fFF", "--checksum=crc-32,0-7FFF,10001080"}, "crc-32/iso-hdlc", 0, 0x7FFF, {"zlib.crc32(d)", 4, flashFF}},
        {{"--checksum=crc-32,0-7FFF,10001080"}, "crc-32/iso-hdlc", 0, 0x7FFF, {"zlib.crc32(d)", 4, flash00}},
        {{"-fFF", "--checksum=crc-16/modbus,0+8000,10001080,be"}, "crc-16/modbus", 0, 0x7FFF,
         {"crc('modbus')(d)", 2, flashFF}},
        // A range of erased flash beyond the data: computed, and said to
        // hold no data (an address after the move, where the files' own
        // were meant, would look the same).
        {{"-fFF", "--checksum=sum32,8000+1000,10001080"}, "sum32", 0x8000, 0x8FFF,
         {"sum(d) % (1 << 32)", 4, std::string(0x1000, '\xFF')}, true},
        {{"-fFF", "--checksum=crc-32/bzip2,8000+1000,10001080"}, "crc-32/bzip2", 0x8000, 0x8FFF,
         {"crc('crc-32-bzip2')(d)", 4, std::string(0x1000, '\xFF')}, true},
        // Its own bytes alone hold data there: they are left out.
        {{"-fFF", "--checksum=sum32,10000FFC-10001003,10001000"}, "sum32", 0x10000FFC, 0x10001003,
         {"sum(d) % (1 << 32)", 4, std::string(4, '\xFF')}, true},
    };
    std::vector<Oracle> oracles;
    for (const Case& c : cases) oracles.push_back(c.oracle);
    const std::vector<std::string> values = oracle_values(ws, oracles);
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.options.back());
        std::vector<std::string> args = c.options;
        const bool big = c.options.back().substr(c.options.back().size() - 3) == ",be";
        args.insert(args.end(), {"--sparse", "nrf.hex", "out.hex"});
        auto r = ws.run(args);
        EXPECT_EQ(r.status, c.no_data ? 2 : 0);
        EXPECT_EQ(r.err, c.no_data ? "Warning: " + c.options.back().substr(0, c.options.back().find(',')) + " over " +
                                         hex8(c.first) + "H-" + hex8(c.last) +
                                         "H: no data byte lies in the range, only gaps counted as the fill byte; the "
                                         "data lie at 00000000H-00000AFFH, 00001000H-00003FFFH and "
                                         "10001000H-10001003H (ranges are addresses as the files hold them, before "
                                         "-o moves them)\n"
                                   : "");
        const uint32_t at = c.first == 0x10000FFC ? 0x10001000 : 0x10001080;
        EXPECT_EQ(checksum_lines(r.out), stored(c.name, c.first, c.last, values[k], at, big));
        if (at == 0x10001000) continue;  // the UICR word is the value now
        const std::string value = value_bytes(values[k], big);
        // The gaps are as they were; only the value is new.
        r = ws.run({"--info", "out.hex"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.substr(0, r.out.find("  entry point")),
                  "out.hex: Intel HEX\n"
                  "  data: 00000000-00000AFF (2816 bytes)\n"
                  "        00001000-00003FFF (12288 bytes)\n"
                  "        10001000-10001003 (4 bytes)\n"
                  "        10001080-" + hex8(0x10001080 + c.oracle.width - 1) + " (" +
                      std::to_string(c.oracle.width) + " bytes)\n"
                  "  data bytes: " + std::to_string(0xB00 + 0x3000 + 4 + c.oracle.width) + " in 4 ranges\n");
        r = ws.run({"--crop=10001080+4", "-oA", "out.hex", "value.bin"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(ws.read_bytes("value.bin"), value);
    }
}

// A range of the whole 4 GiB, nearly all of it fill: sums and XOR, whose
// values over so many fill bytes are plain arithmetic.
TEST(ChecksumOption, OverTheWholeAddressSpace) {
    Workspace ws;
    const std::string data = firmware_bytes(0x1000, 85);
    ws.write("app.hex", intel_hex(kFlash, data));
    uint64_t sum = 0;
    unsigned x = 0;
    for (unsigned char c : data) {
        sum += c;
        x ^= c;
    }
    const uint64_t fill = (uint64_t{1} << 32) - data.size();  // an even count: the fill's XOR is 0
    char sum00[16], sumFF[16], negFF[16], xorFF[16];
    std::snprintf(sum00, sizeof sum00, "%08X", static_cast<unsigned>(sum));
    std::snprintf(sumFF, sizeof sumFF, "%08X", static_cast<unsigned>(sum + 0xFF * fill));
    std::snprintf(negFF, sizeof negFF, "%08X", static_cast<unsigned>(0 - (sum + 0xFF * fill)));
    std::snprintf(xorFF, sizeof xorFF, "%02X", x);
    auto r = ws.run({"--checksum=sum32,0+100000000", "app.hex", "out.hex", "--sparse"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(checksum_lines(r.out), told("sum32", 0, 0xFFFFFFFF, sum00));
    r = ws.run({"-fFF", "--checksum=sum32,0-FFFFFFFF", "--checksum=neg-sum32,0+100000000",
                "--checksum=xor8,0-FFFFFFFF", "--checksum=sum8,0-FFFFFFFF,FFFFFFFF", "--sparse", "app.hex", "out.hex"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The last leaves its own byte out: one fill byte fewer.
    char last[16];
    std::snprintf(last, sizeof last, "%02X", static_cast<unsigned>((sum + 0xFF * (fill - 1)) & 0xFF));
    EXPECT_EQ(checksum_lines(r.out), told("sum32", 0, 0xFFFFFFFF, sumFF) + told("neg-sum32", 0, 0xFFFFFFFF, negFF) +
                                         told("xor8", 0, 0xFFFFFFFF, xorFF) +
                                         stored("sum8", 0, 0xFFFFFFFF, last, 0xFFFFFFFF));
    EXPECT_EQ(ws.read("out.hex"), intel_hex({{kFlash, data}, {0xFFFFFFFF, value_bytes(last, false)}}));
}

// Data at 0xFFFFFFF0: a value that ends at the top of the address space is
// stored; one that would pass it is refused.
TEST(ChecksumOption, AtTheTopOfTheAddressSpace) {
    REQUIRE_PYTHON_CRCMOD();
    Workspace ws;
    const std::string data = firmware_bytes(12, 74);
    ws.write("top.hex", intel_hex(0xFFFFFFF0, data));
    struct Case {
        std::string option, name;
        uint32_t first, last, address;
        Oracle oracle;
    };
    const Case cases[] = {
        {"crc-32,FFFFFFF0-FFFFFFFB,FFFFFFFC", "crc-32/iso-hdlc", 0xFFFFFFF0, 0xFFFFFFFB, 0xFFFFFFFC,
         {"zlib.crc32(d)", 4, data}},
        {"crc-32,FFFFFFF0+10,FFFFFFFC", "crc-32/iso-hdlc", 0xFFFFFFF0, 0xFFFFFFFF, 0xFFFFFFFC,
         {"zlib.crc32(d)", 4, data}},
        {"crc-16/arc,FFFFFFF0-FFFFFFFF,FFFFFFFE,be", "crc-16/arc", 0xFFFFFFF0, 0xFFFFFFFF, 0xFFFFFFFE,
         {"crc('crc-16')(d)", 2, data + std::string(2, '\0')}},
        {"neg-sum8,FFFFFFF0-FFFFFFFE,FFFFFFFF", "neg-sum8", 0xFFFFFFF0, 0xFFFFFFFE, 0xFFFFFFFF,
         {"-sum(d) % 256", 1, data + std::string(3, '\0')}},
    };
    std::vector<Oracle> oracles;
    for (const Case& c : cases) oracles.push_back(c.oracle);
    const std::vector<std::string> values = oracle_values(ws, oracles);
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.option);
        const bool big = c.option.substr(c.option.size() - 3) == ",be";
        auto r = ws.run({"--sparse", "--checksum=" + c.option, "top.hex", "out.hex"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const uint32_t highest = c.address + c.oracle.width - 1;
        const std::string image = placed(data, c.address - 0xFFFFFFF0, value_bytes(values[k], big));
        EXPECT_EQ(r.out, kBanner + "Open file: top.hex\nLoad limits: 0FFFFFFF0H-0FFFFFFFBH\n" +
                             stored(c.name, c.first, c.last, values[k], c.address, big) +
                             "Image limits: 0FFFFFFF0H-" + limit(highest) + "\nSave file: out.hex [" +
                             std::to_string(12 + c.oracle.width) + " bytes]\n");
        // The bytes between the data and a value at FFFFFFFF stay a gap.
        std::vector<DataBlock> blocks = {{0xFFFFFFF0, image.substr(0, 12)}};
        if (c.address == 0xFFFFFFFC)
            blocks[0].bytes = image;
        else
            blocks.push_back({c.address, image.substr(c.address - 0xFFFFFFF0)});
        EXPECT_EQ(ws.read("out.hex"), intel_hex(blocks));
    }
}

// A checksum that cannot be computed or stored ends the job before
// anything is written, also after another that could.
TEST(ChecksumOption, RefusedWhenItCannotBeComputedOrStored) {
    Workspace ws;
    ws.write("app.hex", intel_hex({{kFlash, firmware_bytes(0x1000, 75)}, {0xFFFFFFF0, firmware_bytes(12, 76)}}));
    const std::string loaded = kBanner + "Open file: app.hex\nLoad limits: 08000000H-0FFFFFFFBH\n";
    struct Case {
        std::vector<std::string> options;
        std::string out;  // after the lines of loading
        std::string err;
    };
    const Case cases[] = {
        {{"--checksum=stm32,8000000-8000FFE"}, "",
         "varqo: --checksum=stm32 over 08000000H-08000FFEH: stm32 reads 32-bit words: 4095 bytes are not a multiple "
         "of 4\n"},
        // The value's own bytes leave 4094 of the 4096.
        {{"--checksum=stm32,8000000+1000,8000FFE"}, "",
         "varqo: --checksum=stm32 over 08000000H-08000FFFH: stm32 reads 32-bit words: 4094 bytes are not a multiple "
         "of 4\n"},
        {{"--checksum=crc-32,FFFFFFF0-FFFFFFFB,FFFFFFFD"}, "",
         "varqo: --checksum=crc-32/iso-hdlc: its 4 bytes at FFFFFFFDH would pass the top of the address space\n"},
        {{"--checksum=crc-32,FFFFFFF0-FFFFFFFB,FFFFFFFE"}, "",
         "varqo: --checksum=crc-32/iso-hdlc: its 4 bytes at FFFFFFFEH would pass the top of the address space\n"},
        {{"--checksum=crc-16/modbus,FFFFFFF0-FFFFFFFB,FFFFFFFF,be"}, "",
         "varqo: --checksum=crc-16/modbus: its 2 bytes at FFFFFFFFH would pass the top of the address space\n"},
        {{"--checksum=sha-256,8000000+1000,FFFFFFE1"}, "",
         "varqo: --checksum=sha-256: its 32 bytes at FFFFFFE1H would pass the top of the address space\n"},
        {{"--checksum=crc:64,42F0E1EBA9EA3693,0,false,false,0,8000000+1000,FFFFFFF9"}, "",
         "varqo: --checksum=crc:64,42F0E1EBA9EA3693,0,false,false,0: its 8 bytes at FFFFFFF9H would pass the top "
         "of the address space\n"},
        {{"--checksum=sum8,8000000+1000", "--checksum=crc-32,8000000+1000,FFFFFFFE"},
         "Checksum sum8 over 08000000H-08000FFFH: ",
         "varqo: --checksum=crc-32/iso-hdlc: its 4 bytes at FFFFFFFEH would pass the top of the address space\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.back());
        ws.write("out.hex", "old output");
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--sparse", "app.hex", "out.hex"});
        auto r = ws.run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out.substr(0, loaded.size() + c.out.size()), loaded + c.out);
        EXPECT_EQ(r.out.find("Save file"), std::string::npos) << r.out;
        EXPECT_EQ(ws.read("out.hex"), "old output");
    }
}

// --checksum and --swap in either order: a checksum before the swap is of
// the bytes as built and its value is swapped with them; one after is of
// the swapped bytes and stays as stored.
TEST(ChecksumOption, BeforeOrAfterASwap) {
    REQUIRE_PYTHON_CRCMOD();
    Workspace ws;
    const std::string app = firmware_bytes(0x1000, 77);
    ws.write("app.hex", intel_hex(kFlash, app));
    const std::string body = app.substr(0, 0xFFC);
    const std::vector<std::string> values =
        oracle_values(ws, {{"zlib.crc32(d)", 4, body}, {"zlib.crc32(d)", 4, swapped(body, 4)},
                           {"crc('xmodem')(d)", 2, body}, {"crc('xmodem')(d)", 2, swapped(body, 2)}});
    const std::string crc = value_bytes(values[0], false), crc_of_swapped = value_bytes(values[1], false);
    const std::string xmodem = value_bytes(values[2], true), xmodem_of_swapped = value_bytes(values[3], true);
    struct Case {
        std::vector<std::string> steps;
        std::string lines;
        std::string image;
    };
    const std::string crc_line = stored("crc-32/iso-hdlc", kFlash, 0x08000FFB, values[0], 0x08000FFC);
    const Case cases[] = {
        {{"--checksum=crc-32,8000000-8000FFB,8000FFC", "--swap=4"}, crc_line, swapped(body + crc, 4)},
        {{"--swap=4", "--checksum=crc-32,8000000-8000FFB,8000FFC"},
         stored("crc-32/iso-hdlc", kFlash, 0x08000FFB, values[1], 0x08000FFC), swapped(body, 4) + crc_of_swapped},
        // Swapped for the checksum and back: the bytes as built, the value
        // big-endian.
        {{"--swap=4", "--checksum=crc-32,8000000-8000FFB,8000FFC", "--swap=4"},
         stored("crc-32/iso-hdlc", kFlash, 0x08000FFB, values[1], 0x08000FFC),
         body + std::string(crc_of_swapped.rbegin(), crc_of_swapped.rend())},
        {{"--checksum=crc-32,8000000-8000FFB,8000FFC", "--swap=4", "--swap=4"}, crc_line, body + crc},
        // A value of 2 bytes in a word of 4: the swap moves it.
        {{"--checksum=crc-16/xmodem,8000000-8000FFB,8000FFC,be", "--swap=4"},
         stored("crc-16/xmodem", kFlash, 0x08000FFB, values[2], 0x08000FFC, true),
         swapped(body + xmodem + app.substr(0xFFE), 4)},
        {{"--swap=2", "--checksum=crc-16/xmodem,8000000-8000FFB,8000FFC,be"},
         stored("crc-16/xmodem", kFlash, 0x08000FFB, values[3], 0x08000FFC, true),
         swapped(body, 2) + xmodem_of_swapped + std::string{app[0xFFF], app[0xFFE]}},
    };
    for (const Case& c : cases) {
        std::string title;
        for (const std::string& s : c.steps) title += s + " ";
        SCOPED_TRACE(title);
        std::vector<std::string> args = c.steps;
        args.insert(args.end(), {"-oA", "app.hex", "out.bin"});
        auto r = ws.run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(checksum_lines(r.out), c.lines);
        EXPECT_TRUE(ws.read_bytes("out.bin") == c.image);
    }
}

// Several checksums apply in the order given: a later one covers an earlier
// one's value; the same ones the other way round do not.
TEST(ChecksumOption, EachSeesTheValuesStoredBeforeIt) {
    REQUIRE_PYTHON_CRCMOD();
    Workspace ws;
    const std::string app = firmware_bytes(0x1000, 78);
    ws.write("app.hex", intel_hex(kFlash, app));
    const std::string body = app.substr(0, 0xFFC);
    const std::vector<std::string> crc = oracle_values(ws, {{"zlib.crc32(d)", 4, body}});
    const std::string with_crc = body + value_bytes(crc[0], false);
    unsigned sum_with = 0, sum_without = 0;
    for (unsigned char c : with_crc) sum_with += c;
    for (unsigned char c : app) sum_without += c;
    char with_text[8], without_text[8];
    std::snprintf(with_text, sizeof with_text, "%04X", sum_with & 0xFFFF);
    std::snprintf(without_text, sizeof without_text, "%04X", sum_without & 0xFFFF);

    auto r = ws.run({"--checksum=crc-32,8000000-8000FFB,8000FFC", "--checksum=sum16,8000000+1000,8001000", "-oA",
                     "app.hex", "out.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(checksum_lines(r.out), stored("crc-32/iso-hdlc", kFlash, 0x08000FFB, crc[0], 0x08000FFC) +
                                         stored("sum16", kFlash, 0x08000FFF, with_text, 0x08001000));
    EXPECT_TRUE(ws.read_bytes("out.bin") == with_crc + value_bytes(with_text, false));

    r = ws.run({"--checksum=sum16,8000000+1000,8001000", "--checksum=crc-32,8000000-8000FFB,8000FFC", "-oA",
                "app.hex", "out.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(checksum_lines(r.out), stored("sum16", kFlash, 0x08000FFF, without_text, 0x08001000) +
                                         stored("crc-32/iso-hdlc", kFlash, 0x08000FFB, crc[0], 0x08000FFC));
    EXPECT_TRUE(ws.read_bytes("out.bin") == with_crc + value_bytes(without_text, false));
}

// The checksums come after merging and the range rules: a bootloader and
// an application merged, the gap between them filled, the application's
// tail cut off, then one CRC over the whole.
TEST(ChecksumOption, AfterMergingAndTheRangeRules) {
    REQUIRE_PYTHON_CRCMOD();
    Workspace ws;
    const std::string boot = firmware_bytes(0x700, 79), app = firmware_bytes(0x1200, 80);
    ws.write("boot.hex", intel_hex(kFlash, boot));
    ws.write("app.hex", intel_hex(0x08000800, app));
    // The application is cut at 0x08001800; FFFC-FFFF of the 64 KiB
    // hold the CRC of the rest.
    const std::string flash = placed(placed(std::string(0x1000, '\xFF'), 0, boot), 0x800, app.substr(0, 0x800));
    const std::vector<std::string> crc =
        oracle_values(ws, {{"zlib.crc32(d)", 4, flash + std::string(0xFFFC - 0x1000, '\xFF')}});
    auto r = ws.run({"-fFF", "--fill-range=8000000-8000FFF", "--exclude=8001000-8001FFF",
                     "--checksum=crc-32,8000000-800FFFB,800FFFC", "--merge=app.hex", "--sparse", "boot.hex",
                     "out.hex"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kBanner +
                         "Open file: boot.hex\nLoad limits: 08000000H-080006FFH\n"
                         "Open file: app.hex\nLoad limits: 08000800H-080019FFH\n" +
                         stored("crc-32/iso-hdlc", kFlash, 0x0800FFFB, crc[0], 0x0800FFFC) +
                         "Image limits: 08000000H-0800FFFFH\nSave file: out.hex [4100 bytes]\n");
    EXPECT_EQ(ws.read("out.hex"), intel_hex({{kFlash, flash}, {0x0800FFFC, value_bytes(crc[0], false)}}));
}

// The same image as srec_cat's filters: its CRC-32 and STM32 filters
// compute over the data as they stand, so the ranges here hold no gap.
TEST(ChecksumOption, SameImagesAsSrecCat) {
    REQUIRE_TOOL("srec_cat");
    Workspace ws;
    ws.write("rom.bin", firmware_bytes(0xF000, 81));
    ws.write("app.hex", intel_hex(kFlash, firmware_bytes(0x1000, 82)));
    struct Case {
        std::vector<std::string> ours;
        std::string theirs;
        std::string output;
    };
    const Case cases[] = {
        // The last word of a 64 KiB ROM of erased flash after the code.
        {{"-fFF", "-s10000", "--checksum=crc-32,0-FFFB,FFFC", "rom.bin"},
         "rom.bin -binary -fill 0xFF 0 0xFFFC -crop 0 0xFFFC -crc32-l-e 0xFFFC -o theirs.bin -binary", "bin"},
        {{"--sparse", "--checksum=crc-32,8000000+1000,8001000", "app.hex"},
         "app.hex -intel -crc32-l-e 0x08001000 -o theirs.hex -intel", "hex"},
        {{"--sparse", "--checksum=crc-32,8000000-8000FFF,8001000,be", "app.hex"},
         "app.hex -intel -crc32-b-e 0x08001000 -o theirs.hex -intel", "hex"},
        {{"--sparse", "--checksum=stm32,8000000-8000FFF,8001000", "app.hex"},
         "app.hex -intel -stm32-l-e 0x08001000 -o theirs.hex -intel", "hex"},
        {{"--sparse", "--checksum=stm32,8000000+1000,8001000,be", "app.hex"},
         "app.hex -intel -stm32-b-e 0x08001000 -o theirs.hex -intel", "hex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.theirs);
        std::vector<std::string> args = c.ours;
        args.push_back("ours." + c.output);
        auto r = ws.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(shell(in_dir(ws, "srec_cat " + c.theirs)));
        if (c.output == "bin") {
            EXPECT_TRUE(ws.read_bytes("ours.bin") == ws.read_bytes("theirs.bin"));
        } else {
            // srec_cat lays out its records in its own way: the two as this
            // program writes them.
            r = ws.run({"--sparse", "theirs.hex", "theirs-again.hex"});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(ws.read("ours.hex"), ws.read("theirs-again.hex"));
        }
    }
}

// A release image checked against its build: the comparison computes the
// checksum on the first file only.
TEST(ChecksumOption, InAComparisonOnTheFirstFile) {
    Workspace ws;
    ws.write("rom.bin", firmware_bytes(0xF000, 83));
    auto r = ws.run({"-fFF", "-s10000", "--checksum=crc-32,0-FFFB,FFFC", "rom.bin", "release.bin"});
    ASSERT_EQ(r.status, 0);
    const std::string line = checksum_lines(r.out);
    r = ws.run({"-d", "-fFF", "--checksum=crc-32,0-FFFB,FFFC", "rom.bin", "release.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + "Compare rom.bin with release.bin:\n" + line + "No differents found.\n");
    std::string damaged = ws.read_bytes("release.bin");
    damaged[0xFFFE] = static_cast<char>(damaged[0xFFFE] ^ 0x10);
    ws.write("damaged.bin", damaged);
    r = ws.run({"-d", "-fFF", "--checksum=crc-32,0-FFFB,FFFC", "rom.bin", "damaged.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(line + "00FFFE: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Found 1 differents.\n"), std::string::npos) << r.out;
}

// --info tells the checksums of the image the inputs make, in the text
// report and in merged.checksums of the JSON one, and writes nothing.
// The value is the job's result: --quiet keeps back the progress lines only.
TEST(ChecksumOption, SaidUnderQuietToo) {
    Workspace ws;
    ws.write("c.bin", "123456789");
    auto r = ws.run({"--quiet", "--checksum=crc-32,0-8", "--checksum=crc-16/xmodem,0-8,9,be", "c.bin", "o.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Checksum crc-32/iso-hdlc over 00000000H-00000008H: CBF43926\n" +
                         stored("crc-16/xmodem", 0, 8, "31C3", 9, true));
    EXPECT_EQ(ws.read_bytes("o.bin"), "123456789\x31\xC3");
}

TEST(ChecksumOption, InTheInfoReport) {
    REQUIRE_PYTHON_CRCMOD();
    Workspace ws;
    const std::string app = firmware_bytes(0x1000, 84);
    ws.write("app.hex", intel_hex(kFlash, app));
    const std::vector<std::string> values =
        oracle_values(ws, {{"zlib.crc32(d)", 4, app}, {"crc('crc-32-mpeg')(words_reversed(d))", 4, app}});
    const std::vector<std::string> before = ws.files();
    const std::vector<std::string> checksums = {"--checksum=crc-32,8000000+1000",
                                                "--checksum=stm32,8000000-8000FFF,8001000,be"};
    std::vector<std::string> args = {"--info"};
    args.insert(args.end(), checksums.begin(), checksums.end());
    args.push_back("app.hex");
    auto r = ws.run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string merged = r.out.substr(r.out.find("merged image:\n"));
    EXPECT_EQ(merged,
              "merged image:\n"
              "  data: 08000000-08001003 (4100 bytes)\n"
              "  data bytes: 4100 in 1 range\n"
              "  entry point: none\n"
              "  checksum crc-32/iso-hdlc over 08000000-08000FFF: " + values[0] + "\n"
              "  checksum stm32 over 08000000-08000FFF: " + values[1] + "\n");
    EXPECT_EQ(ws.files(), before);

    args[0] = "--info=json";
    r = ws.run(args);
    EXPECT_EQ(r.status, 0);
    ws.write("info.json", r.out);
    EXPECT_EQ(python_output(ws,
                            "import json\n"
                            "m = json.load(open('info.json'))['merged']\n"
                            "print(m['status'], m['data_bytes'])\n"
                            "for c in m['checksums']:\n"
                            "    assert c['value'] == int(c['hex'], 16)\n"
                            "    print(c['algorithm'], '%X-%X' % (c['first'], c['last']), c['hex'], c['address'])\n"),
              "ok 4100\n"
              "crc-32/iso-hdlc 8000000-8000FFF " + values[0] + " None\n"
              "stm32 8000000-8000FFF " + values[1] + " " + std::to_string(0x08001000) + "\n");
}

}  // namespace
