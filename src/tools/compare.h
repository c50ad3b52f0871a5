// Compares two files byte by byte, converting record and text files first.
#pragma once

namespace varqo {

// The result is the exit status, as cmp has it: the files are the same,
// they differ, or they could not be compared (or an input had a fault).
constexpr int kCompareSame = 0, kCompareDifferent = 1, kCompareTrouble = 2;
int compare_files();

}  // namespace varqo
