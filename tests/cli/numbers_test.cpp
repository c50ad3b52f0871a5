/*
 * Runs the whole-number parser over a table of texts in base 10 and 16 and compares the fault it
 * returns. The sign and the magnitude come back through separate arguments, so a negative number
 * still has all 64 bits for its magnitude. They are compared only for texts that parse.
 */
#include <gtest/gtest.h>

#include "io/numbers.h"

using namespace varqo;
using namespace varqo::detail;

TEST(NumberSyntax, WholeNumbersOnly) {
    struct Case {
        const char* text;
        int base;
        NumberFault fault;
        bool negative;
        uint64_t magnitude;
    };
    // The limits lie side by side: 18446744073709551615 is 2^64 - 1 and parses, one more is
    // too_large. A sign or "0x" with no digit after it is not_a_number, while the empty text is
    // missing.
    const Case cases[] = {
        {"100", 16, NumberFault::none, false, 0x100},
        {"+100", 16, NumberFault::none, false, 0x100},
        {"-100", 16, NumberFault::none, true, 0x100},
        {"0x1f", 16, NumberFault::none, false, 0x1F},
        {"0X1F", 16, NumberFault::none, false, 0x1F},
        {"-0x10", 16, NumberFault::none, true, 0x10},
        {"FFFFFFFFFFFFFFFF", 16, NumberFault::none, false, UINT64_MAX},
        {"18446744073709551615", 10, NumberFault::none, false, UINT64_MAX},
        {"0", 10, NumberFault::none, false, 0},
        {"", 16, NumberFault::missing, false, 0},
        {"0x", 16, NumberFault::not_a_number, false, 0},
        {"-", 16, NumberFault::not_a_number, false, 0},
        {"64K", 16, NumberFault::not_a_number, false, 0},
        {"4K", 10, NumberFault::not_a_number, false, 0},
        {"0x1f", 10, NumberFault::not_a_number, false, 0},  // no prefix in base 10
        {" 100", 16, NumberFault::not_a_number, false, 0},
        {"100 ", 16, NumberFault::not_a_number, false, 0},
        {"1 2", 10, NumberFault::not_a_number, false, 0},
        {"ZZ", 16, NumberFault::not_a_number, false, 0},
        {"10000000000000000", 16, NumberFault::too_large, false, 0},
        {"18446744073709551616", 10, NumberFault::too_large, false, 0},
        {"99999999999999999999999", 10, NumberFault::too_large, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Left unset on purpose, since the values after a fault are not part of what is checked
        // here.
        bool negative;
        uint64_t magnitude;
        EXPECT_EQ(parse_whole_number(c.text, c.base, negative, magnitude), c.fault);
        if (c.fault == NumberFault::none) {
            EXPECT_EQ(negative, c.negative);
            EXPECT_EQ(magnitude, c.magnitude);
        }
    }
}
