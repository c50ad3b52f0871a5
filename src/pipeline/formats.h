// The table of formats: one row a format, with its letter, its names, the
// extensions that select it, how its files are opened, its reader and its
// writer, and what it can do. Everything the program knows about a format
// is in its row: no code outside the table asks for a format by its letter.
// Adding a format is one row here and one file pair beside the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/loaded.h"
#include "varqo/settings.h"

namespace varqo::detail {

// What an output format takes beside the bytes, for the options that ask
// for it.
enum class Capability : unsigned {
    records = 1,     // record output: a start record (--entry), a record size, -r, --sparse
    srec_types = 2,  // the S-record type of the data records (--srec-type)
    words = 4,       // words of a width and a byte order (--word, --endian)
    uf2_blocks = 8,  // UF2 blocks of a payload size and a family (--uf2-payload, --uf2-family)
    dfu_suffix = 16, // a DFU suffix's IDs and the DfuSe form (--dfu, --dfuse)
    // Addresses that count words of --word bytes, beside a job's files that
    // hold words of their own (Intel HEX, S-records; see words_of_its_own).
    word_addresses = 32,
    hex_forms = 64,  // the count of the record lengths and the width of the addresses (--hex-count, --hex-address)
    sections = 128,  // input of named sections (--section, --no-section)
    c_array = 256,   // a C array's declaration (--c-const, --c-length)
};

struct Format {
    FormatCode code;
    const char* name;                     // "hex", "srec", ... for the library
    const char* title;                    // "Intel HEX", ... for --info and --help
    const char* noun;                     // the output named in a warning: "S-record"
    std::vector<const char*> extensions;  // any letter case
    bool text;                            // line ends read and written as text
    ReadFunction read;                    // null: no reader
    bool refused_as_input;                // source text: "Convert from this type ... unsupported!"
    WriteFunction write;                  // null: no writer
    bool written_as_raw;                  // no writer: an output named so is raw binary
    const char* write_failure;            // the writer's message when its file cannot be written
    const char* extension;                // the writer's extension for an output without a name
    // The writer writes only the data, each run at its address: no fill,
    // so no span is too wide, and the output holds the data bytes alone.
    bool sparse;
    // Or it does so under some settings alone (a DfuSe file); null: never.
    bool (*sparse_with)(const WriteSettings&);
    unsigned capabilities;  // Capability bits
    // Why the writer cannot write this span with these settings (an address
    // that the record type asked for cannot hold); empty when it can.
    std::string (*layout_problem)(const Image&, uint64_t from, uint64_t to, const WriteSettings&);
    // True when a file's content is plainly of this format, and what such a
    // file is called then ("an Intel HEX file").
    ContentCheck looks_like;
    const char* content_name;
    // An input that no extension names, whose content passes the check, is
    // read in this format, said so ("read as S-records"); null: the check
    // only gives a hint.
    const char* read_by_content;
    // The records of each type (--info), and what each type holds.
    CensusFunction census;
    const char* (*record_type_name)(const std::string& type);
    // Its reader takes --word and --endian though its writer does not (the
    // groups of a hexadecimal dump).
    bool reads_words = false;

    bool has(Capability c) const { return capabilities & static_cast<unsigned>(c); }
    // True when the writer writes the data alone with these settings.
    bool writes_data_alone(const WriteSettings& settings) const {
        return sparse || (sparse_with && sparse_with(settings));
    }
};

const std::vector<Format>& formats();

// Raw binary: the format of a file that names no other.
const Format& raw_binary_format();

// The row of a letter, or null.
const Format* format_of_code(FormatCode code);
// The letter of a file name's extension, or 0.
FormatCode format_from_extension(const char* name);
// The row of a letter or a name ("H", "hex", "ihex", "srec", "s19", ...),
// in any letter case, or null.
const Format* format_named(std::string_view name);

// True for the formats whose files are text (records, dumps, tables,
// sources): they are never patched byte by byte.
bool is_text_format(FormatCode code);

// The letters of the formats that -i takes (those with a reader) and that
// -t takes (those with a writer), in the table's order.
std::string input_letters();
std::string output_letters();

// True when a file of the format, read (or written), holds words of --word
// of its own: a Verilog memory, MIF, COE or MEM file, a dump read in
// groups. A job with such a file gives --word to it alone; in any other,
// --word makes the addresses of record files count words.
bool words_of_its_own(const Format& format, bool reading);

// The outputs that have a capability, for a message: "Intel HEX and
// S-record".
std::string outputs_with(Capability c);

}  // namespace varqo::detail
