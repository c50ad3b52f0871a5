// The checksum engine: check values, the crc: form and its errors, values
// from independent implementations, and the same value whatever the split,
// the alignment, the shortcut for runs or the instructions used.
#include "varqo/checksum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

using namespace varqo;

namespace {

// The expected values of one algorithm: values[k] belongs to kOracleLengths[k], so the order of
// the lengths is part of the data. Each value must fit in 64 bits.
struct OracleRow {
    const char* algorithm;
    std::array<uint64_t, 74> values;
};
// One long run of a single byte, fed to a fresh checksum: count copies of value give expected. The
// count has 64 bits because some runs are longer than 32 bits can count.
struct OracleRun {
    const char* algorithm;
    uint8_t value;
    uint64_t count;
    uint64_t expected;
};

#include "checksum_oracle.inc"

// The tests use one index for the lengths and for the values. If a length were added without
// growing the array in OracleRow, values[k] would be read past its end, so the mismatch stops the
// build instead.
static_assert(std::size(kOracleLengths) == std::tuple_size_v<decltype(OracleRow::values)>);
// Digests of 256 bits do not fit in the uint64_t of an OracleRow and stand in a table of their
// own, which needs the same length for the same reason.
static_assert(std::size(kOracleSha256) == std::size(kOracleLengths));

// As oracle_data() in tests/tools/checksum_oracle.py: xorshift32 bytes, and
// from 64 bytes on erased flash (0xFF) in the second quarter, zeros in the third.
std::vector<uint8_t> oracle_data(size_t n) {
    std::vector<uint8_t> out(n);
    uint32_t x = 0x9E3779B9;
    // The generator steps once per byte, also where the byte is then replaced by 0xFF or 0x00, so
    // the last quarter does not depend on how the runs are filled. For n = 100 the 0xFF run covers
    // 25 to 49 and the zeros 50 to 74. The borders move with n, so a shorter buffer is in general
    // no prefix of a longer one.
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        if (n >= 64 && i >= n / 4 && i < n / 2) out[i] = 0xFF;
        else if (n >= 64 && i >= n / 2 && i < 3 * n / 4) out[i] = 0x00;
        else out[i] = static_cast<uint8_t>(x);
    }
    return out;
}

// The value's bytes in an order, after finish().
std::vector<uint8_t> bytes_of(const Checksum& c, ByteOrder order) {
    // bytes() gets a bare pointer and no size, so the vector must already have the full width.
    std::vector<uint8_t> out(c.width_bytes());
    c.bytes(order, out.data());
    return out;
}
std::vector<uint8_t> big_endian(const Checksum& c) { return bytes_of(c, ByteOrder::big); }

ChecksumAlgorithm algorithm(const std::string& name) {
    ChecksumAlgorithm a;
    Report report;
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot stand in a function
    // that returns one. After a refused name the default-constructed algorithm is returned and the
    // test goes on with the failure recorded.
    EXPECT_TRUE(find_checksum_algorithm(name, a, report)) << name << ": " << report.last_error();
    return a;
}

// The value as the tests write it: a number, or the hex digits of the
// big-endian bytes beyond 64 bits.
std::string shown(Checksum& c) {
    std::vector<uint8_t> le;
    Report report;
    // finish() has to come before the bytes are read. Its error is returned as text, so a
    // comparison with hex digits fails and prints the reason.
    if (!c.finish(le, report)) return "error: " + report.last_error();
    std::string s;
    // Two hex digits and the terminating NUL; snprintf would cut the second digit in a smaller
    // buffer.
    char digits[3];
    for (uint8_t b : big_endian(c)) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        s += digits;
    }
    return s;
}

std::string number(uint64_t v, unsigned width_bytes) {
    std::string s;
    char digits[3];
    // Goes from the top byte down and keeps leading zeros, to match shown(): number(0x1DD, 4) is
    // "000001dd". The index is signed so that the loop can end below 0. The width must not exceed
    // 8, as a shift by 64 or more is undefined; this is why sha-256 does not come through here.
    for (int i = static_cast<int>(width_bytes) - 1; i >= 0; --i) {
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(v >> (8 * i)) & 0xFF);
        s += digits;
    }
    return s;
}

std::string once(const ChecksumAlgorithm& a, const uint8_t* p, size_t n, bool portable = false) {
    // A new Checksum for each call, so nothing carries over from an earlier value. The portable
    // flag goes to the constructor; the tests run both settings and expect the same digits.
    Checksum c(a, portable);
    c.update(p, n);
    return shown(c);
}

std::string once(const ChecksumAlgorithm& a, const std::vector<uint8_t>& bytes, bool portable = false) {
    return once(a, bytes.data(), bytes.size(), portable);
}

// The nine ASCII digits over which CRC catalogues give their check values. They are characters,
// 0x31 to 0x39, not the numbers 1 to 9.
const std::vector<uint8_t> kCheck = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

// Every algorithm the tests run through the generic checks.
std::vector<std::string> every_algorithm() {
    // The names come from the oracle table, so a new row there is picked up by the generic checks
    // without a change here. Only sha-256 is added by hand, because its digests are not in that
    // table.
    std::vector<std::string> names;
    for (const OracleRow& row : kOracleRows) names.push_back(row.algorithm);
    names.push_back("sha-256");
    return names;
}

// The bytes of n that an algorithm of words takes whole: stm32 and the
// word sums read words of 4 or 2 bytes; the others every byte.
size_t whole_words(const std::string& name, size_t n) {
    // The search is for a part of the name, so it also finds the neg- and the le and be forms. A
    // length of 99 becomes 96 for wsum32 and 98 for wsum16; without the cut finish() would refuse
    // the input.
    if (name == "stm32" || name.find("wsum32") != std::string::npos) return n & ~size_t(3);
    if (name.find("wsum16") != std::string::npos) return n & ~size_t(1);
    return n;
}

// The expected value of `name` over oracle_data(kOracleLengths[k]).
std::string oracle_value(const std::string& name, const ChecksumAlgorithm& a, size_t k) {
    // k is an index into kOracleLengths, not a length. A name without a row records a failure and
    // yields an empty string, which cannot equal a checksum's digits, so a gap in the table does
    // not pass unnoticed.
    if (name == "sha-256") return kOracleSha256[k];
    for (const OracleRow& row : kOracleRows)
        if (row.algorithm == name) return number(row.values[k], a.width_bytes);
    ADD_FAILURE() << "no oracle row for " << name;
    return {};
}

TEST(Checksum, CheckValuesOfTheCatalogue) {
    // Literal check values from the CRC catalogue, under every name accepted.
    const struct {
        const char* name;
        uint64_t check;
    } cases[] = {
        {"crc-8/smbus", 0xF4},        {"crc-16/arc", 0xBB3D},        {"crc-16/ibm-3740", 0x29B1},
        {"crc-16/ccitt-false", 0x29B1}, {"ccitt-false", 0x29B1},     {"crc-16/xmodem", 0x31C3},
        {"crc-16/kermit", 0x2189},
        {"crc-16/modbus", 0x4B37},    {"crc-32/iso-hdlc", 0xCBF43926}, {"crc-32", 0xCBF43926},
        {"CRC-32", 0xCBF43926},       {"crc-32c", 0xE3069283},       {"crc-32/iscsi", 0xE3069283},
        {"crc-32/mpeg-2", 0x0376E6E7}, {"crc-32/bzip2", 0xFC891918},
    };
    for (const auto& c : cases) {
        const ChecksumAlgorithm a = algorithm(c.name);
        for (bool portable : {false, true}) {
            Checksum sum(a, portable);
            sum.update(kCheck.data(), kCheck.size());
            EXPECT_EQ(shown(sum), number(c.check, a.width_bytes)) << c.name;
            // Read after shown(), which has called finish(). It checks the number itself, where
            // the line above checks the bytes.
            EXPECT_EQ(sum.value(), c.check) << c.name;
        }
    }
    // The catalogue lists the same: every entry, its aliases and check value.
    size_t names = 0;
    // Counts the main names and aliases while comparing. The 15 rows above less the upper-case one
    // make 14, so an entry or alias added to the catalogue fails the count until it gets a row.
    for (const CatalogueCrc& entry : checksum_catalogue()) {
        names += 1 + entry.aliases.size();
        for (const auto& c : cases) {
            if (entry.name == c.name) {
                EXPECT_EQ(entry.check, c.check) << entry.name;
            }
        }
        // Looking up an alias must give the main name: "ccitt-false" comes back as the name of its
        // entry, not as it was typed.
        EXPECT_EQ(algorithm(entry.name).name, entry.name);
        for (const std::string& alias : entry.aliases) EXPECT_EQ(algorithm(alias).name, entry.name);
    }
    EXPECT_EQ(names, std::size(cases) - 1);  // all but the upper-case spelling
}

TEST(Checksum, CheckValuesOfTheOtherAlgorithms) {
    const struct {
        const char* name;
        std::string data;
        // Worked for "123456789", whose bytes add up to 0x1DD: sum8 keeps DD, neg-sum8 is 0x100 -
        // 0xDD = 23, and neg-sum32 is fffffe23. The low half of adler-32 starts at 1 and so ends
        // as 01DE. For fletcher-16 the low byte is 477 mod 255 = 222, or DE.
        std::string expected;  // big-endian hex
    } cases[] = {
        {"sum8", "123456789", "dd"},
        {"sum16", "123456789", "01dd"},
        {"sum32", "123456789", "000001dd"},
        {"neg-sum8", "123456789", "23"},
        {"neg-sum16", "123456789", "fe23"},
        {"neg-sum32", "123456789", "fffffe23"},
        {"neg-sum8", "", "00"},
        {"xor8", "123456789", "31"},
        {"adler-32", "123456789", "091e01de"},
        {"adler-32", "", "00000001"},
        {"fletcher-16", "123456789", "1ede"},
        {"fletcher-16", "abcde", "c8f0"},
        {"fletcher-16", "abcdef", "2057"},
        {"fletcher-32", "123456789", "df09d509"},
        {"fletcher-32", "abcde", "f04fc729"},
        {"fletcher-32", "abcdef", "56502d2a"},
        {"fletcher-32", "abcdefgh", "ebe19591"},
        {"stm32", "12345678", "fefc54f9"},
        // Word sums: "12345678" as 3231 3433 3635 3837 (little-endian) and
        // the same words backwards; their two's complements.
        {"wsum16le", "12345678", "d4d0"},
        {"wsum16be", "12345678", "d0d4"},
        {"wsum32le", "12345678", "6c6a6866"},
        {"wsum32be", "12345678", "66686a6c"},
        {"neg-wsum16le", "12345678", "2b30"},
        {"neg-wsum16be", "12345678", "2f2c"},
        {"neg-wsum32le", "12345678", "9395979a"},
        {"neg-wsum32be", "12345678", "99979594"},
        {"wsum16le", "\xff\xff\x02\x01", "0101"},  // cut to the width
        {"neg-wsum32le", "", "00000000"},
        {"sha-256", "123456789", "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225"},
        {"sha-256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"sha-256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"sha-256", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"SHA-256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto& c : cases) {
        const ChecksumAlgorithm a = algorithm(c.name);
        const std::vector<uint8_t> bytes(c.data.begin(), c.data.end());
        for (bool portable : {false, true}) EXPECT_EQ(once(a, bytes, portable), c.expected) << c.name << " " << c.data;
    }
}

TEST(Checksum, CrcFormAgreesWithTheCatalogue) {
    // Parameters spelt in every way accepted give the named CRC's values.
    const struct {
        const char* form;
        const char* named;
    } cases[] = {
        {"crc:8,7,0,false,false,0", "crc-8/smbus"},
        {"crc:16,8005,0,true,true,0", "crc-16/arc"},
        {"crc:16,1021,FFFF,false,false,0", "crc-16/ibm-3740"},
        {"CRC:16,0x1021,0XFFFF,FALSE,False,0x0", "crc-16/ibm-3740"},
        {"crc:16,1021,0,true,true,0", "crc-16/kermit"},
        {"crc:16,8005,ffff,true,true,0", "crc-16/modbus"},
        {"crc:32,04C11DB7,FFFFFFFF,true,true,FFFFFFFF", "crc-32/iso-hdlc"},
        {"crc:32,1EDC6F41,FFFFFFFF,true,true,FFFFFFFF", "crc-32c"},
        {"crc:32,4C11DB7,FFFFFFFF,false,false,0", "crc-32/mpeg-2"},
        {"crc:32,4c11db7,ffffffff,false,false,ffffffff", "crc-32/bzip2"},
    };
    const std::vector<uint8_t> data = oracle_data(70000);
    for (const auto& c : cases) {
        const ChecksumAlgorithm form = algorithm(c.form), named = algorithm(c.named);
        EXPECT_EQ(form.kind, ChecksumKind::crc);
        EXPECT_EQ(form.width_bytes, named.width_bytes);
        // Both sides read the same prefix of one buffer, so no oracle value is needed. Length 0
        // compares what INIT and XOROUT give without data, and the longer ones go beyond the nine
        // check bytes.
        for (size_t n : {size_t(0), size_t(9), size_t(300), data.size()})
            EXPECT_EQ(once(form, data.data(), n), once(named, data.data(), n)) << c.form << " over " << n;
    }
    // The name written out in full, and parameters alone (no engine yet) are enough.
    EXPECT_EQ(algorithm("CRC:16,0x1021,0XFFFF,FALSE,False,0x0").name, "crc:16,1021,FFFF,false,false,0");
    ChecksumAlgorithm bare;
    bare.kind = ChecksumKind::crc;
    // In the order of the crc: form: width, polynomial, init, refin, refout, xorout. No lookup
    // runs here, so width_bytes must be set by hand to fit the 32 bits; the result is the check
    // value of crc-32.
    bare.crc = {32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0xFFFFFFFF};
    bare.width_bytes = 4;
    EXPECT_EQ(once(bare, kCheck), "cbf43926");
}

TEST(Checksum, NamesThatAreRefusedAndNearMisses) {
    const struct {
        const char* text;
        // The exact message, or nullptr for text that must be accepted. WIDTH is read as decimal,
        // so 0x10 is refused there, while POLY, INIT and XOROUT are hexadecimal. The fit is judged
        // by bits and not by digits: 1FFFF has 17 bits and fails for 16, but twenty digits ending
        // in 1B pass for 64.
        const char* error;
    } cases[] = {
        {"crc-33", "unknown checksum algorithm 'crc-33'"},
        {"", "unknown checksum algorithm ''"},
        {"sum64", "unknown checksum algorithm 'sum64'"},
        {"crc:7,7,0,false,false,0", "crc: WIDTH must be 8 to 64, not '7'"},
        {"crc:65,7,0,false,false,0", "crc: WIDTH must be 8 to 64, not '65'"},
        {"crc:0x10,7,0,false,false,0", "crc: WIDTH must be 8 to 64, not '0x10'"},
        {"crc:16,1FFFF,0,false,false,0", "crc: POLY '1FFFF' does not fit in 16 bits"},
        {"crc:64,10000000000000000,0,false,false,0", "crc: POLY '10000000000000000' does not fit in 64 bits"},
        {"crc:64,0x0000000000000000001B,0,false,false,0", nullptr},  // leading zeros are no bits
        {"crc:16,1021,G,false,false,0", "crc: INIT must be a hexadecimal number, not 'G'"},
        {"crc:16,1021,0x,false,false,0", "crc: INIT must be a hexadecimal number, not '0x'"},
        {"crc:8,7,0,false,false,100", "crc: XOROUT '100' does not fit in 8 bits"},
        {"crc:16,1021,0,yes,false,0", "crc: REFIN must be true or false, not 'yes'"},
        {"crc:16,1021,0,true,1,0", "crc: REFOUT must be true or false, not '1'"},
        {"crc:16,1021,0,true,true", "crc: expected WIDTH,POLY,INIT,REFIN,REFOUT,XOROUT, not '16,1021,0,true,true'"},
        {"crc:16,1021,0,true,true,0,0", "crc: expected WIDTH,POLY,INIT,REFIN,REFOUT,XOROUT, not '16,1021,0,true,true,0,0'"},
    };
    for (const auto& c : cases) {
        ChecksumAlgorithm a;
        // A marker to show that a refused text leaves the caller's algorithm as it was.
        a.name = "untouched";
        Report report;
        EXPECT_EQ(find_checksum_algorithm(c.text, a, report), c.error == nullptr) << c.text;
        if (c.error) {
            EXPECT_EQ(report.last_error(), c.error);
            EXPECT_EQ(a.name, "untouched");
        }
    }
}

TEST(Checksum, AgreesWithIndependentImplementations) {
    for (const std::string& name : every_algorithm()) {
        const ChecksumAlgorithm a = algorithm(name);
        for (size_t k = 0; k < std::size(kOracleLengths); ++k) {
            size_t n = kOracleLengths[k];
            // Made for the full length before n is cut to whole words, because the oracle's runs
            // of 0xFF and zeros were placed by that length. For 67 the 0xFF run covers 16 to 32,
            // but oracle_data(64) would end it at 31 and give another value.
            const std::vector<uint8_t> data = oracle_data(n);
            n = whole_words(name, n);
            const std::string expected = oracle_value(name, a, k);
            EXPECT_EQ(once(a, data.data(), n), expected) << name << " over " << n;
            EXPECT_EQ(once(a, data.data(), n, true), expected) << name << " over " << n << ", portable";
        }
    }
}

// Pieces of the sizes below, in turn: below and above the point where the
// vector code starts, starting anywhere in a word or block.
const size_t kPieces[] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 255, 256, 257, 1000, 4099, 70001};

std::string in_pieces(const ChecksumAlgorithm& a, const uint8_t* p, size_t n, size_t first_piece) {
    Checksum c(a);
    // first_piece picks the place in the cycle where the cutting starts, so the same data can be
    // split in different ways. Ten bytes from place 0 go in as 1, 2, 3 and a last piece of 4; from
    // place 3 they go in as 5 and 5. With n = 0 there is no update at all.
    for (size_t i = first_piece; n; ++i) {
        const size_t piece = std::min(n, kPieces[i % std::size(kPieces)]);
        c.update(p, piece);
        p += piece;
        n -= piece;
    }
    return shown(c);
}

TEST(Checksum, SameValueWhateverTheSplitAndAlignment) {
    // Must hold the longest length plus an offset of up to 15; the 64 spare bytes leave that room
    // for lengths up to 1 MiB.
    std::vector<uint8_t> buffer((1 << 20) + 64);
    for (const std::string& name : every_algorithm()) {
        const ChecksumAlgorithm a = algorithm(name);
        for (size_t k = 0; k < std::size(kOracleLengths); ++k) {
            const size_t n = whole_words(name, kOracleLengths[k]);
            const std::vector<uint8_t> data = oracle_data(kOracleLengths[k]);
            const std::string expected = oracle_value(name, a, k);
            // Sixteen offsets in a row meet each address modulo 16 once, wherever the vector
            // itself happens to start.
            for (size_t align = 0; align < 16; ++align) {
                std::copy(data.begin(), data.begin() + n, buffer.begin() + align);
                const uint8_t* p = buffer.data() + align;
                ASSERT_EQ(once(a, p, n), expected) << name << " over " << n << " at +" << align;
                // Each cut hashes the data again, so the work grows with the square of n and is
                // kept to short inputs at one offset. Up to 70 bytes still go past a whole 64-byte
                // block of SHA-256. The cuts at 0 and n also feed an empty update.
                if (n <= 70 && align == 0) {
                    for (size_t cut = 0; cut <= n; ++cut) {
                        Checksum c(a);
                        c.update(p, cut);
                        std::vector<uint8_t> ignored;
                        Report report;
                        // For the algorithms of words a cut inside a word makes this call fail.
                        // That is expected, and neither a failure nor a success may change the
                        // value reached at the end.
                        c.finish(ignored, report);  // a look on the way does not end the stream
                        c.update(p + cut, n - cut);
                        ASSERT_EQ(shown(c), expected) << name << " over " << n << " cut at " << cut;
                    }
                } else if (align % 4 == 0) {
                    // Offsets 0, 4, 8 and 12 start the pieces at places 0 to 3, so the split
                    // changes along with the alignment. Short inputs at offset 0 have had the cuts
                    // above instead.
                    ASSERT_EQ(in_pieces(a, p, n, align / 4), expected) << name << " over " << n << " at +" << align;
                }
            }
        }
    }
}

TEST(Checksum, RunsOfOneByteAsIfSpeltOut) {
    const std::vector<uint8_t> head = {0x12, 0x34, 0x56, 0x78, 0x9A};  // leaves a word begun
    const std::vector<uint8_t> after = {0xBC, 0xDE, 0xF0, 0x01, 0x23, 0x45, 0x67, 0x89};
    for (const std::string& name : every_algorithm()) {
        const ChecksumAlgorithm a = algorithm(name);
        for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF)})
            for (uint64_t count : {0, 1, 4095, 65537}) {
                // Whole words in all for stm32, and a tail after the run.
                const size_t tail = 4 + (4 - (head.size() + count) % 4) % 4;
                // The tail is 4 to 7 bytes, within the 8 of after. With count 1 there are 6 bytes
                // so far, the tail is 4 + 2 and the total 12; with 4095 there are 4100 and the
                // tail is 4. A count of 0 must leave the checksum as if the call had not been
                // made.
                std::vector<uint8_t> spelt = head;
                spelt.insert(spelt.end(), count, value);
                spelt.insert(spelt.end(), after.begin(), after.begin() + tail);
                Checksum run(a);
                run.update(head.data(), head.size());
                run.update_repeated(value, count);
                run.update(after.data(), tail);
                EXPECT_EQ(shown(run), once(a, spelt)) << name << ": " << count << " x " << int(value);
            }
    }
    // Beyond what 32 bits count, against zlib and crcmod.
    for (const OracleRun& r : kOracleRuns) {
        const ChecksumAlgorithm a = algorithm(r.algorithm);
        // These runs are too long to spell out in memory, so the shortcut is compared with stored
        // values and starts from a fresh checksum.
        Checksum c(a);
        c.update_repeated(r.value, r.count);
        EXPECT_EQ(shown(c), number(r.expected, a.width_bytes)) << r.algorithm;
    }
}

TEST(Checksum, BytesInEitherOrder) {
    const struct {
        const char* name;
        // What finish() must hand back, low byte first. A width that is not a multiple of 8 is
        // rounded up to whole bytes: the 12-bit DAF is stored as AF 0D, with the top four bits
        // zero.
        std::vector<uint8_t> little;
    } cases[] = {
        {"crc-32", {0x26, 0x39, 0xF4, 0xCB}},
        {"crc-16/xmodem", {0xC3, 0x31}},
        {"crc:12,80F,0,false,true,0", {0xAF, 0x0D}},  // CRC-12/UMTS in two bytes
        {"crc:40,4820009,0,false,false,FFFFFFFFFF", {0x46, 0xC6, 0x4F, 0x16, 0xD4}},  // CRC-40/GSM
        {"sum8", {0xDD}},
        {"fletcher-16", {0xDE, 0x1E}},
    };
    for (const auto& c : cases) {
        Checksum sum(algorithm(c.name));
        sum.update(kCheck.data(), kCheck.size());
        std::vector<uint8_t> le;
        Report report;
        ASSERT_TRUE(sum.finish(le, report));
        EXPECT_EQ(le, c.little) << c.name;
        EXPECT_EQ(bytes_of(sum, ByteOrder::little), c.little) << c.name;
        EXPECT_EQ(bytes_of(sum, ByteOrder::big), std::vector<uint8_t>(c.little.rbegin(), c.little.rend())) << c.name;
    }
    // The digest is big-endian; the number is of no use.
    Checksum sha(algorithm("sha-256"));
    std::vector<uint8_t> le;
    Report report;
    // No data has been fed, so this is the digest of the empty input, which begins with E3 and
    // ends with 55. finish() gives it reversed, to keep its rule of low byte first.
    ASSERT_TRUE(sha.finish(le, report));
    const std::vector<uint8_t> big = big_endian(sha);
    ASSERT_EQ(big.size(), 32u);
    EXPECT_EQ(big[0], 0xE3);
    EXPECT_EQ(big[31], 0x55);
    EXPECT_EQ(le, std::vector<uint8_t>(big.rbegin(), big.rend()));
    EXPECT_EQ(sha.value(), 0u);
}

// lpc-vector: minus the sum of the first seven little-endian words; bytes
// after them do not count, fewer than 28 are refused.
TEST(Checksum, LpcVectorSumsSevenWords) {
    const ChecksumAlgorithm a = algorithm("lpc-vector");
    EXPECT_EQ(a.width_bytes, 4u);
    const std::vector<uint8_t> data = oracle_data(4096);
    uint32_t sum = 0;
    // Computed here apart from the engine: 28 bytes are seven words, each put together low byte
    // first so that the host's byte order does not matter. The sum wraps at 32 bits, and 0u - sum
    // below is its two's complement.
    for (size_t i = 0; i < 28; i += 4)
        sum += uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 | uint32_t(data[i + 3]) << 24;
    char expected[16];
    std::snprintf(expected, sizeof expected, "%08x", 0u - sum);
    // 29 is no multiple of 4 and still accepted, unlike in the other word sums. In pieces from
    // place 3 the data comes as 5, 8 and 13 bytes, which makes 26, so the next piece reaches or
    // crosses the limit of 28.
    for (size_t n : {28, 29, 32, 4096}) {
        EXPECT_EQ(once(a, data.data(), n), expected) << n;
        EXPECT_EQ(in_pieces(a, data.data(), n, 3), expected) << n;
    }
    // A run past the seven words counts only where it falls in them.
    Checksum c(a);
    // Twenty bytes fill five words. The first 8 bytes of the run complete the sixth and seventh,
    // and the rest of it must change nothing, so the expected input below is just 28 bytes long.
    c.update(data.data(), 20);
    c.update_repeated(0xFF, 1u << 20);
    std::vector<uint8_t> run(data.begin(), data.begin() + 20);
    run.resize(28, 0xFF);
    EXPECT_EQ(shown(c), once(a, run));
    for (size_t n : {0, 4, 27}) {
        Checksum short_one(a);
        short_one.update(data.data(), n);
        std::vector<uint8_t> le;
        Report report;
        EXPECT_FALSE(short_one.finish(le, report)) << n;
        EXPECT_EQ(report.last_error(),
                  "lpc-vector sums the first seven 32-bit words: " + std::to_string(n) + " bytes are fewer than 28");
    }
}

TEST(Checksum, WordSumsNeedWholeWords) {
    // 99 leaves a rest for both word sizes, 1 for two bytes and 3 for four, so finish() must fail
    // in all four cases.
    const std::vector<uint8_t> data = oracle_data(99);
    for (const char* name : {"wsum16le", "neg-wsum16be", "wsum32be", "neg-wsum32le"}) {
        const ChecksumAlgorithm a = algorithm(name);
        const unsigned w = a.width_bytes;
        Checksum c(a);
        c.update(data.data(), 99);
        std::vector<uint8_t> le;
        Report report;
        EXPECT_FALSE(c.finish(le, report)) << name;
        EXPECT_EQ(report.last_error(), std::string(name) + " reads " + std::to_string(8 * w) +
                                           "-bit words: 99 bytes are not a multiple of " + std::to_string(w));
        // One byte is missing in either case, 2 - 1 or 4 - 3, which makes 100 in all. The same
        // object must then finish, so the earlier error may not stick to it.
        c.update_repeated(0, w - 99 % w);
        EXPECT_TRUE(c.finish(le, report)) << name;
    }
}

TEST(Checksum, Stm32NeedsWholeWords) {
    const std::vector<uint8_t> data = oracle_data(4099);
    const ChecksumAlgorithm a = algorithm("stm32");
    for (size_t n : {1, 2, 3, 5, 4097, 4099}) {
        Checksum c(a);
        c.update(data.data(), n);
        std::vector<uint8_t> le = {1, 2};
        Report report;
        EXPECT_FALSE(c.finish(le, report)) << n;
        EXPECT_EQ(report.last_error(), "stm32 reads 32-bit words: " + std::to_string(n) + " bytes are not a multiple of 4");
        // The missing bytes may still come.
        c.update_repeated(0xFF, (4 - n % 4) % 4);
        EXPECT_TRUE(c.finish(le, report)) << n;
    }
}

}  // namespace
