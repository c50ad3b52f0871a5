// Motorola S-record files: S0 to S3 in, and the address of an S7, S8 or S9
// termination record (other lines are skipped); S1, S2 or S3 out.
#pragma once

#include <string>

#include "image/loaded.h"

namespace varqo::detail {

LoadResult read_srec(InputStream& in, const std::string& name, const ReadSettings& settings, Loaded& loaded,
                     Report& report);
void write_srec(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out);

// The record types of an S-record output: of its data records ('1' to '3')
// and of its end record ('7' to '9').
struct SrecLayout {
    char type = '1', end_type = '9';
};
SrecLayout srec_layout(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings);
// Why the S-record output of these settings cannot be written (a record
// size beyond what the type holds, an address or an entry point beyond the
// type asked for), or empty.
std::string srec_layout_problem(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings);

// The most bytes the text of a header record (S0) holds: its count, 255 at
// most, also counts its address and its checksum.
constexpr size_t kMostHeaderBytes = 252;

// The length of a line of n characters without the spaces, tabs and line
// feeds at its end.
size_t trim_line_end(const char* line, size_t n);

}  // namespace varqo::detail
