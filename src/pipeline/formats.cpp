#include "pipeline/formats.h"

#include <string>

#include "formats/coe.h"
#include "formats/dfu.h"
#include "formats/e2p.h"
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
#include "records/srec.h"

namespace varqo {

namespace {

constexpr const char* kCannotWrite = "Cannot write file\n";
constexpr const char* kCantWrite = "Can't write file\n";

}  // namespace

const std::vector<Format>& formats() {
    static const std::vector<Format> table = {
        {'B', "bin", "raw binary", {"bin", "exe", "rom", "eep"}, false, read_raw_binary, false, write_raw_binary, kCannotWrite, ".bin", false},
        {'E', "e2p", "E2P EEPROM image", {"e2p"}, false, read_e2p, false, nullptr, nullptr, nullptr, false},
        {'D', "dmp", "hexadecimal dump", {"dmp"}, true, read_dmp, false, write_dmp, kCannotWrite, ".dmp", false},
        {'H', "hex", "Intel HEX", {"hex", "ihx", "ihex"}, true, read_hex, false, write_hex, kCantWrite, ".hex", false},
        {'S', "srec", "Motorola S-record", {"s19", "mhx", "srec", "s28", "s37", "mot"}, true, read_srec, false, write_srec, kCantWrite, ".s19", false},
        {'T', "ttf", "decimal table", {"ttf"}, true, read_ttf, false, write_ttf, kCannotWrite, ".ttf", false},
        {'A', "asm", "assembler source", {"asm"}, true, nullptr, true, write_asm, kCannotWrite, ".asm", false},
        {'C', "cpp", "C array", {"cpp"}, true, nullptr, true, write_cpp, kCantWrite, ".cpp", false},
        {'V', "csv", "CSV", {"csv"}, true, nullptr, false, write_csv, kCannotWrite, ".csv", false},
        {'F', "elf", "ELF", {"elf", "axf"}, false, read_elf, false, nullptr, nullptr, nullptr, false},
        {'M', "vmem", "Verilog memory", {"vmem"}, true, read_vmem, false, write_vmem, kCannotWrite, ".vmem", true},
        // TI-TXT files are named .txt, as are a great many others: only -iI
        // and -tI choose it.
        {'I', "ti-txt", "TI-TXT", {}, true, read_ti_txt, false, write_ti_txt, kCannotWrite, ".txt", true},
        {'U', "uf2", "UF2", {"uf2"}, false, read_uf2, false, write_uf2, kCannotWrite, ".uf2", true},
        // D, F and U are taken: G for a firmware upgrade. Its writer is sparse
        // under --dfuse alone, which the conversion asks of the settings.
        {'G', "dfu", "USB DFU", {"dfu"}, false, read_dfu, false, write_dfu, kCannotWrite, ".dfu", false},
        {'Q', "mif", "Intel MIF", {"mif"}, true, read_mif, false, write_mif, kCannotWrite, ".mif", false},
        {'X', "coe", "Xilinx COE", {"coe"}, true, read_coe, false, write_coe, kCannotWrite, ".coe", false},
        {'L', "mem", "Lattice MEM", {"mem"}, true, read_lattice_mem, false, write_lattice_mem, kCannotWrite, ".mem", false},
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
