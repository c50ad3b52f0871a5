#include "pipeline/formats.h"

#include <string>

#include "formats/content_checks.h"
#include "formats/e2p.h"
#include "formats/elf.h"
#include "formats/raw.h"
#include "formats/source_code.h"
#include "formats/text_dump.h"
#include "formats/ti_txt.h"
#include "formats/vmem.h"
#include "io/file_names.h"
#include "records/intel_hex.h"
#include "records/record_census.h"
#include "records/srec.h"

namespace varqo::detail {

namespace {

constexpr const char* kCannotWrite = "Cannot write file\n";
constexpr const char* kCantWrite = "Can't write file\n";

constexpr unsigned kRecords = static_cast<unsigned>(Capability::records);
constexpr unsigned kSrecTypes = static_cast<unsigned>(Capability::srec_types);
constexpr unsigned kWords = static_cast<unsigned>(Capability::words);

}  // namespace

const std::vector<Format>& formats() {
    // code, name, title, noun, extensions, text, reader, refused as input,
    // writer, written as raw, write failure, extension, sparse,
    // capabilities, layout problem, content check, name and reading by it,
    // census and its record names.
    static const std::vector<Format> table = {
        {'B', "bin", "raw binary", "raw binary", {"bin", "exe", "rom", "eep"}, false, read_raw_binary, false,
         write_raw_binary, false, kCannotWrite, ".bin", false, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {'E', "e2p", "E2P EEPROM image", "E2P", {"e2p"}, false, read_e2p, false, nullptr, true, nullptr, nullptr,
         false, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {'D', "dmp", "hexadecimal dump", "hexadecimal dump", {"dmp"}, true, read_dmp, false, write_dmp, false,
         kCannotWrite, ".dmp", false, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {'H', "hex", "Intel HEX", "Intel HEX", {"hex", "ihx", "ihex"}, true, read_hex, false, write_hex, false,
         kCantWrite, ".hex", false, kRecords, nullptr, looks_like_hex, "an Intel HEX file", "Intel HEX",
         count_hex_records, hex_record_type_name},
        {'S', "srec", "Motorola S-record", "S-record", {"s19", "mhx", "srec", "s28", "s37", "mot"}, true, read_srec,
         false, write_srec, false, kCantWrite, ".s19", false, kRecords | kSrecTypes, srec_layout_problem,
         looks_like_srec, "an S-record file", "S-records", count_srec_records, srec_record_type_name},
        {'T', "ttf", "decimal table", "decimal table", {"ttf"}, true, read_ttf, false, write_ttf, false, kCannotWrite,
         ".ttf", false, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {'A', "asm", "assembler source", "assembler source", {"asm"}, true, nullptr, true, write_asm, false,
         kCannotWrite, ".asm", false, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {'C', "cpp", "C array", "C array", {"cpp"}, true, nullptr, true, write_cpp, false, kCantWrite, ".cpp", false,
         0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {'V', "csv", "CSV", "CSV", {"csv"}, true, nullptr, false, write_csv, false, kCannotWrite, ".csv", false, 0,
         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {'F', "elf", "ELF", "ELF", {"elf", "axf"}, false, read_elf, false, nullptr, false, nullptr, nullptr, false, 0,
         nullptr, looks_like_elf, "an ELF file", "an ELF file", nullptr, nullptr},
        {'M', "vmem", "Verilog memory", "Verilog memory", {"vmem"}, true, read_vmem, false, write_vmem, false,
         kCannotWrite, ".vmem", true, kWords, nullptr, looks_like_vmem, "a Verilog memory file", nullptr, nullptr,
         nullptr},
        // TI-TXT files are named .txt, as are a great many others: only -iI
        // and -tI choose it.
        {'I', "ti-txt", "TI-TXT", "TI-TXT", {}, true, read_ti_txt, false, write_ti_txt, false, kCannotWrite, ".txt",
         true, 0, nullptr, looks_like_ti_txt, "a TI-TXT file", nullptr, nullptr, nullptr},
    };
    return table;
}

const Format& raw_binary_format() { return formats().front(); }

const Format* format_of_code(FormatCode code) {
    for (const Format& f : formats())
        if (f.code == code) return &f;
    return nullptr;
}

FormatCode format_from_extension(const char* name) {
    const char* extension = extension_of(name);
    for (const Format& f : formats())
        for (const char* e : f.extensions)
            if (equal_ignoring_case(extension, e)) return f.code;
    return 0;
}

const Format* format_named(std::string_view name) {
    const std::string text(name);
    if (text.size() == 1) {
        const char letter = text[0] >= 'a' && text[0] <= 'z' ? static_cast<char>(text[0] - 32) : text[0];
        if (const Format* f = format_of_code(letter)) return f;
    }
    for (const Format& f : formats()) {
        if (equal_ignoring_case(text.c_str(), f.name)) return &f;
        for (const char* e : f.extensions)
            if (equal_ignoring_case(text.c_str(), e)) return &f;
    }
    return nullptr;
}

bool is_text_format(FormatCode code) {
    const Format* f = format_of_code(code);
    return f && f->text;
}

std::string input_letters() {
    std::string letters;
    for (const Format& f : formats())
        if (f.read) letters += f.code;
    return letters;
}

std::string output_letters() {
    std::string letters;
    for (const Format& f : formats())
        if (f.write) letters += f.code;
    return letters;
}

std::string outputs_with(Capability c) {
    std::vector<const char*> nouns;
    for (const Format& f : formats())
        if (f.write && f.has(c)) nouns.push_back(f.noun);
    std::string text;
    for (size_t k = 0; k < nouns.size(); ++k)
        text += std::string(k == 0 ? "" : k + 1 == nouns.size() ? " and " : ", ") + nouns[k];
    return text;
}

}  // namespace varqo::detail
