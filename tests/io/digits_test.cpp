#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "io/digits.h"

using namespace varqo;

// The 16-byte decoder agrees with the digit table for every character in
// every position: valid digits of either case decode, anything else refuses.
TEST(HexDigits, SixteenByteDecoderAgreesWithTheTable) {
    const std::string valid = "0123456789abcdefABCDEF0011223344";
    for (int c = 0; c < 256; ++c) {
        for (int at = 0; at < 32; ++at) {
            std::string text = valid;
            text[at] = static_cast<char>(c);
            uint8_t out[16];
            unsigned sum = 0;
            const auto* p = reinterpret_cast<const unsigned char*>(text.data());
            bool ok = decode_hex_16(p, out, sum);
            ASSERT_EQ(ok, hex_digit_value(static_cast<char>(c)) <= 15) << c << " at " << at;
            if (!ok) continue;
            unsigned expected_sum = 0;
            for (int i = 0; i < 16; ++i) {
                ASSERT_EQ(out[i], hex_pair_value(p + 2 * i));
                expected_sum += out[i];
            }
            ASSERT_EQ(sum, expected_sum);
        }
    }
}

// Runs of any length, taken sixteen at a time and then one by one, decode to
// what the table gives, and a non-digit anywhere in them refuses the run.
TEST(HexDigits, RunsOfAnyLengthDecodeAsTheTable) {
    std::string digits;
    for (int i = 0; i < 80; ++i) digits += "0123456789ABCDEFfedcba"[(i * 7) % 22];
    const auto* p = reinterpret_cast<const unsigned char*>(digits.data());
    for (unsigned n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 40u}) {
        uint8_t out[40];
        unsigned sum = 3;
        ASSERT_TRUE(decode_hex_bytes(p, n, out, sum)) << n;
        unsigned expected = 3;
        for (unsigned i = 0; i < n; ++i) {
            ASSERT_EQ(out[i], hex_pair_value(p + 2 * i)) << n << " at " << i;
            expected += out[i];
        }
        EXPECT_EQ(sum, expected) << n;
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
    EXPECT_EQ(hex_pair_value(reinterpret_cast<const unsigned char*>("aF")), 0xAFu);
    EXPECT_GT(hex_pair_value(reinterpret_cast<const unsigned char*>("G0")), 0xFFu);
    char text[16];
    EXPECT_EQ(std::string(text, put_hex(text, 0xAB, 6)), "0000AB");
    EXPECT_EQ(std::string(text, put_hex(text, 0x1234567, 6)), "1234567");
    EXPECT_EQ(std::string(text, put_decimal_byte(text, 7)), "7");
    EXPECT_EQ(std::string(text, put_decimal_byte(text, 255)), "255");
}
