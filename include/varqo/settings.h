// How images are read and written: the settings a job passes down to the
// readers and writers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "varqo/fill.h"

namespace varqo {

// One upper-case letter naming a format, 0 for none.
using FormatCode = char;

// The order of the bytes of a word (of a Verilog memory file, of a
// checksum's value): big, its first byte (the lowest address) holds its most
// significant digits; little, its least.
enum class ByteOrder { big, little };

// Which byte stands where two inputs, or two lines of one input, give
// different bytes at one address: none (the job stops), the earlier or the
// later.
enum class OverlapRule { error, first, last };

struct ReadSettings {
    // Bits of a value of a decimal table (TTF), 1 to 16; two bytes each
    // above 8.
    unsigned bits = 8;
    // Records of Intel HEX and S-record files whose checksum does not match
    // are taken as they stand (and counted) instead of stopping the read.
    bool ignore_checksums = false;
    // A record file that ends before its end (an Intel HEX file without its
    // end record, an S-record file without a count or termination record
    // after its data) is read as far as it goes, and said, instead of
    // stopping the read.
    bool accept_truncated = false;
    // Two lines of one file that give different bytes at one address.
    OverlapRule overlap = OverlapRule::error;
    // Record files from this size on, whose every line is a plain record,
    // are read on several threads, in pieces of about this size.
    uint64_t parallel_from = 4u << 20;
    size_t piece_size = 1u << 20;
    // The threads that read them, this one among them: 0 for as many as
    // the process may run on (its CPUs, at most 5), else at most 64.
    unsigned threads = 0;
    // Bytes per word of a Verilog memory file (1, 2, 4, 8 or 16), whose
    // addresses count words, and the order of a word's bytes; the same for
    // COE files and MEM files without a #Width (MIF files give their
    // WIDTH), and the byte order for all three. The groups of digits of a
    // hexadecimal dump (xxd -e, hexdump without -C, md.w) are words of this
    // size in this order; with a size of 1 each group is its bytes in the
    // order they are printed.
    unsigned word_size = 1;
    ByteOrder byte_order = ByteOrder::big;
    // The addresses of Intel HEX and S-record files count words of
    // word_size bytes (2 or 4), whose bytes stand in the records in
    // byte_order: a record at address A holds the bytes from A * word_size
    // on. The command line sets it when --word is given and no file of the
    // job has words of its own.
    bool word_addresses = false;
    // The caller's way to stop a long read from another thread (a user's
    // Ctrl-C): once the flag holds true, the read stops within a few MiB
    // and fails with "interrupted". Null: it runs to its end.
    const std::atomic<bool>* cancel = nullptr;
    // ELF input: the allocated sections read, by their names matched with
    // shell globs (".text*"): those that match one of `sections` (every one
    // when it is empty) and none of `no_sections`.
    std::vector<std::string> sections, no_sections;
};

struct WriteSettings {
    // The value of every byte of the output that no data byte covers.
    uint8_t fill = 0;
    // Unless a plain byte (as it is by default), what the gaps hold in
    // place of `fill`: a pattern laid on the addresses or a generator's
    // bytes (varqo/fill.h).
    Fill fill_pattern;
    // What the gaps of an output hold: the pattern, or the byte `fill`.
    Fill gap_fill() const { return fill_pattern.is_byte() ? Fill(fill) : fill_pattern; }
    // Values per line of the dump, table, CSV and C array outputs.
    uint32_t line_length = 16;
    // Added to the addresses of Intel HEX and S-record output.
    uint32_t remap_base = 0;
    // The name the C array is made from (the output file's name); the
    // array declared const, and followed by its length in bytes as
    // xxd -i writes it ("unsigned int NAME_len = N;").
    std::string array_name_from;
    bool c_const = false;
    bool c_length = false;
    // Outputs of this many bytes and more are formatted on several threads:
    // `threads` in all, the one that writes among them; 0 for as many as
    // the process may run on (its CPUs, at most 5), else at most 64.
    uint64_t parallel_from = 4u << 20;
    unsigned threads = 0;
    // Verilog memory, MIF, COE and MEM output, as ReadSettings has them:
    // bytes per word and the order of a word's bytes; line_length counts
    // words in Verilog memory and MIF output.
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
    // Addresses that count words of word_size bytes (2 or 4), as
    // ReadSettings has it.
    bool word_addresses = false;
    // Intel HEX output: the record length counts words (srec_cat's
    // -Intel_HeX_16) instead of bytes; and the width of the addresses: 16
    // (no extended address records), 20 (extended segment address records,
    // 02) or 32 (extended linear address records, 04).
    bool hex_count_words = false;
    unsigned hex_address_bits = 32;
    // The entry point written as a start record: an Intel HEX 05 record
    // (03 when it is a segment address, CS:IP), the address of an S7, S8
    // or S9 record.
    std::optional<uint32_t> entry;
    bool entry_is_segment = false;
    // The text of the S-record header record (S0), at most 252 bytes; none:
    // "HDR".
    std::optional<std::string> srec_header;
    // Intel HEX output laid out as the intelhex package (Python) writes it,
    // for its scripts: the start record first, no record across a 64 KiB
    // boundary, and extended address records only in an output that passes
    // 64 KiB.
    bool intelhex_layout = false;

    // -f was given: a format whose gaps have a fill of their own (UF2's
    // 0xFF, the value of erased flash) takes `fill` instead.
    bool fill_given = false;
    // UF2 output: data bytes per block (a multiple of 4, at most 476), and
    // the family ID that every block carries (with its flag) when set.
    unsigned uf2_payload = 256;
    std::optional<uint32_t> uf2_family;
    // DFU output: the suffix's idVendor, idProduct and bcdDevice (0xFFFF
    // matches any device), and the DfuSe form (prefix, one target, an
    // element for each run of data) in place of a plain image.
    uint16_t dfu_vendor = 0xFFFF, dfu_product = 0xFFFF, dfu_device = 0xFFFF;
    bool dfuse = false;

    // As ReadSettings::cancel: a write stopped so fails with
    // "interrupted", and leaves no output (an existing file stays as it
    // was).
    const std::atomic<bool>* cancel = nullptr;
};

}  // namespace varqo
