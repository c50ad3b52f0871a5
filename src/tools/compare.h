// Compares two images at their addresses, converting record and text files
// first, and lists every byte that differs.
#pragma once

#include <string>

#include "pipeline/assemble.h"
#include "pipeline/layout.h"
#include "varqo/settings.h"

namespace varqo::detail {

struct Comparison {
    std::string first, second;
    FormatCode input_format = 0;  // -i, for both files
    ReadSettings read;
    // Files merged into the first; the range rules apply to both. A file
    // that they change is taken as converted.
    Assembly assembly;
    LayoutSettings layout;  // for converted files; raw files are taken as stored
    Fill fill;              // the byte (or pattern) of an address where a file has no data
};

// The result is the exit status, as cmp has it: the files are the same,
// they differ, or they could not be compared (or an input had a fault).
constexpr int kCompareSame = 0, kCompareDifferent = 1, kCompareTrouble = 2;
int compare_files(const Comparison& job, Report& report);

}  // namespace varqo::detail
