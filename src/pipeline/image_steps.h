// What a job does to its image after loading, merging and the range rules,
// in the order the command line gives: words swapped, a lane split out,
// checksums computed and stored, values put at addresses, runs aligned.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "varqo/checksum.h"
#include "image/loaded.h"

namespace varqo {
struct MergeResult;
}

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

// The bytes a value of --put stands for: given as they are, a file's, or
// counted at its turn among the steps (the length of the data in a range,
// the time).
struct PutValue {
    enum class Kind { bytes, file, length, time };
    Kind kind = Kind::bytes;
    std::vector<uint8_t> bytes;  // bytes
    std::string path;            // file
    Range range;                 // length: the data counted
    unsigned width = 4;          // length and time: the bytes of the number
    ByteOrder order = ByteOrder::little;
};

// Bytes that become data at an address.
struct PutStep {
    uint32_t address = 0;
    PutValue value;
    std::string label;  // as messages name it: "--put=8000200,u32le:5"
};

// Every run of data in the range extended down and up to multiples of the
// alignment (a power of two) with the fill, within the range.
struct AlignStep {
    uint32_t alignment = 1;
    Range range{0, 0xFFFFFFFF};
};

using ImageStep = std::variant<SwapStep, SplitStep, ChecksumStep, PutStep, AlignStep>;

// What the steps apply with: the fill of the gaps they make data or count,
// and the rule for bytes put where data of other values lie.
struct StepSettings {
    Fill fill;
    OverlapRule overlap = OverlapRule::error;
    std::string image_name = "the image";  // in the messages of bytes put over others
    bool command_line = true;              // the messages name the options that help
    // Where a library caller learns what the merge of a value put found.
    MergeResult* put_result = nullptr;
};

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

// A value of --put after its address: u8:N, u16le:N ... u64be:N (N decimal,
// or hexadecimal after 0x), bytes:HEX, str:TEXT, strz:TEXT, file:PATH,
// length:RANGE[:FORM], time[:FORM] (FORM one of u8 ... u64be, u32le when
// left out). False with `error` saying what is wrong.
bool parse_put_value(std::string_view text, PutValue& value, std::string& error);

// An lpc-vector step's range as it is summed (its first 28 bytes) and its
// value's address (the range's start + 1C); false with `error` when the
// range is shorter or another address or byte order is asked for.
bool settle_lpc_vector(ChecksumStep& step, bool order_given, std::string& error);

// Applies the steps to the image in order; gaps count as the fill in a
// checksum and fill the rest of a swapped word and an aligned run. Each
// checksum's line goes to the report's standard output, --quiet or not: it
// is a result. False, with the reason said, when a step cannot be done (a
// value that would pass the address space, stm32 over a length that is not
// a multiple of 4, bytes put where other bytes lie under the error rule).
bool apply_steps(const std::vector<ImageStep>& steps, const StepSettings& settings, Loaded& loaded, Report& report,
                 std::vector<ChecksumResult>* results = nullptr);
inline bool apply_steps(const std::vector<ImageStep>& steps, const Fill& fill, Loaded& loaded, Report& report,
                        std::vector<ChecksumResult>* results = nullptr) {
    return apply_steps(steps, StepSettings{fill}, loaded, report, results);
}

}  // namespace varqo::detail
