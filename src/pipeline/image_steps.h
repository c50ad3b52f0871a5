// What a job does to its image after loading, merging and the range rules,
// in the order the command line gives: words swapped, a lane split out,
// checksums computed and stored.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "varqo/checksum.h"
#include "image/loaded.h"

namespace varqo::detail {

struct SwapStep {
    unsigned width = 2;
    Range range{0, 0xFFFFFFFF};
};

struct SplitStep {
    unsigned lanes = 2, lane = 0, width = 1;
};

struct ChecksumStep {
    ChecksumAlgorithm algorithm;
    Range range;
    std::optional<uint32_t> address;  // where the value is stored; none: only said
    ByteOrder order = ByteOrder::little;
};

using ImageStep = std::variant<SwapStep, SplitStep, ChecksumStep>;

// A checksum as computed: its step and its value, least significant byte
// first.
struct ChecksumResult {
    const ChecksumStep* step;
    std::vector<uint8_t> value;
};

// The value as it is written for people: hexadecimal digits, most
// significant first (a SHA-256 digest as it is usually written).
std::string checksum_text(const ChecksumResult& result);
// The algorithm and the value, for a picture: "crc-32/iso-hdlc 4039CE80".
std::string checksum_label(const ChecksumResult& result);

// Applies the steps to the image in order; gaps count as the fill byte in a
// checksum and fill the rest of a swapped word. Each checksum's line goes to
// the report's standard output, --quiet or not: it is a result. False, with the reason said, when a step
// cannot be done (a value that would pass the address space, stm32 over a
// length that is not a multiple of 4).
bool apply_steps(const std::vector<ImageStep>& steps, uint8_t fill, Loaded& loaded, Report& report,
                 std::vector<ChecksumResult>* results = nullptr);

}  // namespace varqo::detail
