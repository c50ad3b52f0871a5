/*
 * Checks the hexadecimal decoders and the digit formatters against values worked out separately
 * from them. The decoders take text and a running sum, write bytes and return whether every
 * character was a digit; the tests compare all three results. First the 16-byte decoder is tried
 * with each character at each position, then runs of several lengths, then single pairs and
 * digits. The formatters write into a buffer the caller owns and return the length written.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "io/digits.h"

using namespace varqo;
using namespace varqo::detail;

// The value of a hexadecimal digit of either case, -1 for anything else.
int digit_value(int c) {
    const char* const upper = "0123456789ABCDEF";
    const char* const lower = "0123456789abcdef";
    // Stopping at 16 keeps the terminating NUL of the tables out of the comparison, so c == 0
    // gives -1. Values from 128 up match nothing, as the tables hold ASCII alone.
    for (int v = 0; v < 16; ++v)
        if (c == upper[v] || c == lower[v]) return v;
    return -1;
}

// The 16-byte decoder, with every character in every position: valid
// digits of either case decode to their value, anything else refuses.
TEST(HexDigits, SixteenByteDecoderTakesDigitsOfEitherCaseOnly) {
    const std::string valid = "0123456789abcdefABCDEF0011223344";
    const uint8_t bytes[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                               0xAB, 0xCD, 0xEF, 0x00, 0x11, 0x22, 0x33, 0x44};
    {
        uint8_t out[16];
        // A start other than 0 shows that the decoder adds to the caller's sum instead of setting
        // it. The 16 bytes add up to 960 + 615 + 170 = 1745, which is 0x6D1.
        unsigned sum = 5;
        ASSERT_TRUE(decode_hex_16(reinterpret_cast<const unsigned char*>(valid.data()), out, sum));
        EXPECT_EQ(std::memcmp(out, bytes, 16), 0);
        EXPECT_EQ(sum, 5u + 0x6D1u);
    }
    for (int c = 0; c < 256; ++c) {
        for (int at = 0; at < 32; ++at) {
            std::string text = valid;
            text[at] = static_cast<char>(c);
            uint8_t out[16];
            unsigned sum = 0;
            const bool ok = decode_hex_16(reinterpret_cast<const unsigned char*>(text.data()), out, sum);
            const int value = digit_value(c);
            ASSERT_EQ(ok, value >= 0) << c << " at " << at;
            // After a refusal neither the output bytes nor the sum is checked, so callers can't
            // rely on them from this test.
            if (!ok) continue;
            uint8_t expected[16];
            std::memcpy(expected, bytes, 16);
            // An even position is the high half of its byte, an odd one the low half. With 'f' at
            // position 3, the shift is 0 and byte 1 turns from 0x23 into 0x2F.
            const int shift = at % 2 ? 0 : 4;
            expected[at / 2] = static_cast<uint8_t>((expected[at / 2] & ~(0xF << shift)) | value << shift);
            unsigned expected_sum = 0;
            for (uint8_t b : expected) expected_sum += b;
            ASSERT_EQ(std::memcmp(out, expected, 16), 0) << c << " at " << at;
            ASSERT_EQ(sum, expected_sum) << c << " at " << at;
        }
    }
}

// Runs of any length, taken sixteen at a time and then one by one, decode
// to their bytes, and a non-digit anywhere in them refuses the run.
TEST(HexDigits, RunsOfAnyLength) {
    // The pattern repeats every 11 bytes, which does not divide 16, so a second block read from
    // the wrong place would give different bytes.
    const std::string digits = "07Ea6Db5Cc4Bd3Ae29f18F07Ea6Db5Cc4Bd3Ae29f18F07Ea6Db5Cc4Bd3Ae29f18F07Ea6Db5Cc4Bd3";
    const uint8_t bytes[40] = {0x07, 0xEA, 0x6D, 0xB5, 0xCC, 0x4B, 0xD3, 0xAE, 0x29, 0xF1, 0x8F, 0x07, 0xEA, 0x6D,
                               0xB5, 0xCC, 0x4B, 0xD3, 0xAE, 0x29, 0xF1, 0x8F, 0x07, 0xEA, 0x6D, 0xB5, 0xCC, 0x4B,
                               0xD3, 0xAE, 0x29, 0xF1, 0x8F, 0x07, 0xEA, 0x6D, 0xB5, 0xCC, 0x4B, 0xD3};
    // The sum starts at 3 and adds the first n bytes.
    const std::pair<unsigned, unsigned> runs[] = {{0, 3},     {1, 10},    {15, 2154}, {16, 2358}, {17, 2433},
                                                  {31, 4479}, {32, 4720}, {33, 4863}, {40, 5884}};
    const auto* p = reinterpret_cast<const unsigned char*>(digits.data());
    // The lengths sit around multiples of sixteen: 15 has no full block, 32 has no remainder and
    // 33 has both. A run of 0 succeeds and leaves the sum at 3.
    for (const auto& [n, expected_sum] : runs) {
        uint8_t out[40];
        unsigned sum = 3;
        ASSERT_TRUE(decode_hex_bytes(p, n, out, sum)) << n;
        EXPECT_EQ(std::memcmp(out, bytes, n), 0) << n;
        EXPECT_EQ(sum, expected_sum) << n;
        // Only the 2 * n digits of the run are spoiled, one at a time, so both the blocks and the
        // remainder must detect a bad character.
        for (unsigned at = 0; at < 2 * n; ++at) {
            std::string bad = digits;
            bad[at] = 'g';
            unsigned ignored = 0;
            EXPECT_FALSE(decode_hex_bytes(reinterpret_cast<const unsigned char*>(bad.data()), n, out, ignored))
                << n << " at " << at;
        }
    }
}

TEST(HexDigits, PairsAndFormatting) {
    const std::pair<const char*, unsigned> pairs[] = {{"00", 0x00}, {"09", 0x09}, {"0a", 0x0A}, {"aF", 0xAF},
                                                      {"Fa", 0xFA}, {"7F", 0x7F}, {"80", 0x80}, {"ff", 0xFF}};
    for (const auto& [text, value] : pairs) {
        EXPECT_EQ(hex_pair_value(reinterpret_cast<const unsigned char*>(text)), value) << text;
    }
    // Mostly the ASCII neighbours of the digit ranges, such as '/' and ':' around 0 to 9, in
    // either place of the pair. A result above 0xFF can't be a byte and so marks the error.
    for (const char* text : {"G0", "0G", "/0", ":0", "@0", "0`", "g0", " 0", "x1"})
        EXPECT_GT(hex_pair_value(reinterpret_cast<const unsigned char*>(text)), 0xFFu) << text;
    EXPECT_EQ(hex_digit_value('0'), 0u);
    EXPECT_EQ(hex_digit_value('f'), 15u);
    EXPECT_EQ(hex_digit_value('F'), 15u);
    EXPECT_GT(hex_digit_value('g'), 15u);
    char text[16];
    for (const auto& [value, digits] : std::vector<std::pair<unsigned, const char*>>{
             {0x00, "00"}, {0x0F, "0F"}, {0xA5, "A5"}, {0xFF, "FF"}, {0x1FF, "FF"}}) {
        // The text has no terminator to rely on, so the returned length bounds the string. Only
        // the low eight bits count: 0x1FF gives FF.
        EXPECT_EQ(std::string(text, put_hex_byte(text, value)), digits) << value;
    }
    // The width is a minimum: 0xAB is padded to six digits, while 0x1234567 keeps all seven.
    EXPECT_EQ(std::string(text, put_hex(text, 0xAB, 6)), "0000AB");
    EXPECT_EQ(std::string(text, put_hex(text, 0x1234567, 6)), "1234567");
    EXPECT_EQ(std::string(text, put_decimal_byte(text, 7)), "7");
    EXPECT_EQ(std::string(text, put_decimal_byte(text, 255)), "255");
}
