/*
 * Describes the file formats in one table and answers questions about it: which row belongs to a
 * letter, an extension or a name, and which letters or nouns to print in a message. A caller looks
 * up a row once and then works through the function pointers and flags stored there. The table is
 * built on the first call of formats() and is not changed afterwards, so a pointer to a row stays
 * good for as long as the program runs. Row order matters: the first row is the fallback, a search
 * stops at the first match, and lists for messages follow the same order.
 */
#include "pipeline/formats.h"

#include <string>

#include "formats/coe.h"
#include "formats/content_checks.h"
#include "formats/dfu.h"
#include "formats/e2p.h"
#include "formats/hex_dumps.h"
#include "formats/elf.h"
#include "formats/lattice_mem.h"
#include "formats/mif.h"
#include "formats/raw.h"
#include "formats/source_code.h"
#include "formats/text_dump.h"
#include "formats/ti_txt.h"
#include "formats/uf2.h"
#include "formats/vmem.h"
#include "io/file_names.h"
#include "records/intel_hex.h"
#include "records/record_census.h"
#include "records/srec.h"

namespace varqo::detail {

namespace {

// A row that has a writer carries one of these two wordings as its write failure; rows without a
// writer carry null.
constexpr const char* kCannotWrite = "Cannot write file\n";
constexpr const char* kCantWrite = "Can't write file\n";

// Capability is a scoped enum and has no | of its own, so the rows combine these plain bits
// instead. Intel HEX, for example, holds 1 | 4 | 32 | 64 = 101.
constexpr unsigned kRecords = static_cast<unsigned>(Capability::records);
constexpr unsigned kSrecTypes = static_cast<unsigned>(Capability::srec_types);
constexpr unsigned kWords = static_cast<unsigned>(Capability::words);
constexpr unsigned kUf2Blocks = static_cast<unsigned>(Capability::uf2_blocks);
constexpr unsigned kDfuSuffix = static_cast<unsigned>(Capability::dfu_suffix);
constexpr unsigned kWordAddresses = static_cast<unsigned>(Capability::word_addresses);
constexpr unsigned kHexForms = static_cast<unsigned>(Capability::hex_forms);
constexpr unsigned kSections = static_cast<unsigned>(Capability::sections);
constexpr unsigned kCArray = static_cast<unsigned>(Capability::c_array);

// A DfuSe file holds the runs of data alone; a plain DFU image, the span.
bool dfuse_asked(const WriteSettings& settings) { return settings.dfuse; }

}  // namespace

// The values are matched to the fields of Format by position alone, so a field added in the middle
// of the struct needs a value at the same place in all the rows. The last field, reads_words, has
// a default and is given in the hexadecimal dump's row only.
const std::vector<Format>& formats() {
    // code, name, title, noun, extensions, text, reader, refused as input,
    // writer, written as raw, write failure, extension, sparse (always, and
    // under which settings), capabilities, layout problem, content check and
    // name and reading by it, census and its record names, words read.
    static const std::vector<Format> table = {
        {'B', "bin", "raw binary", "raw binary", {"bin", "exe", "rom", "eep"}, false, read_raw_binary, false,
         write_raw_binary, false, kCannotWrite, ".bin", false, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
         nullptr, nullptr},
        {'E', "e2p", "E2P EEPROM image", "E2P", {"e2p"}, false, read_e2p, false, nullptr, true, nullptr, nullptr,
         false, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {'D', "dmp", "hexadecimal dump", "hexadecimal dump", {"dmp"}, true, read_dmp, false, write_dmp, false,
         kCannotWrite, ".dmp", false, nullptr, 0, nullptr, looks_like_dump, "a hexadecimal dump", nullptr, nullptr,
         nullptr, true},
        {'H', "hex", "Intel HEX", "Intel HEX", {"hex", "ihx", "ihex"}, true, read_hex, false, write_hex, false,
         kCantWrite, ".hex", false, nullptr, kRecords | kWords | kWordAddresses | kHexForms, hex_layout_problem,
         looks_like_hex, "an Intel HEX file", "Intel HEX", count_hex_records, hex_record_type_name},
        {'S', "srec", "Motorola S-record", "S-record", {"s19", "mhx", "srec", "s28", "s37", "mot"}, true, read_srec,
         false, write_srec, false, kCantWrite, ".s19", false, nullptr, kRecords | kSrecTypes | kWords | kWordAddresses,
         srec_layout_problem, looks_like_srec, "an S-record file", "S-records", count_srec_records,
         srec_record_type_name},
        {'T', "ttf", "decimal table", "decimal table", {"ttf"}, true, read_ttf, false, write_ttf, false, kCannotWrite,
         ".ttf", false, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {'A', "asm", "assembler source", "assembler source", {"asm"}, true, nullptr, true, write_asm, false,
         kCannotWrite, ".asm", false, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {'C', "cpp", "C array", "C array", {"cpp"}, true, nullptr, true, write_cpp, false, kCantWrite, ".cpp", false,
         nullptr, kCArray, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {'V', "csv", "CSV", "CSV", {"csv"}, true, nullptr, false, write_csv, false, kCannotWrite, ".csv", false,
         nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {'F', "elf", "ELF", "ELF", {"elf", "axf"}, false, read_elf, false, nullptr, false, nullptr, nullptr, false,
         nullptr, kSections, nullptr, looks_like_elf, "an ELF file", "an ELF file", nullptr, nullptr},
        {'M', "vmem", "Verilog memory", "Verilog memory", {"vmem"}, true, read_vmem, false, write_vmem, false,
         kCannotWrite, ".vmem", true, nullptr, kWords, nullptr, looks_like_vmem, "a Verilog memory file", nullptr, nullptr,
         nullptr},
        // TI-TXT files are named .txt, as are a great many others: only -iI
        // and -tI choose it.
        {'I', "ti-txt", "TI-TXT", "TI-TXT", {}, true, read_ti_txt, false, write_ti_txt, false, kCannotWrite, ".txt",
         true, nullptr, 0, nullptr, looks_like_ti_txt, "a TI-TXT file", nullptr, nullptr, nullptr},
        {'U', "uf2", "UF2", "UF2", {"uf2"}, false, read_uf2, false, write_uf2, false, kCannotWrite, ".uf2", true,
         nullptr, kUf2Blocks, nullptr, looks_like_uf2, "a UF2 file", nullptr, nullptr, nullptr},
        // D, F and U are taken: G for a firmware upgrade. Only a DfuSe file
        // tells itself by its content.
        {'G', "dfu", "USB DFU", "USB DFU", {"dfu"}, false, read_dfu, false, write_dfu, false, kCannotWrite, ".dfu",
         false, dfuse_asked, kDfuSuffix, nullptr, looks_like_dfuse, "a DfuSe file", nullptr, nullptr, nullptr},
        {'Q', "mif", "Intel MIF", "Intel MIF", {"mif"}, true, read_mif, false, write_mif, false, kCannotWrite, ".mif",
         false, nullptr, kWords, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {'X', "coe", "Xilinx COE", "Xilinx COE", {"coe"}, true, read_coe, false, write_coe, false, kCannotWrite,
         ".coe", false, nullptr, kWords, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {'L', "mem", "Lattice MEM", "Lattice MEM", {"mem"}, true, read_lattice_mem, false, write_lattice_mem, false,
         kCannotWrite, ".mem", false, nullptr, kWords, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    return table;
}

// Depends on raw binary being the first row: a row inserted above it would become the format of
// files that name none.
const Format& raw_binary_format() { return formats().front(); }

// The letter must match exactly, in upper case. 0, which callers use for "not given", is no row's
// letter and so gives null.
const Format* format_of_code(FormatCode code) {
    for (const Format& f : formats())
        if (f.code == code) return &f;
    return nullptr;
}

// Extensions are compared without regard to letter case, so "APP.IHX" gives 'H'. A row with an
// empty extension list, such as TI-TXT, can never be the answer.
FormatCode format_from_extension(const char* name) {
    const char* extension = extension_of(name);
    for (const Format& f : formats())
        for (const char* e : f.extensions)
            if (equal_ignoring_case(extension, e)) return f.code;
    return 0;
}

// A single character is tried as a letter first, then any text as a row's name or one of its
// extensions. "s" and "s19" therefore reach the same row, and "exe" gives raw binary.
const Format* format_named(std::string_view name) {
    // A string_view need not end in a NUL, which the comparisons below need.
    const std::string text(name);
    if (text.size() == 1) {
        // Folds ASCII letters without the locale: 'h' is 104, and 104 - 32 = 72 is 'H'.
        const char letter = text[0] >= 'a' && text[0] <= 'z' ? static_cast<char>(text[0] - 32) : text[0];
        if (const Format* f = format_of_code(letter)) return f;
    }
    // Reached by a single character that is no letter of the table too; it then fails here unless
    // a name or extension is that short.
    for (const Format& f : formats()) {
        if (equal_ignoring_case(text.c_str(), f.name)) return &f;
        for (const char* e : f.extensions)
            if (equal_ignoring_case(text.c_str(), e)) return &f;
    }
    return nullptr;
}

// A letter without a row, 0 included, counts as not text.
bool is_text_format(FormatCode code) {
    const Format* f = format_of_code(code);
    return f && f->text;
}

// Having a reader is what decides, so the sources and CSV drop out. With the present rows the
// result is "BEDHSTFMIUGQXL".
std::string input_letters() {
    std::string letters;
    for (const Format& f : formats())
        if (f.read) letters += f.code;
    return letters;
}

// E2P and ELF have no writer and are missing here: "BDHSTACVMIUGQXL". E2P can still be asked for
// as an output, since its row says it is written as raw binary.
std::string output_letters() {
    std::string letters;
    for (const Format& f : formats())
        if (f.write) letters += f.code;
    return letters;
}

// Intel HEX and S-records have both word capabilities and so give false. A Verilog memory has the
// first alone and gives true both ways; a hexadecimal dump gives true when read and false when
// written.
bool words_of_its_own(const Format& format, bool reading) {
    return (format.has(Capability::words) && !format.has(Capability::word_addresses)) ||
           (reading && format.reads_words);
}

// A format without a writer is not listed even if it has the capability: sections belongs to ELF
// alone, so asking for it gives an empty string.
std::string outputs_with(Capability c) {
    std::vector<const char*> nouns;
    for (const Format& f : formats())
        if (f.write && f.has(c)) nouns.push_back(f.noun);
    std::string text;
    // Nothing goes before the first noun, " and " before the last and ", " before those between.
    // One noun stands alone, two give "A and B", three give "A, B and C".
    for (size_t k = 0; k < nouns.size(); ++k)
        text += std::string(k == 0 ? "" : k + 1 == nouns.size() ? " and " : ", ") + nouns[k];
    return text;
}

}  // namespace varqo::detail
