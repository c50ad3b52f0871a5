/*
 * Turns text into a sign and a magnitude in one left-to-right pass, refusing anything left over.
 */
#include "io/numbers.h"

#include "io/digits.h"

namespace varqo::detail {

NumberFault parse_whole_number(const char* text, int base, bool& negative, uint64_t& magnitude) {
    const char* p = text;
    negative = false;
    magnitude = 0;
    if (!*p) return NumberFault::missing;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    // A sign or prefix with no digit after it, as in "-" or "0x", stops here.
    if (!*p) return NumberFault::not_a_number;
    bool too_large = false;
    for (; *p; ++p) {
        const unsigned d = hex_digit_value(*p);
        if (d >= static_cast<unsigned>(base)) return NumberFault::not_a_number;
        // Tested before the multiply, which would wrap unnoticed; the scan goes on, so a bad
        // character later still gives not_a_number.
        if (magnitude > (UINT64_MAX - d) / static_cast<unsigned>(base)) too_large = true;
        magnitude = magnitude * static_cast<unsigned>(base) + d;
    }
    return too_large ? NumberFault::too_large : NumberFault::none;
}

}  // namespace varqo::detail
