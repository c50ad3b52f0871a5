// Where a loaded image goes in its output: sized by -s, moved by -o or -oA,
// its limits told; and the checks that an output of that span is sound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "image/loaded.h"

namespace varqo::detail {

// The move that an -o value makes: a 32-bit value, taken as signed, so
// that -oFFFFFFF0 and -o-10 both move the block down by 0x10.
int64_t load_offset(int64_t value);

struct LayoutSettings {
    std::optional<uint64_t> size;  // -s: the length of the output
    int64_t offset = 0;            // -o: the move of the loaded block
    bool auto_offset = false;      // -oA: its lowest address becomes 0
    // A move that -oA makes in place of the block's own (a comparison
    // moves both of its files by the same amount).
    std::optional<int64_t> auto_move;
    bool quiet = false;  // no "Load limits" and "Remap to" lines
};

// Sizes and moves the loaded image as a conversion does, and prints "Load
// limits" (and "Remap to" when the block moved) unless quiet. Data that the
// move would carry past 0xFFFFFFFF stop the job; data it would carry below
// 0 are dropped, with a warning. Returns the length of the output from
// address 0; 0 when there is nothing to write (after "0 bytes loaded.") or
// the move is refused.
uint64_t lay_out(Loaded& loaded, const LayoutSettings& settings, Report& report);

// An output of `length` bytes from address 0 of the image: refused, with
// the data's ranges and the options that help, when (without -s) its fill
// would run for more than 16 MiB with no data byte; a warning when -s cuts
// data. False when it is refused.
bool check_output_span(const Image& image, uint64_t length, bool size_given, const std::string& name,
                       Report& report);
// Record output of the bytes from `from` to `to` - 1 (of the data alone
// when sparse) with the base of -r added to its addresses: refused, with
// the range and the base, when an address would pass 0xFFFFFFFF (records
// whose addresses count words of `unit` bytes). False when it is refused.
bool check_remap(const Image& image, uint64_t from, uint64_t to, uint32_t base, bool sparse, Report& report,
                 unsigned unit = 1);
// The warning of -s that cuts data bytes, when it does.
void warn_of_cut_data(const Image& image, uint64_t length, Report& report);

}  // namespace varqo::detail
