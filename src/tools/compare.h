// Compares two images at their addresses, converting record and text files
// first: lists every byte that differs, or the runs that differ and that
// only one file holds, as lines, as JSON or as a hex dump of both side by
// side.
#pragma once

#include <optional>
#include <string>

#include "pipeline/assemble.h"
#include "pipeline/layout.h"
#include "varqo/settings.h"

namespace varqo::detail {

// The report: every differing byte (the first file's and the second's),
// the runs, the runs as JSON, or a hex dump of the runs.
enum class CompareForm { bytes, ranges, json, dump };

struct Comparison {
    std::string first, second;
    FormatCode input_format = 0;  // -i, for both files
    ReadSettings read;
    // Files merged into the first; the range rules apply to both. A file
    // that they change is taken as converted.
    Assembly assembly;
    LayoutSettings layout;  // for converted files; raw files are taken as stored
    Fill fill;              // the byte (or pattern) of an address where a file has no data
    CompareForm form = CompareForm::bytes;
    uint64_t max_lines = 200;  // of a dump; 0: every line
    // Bytes of this value count as gaps in both files (erased flash).
    std::optional<uint8_t> erased;
    std::string map;  // --map: a picture of both files and their differences
};

// The result is the exit status, as cmp has it: the files are the same,
// they differ, or they could not be compared (or an input had a fault).
constexpr int kCompareSame = 0, kCompareDifferent = 1, kCompareTrouble = 2;
int compare_files(const Comparison& job, Report& report);

}  // namespace varqo::detail
