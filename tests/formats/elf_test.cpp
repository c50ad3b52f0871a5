// ELF files linked here with the system's binutils load to the image that
// objcopy -O binary makes of them, at the same addresses; malformed files
// are refused with what is wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pipeline/load.h"
#include "support/workspace.h"

using namespace varqo_test;
using namespace varqo;
using namespace varqo::detail;

namespace {

// Flash at 0x08000000, initialised data with their load address in flash
// and their RAM address at 0x20000000, a .bss, and a gap before .rodata.
const char* kLinkerScript = R"(MEMORY {
  FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 512K
  RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 64K
}
ENTRY(_start)
SECTIONS {
  .text : { *(.text*) } > FLASH
  .rodata ALIGN(0x100) : { *(.rodata*) } > FLASH
  .data : { *(.data*) } > RAM AT > FLASH
  .bss : { *(.bss*) } > RAM
}
)";

// .text is 4 + 5000 + 3 = 5007 bytes, so .rodata starts at the next multiple of 0x100, 0x1400; its
// 4108 bytes are followed in flash by the 49 of .data. The long runs of 00 and FF and the zeros
// that end .data must come through as data, while .bss has no contents in the file and must add
// nothing.
const char* kAssembly = R"(    .section .text, "ax"
    .globl _start
_start:
    .byte 0xde, 0xad, 0xbe, 0xef
    .fill 5000, 1, 0x00
    .byte 1, 2, 3
    .section .rodata, "a"
    .fill 4097, 1, 0xff
    .ascii "version 1.2"
    .section .data, "aw"
    .ascii "initialised data"
    .fill 33, 1, 0
    .section .bss, "aw", %nobits
    .fill 4096, 1, 0
)";

// An empty prefix means the host's own tools.
struct Toolchain {
    const char* name;
    std::string prefix;      // of as, ld and objcopy
    std::string as_options;  // for the assembler
};

// Links app.elf in the workspace; false when the toolchain is missing.
bool link_app(const Workspace& ws, const Toolchain& t, const std::string& name = "app.elf") {
    // Looked up before anything is written, so a missing toolchain leaves the workspace untouched.
    if (!have_program(t.prefix + "ld") || !have_program(t.prefix + "as")) return false;
    ws.write("app.s", kAssembly);
    ws.write("app.ld", kLinkerScript);
    // The steps are joined with &&, so a failed assembly gives false as well. app.o stays behind
    // in the workspace, and the test of malformed files reads it as its relocatable object.
    return shell("cd '" + ws.dir() + "' && " + t.prefix + "as " + t.as_options + " app.s -o app.o && " + t.prefix +
                 "ld -T app.ld app.o -o " + name);
}

// The host must stay first: later tests take entry 0 and patch its file at ELF64 little-endian
// offsets.
const Toolchain kToolchains[] = {
    {"ELF64 little-endian (host)", "", ""},
    {"ELF32 little-endian (ARM)", "arm-none-eabi-", ""},
    {"ELF32 big-endian (PowerPC)", "powerpc-linux-gnu-", ""},
};

TEST(ElfReader, SameImageAsObjcopyAtTheSameAddresses) {
    int linked = 0;
    for (const Toolchain& t : kToolchains) {
        SCOPED_TRACE(t.name);
        Workspace ws;
        if (!link_app(ws, t)) {
            // Reported by hand, since GTEST_SKIP would end the whole test and with it the
            // toolchains still to come.
            std::printf("[ SKIPPED  ] %s: %sld or %sas is not installed\n", t.name, t.prefix.c_str(), t.prefix.c_str());
            continue;
        }
        ++linked;
        ASSERT_TRUE(shell("cd '" + ws.dir() + "' && " + t.prefix + "objcopy -O binary app.elf objcopy.bin"));
        const std::string expected = ws.read("objcopy.bin");
        // The layout gives 0x1400 + 4108 + 49 = 9277 bytes; a much smaller file would mean that
        // the link lost a section and that the comparison proves little.
        ASSERT_GT(expected.size(), 9000u);
        // -oA moves the lowest load address to 0, which is where objcopy's binary starts too.
        auto r = ws.run({"-oA", "app.elf", "app.bin"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("Load limits: 08000000H-0"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Remap to:   00H-0"), std::string::npos) << r.out;
        EXPECT_TRUE(ws.read("app.bin") == expected);
        // The data's flash copy follows .rodata: "initialised data" there.
        EXPECT_NE(expected.find("version 1.2initialised data"), std::string::npos);

        // Back at their addresses as HEX and S-records, read by srec_cat.
        if (have_program("srec_cat")) {
            for (const char* out : {"app.hex", "app.s19"}) {
                // -r8000000 puts the data back at the flash address after -oA has moved them to 0.
                // srec_cat then takes the same offset off, so wrong addresses in the file make the
                // comparison fail.
                r = ws.run({"-oA", "-r8000000", "app.elf", out});
                EXPECT_EQ(r.status, 0) << r.out;
                // Index 4 is the first letter of the extension, 'h' in app.hex and 's' in app.s19.
                const std::string format = out[4] == 'h' ? "-intel" : "-motorola";
                ASSERT_TRUE(shell("cd '" + ws.dir() + "' && srec_cat " + out + " " + format +
                                  " -offset -0x08000000 -o peer.bin -binary"));
                EXPECT_TRUE(ws.read("peer.bin") == expected) << out;
            }
        }
        // -i for a name without the extension, and .axf.
        ASSERT_TRUE(shell("cd '" + ws.dir() + "' && cp app.elf app.out && cp app.elf app.axf"));
        r = ws.run({"-iF", "-oA", "app.out", "out.bin"});
        EXPECT_TRUE(ws.read("out.bin") == expected);
        r = ws.run({"-oA", "app.axf", "axf.bin"});
        EXPECT_TRUE(ws.read("axf.bin") == expected);
        // Without a move the output would be 128 MiB of fill before the
        // flash: nothing is written.
        r = ws.run({"app.elf", "high.bin"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("app.elf: -oA moves the data to 0"), std::string::npos) << r.err;
        EXPECT_FALSE(ws.exists("high.bin"));
    }
    // Single toolchains may be missing, but with none at all the test would pass without having
    // checked anything.
    EXPECT_GT(linked, 0) << "no toolchain could link the test program";
}

// Little-endian fields of the host's ELF64 file, for the malformed cases.
uint64_t get(const std::string& f, size_t at, int width) {
    // Goes from the highest byte down, so that each step shifts the value so far up by eight bits;
    // the width may be up to 8.
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(f[at + i]);
    return v;
}
// The reverse of get(): low byte first, in place, with bits above the width dropped. The field
// must lie inside the string, which does not grow.
void put(std::string& f, size_t at, int width, uint64_t v) {
    for (int i = 0; i < width; ++i) f[at + i] = static_cast<char>(v >> (8 * i));
}
// The offset of the section header named `name`.
size_t section_header(const std::string& f, const std::string& name) {
    // Offsets 40, 60 and 62 of an ELF64 header hold the section table's offset, its entry count
    // and the index of the section with the names. Entries are 64 bytes long, with the section's
    // file offset at 24.
    const size_t shoff = get(f, 40, 8), shnum = get(f, 60, 2), shstrndx = get(f, 62, 2);
    const size_t strtab = get(f, shoff + shstrndx * 64 + 24, 8);
    for (size_t i = 0; i < shnum; ++i) {
        const size_t h = shoff + i * 64;
        // An entry begins with the offset of its name in the string table. Names there end in a
        // zero byte, so strcmp compares the whole name and a longer one with the same start does
        // not match.
        if (std::strcmp(f.c_str() + strtab + get(f, h, 4), name.c_str()) == 0) return h;
    }
    // 0 can stand for not found, as the ELF header lies there and no section header can.
    return 0;
}

TEST(ElfReader, MalformedFilesAreRefusedWithWhatIsWrong) {
    Workspace ws;
    if (!link_app(ws, kToolchains[0])) GTEST_SKIP() << "as or ld is not installed; skipped";
    const std::string good = ws.read("app.elf");
    // The literal is split because E would be read as a further digit of the hex escape. The 2 is
    // the 64-bit class, which the fixed offsets below rely on.
    ASSERT_EQ(good.substr(0, 5), "\x7F" "ELF\x02");
    const size_t text = section_header(good, ".text"), rodata = section_header(good, ".rodata");
    ASSERT_NE(text, 0u);
    ASSERT_NE(rodata, 0u);
    const size_t phoff = get(good, 32, 8);
    struct Case {
        const char* title;
        std::string file;
        std::string message;
    };
    std::vector<Case> cases;
    // Works on a copy, so each case differs from the linked file in one field and good stays as it
    // is.
    auto with = [&](size_t at, int width, uint64_t value) {
        std::string f = good;
        put(f, at, width, value);
        return f;
    };
    cases.push_back({"too short", good.substr(0, 10), "the file is too short for an ELF header"});
    // An ELF64 header is 64 bytes; this cut keeps the class byte but loses the section table's
    // offset and all behind it.
    cases.push_back({"header cut", good.substr(0, 40), "the file is too short for an ELF header"});
    cases.push_back({"wrong magic", with(1, 1, 'X'), "no ELF magic number"});
    cases.push_back({"wrong class", with(4, 1, 3), "unknown ELF class 3"});
    cases.push_back({"wrong encoding", with(5, 1, 0), "unknown ELF data encoding 0"});
    cases.push_back({"relocatable object", ws.read("app.o"), "a relocatable object, not linked: link it first"});
    cases.push_back({"core file", with(16, 2, 4), "neither an executable nor a shared object"});
    // The table starts inside the file, but with 8 bytes left its first 56-byte entry runs past
    // the end.
    cases.push_back({"program headers outside", with(32, 8, good.size() - 8), "the program header table lies outside the file"});
    // Offset plus size wraps around here: 2^64 - 17 and one 56-byte entry add up to 39, which a
    // check of the plain sum would accept.
    cases.push_back({"program header table overflowing", with(32, 8, ~0ull - 16), "the program header table lies outside the file"});
    cases.push_back({"section table outside", with(40, 8, good.size()), "the section table lies outside the file"});
    cases.push_back({"odd program header size", with(54, 2, 40), "program headers of an unknown size"});
    // At 24 and 32 of a section header lie its file offset and its size. The next case gives a
    // size that would wrap when added to the offset.
    cases.push_back({"section outside", with(text + 24, 8, good.size() + 1), ".text lies outside the file"});
    cases.push_back({"section size overflowing", with(text + 32, 8, ~0ull), ".text lies outside the file"});
    // In an ELF64 program header the physical address is at 24 and the size in the file at 32;
    // both are patched in the first entry.
    cases.push_back({"segment outside", with(phoff + 32, 8, ~0ull / 2), "segment 0 lies outside the file"});
    // Only .rodata's file offset changes, to that of .text; the address in its header stays as
    // linked.
    cases.push_back({"overlapping sections", with(rodata + 24, 8, get(good, text + 24, 8)), ".text and .rodata overlap"});
    // This is the first address that no longer fits in 32 bits.
    cases.push_back({"beyond 32-bit addresses", with(phoff + 24, 8, 0x100000000ull), "lies beyond the 32-bit address space"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ws.write("bad.elf", c.file);
        auto r = ws.run({"-oA", "bad.elf", "out.bin"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("ELF file: "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Error load Input file\n"), std::string::npos);
        // A refused file must not leave an output behind.
        EXPECT_FALSE(ws.exists("out.bin"));
    }
}

TEST(ElfReader, WithoutSectionHeadersTheSegmentsLoad) {
    Workspace ws;
    if (!link_app(ws, kToolchains[0])) GTEST_SKIP() << "as or ld is not installed; skipped";
    ASSERT_EQ(ws.run({"-oA", "app.elf", "sections.bin"}).status, 0);
    std::string f = ws.read("app.elf");
    // With offset, count and name index all zero the file has no section table: its bytes are
    // still there, but nothing points to them.
    put(f, 40, 8, 0);  // e_shoff
    put(f, 60, 2, 0);  // e_shnum
    put(f, 62, 2, 0);  // e_shstrndx
    ws.write("bare.elf", f);
    auto r = ws.run({"-oA", "bare.elf", "segments.bin"});
    EXPECT_EQ(r.status, 0) << r.out;
    // The segments' physical addresses put .data in flash just as the sections did, so both
    // outputs agree.
    EXPECT_TRUE(ws.read("segments.bin") == ws.read("sections.bin"));
}

// Sections chosen by name, as objcopy's -j and -R choose them: an STM32
// program with its vector table, code, constants, initialised data (loaded
// in flash), a configuration block at the end of flash and code for an
// external flash at 0x90000000, far from the rest.
const char* kSectionsScript = R"(MEMORY {
  FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 512K
  RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 64K
  QSPI (rx)  : ORIGIN = 0x90000000, LENGTH = 1M
}
SECTIONS {
  .isr_vector : { KEEP(*(.isr_vector)) } > FLASH
  .text : { *(.text) } > FLASH
  .text.startup : { *(.text.startup) } > FLASH
  .rodata : { *(.rodata*) } > FLASH
  .data : { *(.data*) } > RAM AT > FLASH
  .config 0x0807F000 : { *(.config) } > FLASH
  .qspi : { *(.qspi) } > QSPI
}
)";

const char* kSectionsAssembly = R"(    .section .isr_vector, "a"
    .word 0x20010000, 0x08000101
    .section .text, "ax"
    .fill 300, 1, 0x11
    .section .text.startup, "ax"
    .fill 20, 1, 0x22
    .section .rodata, "a"
    .ascii "constants"
    .section .data, "aw"
    .ascii "initialised"
    .section .config, "a"
    .word 0xC0FFEE
    .section .qspi, "ax"
    .fill 64, 1, 0x33
)";

TEST(ElfSections, ChosenAsObjcopyChoosesThem) {
    REQUIRE_TOOL("arm-none-eabi-objcopy");
    REQUIRE_TOOL("srec_cmp");
    Workspace ws;
    ws.write("app.s", kSectionsAssembly);
    ws.write("app.ld", kSectionsScript);
    ASSERT_TRUE(shell("cd '" + ws.dir() +
                      "' && arm-none-eabi-as app.s -o app.o && arm-none-eabi-ld -T app.ld app.o -o app.elf"));
    // A plain name must match whole, so .text does not take .text.startup, while .text* takes both
    // and .[qc]* takes .qspi and .config. Several --section options add up, and --no-section takes
    // away from what they chose.
    const struct {
        std::vector<std::string> options;
        std::string objcopy;
    } cases[] = {
        {{"--section=.text"}, "-j .text"},
        {{"--section=.text*"}, "-j '.text*'"},
        {{"--section=.isr_vector", "--section=.text", "--section=.data"}, "-j .isr_vector -j .text -j .data"},
        {{"--no-section=.qspi"}, "-R .qspi"},
        {{"--no-section=.[qc]*"}, "-R '.[qc]*'"},
        {{"--section=*", "--no-section=.rodata", "--no-section=.qspi"}, "-R .rodata -R .qspi"},
        {{"--section=.?ata"}, "-j .data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.objcopy);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--sparse", "app.elf", "out.hex"});
        auto r = ws.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // Once sections are chosen, the line about those that lie apart is not printed.
        EXPECT_EQ(r.err, "");
        ASSERT_TRUE(shell("cd '" + ws.dir() + "' && arm-none-eabi-objcopy -O ihex " + c.objcopy + " app.elf peer.hex"));
        // Compares addresses and data, not the text, since two HEX writers may split their records
        // differently.
        EXPECT_TRUE(shell("cd '" + ws.dir() + "' && srec_cmp out.hex -intel peer.hex -intel"));
    }
    // Without a choice: every section, and one line that names the far one.
    auto r = ws.run({"--sparse", "app.elf", "all.hex"});
    // The line below is a note and not a warning: the status stays 0, and --quiet silences it.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "app.elf: .qspi (90000000H, 64 bytes) lies apart from the program; --no-section=.qspi leaves it "
                     "out\n");
    r = ws.run({"--quiet", "--sparse", "app.elf", "all.hex"});
    EXPECT_EQ(r.err, "");
    // Choices that leave nothing, and choices for an input without sections.
    r = ws.run({"--section=.bss", "--sparse", "app.elf", "none.hex"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "varqo: app.elf: --section and --no-section leave no section; its sections with contents: "
                     ".isr_vector, .text, .text.startup, .rodata, .data, .config, .qspi\n");
    EXPECT_FALSE(ws.exists("none.hex"));
    ws.write("fw.bin", "data");
    r = ws.run({"--section=.text", "fw.bin", "fw2.bin"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Warning: --section and --no-section apply to ELF input only; no input is ELF, each is read whole\n");
    // A merged ELF file is chosen from too.
    r = ws.run({"--section=.config", "--sparse", "fw.bin", "--merge=app.elf", "merged.hex"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(ws.run({"--quiet", "--crop=807F000+4", "-oA", "merged.hex", "config.bin"}).status, 0);
    // fw.bin lies at 0 and .config at 0807F000H, so the crop cuts out just the .word 0xC0FFEE, low
    // byte first. The length is given because the last byte is zero.
    EXPECT_EQ(ws.read("config.bin"), std::string("\xEE\xFF\xC0\x00", 4));
}

// An AVR program's flash, EEPROM and fuses from one ELF file, as avr-objcopy
// writes them; the line that names what lies beside the flash.
TEST(ElfSections, AnAvrProgramAsAvrObjcopyWritesIt) {
    REQUIRE_TOOL("avr-objcopy");
    REQUIRE_TOOL("srec_cmp");
    Workspace ws;
    // .text is two instructions of two bytes each, which is why .data loads at address 4 below.
    ws.write("avr.s", ".text\n.globl main\nmain: ldi r16, 0x55\nrjmp main\n.section .data\n.byte 1,2,3,4\n"
                      ".section .eeprom,\"aw\",@progbits\n.byte 0xEE,1,2,3\n"
                      ".section .fuse,\"aw\",@progbits\n.byte 0xFF,0xD9,0xFD\n"
                      ".section .lock,\"aw\",@progbits\n.byte 0xFC\n"
                      ".section .signature,\"aw\",@progbits\n.byte 0x0F,0x95,0x1E\n");
    ASSERT_TRUE(shell("cd '" + ws.dir() + "' && avr-as -mmcu=atmega328p avr.s -o avr.o && avr-ld -mavr5 avr.o -o avr.elf"));
    // For the EEPROM and the fuses -oA does what --change-section-lma does for objcopy: the
    // section starts at address 0 in a file of its own.
    const struct {
        std::vector<std::string> options;
        std::string objcopy;
    } cases[] = {
        {{"--section=.text", "--section=.data"}, "-j .text -j .data"},
        {{"--no-section=.eeprom", "--no-section=.fuse", "--no-section=.lock", "--no-section=.signature"},
         "-R .eeprom -R .fuse -R .lock -R .signature"},
        {{"--section=.eeprom", "-oA"}, "-j .eeprom --change-section-lma .eeprom=0"},
        {{"--section=.fuse", "-oA"}, "-j .fuse --change-section-lma .fuse=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.objcopy);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--sparse", "avr.elf", "out.hex"});
        auto r = ws.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ASSERT_TRUE(shell("cd '" + ws.dir() + "' && avr-objcopy -O ihex " + c.objcopy + " avr.elf peer.hex"));
        EXPECT_TRUE(shell("cd '" + ws.dir() + "' && srec_cmp out.hex -intel peer.hex -intel"));
    }
    auto r = ws.run({"avr.elf", "avr.bin"});
    EXPECT_EQ(r.status, 0);
    // Several sections that lie apart share one line, which ends with the options that leave out
    // each of them.
    EXPECT_EQ(r.err, "avr.elf: .eeprom (00810000H, 4 bytes), .fuse (00820000H, 3 bytes), .lock (00830000H, 1 bytes) and "
                     ".signature (00840000H, 3 bytes) lie apart from the program; --no-section=.eeprom "
                     "--no-section=.fuse --no-section=.lock --no-section=.signature leaves them out\n");
    // What --info shows of it: the sections, then the program headers.
    Loaded loaded;
    Report report;
    ASSERT_EQ(load_file(ws.path("avr.elf"), *format_of_code('F'), ReadSettings{}, true, loaded, report), LoadResult::loaded);
    // Six sections come first and then at least one program header; the indices below rely on that
    // order.
    ASSERT_GE(loaded.header.size(), 7u);
    EXPECT_EQ(loaded.header[0], "section: .text, load 00000000, 4 bytes, flags AX");
    // .data is the section with a run address beside its load address: its initial values follow
    // .text in flash, while the program uses them in RAM.
    EXPECT_EQ(loaded.header[1], "section: .data, load 00000004, run 00800060, 4 bytes, flags WA");
    EXPECT_EQ(loaded.header[2], "section: .eeprom, load 00810000, 4 bytes, flags WA");
    EXPECT_EQ(loaded.header[5], "section: .signature, load 00840000, 3 bytes, flags WA");
    // rfind with position 0 tests the start of the line; the numbers behind it depend on how the
    // linker lays out the file.
    EXPECT_EQ(loaded.header[6].rfind("segment: LOAD, offset ", 0), 0u) << loaded.header[6];
    ReadSettings chosen;
    chosen.no_sections = {".fuse"};
    ASSERT_EQ(load_file(ws.path("avr.elf"), *format_of_code('F'), chosen, true, loaded, report), LoadResult::loaded);
    // The excluded section keeps its place in the list and is marked. As loaded is used a second
    // time, index 3 also shows that the header lines start afresh and are not appended to the
    // earlier ones.
    EXPECT_EQ(loaded.header[3], "section: .fuse, load 00820000, 3 bytes, flags WA, left out");
}

}  // namespace
