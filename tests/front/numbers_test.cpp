/*
 * Checks how text becomes a 32-bit number. The unsigned parser runs through a table that gives
 * both the value and the number of characters read, so a right value with a wrong end pointer
 * still fails. The signed parser is checked on its value alone.
 */
#include <gtest/gtest.h>

#include "front/numbers.h"

using namespace varqo;

TEST(NumberSyntax, Unsigned) {
    struct Case {
        const char* text;
        int base;
        uint32_t value;
        // Counted from the start of the text, blanks and sign included: "  +100" gives 6. Without
        // a digit it is 0, even after a sign.
        size_t consumed;
    };
    const Case cases[] = {
        {"100", 16, 0x100, 3},
        {"  +100", 16, 0x100, 6},
        {"-100", 16, 0xFFFFFF00, 4},
        {"0x1f", 16, 0x1F, 4},
        {"0X1F", 16, 0x1F, 4},
        {"0x", 16, 0, 1},          // the prefix needs a digit after it
        {"0x1f", 10, 0, 1},        // no prefix in base 10
        {"12ab", 10, 12, 2},
        {"", 16, 0, 0},
        {"-", 16, 0, 0},
        {"xyz", 16, 0, 0},
        {"FFFFFFFF", 16, 0xFFFFFFFF, 8},
        {"100000000", 16, 0xFFFFFFFF, 9},   // too large for 32 bits
        {"-100000000", 16, 0xFFFFFFFF, 10},
        {"4294967295", 10, 0xFFFFFFFF, 10},
        {"4294967296", 10, 0xFFFFFFFF, 10},
        {"99999999999999999999999", 10, 0xFFFFFFFF, 23},
        {"-1", 10, 0xFFFFFFFF, 2},
    };
    for (const Case& c : cases) {
        const char* end;
        EXPECT_EQ(parse_unsigned(c.text, c.base, &end), c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << c.text;
    }
}

// The unsigned parser wraps a minus sign (-1 is FFFFFFFF), while here 80000000, one above
// INT32_MAX, is clamped.
TEST(NumberSyntax, SignedSaturatesAtTheSigned32BitRange) {
    EXPECT_EQ(parse_signed("1FF", 16), 0x1FF);
    EXPECT_EQ(parse_signed("-1", 16), -1);
    EXPECT_EQ(parse_signed("7FFFFFFF", 16), 0x7FFFFFFF);
    EXPECT_EQ(parse_signed("80000000", 16), INT32_MAX);
    EXPECT_EQ(parse_signed("123456789ABC", 16), INT32_MAX);
    EXPECT_EQ(parse_signed("-80000000", 16), INT32_MIN);
    EXPECT_EQ(parse_signed("-80000001", 16), INT32_MIN);
    EXPECT_EQ(parse_signed("zz", 16), 0);
}
