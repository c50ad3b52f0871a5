// The values of options, read strictly: numbers, addresses, ranges, lists.
// Each refusal says the option, the value and what is wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/assemble.h"
#include "varqo/report.h"

namespace varqo::detail {

constexpr int64_t k32Bits = 0xFFFFFFFF;

// What a numeric option's value may be: its base and its range.
struct NumberRule {
    int base;
    int64_t least, most;
    const char* below;            // why a value below `least` is refused, when least >= 0
    const char* above = nullptr;  // why a value above `most` is; "too large" when null
};

// The value of a numeric option; on a fault "ARG: reason" on standard
// error, after the option's own message when it has one.
bool option_number(Report& report, const char* arg, const char* value, const NumberRule& rule, int64_t& out,
                   const char* own_message = nullptr, bool own_on_stdout = false);

bool refuse_on_stderr(Report& report, const char* text);
bool refuse_on_stdout(Report& report, const char* text);
// "--name=value: reason".
bool refuse_value(Report& report, const char* arg, const std::string& why);
// A name that fits the 511 characters of a path.
bool path_fits(Report& report, const char* text);

// A hexadecimal address or size: whole, with an optional 0x, at most `most`.
bool long_hex(Report& report, const char* arg, const std::string& text, uint64_t most, const char* what,
              uint64_t& out);
// A decimal count from `least` to `most`.
bool long_count(Report& report, const char* arg, const std::string& text, const char* what, uint64_t least,
                uint64_t most, uint64_t& out);
// FIRST-LAST (both inclusive) or FIRST+SIZE, hexadecimal.
bool parse_range(Report& report, const char* arg, const char* value, Range& range);
// FILE[@OFFSET].
bool parse_merge(Report& report, const char* arg, const char* value, MergeSource& merge);
// ALGORITHM,RANGE[,ADDRESS[,le|be]].
bool parse_checksum(Report& report, const char* arg, const char* value, ChecksumStep& step);
// The comma-separated fields of a value.
std::vector<std::string> fields_of(const std::string& text);

}  // namespace varqo::detail
