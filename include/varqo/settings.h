// How images are read and written: the settings a job passes down to the
// readers and writers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace varqo {

// One upper-case letter naming a format, 0 for none.
using FormatCode = char;

// The order of the bytes of a word (of a Verilog memory file, of a
// checksum's value): big, its first byte (the lowest address) holds its most
// significant digits; little, its least.
enum class ByteOrder { big, little };

// Which byte stands where two inputs of a merge give different ones at one
// address: none (the merge stops), the earlier input's, or the later's.
enum class OverlapRule { error, first, last };

struct ReadSettings {
    // Bits of a value of a decimal table (TTF), 1 to 16; two bytes each
    // above 8.
    unsigned bits = 8;
    // Records of Intel HEX and S-record files whose checksum does not match
    // are taken as they stand (and counted) instead of stopping the read.
    bool ignore_checksums = false;
    // Record files from this size on, whose every line is a plain record,
    // are read on several threads, in pieces of about this size.
    uint64_t parallel_from = 4u << 20;
    size_t piece_size = 1u << 20;
    // Bytes per word of a Verilog memory file (1, 2, 4, 8 or 16), whose
    // addresses count words, and the order of a word's bytes.
    unsigned word_size = 1;
    ByteOrder byte_order = ByteOrder::big;
    // The caller's way to stop a long read from another thread (a user's
    // Ctrl-C): once the flag holds true, the read stops within a few MiB
    // and fails with "interrupted". Null: it runs to its end.
    const std::atomic<bool>* cancel = nullptr;
};

struct WriteSettings {
    // The value of every byte of the output that no data byte covers.
    uint8_t fill = 0;
    // Values per line of the dump, table, CSV and C array outputs.
    uint32_t line_length = 16;
    // Added to the addresses of Intel HEX and S-record output.
    uint32_t remap_base = 0;
    // The name the C array is made from (the output file's name).
    std::string array_name_from;
    // Outputs of this many bytes and more are formatted on several threads.
    uint64_t parallel_from = 4u << 20;
    // Verilog memory output, as ReadSettings has them: bytes per word and
    // the order of a word's bytes; line_length counts words there.
    unsigned word_size = 1;
    ByteOrder byte_order = ByteOrder::big;

    // Intel HEX and S-record output.
    // Records only for the data (each run of it in records of its own),
    // nothing in the gaps.
    bool sparse = false;
    // Data bytes per record; 0 for 16.
    unsigned record_size = 0;
    // The S-record type of the data records, '1', '2' or '3'; 0 for the
    // narrowest that the output's last address needs.
    char srec_type = 0;
    // The entry point written as a start record: an Intel HEX 05 record
    // (03 when it is a segment address, CS:IP), the address of an S7, S8
    // or S9 record.
    std::optional<uint32_t> entry;
    bool entry_is_segment = false;

    // As ReadSettings::cancel: a write stopped so fails with
    // "interrupted", and leaves no output (an existing file stays as it
    // was).
    const std::atomic<bool>* cancel = nullptr;
};

}  // namespace varqo
