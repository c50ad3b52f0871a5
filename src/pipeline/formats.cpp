#include "pipeline/formats.h"

#include <string>

#include "formats/e2p.h"
#include "formats/elf.h"
#include "formats/raw.h"
#include "formats/source_code.h"
#include "formats/text_dump.h"
#include "io/file_names.h"
#include "records/intel_hex.h"
#include "records/srec.h"

namespace varqo {

namespace {

constexpr const char* kCannotWrite = "Cannot write file\n";
constexpr const char* kCantWrite = "Can't write file\n";

}  // namespace

const std::vector<Format>& formats() {
    static const std::vector<Format> table = {
        {'B', "bin", "raw binary", {"bin", "exe", "rom", "eep"}, false, read_raw_binary, false, write_raw_binary, kCannotWrite, ".bin"},
        {'E', "e2p", "E2P EEPROM image", {"e2p"}, false, read_e2p, false, nullptr, nullptr, nullptr},
        {'D', "dmp", "hexadecimal dump", {"dmp"}, true, read_dmp, false, write_dmp, kCannotWrite, ".dmp"},
        {'H', "hex", "Intel HEX", {"hex", "ihx", "ihex"}, true, read_hex, false, write_hex, kCantWrite, ".hex"},
        {'S', "srec", "Motorola S-record", {"s19", "mhx", "srec", "s28", "s37", "mot"}, true, read_srec, false, write_srec, kCantWrite, ".s19"},
        {'T', "ttf", "decimal table", {"ttf"}, true, read_ttf, false, write_ttf, kCannotWrite, ".ttf"},
        {'A', "asm", "assembler source", {"asm"}, true, nullptr, true, write_asm, kCannotWrite, ".asm"},
        {'C', "cpp", "C array", {"cpp"}, true, nullptr, true, write_cpp, kCantWrite, ".cpp"},
        {'V', "csv", "CSV", {"csv"}, true, nullptr, false, write_csv, kCannotWrite, ".csv"},
        {'F', "elf", "ELF", {"elf", "axf"}, false, read_elf, false, nullptr, nullptr, nullptr},
    };
    return table;
}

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

}  // namespace varqo
