// Numbers of option values and script fields, read strictly: the whole text
// is the number, or it is refused with the reason.
#pragma once

#include <cstdint>

namespace varqo::detail {

enum class NumberFault { none, missing, not_a_number, too_large };

// A whole number in base 10 or 16 and nothing else: an optional '+' or '-',
// in base 16 an optional 0x or 0X prefix, then one or more digits of the
// base. The magnitude is exact up to 2^64 - 1; beyond that the result is
// too_large.
NumberFault parse_whole_number(const char* text, int base, bool& negative, uint64_t& magnitude);

}  // namespace varqo::detail
