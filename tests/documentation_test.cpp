// Every command that the README and the manual's EXAMPLES show is run here,
// and what the text says of it is checked. The commands are read from the
// documents themselves: one that is added, changed or dropped there without
// its check here fails the test, so the two cannot drift apart.
#include <gtest/gtest.h>


#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "cli/option_table.h"
#include "formats/uf2.h"
#include "pipeline/formats.h"
#include "support/workspace.h"
#include "varqo/checksum.h"
#include "varqo/version.h"

using namespace varqo::detail;

using namespace varqo_test;

namespace {

// The source tree comes in at compile time, so the documents are found wherever the test is run
// from. expect_picture also writes below this directory when asked to update.
const std::string kSource = VARQO_SOURCE_DIR;

// Reads in binary, so line ends arrive as they are stored. A file that cannot be opened gives an
// empty string and no error; the minimum counts in the tests below are what turn a missing
// document into a failure.
std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Cuts blanks and carriage returns at the end only. The carriage return matters because
// std::getline leaves it on each line of a document checked out with CRLF line ends. Leading
// blanks stay.
std::string trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
    return s;
}

// The README's transcripts: a code line "$ varqo ..." and the lines after
// it, up to a blank line, which are what the command prints.
std::map<std::string, std::string> readme_transcripts() {
    // Maps the command, without its "$ ", to the text shown below it. run_and_check compares that
    // text with the real output character for character.
    std::map<std::string, std::string> transcripts;
    std::istringstream lines(read_text(kSource + "/README.md"));
    std::string line, command;
    while (std::getline(lines, line)) {
        // This case must come before the general one for indented lines, or the next command of a
        // block would be added to the output of the one before.
        if (line.rfind("    $ ", 0) == 0) {
            command = trim(line.substr(6));
            // Makes the entry even when no output follows, so a command shown as printing nothing
            // is held to printing nothing.
            transcripts[command];
        } else if (!command.empty() && line.rfind("    ", 0) == 0) {
            // Only the four blanks of the code block are removed; deeper indentation belongs to
            // the output.
            transcripts[command] += line.substr(4) + "\n";
        } else {
            // A line that is not indented, the blank one included, ends the transcript, so an
            // indented block further down is not taken for its output.
            command.clear();
        }
    }
    return transcripts;
}

// The varqo commands of the README: code lines that run varqo (without
// their comment or a transcript's "$ ") and inline code that begins with
// "varqo ".
std::vector<std::string> readme_commands() {
    // The commands keep the document's order and may repeat. The order matters to run_and_check,
    // where the "./build/varqo" commands work on files that earlier ones made.
    std::vector<std::string> commands;
    std::istringstream lines(read_text(kSource + "/README.md"));
    std::string line;
    while (std::getline(lines, line)) {
        // A code line need not begin with varqo: "cat fw.hex | varqo -iH - fw.bin" counts as well,
        // because the search below looks for "varqo " anywhere in the line.
        if (line.rfind("    ", 0) == 0) {
            std::string code = line.substr(4);
            if (code.rfind("$ ", 0) == 0) code = code.substr(2);
            // CMake lines of the library's users are no commands.
            if (code.find("varqo ") == std::string::npos || code.rfind("cmake", 0) == 0 ||
                code.find("[OPTION]...") != std::string::npos || code.find("(varqo") != std::string::npos ||
                code.find("varqo::") != std::string::npos)
                continue;
            // A comment needs two blanks before its "#". When there is none, find gives npos and
            // substr takes the whole line.
            const size_t comment = code.find("  #");
            commands.push_back(trim(code.substr(0, comment)));
            continue;
        }
        // Inline code: `varqo ...`.
        for (size_t open = line.find('`'); open != std::string::npos; open = line.find('`', open + 1)) {
            const size_t close = line.find('`', open + 1);
            // Inline code is looked for within one line, so a span whose closing backtick stands
            // on the next line is not collected.
            if (close == std::string::npos) break;
            const std::string code = line.substr(open + 1, close - open - 1);
            if (code.rfind("varqo ", 0) == 0) commands.push_back(code);
            // Moves to the closing backtick, so the search goes on behind it and does not take the
            // text between two spans for code.
            open = close;
        }
    }
    return commands;
}

// The commands of the manual's EXAMPLES section, with roff's \- as -.
std::vector<std::string> manual_commands() {
    std::vector<std::string> commands;
    std::istringstream lines(read_text(kSource + "/doc/varqo.1"));
    std::string line;
    bool in_examples = false;
    while (std::getline(lines, line)) {
        // Each .SH line sets the flag anew, so the section ends at the next heading of any name.
        // The heading has to be exactly ".SH EXAMPLES".
        if (line.rfind(".SH", 0) == 0) in_examples = line == ".SH EXAMPLES";
        if (!in_examples || line.rfind(".B varqo", 0) != 0) continue;
        std::string command;
        // Starts behind the three characters of ".B " and drops a backslash only when a minus
        // follows, so ".B varqo \-fFF" becomes "varqo -fFF" and other backslashes stay.
        for (size_t i = 3; i < line.size(); ++i)
            if (!(line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-')) command += line[i];
        commands.push_back(command);
    }
    return commands;
}

// Test data with a run of FF bytes from n/3 up to, but not including, n/2; for 0x3000 bytes that
// is 0x1000 to 0x17FF. The run is real data that looks like erased flash, so code that mistakes
// one for the other shows up. Fixtures with different seeds stand apart, so a part put in the
// wrong place is noticed.
std::string firmware(size_t n, unsigned seed = 1) {
    std::string s = pattern_bytes(n, seed);
    for (size_t i = n / 3; i < n / 2; ++i) s[i] = '\xFF';
    return s;
}

// The image of fw.hex: firmware(0x3000) with no record for 0x2000 to
// 0x27FF, which reads as the fill byte.
constexpr size_t kGap = 0x2000, kGapLength = 0x800;
// Overwrites the gap with as many fill bytes as it is long, so the size stays 0x3000. Call it with
// the fill that the command under test uses, 00 when no -f is given.
std::string with_gap(char fill) {
    return firmware(0x3000).replace(kGap, kGapLength, std::string(kGapLength, fill));
}

// Joins two HEX texts. The end record of the first must go, because a reader stops there and would
// miss the data from 0x2800 on. The second brings the end record of the whole file.
std::string hex_with_gap() {
    const std::string image = firmware(0x3000);
    std::string text = intel_hex(0, image.substr(0, kGap));
    text.resize(text.rfind(":00000001FF\n"));
    return text + intel_hex(kGap + kGapLength, image.substr(kGap + kGapLength));
}

// Builds a 152-byte header with the signature at its start and the data length at offset 14, low
// byte first, and then the data. For 0x10000 bytes the length field reads 00 00 01 00.
std::string e2p(const std::string& data) {
    std::string header(152, '\0');
    header.replace(0, 8, "E2P!Lanc");
    const uint32_t n = static_cast<uint32_t>(data.size());
    for (int k = 0; k < 4; ++k) header[14 + k] = static_cast<char>(n >> (8 * k));
    return header + data;
}

// A HEX file of several parts, in ascending order, and a start linear
// address record when `entry` is given.
std::string hex_parts(const std::vector<std::pair<uint32_t, std::string>>& parts, long long entry = -1) {
    // Each part comes from intel_hex as a complete file. The last 12 characters, ":00000001FF\n",
    // are cut from each, and a single end record is added after the last part and the optional
    // entry record.
    std::string text;
    for (const auto& [address, bytes] : parts) {
        std::string part = intel_hex(address, bytes);
        text += part.substr(0, part.size() - 12);
    }
    // A negative entry means none, which leaves 0 usable as a real address.
    if (entry >= 0) {
        char record[32];
        // Starts from the record's length 4 and type 5; its offset field is zero and adds nothing.
        // For the entry 0x6101 the sum is 9 + 0x61 + 0x01 = 0x6B, so the checksum is 0x95. The
        // final mask turns 256 into 0 when the sum is a multiple of 256.
        unsigned sum = 4 + 5;
        for (int k = 0; k < 4; ++k) sum += (static_cast<unsigned long long>(entry) >> (8 * k)) & 0xFF;
        std::snprintf(record, sizeof record, ":04000005%08llX%02X\n", entry, (256 - (sum & 0xFF)) & 0xFF);
        text += record;
    }
    return text + ":00000001FF\n";
}

// A Nordic part: the MBR and the SoftDevice, an application with its start
// address, a bootloader (with its own copy of the MBR) and the UICR.
const std::string kMbr = firmware(0xB00, 11), kSoftDevice = firmware(0x5000, 12), kApplication = firmware(0x3000, 13),
                  kBootloader = firmware(0x4000, 14), kUicr = std::string("\x00\x00\x07\x00\x00\xE0\x07\x00", 8);
// Lies within the application, which covers 0x6000 to 0x8FFF. The expected start records of the
// HEX and S-record outputs below spell this value out, so they change with it.
constexpr uint32_t kApplicationEntry = 0x6101;

// The flash of the Nordic part from 0 to its last byte, `fill` in its gaps.
std::string nordic_flash(char fill) {
    // The size is 0x78000 + 0x4000, the end of the bootloader. The UICR at 0x10001014 is left out,
    // so this matches images that were cropped to the flash or had the UICR excluded. Each replace
    // swaps equal lengths, which keeps the parts at their addresses.
    std::string flash(0x7C000, fill);
    flash.replace(0, kMbr.size(), kMbr);
    flash.replace(0x1000, kSoftDevice.size(), kSoftDevice);
    flash.replace(0x6000, kApplication.size(), kApplication);
    flash.replace(0x78000, kBootloader.size(), kBootloader);
    return flash;
}

// An MSP430 image: code from 0xC000, the interrupt vectors at 0xFFE0.
const std::string kMsp430Code = firmware(0x7A3, 18), kMsp430Vectors = firmware(0x20, 19);

// The TI-TXT text of runs of bytes, written here as TI describes it.
std::string ti_txt(const std::vector<std::pair<uint32_t, std::string>>& runs) {
    // Writes this text independently of the program, so the tests compare two implementations.
    // Each run begins with its address after "@", and a closing "q" ends the file.
    std::string text;
    char digits[16];
    for (const auto& [address, bytes] : runs) {
        std::snprintf(digits, sizeof digits, "@%04X\n", address);
        text += digits;
        for (size_t i = 0; i < bytes.size(); ++i) {
            // A newline follows the 16th byte of a line and the last byte of a run; a blank
            // follows the others. A run of 16 bytes therefore ends with one newline and leaves no
            // empty line.
            std::snprintf(digits, sizeof digits, "%02X%c", static_cast<unsigned char>(bytes[i]),
                          i % 16 == 15 || i + 1 == bytes.size() ? '\n' : ' ');
            text += digits;
        }
    }
    return text + "q\n";
}

// A C2000 file: 16-bit words from word address 0x3F0000, 8 words a
// record whose length counts bytes.
const std::string kC2000Code = firmware(0x200, 24);
std::string c2000_hex() {
    // The upper half of the address goes first, in a type 04 record. The string needs its explicit
    // length 2, because its first byte is 0 and would otherwise end it.
    std::string text = hex_record(4, 0, std::string("\x00\x3F", 2));
    for (size_t i = 0; i < kC2000Code.size(); i += 16)
        text += hex_record(0, static_cast<unsigned>(i / 2), kC2000Code.substr(i, 16));
    // The 0x200 bytes make 32 records whose addresses rise by 8 while each holds 16 bytes. Read as
    // byte addresses, the first record covers 0 to 15 and the second starts at 8, so they overlap;
    // the claim for c2000.hex uses this.
    return text + ":00000001FF\n";
}

// What U-Boot's md.l prints of RAM at 0x80000000 on a little-endian CPU,
// between its prompts.
const std::string kRam = firmware(0x40, 25);
std::string uboot_md_l() {
    // The count 10 is hexadecimal: 16 words of 4 bytes, the 0x40 bytes of kRam. The prompts before
    // and after belong to the fixture, since a captured console log holds them and the reader has
    // to pass over them.
    std::string text = "U-Boot> md.l 0x80000000 10\n";
    char part[16];
    for (size_t i = 0; i < kRam.size(); i += 16) {
        std::snprintf(part, sizeof part, "%08zx:", 0x80000000 + i);
        text += part;
        std::string column;
        for (size_t k = 0; k < 16; k += 4) {
            // Puts the lowest address into the lowest byte, as a little-endian CPU loads it: the
            // bytes 01 02 03 04 print as 04030201. The reader has to undo this to get the memory
            // order back.
            uint32_t word = 0;
            for (size_t b = 0; b < 4; ++b) word |= static_cast<uint32_t>(static_cast<unsigned char>(kRam[i + k + b])) << (8 * b);
            std::snprintf(part, sizeof part, " %08x", word);
            text += part;
        }
        // The text column follows memory order, unlike the words beside it, and shows a dot for a
        // byte outside 0x20 to 0x7E. Printable bytes can look like hex digits here, so a reader
        // must not take the column for data.
        for (size_t k = 0; k < 16; ++k) {
            const unsigned char c = static_cast<unsigned char>(kRam[i + k]);
            column += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
        }
        text += "    " + column + "\n";
    }
    return text + "U-Boot> \n";
}

// The files the examples name, made before each command runs.
void make_fixtures(const Workspace& ws) {
    // The function returns void because ASSERT_TRUE leaves it with a plain return. A failure here
    // ends only the making of the fixtures; the caller goes on.
    ASSERT_TRUE(shell("cd '" + ws.dir() + "' && mkdir -p build release doc && cp -r '" + kSource + "/examples' ."));
    ws.write("fw.bin", firmware(0x3000));
    ws.write("fw.hex", hex_with_gap());
    // HEX text under an extension that does not say so, for the commands that name the format with
    // -i.
    ws.write("fw.txt", intel_hex(0, firmware(0x3000)));
    ws.write("app.hex", intel_hex(0x8000, firmware(0x1800, 2)));
    ws.write("app.bin", firmware(0x1800, 2));
    ws.write("boot.hex", intel_hex(0x8000, firmware(0x1000, 3)));
    // The 16 bytes end at 0xFFFFFFFF, the last 32-bit address. Moving them up by 0x20 would put
    // the first at 0x100000010, and the claim for -o20 expects no output file.
    ws.write("sig.hex", intel_hex(0xFFFFFFF0, firmware(16, 21)));
    ws.write("table.ttf", "300,1000\n2,65535\n");
    // The size is not a multiple of the part sizes used with -e: 0x24000 bytes give three parts of
    // up to 0x10000 bytes or five of up to 0x8000, and the last holds 0x4000 in both cases.
    ws.write("flash.bin", firmware(0x24000, 4));
    ws.write("old.hex", intel_hex(0, "abcdef"));
    // The arguments of a build, one a line.
    ws.write("release.args", "# the release image\n-fFF\n--merge=app.bin@9000\n\"boot.hex\"\nrelease image.bin\n");
    // A record of the third line holds 3C where its bytes need 3D.
    std::string damaged = intel_hex(0, firmware(0x20, 7));
    // The bytes 01, 00, 20, 00 and A2 add up to C3, so the right checksum is 3D. Inserting at the
    // last colon puts the record before the end record, behind the two records that hold the first
    // 0x20 bytes.
    damaged.insert(damaged.rfind(':'), ":01002000A23C\n");
    ws.write("damaged.hex", damaged);
    // 96 records, the end record missing; a file whose line 40 gives the
    // bytes of line 12 again, others.
    std::string partial = intel_hex(0, firmware(96 * 16, 21));
    // Cuts the 12 characters of the end record and leaves the data records whole, so the missing
    // end is the only fault.
    ws.write("partial.hex", partial.substr(0, partial.size() - 12));
    std::string twice = intel_hex(0x0F50, firmware(39 * 16, 22));
    ws.write("twice.hex", twice.substr(0, twice.size() - 12) + hex_record(0, 0x1000, std::string(16, '\xFF')) +
                              ":00000001FF\n");
    // S-records named as no extension names them.
    std::string sx = "S0030000FC\n";
    const std::string boot = firmware(0x1800, 23);
    // S2 records carry a 3-byte address, which 0x3E800 needs. The matching end record is an S8.
    for (size_t i = 0; i < boot.size(); i += 16) sx += srec_record('2', 0x3E800 + static_cast<uint32_t>(i), 3, boot.substr(i, 16));
    ws.write("fw.sx", sx + "S804000000FB\n");
    std::string old_damaged = intel_hex(0, "abcdef");
    // Flips the lowest bit of the last checksum digit of the first record. For "abcdef" the
    // checksum is A5 and becomes A4, so the digit stays a hex digit and only the sum is wrong.
    old_damaged[old_damaged.find('\n') - 1] ^= 1;
    ws.write("old-damaged.hex", old_damaged);
    // Differs from old.hex in one byte, at offset 2: 58 in place of 63. new.bin has the same
    // change and one byte more at offset 6, so that a comparison meets both a difference and an
    // extra tail.
    ws.write("new.hex", intel_hex(0, "abXdef"));
    ws.write("new.bin", "abXdefg");
    // A read-back of 16 KiB of flash that app.hex was programmed into.
    ws.write("readback.bin", firmware(0x1800, 2) + std::string(0x2800, '\xFF'));
    ws.write("fix.txt", "0 41\n");
    // Sets offset 0 to 53 and offset 1 to 4E, which turns the start of unit.bin, all zeros before,
    // into "SN".
    ws.write("serial.txt", "0 00 53\n1 4E\n");
    ws.write("unit.bin", std::string(16, '\0'));
    // The two builds differ in the last letter alone, 65 against 45 at offset 7, and in format, so
    // their comparison has to load a HEX file and a raw one.
    ws.write("build/fw.hex", intel_hex(0, "firmware"));
    ws.write("release/fw.bin", "firmwarE");
    ws.write("eeprom.e2p", e2p(firmware(0x10000, 5)));
    ws.write("stm.hex", intel_hex(0x08000000, firmware(0x4E20, 6)));
    // Two runs far apart: 20000 bytes of flash from 0x08000000 to 0x08004E1F and 16 bytes at
    // 0x1FFF7800. Commands on this file have to keep the runs apart or handle a very large gap.
    ws.write("stm32.hex", hex_parts({{0x08000000, firmware(0x4E20, 6)}, {0x1FFF7800, firmware(16, 17)}}));
    // A Nordic application above the MBR and SoftDevice.
    ws.write("nrf-app.hex", hex_parts({{0x3C800, firmware(0x1000, 24)}}));
    // An application behind a 16 KiB bootloader, with the option bytes.
    ws.write("stm32-app.hex", hex_parts({{0x08004000, firmware(0x4E20, 6)}, {0x1FFF7800, firmware(16, 17)}}));
    ws.write("softdevice.hex", hex_parts({{0, kMbr}, {0x1000, kSoftDevice}}));
    ws.write("application.hex", hex_parts({{0x6000, kApplication}}, kApplicationEntry));
    // Repeats the MBR that softdevice.hex holds too. The overlapping bytes are equal, so merging
    // the files is expected to work; old-application.hex overlaps the SoftDevice with other bytes,
    // and there the merge is expected to write nothing.
    ws.write("bootloader.hex", hex_parts({{0, kMbr}, {0x78000, kBootloader}, {0x10001014, kUicr}}));
    ws.write("nrf.hex", hex_parts({{0, kMbr}, {0x1000, kSoftDevice}, {0x6000, kApplication}, {0x78000, kBootloader},
                                   {0x10001014, kUicr}}));
    // An application built for an older SoftDevice, which reached less far.
    ws.write("old-application.hex", hex_parts({{0x5000, firmware(0x2000, 15)}}));
    // Fills 0x08000000 to 0x08003FFF, so 0x08004000 is the first free address behind it. The
    // commands that add an application or a serial number use that address.
    ws.write("loader.hex", intel_hex(0x08000000, firmware(0x4000, 16)));
    ws.write("rom.bin", firmware(0x10000, 18));
    ws.write("even.bin", firmware(0x8000, 19));
    ws.write("odd.bin", firmware(0x8000, 20));
    // Both files hold the same two runs, one in each format, so either can be the expected result
    // of converting the other.
    ws.write("msp430.hex", hex_parts({{0xC000, kMsp430Code}, {0xFFE0, kMsp430Vectors}}));
    ws.write("msp430.txt", ti_txt({{0xC000, kMsp430Code}, {0xFFE0, kMsp430Vectors}}));
    ws.write("c2000.hex", c2000_hex());
    ws.write("console.log", uboot_md_l());
    // The dump comes from xxd itself, which holds the reader to that tool's own layout.
    shell("cd '" + ws.dir() + "' && xxd fw.bin > xxd.txt 2>/dev/null");
    // A small program linked to flash at 0x08000000, with a gap.
    ws.write("app.s", ".text\n.globl _start\n_start: .byte 1,2,3,4\n.fill 999,1,7\n.section .rodata,\"a\"\n.ascii \"v1\"\n");
    // The code is 4 + 999 = 1003 bytes, 0x3EB, and the alignment moves .rodata to offset 0x400.
    // That leaves a gap of 21 bytes, and the two bytes of .rodata bring the image to 0x402.
    ws.write("app.ld", "SECTIONS { . = 0x08000000; .text : { *(.text) } . = ALIGN(0x100); .rodata : { *(.rodata) } }\n");
    shell("cd '" + ws.dir() + "' && as app.s -o app.o 2>/dev/null && ld -T app.ld app.o -o app.elf 2>/dev/null");
    // An LPC part's vector table (the stack top, three handlers, the words
    // the boot ROM sums) and code after it.
    std::string lpc("\x00\x20\x00\x10\xC1\x00\x00\x00\xC9\x00\x00\x00\xCB\x00\x00\x00", 16);
    // The second 16 bytes are zero, the word at 0x1C among them, where the checksum claim expects
    // the value to be stored. With 0x7E0 bytes of code the file is 0x800 long.
    ws.write("lpc.bin", lpc + std::string(16, '\0') + firmware(0x7E0, 24));
    // An AVR program with initialised data, EEPROM contents and fuses, as
    // avr-gcc's linker lays them out.
    ws.write("avr.s", ".text\n.globl main\nmain: ldi r16, 0x55\nrjmp main\n.section .data\n.byte 1,2,3,4\n"
                      ".section .eeprom,\"aw\",@progbits\n.byte 0xEE,1,2,3\n"
                      ".section .fuse,\"aw\",@progbits\n.byte 0xFF,0xD9,0xFD\n");
    shell("cd '" + ws.dir() + "' && avr-as -mmcu=atmega328p avr.s -o avr.o 2>/dev/null && avr-ld -mavr5 avr.o -o avr.elf "
          "2>/dev/null");
}

// The images of two record files are the same, as srec_cmp finds them.
void same_records(const Workspace& ws, const std::string& ours, const std::string& peers) {
    // The names are relative to the workspace, and both files are read as Intel HEX. srec_cmp
    // compares data by address, so other record lengths or address records do not count as a
    // difference.
    ASSERT_TRUE(shell("cd '" + ws.dir() + "' && srec_cmp " + ours + " -intel " + peers + " -intel")) << ours;
}

// objcopy's binary image of app.elf, its gaps filled with `fill`.
std::string objcopy_image(const Workspace& ws, const char* fill) {
    // The fill goes to objcopy as text, for example "0xff", and has to match what the command
    // under test puts in gaps. The image starts at the lowest section, which corresponds to -oA.
    shell("cd '" + ws.dir() + "' && objcopy --gap-fill " + fill + " -O binary app.elf objcopy.bin");
    return ws.read("objcopy.bin");
}

// What a documented command did. The out member holds standard output and standard error together,
// in the order they were written, as a reader sees them in a terminal.
struct Result {
    int status;
    std::string out;
};

// Runs a documented command through the shell with the program's real path put in for its name.
// Pipes, redirections and several commands in one line work as they do for the reader.
Result run_command(const Workspace& ws, const std::string& command) {
    std::string shell_command = command;
    // The README's commands run ./build/varqo from the source tree; here
    // they run the built program in the workspace.
    for (const std::string name : {"./build/varqo ", "varqo "}) {
        // The path put in ends with a quote before the blank, so the second pass, which looks for
        // "varqo " with the blank, does not replace the result of the first.
        for (size_t at = 0; (at = shell_command.find(name, at)) != std::string::npos;) {
            // Takes the name only at the start or after a blank, a semicolon or a pipe. In
            // "doc/varqo " it is part of a path and stays.
            if (at > 0 && shell_command[at - 1] != ' ' && shell_command[at - 1] != ';' && shell_command[at - 1] != '|') {
                at += name.size();
                continue;
            }
            const std::string program = "'" + std::string(VARQO_BINARY) + "' ";
            shell_command.replace(at, name.size(), program);
            at += program.size();
        }
    }
    // The braces make one group of the whole command, so the redirection catches the output of
    // both programs in "varqo --help; varqo --version". A redirection inside the command still
    // wins over this one.
    const std::string full = "cd '" + ws.dir() + "' && { " + shell_command + " ; } > .doc.out 2>&1";
    const int status = std::system(full.c_str());
    // The status is the shell's exit code, or 128 plus the signal number if a signal ended the
    // shell, as shells report it themselves. Carriage returns are taken out, so the expected texts
    // can be written with plain newlines.
    Result r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), without_cr(ws.read(".doc.out"))};
    return r;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A picture the README shows is what its command draws now; with
// VARQO_UPDATE_PICTURES=1 in the environment the test draws it anew.
void expect_picture(const Workspace& ws, const std::string& name) {
    const std::string drawn = without_cr(ws.read_bytes(name));
    // In update mode the file in the source tree is overwritten and nothing is compared, so such a
    // run says nothing about the picture's correctness.
    if (const char* update = std::getenv("VARQO_UPDATE_PICTURES"); update && std::string(update) == "1") {
        std::ofstream(kSource + "/" + name, std::ios::binary) << drawn;
        return;
    }
    EXPECT_TRUE(drawn == read_text(kSource + "/" + name))
        << name << " is not what its command draws; VARQO_UPDATE_PICTURES=1 ctest -R Documentation draws it anew";
}

using Check = std::function<void(const Workspace&, const Result&)>;

// What each command is said to do.
const std::map<std::string, Check>& claims() {
    // The key is the command exactly as the document prints it, blanks included; a changed option
    // needs its key changed as well. The table is built once, on the first call. Each check gets
    // the workspace after the command ran and the result, while run_and_check has already compared
    // the exit status.
    static const std::map<std::string, Check> table = {
        // README, Examples.
        {"./build/varqo examples/blink.hex build/blink.bin",
         [](const Workspace& ws, const Result& r) {
             // The last address is 0x412, so the image from 0 holds 0x413 = 1043 bytes. Later
             // checks count from this number.
             EXPECT_EQ(ws.read("build/blink.bin").size(), 1043u);
             EXPECT_TRUE(contains(r.out, "Load limits: 00H-0412H"));  // from address 0
         }},
        {"./build/varqo -oA examples/blink.s19 build/from_s19.bin",
         [](const Workspace& ws, const Result& r) {
             // The S-record file has the same program at 0x8000. -oA moves it down to 0, which
             // makes it equal to the blink.bin that the command before made.
             EXPECT_TRUE(contains(r.out, "Load limits: 08000H-"));
             EXPECT_EQ(ws.read("build/from_s19.bin"), ws.read("build/blink.bin"));
         }},
        {"./build/varqo -fFF -s800 examples/blink.hex build/padded.bin",
         [](const Workspace& ws, const Result&) {
             // The size after -s is hexadecimal: 0x800 is 2048, so the 1043 bytes of the program
             // are followed by 1005 bytes of FF.
             const std::string padded = ws.read("build/padded.bin");
             ASSERT_EQ(padded.size(), 0x800u);
             EXPECT_EQ(padded.substr(1043), std::string(0x800 - 1043, '\xFF'));
         }},
        {"./build/varqo -r8000000 -tH build/blink.bin build/high.hex",
         [](const Workspace& ws, const Result&) {
             // The output begins with the upper address 0x0800. Its checksum is F2, since 02 + 04
             // + 08 = 0E, and the first data record starts at offset 0 below it.
             EXPECT_EQ(ws.read("build/high.hex").rfind(":020000040800F2\n:10000000", 0), 0u);
         }},
        {"./build/varqo -d examples/blink.hex build/padded.bin",
         [](const Workspace&, const Result& r) {
             EXPECT_TRUE(contains(r.out, "Compare examples/blink.hex with build/padded.bin:\n"));
             EXPECT_TRUE(contains(r.out, "File 2 large!\n"));
         }},
        {"./build/varqo -e0x100 build/blink.bin",
         [](const Workspace& ws, const Result&) {
             // 1043 bytes in parts of 256 make four full parts and one of 19 bytes, so a sixth
             // file would mean an empty part.
             for (const char* part : {"001", "002", "003", "004", "005"})
                 EXPECT_TRUE(ws.exists(std::string("build/blink_") + part + ".bin")) << part;
             EXPECT_FALSE(ws.exists("build/blink_006.bin"));
         }},
        {"./build/varqo -pexamples/serial.txt build/blink.bin",
         [](const Workspace&, const Result& r) { EXPECT_TRUE(contains(r.out, "Patch 5 bytes.\n")); }},
        {"./build/varqo examples/eeprom.dmp build/eeprom.bin",
         [](const Workspace& ws, const Result&) {
             const std::string eeprom = ws.read("build/eeprom.bin");
             // The last record of the dump begins at 0x40 and holds four bytes, so the image ends
             // at 68 even though a dump line could hold more.
             ASSERT_EQ(eeprom.size(), 68u);
             EXPECT_EQ(eeprom.substr(0x40), "\xDE\xAD\xBE\xEF");
         }},
        // README, ELF executables.
        {"varqo -fFF -oA app.elf app.bin",
         [](const Workspace& ws, const Result&) {
             const std::string expected = objcopy_image(ws, "0xff");
             ASSERT_EQ(expected.size(), 0x402u);  // 1003 bytes of code, a gap, then .rodata
             EXPECT_TRUE(ws.read("app.bin") == expected);
         }},
        {"varqo --sparse --entry app.elf app.hex",
         [](const Workspace& ws, const Result& r) {
             // No gap written as data: nothing to warn of.
             EXPECT_FALSE(contains(r.out, "gaps written")) << r.out;
             // The start record holds 0x08000000. Its bytes add up to 04 + 05 + 08 = 11, which
             // gives the checksum EF.
             const std::string hex = ws.read("app.hex");
             EXPECT_TRUE(contains(hex, ":0400000508000000EF\n")) << hex;  // the entry point, _start
             EXPECT_FALSE(contains(hex, ":10040000")) << hex;             // nothing in the gap
             // Two independent readings of the output: objcopy's own HEX of the same program,
             // compared by address, and below it srec_cat, which moves the data to 0 and leaves
             // gaps as 00. That is why the last comparison asks objcopy for the fill 0.
             shell("cd '" + ws.dir() + "' && objcopy -O ihex app.elf peer.hex");
             EXPECT_EQ(ws.run({"-d", "--quiet", "app.hex", "peer.hex"}).status, 0);
             if (!have_program("srec_cat")) {
                 std::printf("[ SKIPPED  ] the check of app.hex: srec_cat is not installed\n");
                 return;
             }
             ASSERT_TRUE(shell("cd '" + ws.dir() + "' && srec_cat app.hex -intel -offset -0x08000000 -o peer.bin -binary"));
             EXPECT_TRUE(ws.read("peer.bin") == objcopy_image(ws, "0"));
         }},
        // README, Formats.
        {"varqo --word=4 --endian=little -oA stm.hex rom.vmem",
         [](const Workspace& ws, const Result&) {
             const std::string image = firmware(0x4E20, 6), vmem = ws.read("rom.vmem");
             // The first word, its last byte first; 16 words a line.
             char first[16];
             std::snprintf(first, sizeof first, "%02X%02X%02X%02X ", static_cast<unsigned char>(image[3]),
                           static_cast<unsigned char>(image[2]), static_cast<unsigned char>(image[1]),
                           static_cast<unsigned char>(image[0]));
             EXPECT_EQ(vmem.rfind(std::string("@00000000\n") + first, 0), 0u);
             // The address line takes 10 characters. Each word takes 9, eight digits and a
             // separator, and the newline stands in the place of the 16th separator, at 10 + 144 -
             // 1 = 153.
             EXPECT_EQ(vmem.find('\n', 10), 10u + 16 * 9 - 1);
             // Reading the file back needs the same word size and byte order, or the bytes of each
             // word would come out in another order.
             ASSERT_EQ(ws.run({"--word=4", "--endian=little", "rom.vmem", "back.bin"}).status, 0);
             EXPECT_TRUE(ws.read("back.bin") == image);
         }},
        {"varqo -tI msp430.hex msp430.txt",
         [](const Workspace& ws, const Result& r) {
             // The size reported is that of the data, 1955 + 32 = 1987 bytes. It counts neither
             // the text written nor the gap between the runs.
             EXPECT_TRUE(contains(r.out, "Save file: msp430.txt [" + std::to_string(0x7A3 + 0x20) + " bytes]\n"));
             EXPECT_TRUE(ws.read("msp430.txt") == ti_txt({{0xC000, kMsp430Code}, {0xFFE0, kMsp430Vectors}}));
         }},
        {"varqo -iI --sparse msp430.txt msp430.hex",
         [](const Workspace& ws, const Result&) {
             // The lowest address, 0xC000, moves to 0 and the image ends at 0xFFFF, so it is
             // 0x4000 long. The vectors from 0xFFE0 land at 0x3FE0, and FF fills the space
             // between.
             ASSERT_EQ(ws.run({"-oA", "-fFF", "msp430.hex", "flash.bin"}).status, 0);
             std::string flash(0x4000, '\xFF');
             flash.replace(0, kMsp430Code.size(), kMsp430Code).replace(0x3FE0, 0x20, kMsp430Vectors);
             EXPECT_TRUE(ws.read("flash.bin") == flash);
         }},
        // README, Word-addressed records and other tools' dumps.
        {"varqo --word=2 -oA c2000.hex c2000.bin",
         [](const Workspace& ws, const Result&) {
             EXPECT_TRUE(ws.read("c2000.bin") == kC2000Code);
             // As bytes, the records of 16 bytes 8 addresses apart overlap.
             EXPECT_EQ(ws.run({"c2000.hex", "bytes.bin"}).status, 1);
         }},
        {"varqo --word=2 --endian=little --hex-count=words rom.bin rom16.hex",
         [](const Workspace& ws, const Result&) {
             // The length field counts words here: 08 stands for 16 bytes of data. A reader that
             // counts bytes would misread the file, so srec_cat is told the word-counting variant
             // below.
             EXPECT_EQ(ws.read("rom16.hex").substr(0, 9), ":08000000");  // 8 words a record
             if (!have_program("srec_cat")) {
                 std::printf("[ SKIPPED  ] the check against srec_cat: it is not installed\n");
                 return;
             }
             ASSERT_TRUE(shell(in_dir(ws, "srec_cat rom16.hex -Intel_HeX_16 -o peer.bin -binary")));
             EXPECT_TRUE(ws.read("peer.bin") == ws.read("rom.bin"));
         }},
        {"varqo --hex-address=20 flash.bin flash16.hex",
         [](const Workspace& ws, const Result&) {
             const std::string hex = ws.read("flash16.hex");
             // Segment records hold the address divided by 16: 0x1000 stands for 0x10000 and
             // 0x2000 for 0x20000, the two 64 KiB borders that 0x24000 bytes cross. Their
             // checksums follow from 02 + 02 + 10 = 14, which gives EC, and 02 + 02 + 20 = 24,
             // which gives DC.
             EXPECT_TRUE(contains(hex, ":020000021000EC\n:10000000") && contains(hex, ":020000022000DC\n"));
             EXPECT_FALSE(contains(hex, ":02000004"));
             if (!have_program("srec_cat")) {
                 std::printf("[ SKIPPED  ] the check against srec_cat: it is not installed\n");
                 return;
             }
             ASSERT_TRUE(shell(in_dir(ws, "srec_cat flash16.hex -intel -o peer.bin -binary")));
             EXPECT_TRUE(ws.read("peer.bin") == firmware(0x24000, 4));
         }},
        {"varqo -iD xxd.txt image.bin",
         [](const Workspace& ws, const Result&) { EXPECT_TRUE(ws.read("image.bin") == firmware(0x3000)); }},
        {"varqo -iD --word=4 --endian=little -oA console.log ram.bin",
         [](const Workspace& ws, const Result& r) {
             // The 0x40 bytes keep the addresses printed in the log up to this report; -oA then
             // moves them to 0 for the raw file, which would otherwise begin with 2 GiB of fill.
             EXPECT_TRUE(contains(r.out, "Load limits: 080000000H-08000003FH\n")) << r.out;
             EXPECT_TRUE(ws.read("ram.bin") == kRam);
         }},
        // README, Bootloader files.
        {"varqo --uf2-family=nrf52840 nrf.hex nrf.uf2",
         [](const Workspace& ws, const Result& r) {
             EXPECT_EQ(r.status, 0);
             const std::string uf2 = ws.read("nrf.uf2");
             // A UF2 file is a row of 512-byte blocks, so another remainder would mean a block cut
             // short.
             ASSERT_EQ(uf2.size() % 512, 0u);
             // Every block carries the family, with its flag.
             for (size_t at = 0; at < uf2.size(); at += 512) {
                 // The first eight bytes are the two magic numbers, the next four the flags, low
                 // byte first: 0x00002000 says that the field at offset 28 holds a family. That
                 // field, 40 28 A5 AD, is 0xADA52840.
                 EXPECT_EQ(uf2.substr(at, 12), std::string("UF2\nWQ]\x9E\x00\x20\x00\x00", 12));
                 EXPECT_EQ(uf2.substr(at + 28, 4), "\x40\x28\xA5\xAD");
             }
             ASSERT_EQ(ws.run({"--quiet", "--sparse", "nrf.uf2", "back.hex"}).status, 0);
             // Going through a sparse HEX file keeps the address of the UICR. The crop then takes
             // its 8 bytes alone, and -oA stops the raw file from beginning at address 0.
             ASSERT_EQ(ws.run({"--quiet", "--crop=10001014+8", "back.hex", "uicr.bin", "-oA"}).status, 0);
             EXPECT_EQ(ws.read("uicr.bin"), kUicr);
         }},
        {"varqo --dfuse --dfu=0483:df11 stm32.hex stm32.dfu",
         [](const Workspace& ws, const Result& r) {
             EXPECT_EQ(r.status, 0);
             const std::string dfu = ws.read("stm32.dfu");
             EXPECT_EQ(dfu.rfind("DfuSe", 0), 0u);
             // The last 16 bytes are the DFU suffix, with its numbers low byte first: device FFFF,
             // product DF11, vendor 0483, version 011A, the letters UFD and the length 16. The
             // final four bytes are the CRC and are not part of this comparison.
             EXPECT_EQ(dfu.substr(dfu.size() - 16, 12), std::string("\xFF\xFF\x11\xDF\x83\x04\x1A\x01UFD\x10", 12));
             const auto info = ws.run({"--info", "stm32.dfu"});
             EXPECT_TRUE(contains(info.out, "  data: 08000000-08004E1F (20000 bytes)\n        1FFF7800-1FFF780F (16 bytes)\n"))
                 << info.out;
         }},
        // README, FPGA memory files.
        {"varqo --word=4 rom.bin rom.mif",
         [](const Workspace& ws, const Result&) {
             // 0x10000 bytes in words of 4 make a depth of 16384 and a width of 32 bits. The file
             // states both, so reading it back below needs no --word.
             EXPECT_EQ(ws.read("rom.mif").rfind("DEPTH = 16384;\nWIDTH = 32;\n", 0), 0u);
             ASSERT_EQ(ws.run({"--quiet", "rom.mif", "back.bin"}).status, 0);
             EXPECT_TRUE(ws.read("back.bin") == ws.read("rom.bin"));
         }},
        {"varqo --word=2 rom.bin rom.coe",
         [](const Workspace& ws, const Result&) {
             const std::string coe = ws.read("rom.coe");
             // 0x8000 words of 6 characters each, four digits and two more, after a header of 87
             // characters. A change to the header's wording changes that number.
             EXPECT_EQ(coe.size(), 87 + 0x8000u * 6);
             ASSERT_EQ(ws.run({"--quiet", "--word=2", "rom.coe", "back.bin"}).status, 0);
             EXPECT_TRUE(ws.read("back.bin") == ws.read("rom.bin"));
         }},
        {"varqo -oA --word=4 loader.hex loader.mem",
         [](const Workspace& ws, const Result&) {
             // The depth counts words, 0x4000 / 4 = 4096. Without -oA it would have to reach up to
             // 0x08000000.
             EXPECT_EQ(ws.read("loader.mem").rfind("#Format=Hex\n#Depth=4096\n#Width=32\n", 0), 0u);
             ASSERT_EQ(ws.run({"--quiet", "loader.mem", "back.bin"}).status, 0);
             EXPECT_TRUE(ws.read("back.bin") == firmware(0x4000, 16));
         }},
        {"varqo --uf2-family=rp2040 fw.hex fw.uf2",
         [](const Workspace& ws, const Result& r) {
             EXPECT_EQ(r.status, 0);
             // The family at offset 28 of the first block, low byte first: 0xE48BFF56.
             EXPECT_EQ(ws.read("fw.uf2").substr(28, 4), "\x56\xFF\x8B\xE4");
         }},
        {"varqo --dfu=1209:0001 fw.bin fw.dfu",
         [](const Workspace& ws, const Result&) {
             const std::string dfu = ws.read("fw.dfu");
             // The file is the data unchanged with the 16-byte suffix behind it. Product 0001 and
             // vendor 1209 stand low byte first, and the version is 0100, where the --dfuse output
             // has 011A.
             EXPECT_EQ(dfu.substr(0, dfu.size() - 16), ws.read("fw.bin"));
             EXPECT_EQ(dfu.substr(dfu.size() - 16, 8), std::string("\xFF\xFF\x01\x00\x09\x12\x00\x01", 8));
         }},
        // README, Pipelines.
        {"cat fw.hex | varqo -iH - fw.bin",
         [](const Workspace& ws, const Result&) { EXPECT_TRUE(ws.read("fw.bin") == with_gap('\0')); }},
        {"varqo -tH fw.bin - | gzip > fw.hex.gz",
         [](const Workspace& ws, const Result&) {
             // Unpacks the pipe's result and compares it with plain HEX. A message that strayed
             // into standard output would be inside the archive and show up here.
             ASSERT_TRUE(shell("cd '" + ws.dir() + "' && gzip -dc fw.hex.gz > unzipped.hex"));
             EXPECT_TRUE(ws.read("unzipped.hex") == intel_hex(0, firmware(0x3000)));
         }},
        {"varqo --help; varqo --version",
         [](const Workspace&, const Result& r) {
             EXPECT_EQ(r.out.rfind("Usage: varqo [OPTION]... INPUT [OUTPUT]\n", 0), 0u);
             EXPECT_TRUE(contains(r.out, "\nVarqo v2.7\n"));
         }},
        // README, the options table.
        {"varqo --hex-address=16 boot.hex boot8.hex",
         [](const Workspace& ws, const Result&) {
             // No extended address record: the records' addresses are the
             // data's own.
             EXPECT_TRUE(ws.read("boot8.hex") == intel_hex(0, std::string(0x8000, '\0') + firmware(0x1000, 3)));
         }},
        {"varqo -tH fw.bin fw.txt",
         [](const Workspace& ws, const Result&) { EXPECT_TRUE(ws.read("fw.txt") == intel_hex(0, firmware(0x3000))); }},
        {"varqo -iH fw.txt fw.bin",
         [](const Workspace& ws, const Result&) { EXPECT_TRUE(ws.read("fw.bin") == firmware(0x3000)); }},
        {"varqo -fFF fw.hex fw.bin",
         [](const Workspace& ws, const Result&) {
             const std::string image = ws.read("fw.bin");
             // The size is the same with or without the fill, so the two comparisons below are
             // what tells FF in the gap from 00.
             ASSERT_EQ(image.size(), 0x3000u);
             EXPECT_TRUE(image.substr(kGap, kGapLength) == std::string(kGapLength, '\xFF'));  // the gap
             EXPECT_TRUE(image == with_gap('\xFF'));
         }},
        {"varqo -s8000 fw.hex fw.bin",
         [](const Workspace& ws, const Result&) {
             // The size is hexadecimal: the 0x3000 bytes grow by 0x5000 to 0x8000, and the default
             // fill 00 serves for the gap and the tail alike.
             EXPECT_TRUE(ws.read("fw.bin") == with_gap('\0') + std::string(0x5000, '\0'));
         }},
        {"varqo -o-8000 boot.hex boot.bin",
         [](const Workspace& ws, const Result& r) {
             EXPECT_TRUE(contains(r.out, "Load limits: 08000H-08FFFH\nRemap to:   00H-0FFFH\n"));
             EXPECT_TRUE(ws.read("boot.bin") == firmware(0x1000, 3));
         }},
        // README, Moves.
        {"varqo -o-8800 boot.hex boot.bin",
         [](const Workspace& ws, const Result& r) {
             // 0x8800 is subtracted from 0x8000 to 0x8FFF. The lower 0x800 bytes would fall below
             // 0 and are dropped, 2048 in decimal, and the rest ends at 0x07FF. The file is still
             // written, so run_and_check expects exit status 2.
             EXPECT_TRUE(contains(r.out, "Remap to:   00H-07FFH\n"));
             EXPECT_TRUE(contains(r.out, "Warning: -o-8800 drops 2048 data bytes, from address 00008000H to 000087FFH, "
                                         "that would move below address 0\n"));
             EXPECT_TRUE(ws.read("boot.bin") == firmware(0x1000, 3).substr(0x800));
         }},
        {"varqo -o20 --sparse sig.hex out.hex",
         [](const Workspace& ws, const Result&) { EXPECT_FALSE(ws.exists("out.hex")); }},
        {"varqo -oA app.hex app.bin",
         [](const Workspace& ws, const Result&) { EXPECT_TRUE(ws.read("app.bin") == firmware(0x1800, 2)); }},
        {"varqo -r8000000 app.bin app.hex",
         [](const Workspace& ws, const Result&) {
             EXPECT_TRUE(ws.read("app.hex") == intel_hex(0x08000000, firmware(0x1800, 2)));
         }},
        {"varqo -b16 table.ttf table.bin",
         [](const Workspace& ws, const Result&) {
             // Each number of the table becomes two bytes, the low one first: 300 is 0x012C and
             // gives 2C 01, 1000 is 0x03E8 and gives E8 03, and 65535 is the largest that fits.
             EXPECT_EQ(ws.read("table.bin"), std::string("\x2C\x01\xE8\x03\x02\x00\xFF\xFF", 8));
         }},
        {"varqo -e0x10000 flash.bin",
         [](const Workspace& ws, const Result&) {
             EXPECT_EQ(ws.read("flash_001.bin").size(), 0x10000u);
             EXPECT_EQ(ws.read("flash_003.bin").size(), 0x4000u);
         }},
        {"varqo --word=2 fw.bin fw.vmem",
         [](const Workspace& ws, const Result&) {
             // With no --endian the first byte of the image is the first pair of digits of the
             // word, the reverse of the little-endian case above. The size is 10 characters of
             // address line and 5 for each of the 6144 words.
             const std::string image = firmware(0x3000), vmem = ws.read("fw.vmem");
             char first[8];
             std::snprintf(first, sizeof first, "%02X%02X ", static_cast<unsigned char>(image[0]),
                           static_cast<unsigned char>(image[1]));
             EXPECT_EQ(vmem.rfind(std::string("@00000000\n") + first, 0), 0u);
             EXPECT_EQ(vmem.size(), 10 + 0x3000 / 2 * 5);
         }},
        {"varqo --threads=1 fw.hex fw.bin",
         [](const Workspace& ws, const Result&) { EXPECT_TRUE(ws.read("fw.bin") == with_gap('\0')); }},
        {"varqo -L32 fw.bin fw.dmp",
         [](const Workspace& ws, const Result&) {
             const std::string dmp = ws.read("fw.dmp");
             // Each byte takes three characters, so the newline follows 32 * 3 = 96 of them.
             EXPECT_EQ(dmp.find('\n'), 32u * 3);
         }},
        {"varqo -d old.hex new.hex",
         [](const Workspace&, const Result& r) { EXPECT_TRUE(contains(r.out, "000002: 63 58\nFound 1 differents.\n")); }},
        {"varqo -pfix.txt fw.bin",
         [](const Workspace& ws, const Result& r) {
             EXPECT_TRUE(contains(r.out, "Patch 1 bytes.\n"));
             EXPECT_EQ(ws.read("fw.bin")[0], 'A');
         }},
        {"varqo --version", [](const Workspace&, const Result& r) { EXPECT_EQ(r.out, "Varqo v2.7\n"); }},
        {"varqo --help",
         [](const Workspace&, const Result& r) {
             EXPECT_EQ(r.out.rfind("Usage: varqo [OPTION]... INPUT [OUTPUT]\n", 0), 0u) << r.out;
         }},
        {"varqo @release.args",
         [](const Workspace& ws, const Result&) {
             // The argument file gives boot.hex at 0x8000 and app.bin at 0x9000, directly behind
             // its 4 KiB, with FF below. The output name has a blank in it and stands alone on its
             // line, so splitting the line at blanks would give another file.
             EXPECT_TRUE(ws.read("release image.bin") == std::string(0x8000, '\xFF') + firmware(0x1000, 3) +
                                                             firmware(0x1800, 2));
         }},
        // README, Command line examples.
        {"varqo -fFF -s10000 -o-8000 boot.hex boot.bin",
         [](const Workspace& ws, const Result&) {
             EXPECT_TRUE(ws.read("boot.bin") == firmware(0x1000, 3) + std::string(0xF000, '\xFF'));
         }},
        {"varqo -d build/fw.hex release/fw.bin",
         [](const Workspace&, const Result& r) { EXPECT_TRUE(contains(r.out, "000007: 65 45\nFound 1 differents.\n")); }},
        {"varqo -e0x8000 eeprom.e2p",
         [](const Workspace& ws, const Result&) {
             EXPECT_EQ(ws.read("eeprom_001.bin").size(), 0x8000u);
             EXPECT_EQ(ws.read("eeprom_002.bin").size(), 0x8000u);
             EXPECT_FALSE(ws.exists("eeprom_003.bin"));
         }},
        {"varqo -pserial.txt unit.bin",
         [](const Workspace& ws, const Result&) { EXPECT_EQ(ws.read("unit.bin").substr(0, 2), "SN"); }},
        // README, Addresses.
        {"varqo -fFF -oA stm.hex fw.bin",
         [](const Workspace& ws, const Result&) { EXPECT_TRUE(ws.read("fw.bin") == firmware(0x4E20, 6)); }},
        {"varqo -oA -r8000000 stm.hex out.hex",
         [](const Workspace& ws, const Result&) { EXPECT_TRUE(ws.read("out.hex") == ws.read("stm.hex")); }},
        // README, Command line and Faults in the input.
        {"varqo -s64K fw.hex fw.bin",
         [](const Workspace& ws, const Result&) { EXPECT_TRUE(ws.read("fw.bin") == firmware(0x3000)); }},
        {"varqo damaged.hex damaged.bin",
         [](const Workspace& ws, const Result&) { EXPECT_FALSE(ws.exists("damaged.bin")); }},
        {"varqo partial.hex partial.bin",
         [](const Workspace& ws, const Result&) { EXPECT_FALSE(ws.exists("partial.bin")); }},
        {"varqo --accept-truncated partial.hex partial.bin",
         [](const Workspace& ws, const Result& r) {
             // The data come out whole and the missing end is still reported, so accepting the
             // file does not make it silent.
             EXPECT_TRUE(ws.read("partial.bin") == firmware(96 * 16, 21));
             EXPECT_TRUE(contains(r.out, "partial.hex: no end record (01) after line 96; the file may be cut short\n"));
         }},
        {"varqo twice.hex twice.bin",
         [](const Workspace& ws, const Result&) { EXPECT_FALSE(ws.exists("twice.bin")); }},
        {"varqo fw.sx fw.bin",
         [](const Workspace& ws, const Result& r) {
             // The first record lies at 0x3E800, so a raw image without -oA begins with that many
             // zeros. If the content were not recognised, the text itself would be copied.
             EXPECT_TRUE(ws.read("fw.bin") == std::string(0x3E800, '\0') + firmware(0x1800, 23));
             EXPECT_TRUE(contains(r.out, "fw.sx: read as S-records (its content); -iB reads it as raw bytes\n"));
         }},
        {"varqo --ignore-checksums old-damaged.hex old.bin",
         [](const Workspace& ws, const Result& r) {
             // The data are taken although the checksum digit is wrong, and the report still names
             // the file and the line.
             EXPECT_EQ(ws.read("old.bin"), "abcdef");
             EXPECT_TRUE(contains(r.out, "old-damaged.hex:1: checksum "));
         }},
        // README, Everyday firmware jobs.
        {"varqo --sparse softdevice.hex --merge=application.hex --merge=bootloader.hex merged.hex",
         [](const Workspace& ws, const Result& r) {
             // The limits of the merged image run from the lowest to the highest address over the
             // three files. The top, 0x1000101B, is the last of the 8 UICR bytes that start at
             // 0x10001014.
             EXPECT_TRUE(contains(r.out, "Open file: softdevice.hex\nLoad limits: 00H-05FFFH\n"
                                         "Open file: application.hex\nLoad limits: 06000H-08FFFH\n"
                                         "Open file: bootloader.hex\nLoad limits: 00H-01000101BH\n"
                                         "Image limits: 00H-01000101BH\n"));
             // The merged file is checked in two pieces, flash and UICR. A single raw image would
             // have to span the 256 MiB between them.
             ASSERT_EQ(ws.run({"-fFF", "--crop=0-7FFFF", "merged.hex", "flash.bin"}).status, 0);
             EXPECT_TRUE(ws.read("flash.bin") == nordic_flash('\xFF'));
             ASSERT_EQ(ws.run({"--crop=10001000+1000", "-oA", "merged.hex", "uicr.bin"}).status, 0);
             EXPECT_EQ(ws.read("uicr.bin"), kUicr);
         }},
        {"varqo --sparse loader.hex --merge=app.bin@8004000 all.hex",
         [](const Workspace& ws, const Result&) {
             // app.bin is placed at 0x08004000, where the loader ends, so the raw image is the two
             // files with nothing between them.
             ASSERT_EQ(ws.run({"-oA", "all.hex", "all.bin"}).status, 0);
             EXPECT_TRUE(ws.read("all.bin") == firmware(0x4000, 16) + firmware(0x1800, 2));
         }},
        {"varqo -fFF --crop=0-7FFFF nrf.hex flash.bin",
         [](const Workspace& ws, const Result&) { EXPECT_TRUE(ws.read("flash.bin") == nordic_flash('\xFF')); }},
        {"varqo -fFF -s100000 --crop=8000000+100000 -o-8000000 stm32-app.hex flash.bin",
         [](const Workspace& ws, const Result&) {
             // The application stays behind the bootloader's 16 KiB.
             std::string flash(0x100000, '\xFF');
             // The crop works on the addresses of the input and removes the bytes at 0x1FFF7800
             // before the move. 0x08004000 minus 0x08000000 puts the application at 0x4000, and
             // -s100000 pads the image to 1 MiB.
             flash.replace(0x4000, 0x4E20, firmware(0x4E20, 6));
             EXPECT_TRUE(ws.read("flash.bin") == flash);
         }},
        {"varqo --sparse --exclude=10001000+1000 nrf.hex no-uicr.hex",
         [](const Workspace& ws, const Result&) {
             // No -f is given on reading back, so the gaps hold 00, and the image ends with the
             // bootloader since nothing above it is left.
             ASSERT_EQ(ws.run({"no-uicr.hex", "flash.bin"}).status, 0);
             EXPECT_TRUE(ws.read("flash.bin") == nordic_flash('\0'));
         }},
        {"varqo --sparse -fFF --fill-range=0-7FFFF nrf.hex filled.hex",
         [](const Workspace& ws, const Result&) {
             // The gaps are data now: any fill reads FF there.
             ASSERT_EQ(ws.run({"-f00", "--crop=0-7FFFF", "filled.hex", "flash.bin"}).status, 0);
             // The range reaches 0x7FFFF, which is 0x4000 bytes past the end of the bootloader.
             // The record looked for next selects the upper address 0x1000, so the UICR is still
             // in the file.
             EXPECT_TRUE(ws.read("flash.bin") == nordic_flash('\xFF') + std::string(0x4000, '\xFF'));
             EXPECT_TRUE(contains(ws.read("filled.hex"), ":020000041000EA\n"));
         }},
        {"varqo --sparse --entry --record-size=32 application.hex out.hex",
         [](const Workspace& ws, const Result&) {
             EXPECT_TRUE(contains(ws.read("out.hex"), ":0400000500006101"));
             if (!have_program("srec_cat")) {
                 std::printf("[ SKIPPED  ] the check against srec_cat: it is not installed\n");
                 return;
             }
             ASSERT_TRUE(shell(in_dir(ws, "srec_cat application.hex -intel -o peer.hex -intel")));
             // srec_cat begins with an extended address record even below
             // 64 KiB, where Varqo writes none.
             std::string peer = ws.read("peer.hex");
             ASSERT_EQ(peer.rfind(":020000040000FA\n", 0), 0u);
             // The record removed is 16 characters long with its newline. After it the two files
             // have to agree to the last character, record length and start address included.
             EXPECT_EQ(ws.read("out.hex"), peer.substr(16));
         }},
        {"varqo --sparse --entry --srec-type=3 application.hex application.s37",
         [](const Workspace& ws, const Result&) {
             const std::string s37 = ws.read("application.s37");
             // The header line is 16 characters, so the first S3 record follows it directly. Its
             // length 0x15 counts four address bytes, 16 data bytes and the checksum.
             EXPECT_EQ(s37.find("\nS3150000600"), 16u);
             // The end record carries the entry point 0x6101. The bytes 05 + 61 + 01 add up to 67,
             // whose complement is 98.
             EXPECT_EQ(s37.substr(s37.size() - 15), "S7050000610198\n");
         }},
        {"varqo -fFF -s10000 --checksum=crc-32,0-FFFB,FFFC rom.bin rom-crc.bin",
         [](const Workspace& ws, const Result&) {
             const std::string out = ws.read("rom-crc.bin");
             ASSERT_EQ(out.size(), 0x10000u);
             // The CRC takes the last four bytes of the 64 KiB, 0xFFFC to 0xFFFF, and covers what
             // lies before them. It replaces data, so the size does not grow and the range must
             // not include its own place.
             EXPECT_TRUE(out.substr(0, 0xFFFC) == firmware(0x10000, 18).substr(0, 0xFFFC));
             if (!have_program("srec_cat")) return;
             // srec_cat computes the same CRC and stores it low byte first, which checks both the
             // value and the byte order.
             ASSERT_TRUE(shell(in_dir(ws, "srec_cat rom.bin -binary -fill 0xFF 0 0xFFFC -crop 0 0xFFFC -crc32-l-e 0xFFFC "
                                          "-o peer.bin -binary")));
             EXPECT_TRUE(ws.read("peer.bin") == out);
         }},
        {"varqo --info --checksum=stm32,8000000+4E20 stm.hex",
         [](const Workspace&, const Result& r) {
             EXPECT_TRUE(contains(r.out, "  checksum stm32 over 08000000-08004E1F: "));
         }},
        {"varqo --split=2,0 rom.bin even.bin",
         [](const Workspace& ws, const Result&) {
             const std::string rom = firmware(0x10000, 18), even = ws.read("even.bin");
             ASSERT_EQ(even.size(), 0x8000u);
             // Output byte i is input byte 2 * i. The step 0x1111 is odd, so the samples fall on
             // even and odd positions alike.
             for (size_t i = 0; i < even.size(); i += 0x1111) EXPECT_EQ(even[i], rom[2 * i]) << i;
         }},
        {"varqo --split=2,1 rom.bin odd.bin",
         [](const Workspace& ws, const Result&) {
             const std::string rom = firmware(0x10000, 18), odd = ws.read("odd.bin");
             ASSERT_EQ(odd.size(), 0x8000u);
             for (size_t i = 0; i < odd.size(); i += 0x1111) EXPECT_EQ(odd[i], rom[2 * i + 1]) << i;
         }},
        {"varqo --join=2 even.bin --merge=odd.bin rom.bin",
         [](const Workspace& ws, const Result&) {
             const std::string even = firmware(0x8000, 19), odd = firmware(0x8000, 20), rom = ws.read("rom.bin");
             ASSERT_EQ(rom.size(), 0x10000u);
             for (size_t i = 0; i < even.size(); i += 0x777) {
                 // The first file supplies the even addresses and the merged one the odd. The
                 // fixtures come from different seeds, so an exchange of the two would not pass.
                 EXPECT_EQ(rom[2 * i], even[i]) << i;
                 EXPECT_EQ(rom[2 * i + 1], odd[i]) << i;
             }
         }},
        {"varqo --swap=4 rom.bin swapped.bin",
         [](const Workspace& ws, const Result&) {
             const std::string rom = firmware(0x10000, 18), swapped = ws.read("swapped.bin");
             ASSERT_EQ(swapped.size(), rom.size());
             // Each group of four is reversed within itself. Two groups are compared, since the
             // first alone would not tell this from a swap that happens only at the start.
             const std::string first_words = {rom[3], rom[2], rom[1], rom[0], rom[7], rom[6], rom[5], rom[4]};
             EXPECT_EQ(swapped.substr(0, 8), first_words);
         }},
        {"varqo --info softdevice.hex application.hex",
         [](const Workspace&, const Result& r) {
             EXPECT_EQ(r.out.rfind("softdevice.hex: Intel HEX\n  data: 00000000-00000AFF (2816 bytes)\n", 0), 0u);
             EXPECT_TRUE(contains(r.out, "  entry point: 00006101\n"));
             // Each on its own: no merged image unless asked for.
             EXPECT_TRUE(contains(r.out, "\napplication.hex: Intel HEX\n"));
             EXPECT_FALSE(contains(r.out, "merged image:\n"));
         }},
        {"varqo --info=json nrf.hex",
         [](const Workspace& ws, const Result& r) {
             if (!have_program("python3")) return;
             ws.write("info.json", r.out);
             // The sum of the five parts: 2816 + 20480 + 12288 + 16384 + 8 = 51976. Gaps are not
             // counted.
             EXPECT_TRUE(shell(in_dir(ws, "python3 -c \"import json; d = json.load(open('info.json')); "
                                          "assert d['inputs'][0]['data_bytes'] == 51976\"")));
             // The README shows the document whole.
             const std::string readme = read_text(kSource + "/README.md");
             std::string shown;
             // Collects the indented lines from the first line of the document on. The length end
             // - at - 3 leaves out the four blanks and keeps the newline, so the text can be
             // compared with the output as it is. If the start is not found, the text stays empty
             // and the comparison fails.
             for (size_t at = readme.find("    {\"schema\": 1, \"inputs\": [\n"); at != std::string::npos && readme.compare(at, 4, "    ") == 0;) {
                 const size_t end = readme.find('\n', at);
                 shown += readme.substr(at + 4, end - at - 3);
                 at = end + 1;
             }
             EXPECT_EQ(shown, r.out);
         }},
        {"varqo --quiet --sparse softdevice.hex --merge=application.hex sd-app.hex",
         [](const Workspace& ws, const Result& r) {
             // The output covers standard error too, so --quiet has to silence both.
             EXPECT_EQ(r.out, "");
             EXPECT_TRUE(ws.exists("sd-app.hex"));
         }},
        {"varqo --sparse softdevice.hex --merge=old-application.hex merged.hex",
         [](const Workspace& ws, const Result&) { EXPECT_FALSE(ws.exists("merged.hex")); }},
        // README, What changed, what files hold, where the data lie.
        {"varqo -d --report=ranges old.hex new.bin",
         [](const Workspace&, const Result& r) {
             // Offsets count from 0: the changed byte is at 2, and the 7th byte, at 6, is in the
             // second file alone.
             EXPECT_TRUE(contains(r.out, "differ 00000002 (1 byte)\nonly in new.bin 00000006 (1 byte)\n")) << r.out;
         }},
        {"varqo -d -oA --erased=FF --report=ranges app.hex readback.bin",
         [](const Workspace&, const Result& r) {
             const std::string app = firmware(0x1800, 2);
             // With --erased=FF the FF bytes of app.hex do not count as data, and the fixture
             // holds 0x400 of them on purpose, from 0x800 to 0xBFF, besides those the pattern
             // happens to have. The expected total is therefore counted from the data.
             const size_t data = app.size() - static_cast<size_t>(std::count(app.begin(), app.end(), '\xFF'));
             EXPECT_TRUE(contains(r.out, "total: " + std::to_string(data) + " bytes compared, 0 differ,")) << r.out;
         }},
        {"varqo --info --checksum=crc-32,0+6 old.hex new.hex",
         [](const Workspace&, const Result& r) { EXPECT_EQ(r.out.find("merged image"), std::string::npos); }},
        {"varqo --sparse --srec-header fw.sx fw.s19",
         [](const Workspace& ws, const Result&) { EXPECT_EQ(ws.read("fw.s19").rfind("S0030000FC\nS2", 0), 0u); }},
        {"varqo --sparse softdevice.hex --merge=application.hex --merge=bootloader.hex --map=doc/map-nordic.svg merged.hex",
         [](const Workspace& ws, const Result&) { expect_picture(ws, "doc/map-nordic.svg"); }},
        {"varqo --sparse --checksum=crc-32,8000000-8004E1B,8004E1C --map=doc/map-stm32.svg stm32.hex stm32-crc.hex",
         [](const Workspace& ws, const Result&) { expect_picture(ws, "doc/map-stm32.svg"); }},
        // The manual's EXAMPLES.
        {"varqo -fFF -s10000 boot.hex boot.bin",
         [](const Workspace& ws, const Result&) {
             // 0x8000 bytes of fill, 0x1000 of data and 0x7000 of fill make the 0x10000 that -s
             // asks for. The data keep their address because no move is given.
             EXPECT_TRUE(ws.read("boot.bin") == std::string(0x8000, '\xFF') + firmware(0x1000, 3) +
                                                    std::string(0x7000, '\xFF'));
         }},
        {"varqo -tS fw.bin",
         [](const Workspace& ws, const Result&) { EXPECT_EQ(ws.read("fw.s19").rfind("S00600004844521B\nS113", 0), 0u); }},
        {"varqo -d old.hex new.bin",
         [](const Workspace&, const Result& r) {
             // The total of 2 counts the changed byte and the extra one together.
             EXPECT_TRUE(contains(r.out, "000002: 63 58\nFile 2 large!\nOnly file 2 holds 1 bytes, from 000006 to "
                                         "000006.\nFound 2 differents.\n"));
             EXPECT_EQ(r.status, 1);
         }},
        {"varqo --sparse --exclude=8000200+8 --put=8000200,length:8000000+4000 --put=8000204,u32le:0x10200 "
         "--checksum=crc-32,8000000-8003FFB,8003FFC loader.hex signed.hex",
         [](const Workspace& ws, const Result& r) {
             EXPECT_TRUE(contains(r.out, "Checksum crc-32/iso-hdlc over 08000000H-08003FFBH: ")) << r.out;
             REQUIRE_TOOL("srec_cat");
             // Builds the same image step by step with srec_cat: room is made for the 8 header
             // bytes, the length 0x4000 and the version 0x10200 go in, and the CRC comes last. The
             // order matters, because the CRC covers the header values.
             ASSERT_TRUE(shell("cd '" + ws.dir() + "' && srec_cat '(' loader.hex -intel -exclude 0x8000200 0x8000208 "
                               "-generate 0x8000200 0x8000204 -constant-l-e 0x4000 4 -generate 0x8000204 0x8000208 "
                               "-constant-l-e 0x10200 4 ')' -crop 0x8000000 0x8003FFC -crc32-l-e 0x8003FFC -o peer.hex "
                               "-intel"));
             same_records(ws, "signed.hex", "peer.hex");
         }},
        {"varqo --sparse --put=8004000,str:SN-000123 loader.hex unit.hex",
         [](const Workspace& ws, const Result&) {
             REQUIRE_TOOL("srec_cat");
             // The upper bound is exclusive: nine characters fill 0x08004000 to 0x08004008. They
             // lie right behind the loader, so nothing is overwritten.
             ASSERT_TRUE(shell("cd '" + ws.dir() + "' && srec_cat loader.hex -intel -generate 0x8004000 0x8004009 "
                               "-repeat-string SN-000123 -o peer.hex -intel"));
             same_records(ws, "unit.hex", "peer.hex");
         }},
        {"varqo --checksum=lpc-vector,0+20 lpc.bin lpc-valid.bin",
         [](const Workspace& ws, const Result& r) {
             EXPECT_TRUE(contains(r.out, "Checksum lpc-vector over 00000000H-0000001BH: "));
             // The first eight words sum to 0.
             const std::string image = ws.read("lpc-valid.bin");
             // The range asked for is 0x20 bytes, but the report names 0 to 0x1B: the eighth word,
             // at 0x1C, takes the value and is not summed. It is the negative of the other seven,
             // so the unsigned sum of all eight wraps round to 0.
             uint32_t sum = 0;
             for (size_t i = 0; i < 32; i += 4)
                 for (size_t k = 0; k < 4; ++k) sum += static_cast<uint32_t>(static_cast<unsigned char>(image[i + k])) << (8 * k);
             EXPECT_EQ(sum, 0u);
             REQUIRE_TOOL("srec_cat");
             // Computes the word from the first 0x1C bytes and takes the rest from 0x20 on out of
             // the original file.
             ASSERT_TRUE(shell("cd '" + ws.dir() + "' && srec_cat lpc.bin -binary -crop 0 0x1C -checksum-negative-l-e 0x1C "
                               "4 4 lpc.bin -binary -exclude 0 0x20 -o peer.bin -binary"));
             EXPECT_TRUE(ws.read("peer.bin") == image);
         }},
        {"varqo --sparse --section=.text --section=.data avr.elf avr.hex",
         [](const Workspace& ws, const Result& r) {
             REQUIRE_TOOL("avr-objcopy");
             // Two instructions of two bytes each and the four bytes of .data, which is loaded
             // directly behind the code. The EEPROM and fuse sections are left out, so they must
             // not widen the limits.
             EXPECT_TRUE(contains(r.out, "Load limits: 00H-07H")) << r.out;
             ASSERT_TRUE(shell("cd '" + ws.dir() + "' && avr-objcopy -O ihex -j .text -j .data avr.elf peer.hex"));
             same_records(ws, "avr.hex", "peer.hex");
         }},
        {"varqo --sparse --section=.eeprom -oA avr.elf avr-eeprom.hex",
         [](const Workspace& ws, const Result&) {
             REQUIRE_TOOL("avr-objcopy");
             // The peer sets the load address of .eeprom to 0, which is what -oA does when it is
             // the only section chosen.
             ASSERT_TRUE(shell("cd '" + ws.dir() +
                               "' && avr-objcopy -O ihex -j .eeprom --change-section-lma .eeprom=0 avr.elf peer.hex"));
             same_records(ws, "avr-eeprom.hex", "peer.hex");
         }},
        {"varqo --sparse -fFF --align=1000 nrf.hex sectors.hex",
         [](const Workspace& ws, const Result&) {
             REQUIRE_TOOL("srec_cat");
             // The peer fills each 4 KiB block that holds data, so both files have whole sectors
             // and leave the empty ones out.
             ASSERT_TRUE(shell("cd '" + ws.dir() + "' && srec_cat nrf.hex -intel -fill 0xFF -within nrf.hex -intel "
                               "-range-padding 0x1000 -o peer.hex -intel"));
             same_records(ws, "sectors.hex", "peer.hex");
         }},
        {"varqo -e --by-run -tH nrf.hex part",
         [](const Workspace& ws, const Result&) {
             // The SoftDevice and the application touch: one run.
             for (const char* part : {"part_00000000.hex", "part_00001000.hex", "part_00078000.hex", "part_10001014.hex"})
                 EXPECT_TRUE(ws.exists(part)) << part;
             EXPECT_FALSE(ws.exists("part_00006000.hex"));
             // The runs are joined again in another order than they were written. The result has
             // to equal the input, which shows that each part kept its address.
             EXPECT_EQ(ws.run({"--quiet", "--sparse", "part_00001000.hex", "--merge=part_00000000.hex",
                               "--merge=part_00078000.hex", "--merge=part_10001014.hex", "joined.hex"})
                           .status,
                       0);
             same_records(ws, "joined.hex", "nrf.hex");
         }},
        {"varqo -e0x8000 flash.bin",
         [](const Workspace& ws, const Result&) {
             EXPECT_EQ(ws.read("flash_001.bin").size(), 0x8000u);
             EXPECT_EQ(ws.read("flash_005.bin").size(), 0x4000u);
         }},
        {"varqo -d --report=json old.hex new.bin",
         [](const Workspace&, const Result& r) {
             // The offsets are plain decimal numbers in the JSON, and first and last are both
             // included, so one byte has the same value in both.
             EXPECT_TRUE(contains(r.out, "{\"kind\": \"only_second\", \"first\": 6, \"last\": 6, \"size\": 1}")) << r.out;
             EXPECT_TRUE(contains(r.out, "\"same\": false}\n"));
         }},
        {"varqo -d -oA --erased=FF --report=dump app.hex readback.bin",
         [](const Workspace&, const Result& r) {
             EXPECT_TRUE(contains(r.out, "address   app.hex ")) << r.out;
             EXPECT_TRUE(contains(r.out, " 0 differ, 0 only in app.hex, 0 only in readback.bin\n")) << r.out;
         }},
        {"varqo --info=json --checksum=crc-32,8000000+4E20 stm32.hex",
         [](const Workspace&, const Result& r) {
             // 134217728 is 0x08000000. The range +4E20 covers 20000 bytes, so the last address is
             // 134237727.
             EXPECT_TRUE(contains(r.out, "\"checksums\": [{\"algorithm\": \"crc-32/iso-hdlc\", \"first\": 134217728, "
                                         "\"last\": 134237727, \"value\": ")) << r.out;
         }},
        {"varqo --srec-header=v1.2 -tS fw.bin",
         [](const Workspace& ws, const Result&) { EXPECT_EQ(ws.read("fw.s19").rfind("S007000076312E32F1\nS113", 0), 0u); }},
        {"varqo -fFF --c-const --c-length -tC boot.hex boot_image.h",
         [](const Workspace& ws, const Result&) {
             // The array takes its name from the output file, and its length is 0x8000 + 0x1000 =
             // 36864.
             const std::string c = without_cr(ws.read("boot_image.h"));
             EXPECT_EQ(c.rfind("const unsigned char boot_image[] = {\n", 0), 0u) << c;
             // boot.hex holds 4 KiB at 0x8000: the array is the image from 0.
             EXPECT_TRUE(contains(c, "\n};\nunsigned int boot_image_len = 36864;\n")) << c.substr(c.size() - 60);
         }},
        {"varqo nrf-app.hex out.hex",
         [](const Workspace& ws, const Result& r) {
             // The 247,808 bytes are 0x3C800, the space from 0 to the first data byte. The note
             // goes to standard error and does not change the exit status; the sparse run below
             // shows that it is absent when no gap is written.
             EXPECT_TRUE(contains(r.out, "out.hex: 247,808 bytes of gaps written as 00; --sparse writes the data alone, "
                                         "--entry keeps the start address\n"));
             EXPECT_EQ(ws.run({"--quiet", "--sparse", "nrf-app.hex", "sparse.hex"}).err, "");
         }},
        {"varqo -fFF --crop=0-7FFFF --map=flash.html nrf.hex flash.bin",
         [](const Workspace& ws, const Result& r) {
             EXPECT_TRUE(contains(r.out, "Save map: flash.html\n"));
             // The row of the bootloader: 0x4000 bytes from 0x78000 to 0x7BFFF.
             EXPECT_TRUE(contains(ws.read("flash.html"), "<td>00078000</td><td>0007BFFF</td><td>16384</td>"));
             EXPECT_TRUE(ws.read("flash.bin") == nordic_flash('\xFF'));
         }},
    };
    return table;
}

// Runs the commands of one document in order and records each in seen, so that the caller can find
// checks that no document uses any more. A command without a check is reported and skipped, and
// the others still run.
void run_and_check(const std::vector<std::string>& commands, std::set<std::string>& seen) {
    // This workspace lives as long as the loop and collects the files of the "./build/varqo"
    // commands. For example, -oA on blink.s19 is compared with a blink.bin that the first command
    // made.
    Workspace ws;
    make_fixtures(ws);
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        seen.insert(command);
        auto claim = claims().find(command);
        if (claim == claims().end()) {
            ADD_FAILURE() << "a documented command without its check in this test";
            continue;
        }
        // Independent commands see fresh fixtures; the README's Examples run
        // in order, each on what the one before made.
        Workspace fresh;
        // Other commands overwrite fixtures, as -iH fw.txt fw.bin does with fw.bin, and would
        // spoil those that follow if they shared a workspace.
        const bool in_sequence = command.rfind("./build/varqo", 0) == 0;
        if (!in_sequence) make_fixtures(fresh);
        const Workspace& where = in_sequence ? ws : fresh;
        const Result r = run_command(where, command);
        // A comparison that finds differences ends with 1, as cmp's does;
        // the transcripts of failures end with 1.
        const bool differ = command.find(" -d ") != std::string::npos &&
                            ((r.out.find("differents.\n") != std::string::npos && r.out.find("Found ") != std::string::npos) ||
                             r.out.find("\ndiffer ") != std::string::npos || r.out.find("\nonly in ") != std::string::npos ||
                             r.out.find("\"same\": false") != std::string::npos);
        // Parsed on the first pass through here and kept, since the README does not change during
        // a run.
        static const std::map<std::string, std::string> transcripts = readme_transcripts();
        const auto transcript = transcripts.find(command);
        const bool converts = command.find(" -d ") == std::string::npos && command.find("--info") == std::string::npos;
        // A conversion whose transcript shows no "Save file" is documented as failing. Comparisons
        // and --info never save, so they are left out of this rule. With no transcript the command
        // is expected to succeed.
        const bool fails =
            converts && transcript != transcripts.end() && transcript->second.find("Save file") == std::string::npos;
        const bool warned = (r.out.find("Warning!") != std::string::npos || r.out.find("Warning:") != std::string::npos) &&
                            r.out.find("Save file") != std::string::npos;
        // The conditions are tried in this order: 1 for a comparison with differences or a
        // documented failure, 2 for a file saved with a warning, and 0 otherwise. The expectations
        // come from the output and the README, so a new message that contains "Warning:" changes
        // the status expected.
        EXPECT_EQ(r.status, differ || fails ? 1 : warned ? 2 : 0) << r.out;
        if (transcript != transcripts.end()) {
            EXPECT_EQ(r.out, transcript->second);
        }
        // The check runs last and in the same workspace, so it may run the program again on the
        // files and even write over them.
        claim->second(where, r);
    }
}

TEST(Documentation, EveryCommandDoesWhatTheTextSays) {
    // Shared by both documents: a check counts as used when either the README or the manual shows
    // its command.
    std::set<std::string> seen;
    const auto readme = readme_commands();
    const auto manual = manual_commands();
    // Guards against a reader that finds nothing, for example after a change of the documents'
    // layout. Without it both loops would be empty, and what went wrong would be harder to see.
    ASSERT_GE(readme.size(), 20u);
    ASSERT_GE(manual.size(), 5u);
    run_and_check(readme, seen);
    run_and_check(manual, seen);
    for (const auto& [command, check] : claims())
        EXPECT_TRUE(seen.count(command)) << "checked here but shown nowhere: " << command;
}

// The table of everyday jobs sets each Varqo command beside the peers'
// commands that do the same job: where a peer writes a file of the same
// name, both files hold the same data (raw binary: the same bytes; records:
// the same bytes at the same addresses). A row that names how they differ
// ("differs:") is not compared.
TEST(Documentation, JobsTableRowsDoWhatTheirPeersDo) {
    if (!have_program("srec_cat") || !have_program("objcopy"))
        GTEST_SKIP() << "srec_cat (srecord) or objcopy (binutils) is not installed";
    const std::string readme = read_text(kSource + "/README.md");
    const size_t table = readme.find("\n| Job | Varqo | ");
    ASSERT_NE(table, std::string::npos);
    // Takes the table from its heading row to the first blank line. The search begins with a
    // newline, so the text starts one character further on.
    std::istringstream lines(readme.substr(table + 1, readme.find("\n\n", table) - table - 1));
    // The code spans of one cell, in order. Each span must be closed within the cell.
    auto codes = [](const std::string& cell) {
        std::vector<std::string> found;
        for (size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open + 1)) {
            const size_t close = cell.find('`', open + 1);
            found.push_back(cell.substr(open + 1, close - open - 1));
            open = close;
        }
        return found;
    };
    // The file a command writes: srec_cat's after -o, else its last word.
    auto output_of = [](const std::string& command) {
        std::istringstream words(command);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        // srec_cat allows options after the output, as in "-o peer.bin -binary", so its last word
        // may be a format. The other commands name their output last.
        for (size_t k = 0; k + 1 < w.size(); ++k)
            if (w[k] == "-o" && w[0] == "srec_cat") return w[k + 1];
        return w.back();
    };
    size_t compared = 0;
    for (std::string line; std::getline(lines, line);) {
        // The first separator ends the job's title, the second ends the Varqo column, and what
        // follows belongs to the peers. A row with fewer columns is passed over.
        const size_t first = line.find(" | "), second = line.find(" | ", first + 3);
        if (line.rfind("| ", 0) != 0 || second == std::string::npos || contains(line, "differs:")) continue;
        const std::vector<std::string> ours = codes(line.substr(first, second - first));
        for (const std::string& peer : codes(line.substr(second))) {
            if (peer.rfind("srec_cat ", 0) != 0 && peer.rfind("objcopy ", 0) != 0) continue;
            const std::string name = output_of(peer);
            // Commands are paired by the name of the file they write. A peer whose output has no
            // counterpart in the Varqo cell is not compared.
            const auto mine = std::find_if(ours.begin(), ours.end(),
                                           [&](const std::string& c) { return output_of(c) == name; });
            if (mine == ours.end()) continue;
            SCOPED_TRACE(*mine + "\n  beside: " + peer);
            // Each side gets its own copy of the fixtures, because both write a file of the same
            // name and may overwrite an input.
            Workspace a, b;
            make_fixtures(a);
            make_fixtures(b);
            const Result r = run_command(a, *mine);
            ASSERT_LE(r.status, 0) << r.out;
            ASSERT_TRUE(shell(in_dir(b, peer))) << peer;
            ++compared;
            // Raw files have no addresses, so equality of the bytes is the whole test.
            if (name.size() > 4 && name.substr(name.size() - 4) == ".bin") {
                EXPECT_TRUE(a.read(name) == b.read(name)) << name << ": " << a.read(name).size() << " bytes against "
                                                           << b.read(name).size();
                continue;
            }
            // Record files may differ in record length and still hold the same data. The peer's
            // file is copied next to ours under the same extension, so that its format is
            // recognised, and the program's own comparison decides.
            a.write("peer." + name.substr(name.rfind('.') + 1), b.read(name));
            const auto cmp = a.run({"-d", "--quiet", "--report=ranges", name, "peer." + name.substr(name.rfind('.') + 1)});
            EXPECT_EQ(cmp.status, 0) << cmp.out;
        }
    }
    // Pairs drop out silently above when names or columns do not match, so this lower bound keeps
    // the test from passing with nothing compared.
    EXPECT_GE(compared, 10u);
}

// Names the interpreter by its full path, the same one that runs the check below, so another
// python3 earlier on the path cannot give a different answer.
bool have_python_jsonschema() { return shell("/usr/bin/python3 -c 'import jsonschema' >/dev/null 2>&1"); }

// Every JSON document the README and the manual show, and one of every
// member besides (faults, merged conflicts, header lines, a segment entry
// point, checksums of every width, erased bytes), is valid under its JSON
// Schema in doc/, which is itself a valid 2020-12 schema.
TEST(Documentation, JsonFollowsItsSchemas) {
    if (!have_python_jsonschema()) GTEST_SKIP() << "python3 with jsonschema (python3-jsonschema) is not installed";
    // Commands are taken from the documents first, so a newly documented one is validated without
    // being added here; the list below adds the members that the documented ones do not produce.
    std::vector<std::string> commands;
    for (const std::vector<std::string>& documented : {readme_commands(), manual_commands()})
        for (const std::string& command : documented)
            if (contains(command, "--info=json") || contains(command, "--report=json")) commands.push_back(command);
    ASSERT_GE(commands.size(), 3u);
    const std::vector<std::string> more = {
        "varqo --info=json --overlap=first softdevice.hex --merge=old-application.hex --merge=app.bin@9000",
        "varqo --info=json damaged.hex partial.hex twice.hex missing.hex notes.asm table.ttf",
        "varqo --info=json nrf.uf2 stm32.dfu fw.sx seg.hex",
        "varqo --info=json --checksum=sha-256,0+100 --checksum=crc-32,0-FFF,1000,be --checksum=sum8,0+10 fw.bin",
        "varqo --info=json --crop=0-FFF --checksum=crc-16/xmodem,0+100,2000 nrf.hex",
        "varqo -d --report=json -oA --erased=FF app.hex readback.bin",
        "varqo -d --report=json old.hex old.hex",
        "varqo -d --report=json sig.hex fw.hex",
    };
    commands.insert(commands.end(), more.begin(), more.end());
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        Workspace ws;
        make_fixtures(ws);
        // A type 03 record holds a start address as segment and offset, here 1234 and 5678, which
        // the other fixtures lack.
        ws.write("seg.hex", intel_hex({{0x100, "abcd"}}, hex_record(3, 0, std::string("\x12\x34\x56\x78", 4))));
        // These two are outputs of the program and not plain fixtures, so they have to be made
        // before the --info command that reads them. The ASSERT stops here if that fails.
        ASSERT_EQ(ws.run({"--quiet", "--uf2-family=nrf52840", "nrf.hex", "nrf.uf2"}).status, 0);
        ASSERT_EQ(ws.run({"--quiet", "--dfuse", "--dfu=0483:df11", "stm32.hex", "stm32.dfu"}).status, 0);
        // The inner redirection drops the messages, because run_command would otherwise mix them
        // into the output and it would no longer parse as JSON. The exit status is not checked:
        // some of these commands name damaged or missing inputs.
        const Result r = run_command(ws, command + " 2>/dev/null");
        ws.write("out.json", r.out);
        const std::string schema = kSource + (contains(command, "--info") ? "/doc/info.schema.json" : "/doc/compare.schema.json");
        // The script checks the schema itself first and then the document against it. A failure in
        // either raises an exception, python ends with a nonzero status, and the text of the
        // exception is shown from check.txt.
        ws.write("check.py",
                 "import json, sys, jsonschema\n"
                 "schema = json.load(open(sys.argv[1]))\n"
                 "jsonschema.Draft202012Validator.check_schema(schema)\n"
                 "jsonschema.Draft202012Validator(schema).validate(json.load(open('out.json')))\n"
                 "print('valid')\n");
        EXPECT_TRUE(shell(in_dir(ws, "/usr/bin/python3 check.py '" + schema + "' > check.txt 2>&1")))
            << ws.read("check.txt") << r.out;
    }
}

// Every member of the schemas is in the manual's JSON section, with its type:
// "entry (number or null)".
TEST(Documentation, TheManualGivesEveryJsonMemberWithItsType) {
    REQUIRE_TOOL("/usr/bin/python3");
    Workspace ws;
    // The script walks each schema and collects pairs of member name and type, following
    // references into the shared definitions. Integers count as numbers, and alternatives are
    // joined by "or". Each pair then has to appear in the manual's JSON section as "name (type)",
    // after the font changes are taken out.
    ws.write("members.py",
             "import json, re, sys\n"
             "names = {'integer': 'number', 'number': 'number', 'string': 'string', 'boolean': 'boolean',\n"
             "         'array': 'array', 'object': 'object', 'null': 'null'}\n"
             "def type_of(node, defs):\n"
             "    if '$ref' in node: return type_of(defs[node['$ref'].split('/')[-1]], defs)\n"
             "    if 'const' in node: return 'number' if isinstance(node['const'], int) else 'string'\n"
             "    if 'enum' in node: return 'number' if all(isinstance(v, int) for v in node['enum']) else 'string'\n"
             "    if 'oneOf' in node: return ' or '.join(type_of(n, defs) for n in node['oneOf'])\n"
             "    t = node['type']\n"
             "    return ' or '.join(names[x] for x in t) if isinstance(t, list) else names[t]\n"
             "def walk(node, defs, found):\n"
             "    for name, p in node.get('properties', {}).items():\n"
             "        found.add((name, type_of(p, defs)))\n"
             "        walk(p, defs, found)\n"
             "    if isinstance(node.get('items'), dict): walk(node['items'], defs, found)\n"
             "manual = open(sys.argv[1]).read()\n"
             "manual = manual[manual.index('\\n.SH JSON'):manual.index('\\n.SH MESSAGES')]\n"
             "manual = re.sub(r'\\\\f[BIRP]', '', manual).replace('\\\\-', '-').replace('\\\\e', '\\\\')\n"
             "for path in sys.argv[2:]:\n"
             "    schema = json.load(open(path))\n"
             "    defs = schema.get('$defs', {})\n"
             "    found = set()\n"
             "    walk(schema, defs, found)\n"
             "    for d in defs.values(): walk(d, defs, found)\n"
             "    for name, kind in sorted(found):\n"
             "        if not re.search(r'(^|[\\s(])' + re.escape(name + ' (' + kind + ')'), manual):\n"
             "            print('missing:', path.split('/')[-1], name, '(' + kind + ')')\n"
             "print('done')\n");
    ASSERT_TRUE(shell(in_dir(ws, "/usr/bin/python3 members.py '" + kSource + "/doc/varqo.1' '" + kSource +
                                     "/doc/info.schema.json' '" + kSource + "/doc/compare.schema.json' > members.txt")));
    // The missing pairs are printed before the last line, so "done" alone means that none were
    // missing and that the script reached its end.
    EXPECT_EQ(ws.read("members.txt"), "done\n");
}

// A section of the README, from its heading to the next, its lines joined
// by blanks as they read.
std::string readme_section(const std::string& heading) {
    std::istringstream lines(read_text(kSource + "/README.md"));
    std::string line, section;
    bool in_section = false;
    while (std::getline(lines, line)) {
        // Only headings of exactly two number signs open or close a section; a "###" heading stays
        // part of it. Joining the lines by blanks lets a sentence that is broken over lines be
        // found as one string.
        if (line.rfind("## ", 0) == 0) in_section = trim(line) == heading;
        else if (in_section) section += trim(line) + " ";
    }
    return section;
}

// The README's rule for the S-record types, clause by clause, on the two
// sides of each limit.
TEST(Documentation, SRecordTypesFollowTheAddressesSection) {
    // The sentence as the README has it. Rewording it there fails the next check, which is the
    // sign to look at the clauses below again.
    const std::string rule =
        "S-record output uses S1 records, S2 from 64 KiB (65536 bytes at 0 already give S2), and S3 with an S7 end "
        "record when the last address passes 0xFFFFFF.";
    ASSERT_TRUE(contains(readme_section("## Addresses"), rule)) << "the rule checked here is no longer in the README";
    // One side of a limit: so many bytes, placed by -r at the hexadecimal address in remap, have
    // to come out with data records of this type.
    struct Clause {
        const char* title;
        size_t length;
        const char* remap;
        char type;
    };
    // The type follows the last address. 65535 bytes at 0 end at 0xFFFE and stay S1, one more ends
    // at 0xFFFF and already gives S2. 4 KiB at 0xFFF000 end at 0xFFFFFF, still S2, and one address
    // higher they end at 0x1000000 and need S3.
    const Clause clauses[] = {
        {"S1 records: one byte", 1, "0", '1'},
        {"S1 records: 65535 bytes at 0", 0xFFFF, "0", '1'},
        {"65536 bytes at 0 already give S2", 0x10000, "0", '2'},
        {"S2 from 64 KiB: 4 KiB at 0x10000", 0x1000, "10000", '2'},
        {"S2 up to the last address 0xFFFFFF", 0x1000, "FFF000", '2'},
        {"S3 with S7 when the last address passes 0xFFFFFF", 0x1000, "FFF001", '3'},
        {"S3 with S7 for flash at 0x08000000", 0x1000, "8000000", '3'},
    };
    for (const Clause& c : clauses) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write("fw.bin", firmware(c.length));
        ASSERT_EQ(ws.run({std::string("-r") + c.remap, "fw.bin", "fw.s19"}).status, 0);
        std::istringstream lines(ws.read("fw.s19"));
        std::vector<std::string> records;
        for (std::string line; std::getline(lines, line);) records.push_back(line);
        // Rounded up to whole records: 65535 bytes give 4096 data records and 4098 lines. The
        // count holds for the start 0xFFF001 too, so records are counted from the first byte and
        // not cut at multiples of 16.
        ASSERT_EQ(records.size(), (c.length + 15) / 16 + 2);  // the header, 16 bytes a record, the end
        EXPECT_EQ(records.front().substr(0, 2), "S0");
        // S3 data end with S7; for S1 and for S2 data alike an S9 is expected.
        EXPECT_EQ(records.back().substr(0, 2), c.type == '3' ? "S7" : "S9");
        // One type serves the whole file, so even the low records of a 64 KiB image have to be S2.
        // ASSERT stops at the first wrong one instead of reporting thousands.
        for (size_t i = 1; i + 1 < records.size(); ++i)
            ASSERT_EQ(records[i].substr(0, 2), std::string("S") + c.type) << "record " << i;
    }
}

}  // namespace

namespace {

// The manual's table of checksum algorithms: each name and the value it
// gives over "123456789" (stm32 over "12345678"), as the program computes it.
TEST(Documentation, ChecksumTableOfTheManual) {
    std::istringstream lines(read_text(kSource + "/doc/varqo.1"));
    std::string line, name;
    bool in_table = false;
    // Each row pairs an entry's names with its values, both still as the manual lists them,
    // separated by commas.
    std::vector<std::pair<std::string, std::string>> rows;
    while (std::getline(lines, line)) {
        if (line.rfind(".SH", 0) == 0) in_table = line == ".SH CHECKSUMS";
        // The named algorithms end where the form of any other CRC begins.
        if (line.rfind(".BI crc:", 0) == 0) in_table = false;
        if (!in_table) continue;
        // Without roff's \- (a minus) and \: (a place to break a line).
        std::string plain;
        // Both escapes have to go before names are compared: a name broken by \: would otherwise
        // not be one the program knows.
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == ':') {
                ++i;
                continue;
            }
            if (!(line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-')) plain += line[i];
        }
        if (plain.rfind(".B ", 0) == 0) {
            name = plain.substr(3);
            continue;
        }
        // The values follow the entry's last ';'.
        if (name.empty() || plain.empty() || plain.back() != '.') continue;
        // Takes what lies between the last semicolon and the full stop: from "; check F4." it
        // leaves " check F4". Clearing the name then keeps later sentences from making a second
        // row of the same entry.
        rows.emplace_back(name, plain.substr(plain.rfind(';') + 1, plain.size() - plain.rfind(';') - 2));
        name.clear();
    }
    ASSERT_GE(rows.size(), 18u);
    Workspace ws;
    ws.write("check.bin", "123456789");
    ws.write("check8.bin", "12345678");
    for (const auto& [names, value] : rows) {
        // "sum8, sum16, sum32" and their values "DD, 01DD, 000001DD".
        std::istringstream each(names);
        std::vector<std::string> values;
        std::istringstream value_list(value);
        // Each the last word of its part ("check F4", "over "12345678" FEFC54F9").
        for (std::string v; std::getline(value_list, v, ',');) values.push_back(trim(v).substr(trim(v).rfind(' ') + 1));
        size_t k = 0;
        for (std::string one; std::getline(each, one, ','); ++k) {
            one = one.substr(one.find_first_not_of(' '));
            SCOPED_TRACE(one);
            // These algorithms work on words, so they get 8 bytes and the range 0-7. The others
            // get the usual 9 digits and 0-8. The range is inclusive at both ends.
            const bool words = one == "stm32" || one.find("wsum") != std::string::npos;
            const auto r = ws.run({"--info", "--checksum=" + one + (words ? ",0-7" : ",0-8"),
                                   words ? "check8.bin" : "check.bin"});
            EXPECT_EQ(r.status, 0) << r.err;
            // Catches an entry without any value: size() - 1 then wraps round to a huge number,
            // which is not below 0.
            ASSERT_LT(k < values.size() ? k : values.size() - 1, values.size());
            // Several values belong to the names in their order, so "sum16" takes "01DD". A single
            // value serves each name of its entry.
            const std::string& expected = values.size() > 1 ? values[k] : values[0];
            // The colon before and the newline after make the match exact, so DD is not found
            // within 01DD.
            EXPECT_NE(r.out.find(": " + expected + "\n"), std::string::npos) << r.out;
        }
    }
}

}  // namespace

namespace {

// The manual as it reads: roff's font changes and macros out, \- a minus.
std::string manual_words(const std::string& roff) {
    // Works one character at a time: "\fB\-fFF\fR" becomes "-fFF". The macros at the start of
    // lines, such as .TP and .B, stay in the text, and the searches below depend on them.
    std::string out;
    for (size_t i = 0; i < roff.size(); ++i) {
        if (roff[i] == '\\' && i + 1 < roff.size()) {
            const char next = roff[i + 1];
            if (next == '-') {
                out += '-';
                ++i;
                continue;
            }
            if (next == 'f' && i + 2 < roff.size()) {
                // Passes over the f and the font letter; the loop's own step then passes the
                // backslash's last follower. Only fonts named by a single letter are handled.
                i += 2;
                continue;
            }
            if (next == ':' || next == '&' || next == 'c') {
                ++i;
                continue;
            }
        }
        out += roff[i];
    }
    return out;
}

// The part of a text from a line that begins with `from` to the next line
// that begins with `to` (or the end).
std::string part_of(const std::string& text, const std::string& from, const std::string& to) {
    // The newline in front ties the match to the start of a line, and it also opens the text
    // returned. That lets callers look for "\n.B x\n" even in the first line. An absent heading
    // gives an empty string.
    const size_t start = text.find("\n" + from);
    if (start == std::string::npos) return "";
    // Begins behind the heading, so a part that starts with ".SH OPTIONS" does not end at its own
    // ".SH ".
    const size_t end = text.find("\n" + to, start + 1 + from.size());
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A shell variable of the completion script: local NAME="..." (across lines).
std::string completion_variable(const std::string& script, const std::string& name) {
    const std::string head = "local " + name + "=\"";
    const size_t at = script.find(head);
    if (at == std::string::npos) return "";
    const size_t from = at + head.size();
    // The value ends at the next double quote, so the script must not have one inside these
    // variables. The blanks added at both ends let the first and the last word be found as " word
    // " too.
    const size_t end = script.find('"', from);
    // Appended in place: " " + a temporary string trips a false -Wrestrict
    // of GCC 12 at -O3.
    std::string words(1, ' ');
    words.append(script, from, end == std::string::npos ? std::string::npos : end - from);
    words += ' ';
    return words;
}

// Makes a list searchable by whole words: "a|b" becomes " a b ", so looking for " b " cannot match
// part of a longer word.
std::string spaced(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '|' || c == '\t') c = ' ';
    return " " + text + " ";
}

// Every option of the table, every format letter and extension and every
// checksum algorithm is in the bash completion and in the manual: a row
// added to a table without them fails here.
TEST(Documentation, TheCompletionAndTheManualKnowEveryOptionAndFormat) {
    const std::string script = read_text(kSource + "/completion/varqo.bash");
    const std::string manual = manual_words(read_text(kSource + "/doc/varqo.1"));
    const std::string long_words = spaced(completion_variable(script, "long"));
    const std::string options = part_of(manual, ".SH OPTIONS", ".SH ");
    // Without this an unknown heading would give an empty part, and each option below would be
    // reported instead of the one cause.
    ASSERT_FALSE(options.empty());
    // An option has its entry: a tag (the line after .TP) that names it.
    auto tagged = [&options](const std::string& name) {
        std::istringstream lines(options);
        std::string before;
        // Remembers the line before, since a tag is known by the .TP or .TQ above it. The blank
        // before the name keeps a mention within a longer option from counting, while text after
        // the name, such as a value, is allowed.
        for (std::string line; std::getline(lines, line); before = line)
            if ((before == ".TP" || before == ".TQ") && line.rfind(".B", 0) == 0 && contains(line, " " + name))
                return true;
        return false;
    };
    for (const varqo::detail::LongOption& o : varqo::detail::long_options()) {
        SCOPED_TRACE(o.name);
        const std::string name = o.name;
        // An option with an optional value passes both conditions: the completion has to offer it
        // bare and with "=". One that requires a value is offered with "=" alone, and one that
        // takes none is offered bare alone.
        if (o.value != varqo::detail::ValueKind::required) {
            EXPECT_TRUE(contains(long_words, " " + name + " "));
        }
        if (o.value != varqo::detail::ValueKind::none) {
            EXPECT_TRUE(contains(long_words, " " + name + "= "));
        }
        EXPECT_TRUE(tagged(name));
    }
    // The letters the completion offers after "-".
    const size_t dash = script.find("COMPREPLY=(-t ");
    ASSERT_NE(dash, std::string::npos);
    const std::string short_words = " " + script.substr(dash + 11, script.find(')', dash) - dash - 11) + " ";
    for (const varqo::detail::ShortOption& o : varqo::detail::short_options()) {
        SCOPED_TRACE(o.syntax);
        // The first two characters of the syntax are the option itself, "-f" for example; what
        // follows describes its value.
        EXPECT_TRUE(tagged(std::string(o.syntax).substr(0, 2)));
        if (std::string(o.syntax) == "-oA") {
            EXPECT_TRUE(tagged("-oA"));
        }
        if (o.parse) {
            EXPECT_TRUE(contains(short_words, " " + std::string(o.syntax).substr(0, 2) + " ")) << short_words;
        }
    }
    // What the driver reads before the table: -h, -?, @FILE and --.
    EXPECT_TRUE(contains(short_words, " -h ")) << short_words;
    EXPECT_TRUE(contains(options, "\n.BR -h \", \" -? ")) << "-h, -?";
    EXPECT_TRUE(contains(options, "\n.BI @ file")) << "@FILE";
    EXPECT_TRUE(contains(options, "\n.B --\n")) << "--";

    // The formats: the letters of -t and -i, the extensions of each.
    // The words of compgen -W "..." in the case of a pattern.
    auto offered = [&script](const std::string& pattern) {
        // Finds the branch by its pattern and then the first word list after it. The patterns
        // given below have to match the script's text exactly, blanks included.
        const size_t at = script.find("-W \"", script.find(pattern)) + 4;
        return spaced(script.substr(at, script.find('"', at) - at));
    };
    const std::string t_letters = offered("-t* | /t*)"), i_letters = offered("-i* | /i*)");
    const std::string readable = spaced(completion_variable(script, "readable"));
    const std::string written = spaced(completion_variable(script, "written"));
    const std::string formats = part_of(manual, ".SH FORMATS", ".SH ");
    const std::string t_option = part_of(options, ".BI -t X", ".TP");
    const std::string i_option = part_of(options, ".BI -i X", ".TP");
    for (const varqo::detail::Format& f : varqo::detail::formats()) {
        SCOPED_TRACE(f.title);
        const std::string letter(1, f.code);
        // Writing and reading are checked apart: a format that can only be read must not be
        // demanded of -t, nor one that can only be written of -i.
        if (f.write) {
            EXPECT_TRUE(contains(t_letters, " " + letter + " ")) << t_letters;
            EXPECT_TRUE(contains(t_option, "\n.B " + letter + "\n")) << t_option;
        }
        if (f.read) {
            EXPECT_TRUE(contains(i_letters, " " + letter + " ")) << i_letters;
            EXPECT_TRUE(contains(i_option, " " + letter)) << i_option;
        }
        for (const char* e : f.extensions) {
            if (f.read) {
                EXPECT_TRUE(contains(readable, std::string(" ") + e + " ")) << e;
            }
            EXPECT_TRUE(contains(formats, e)) << e;
        }
        // Skips the dot of the extension, since the script lists the bare words. The extension
        // .txt is let through without being in the list.
        if (f.write && f.extension) {
            EXPECT_TRUE(contains(written, std::string(" ") + (f.extension + 1) + " ") ||
                std::string(f.extension) == ".txt")
                << f.extension;
        }
    }
    // The checksum algorithms.
    const std::string algorithms = spaced(completion_variable(script, "algorithms"));
    const std::string checksums = part_of(manual, ".SH CHECKSUMS", ".SH ");
    for (const varqo::ChecksumAlgorithmName& a : varqo::checksum_algorithm_names()) {
        SCOPED_TRACE(a.name);
        // An algorithm given by its parameters has a name that begins with "crc:", and what
        // follows is a pattern, so only that prefix is looked for.
        const std::string name = a.name.rfind("crc:", 0) == 0 ? "crc:" : a.name;
        EXPECT_TRUE(contains(algorithms, " " + name + " "));
        EXPECT_TRUE(contains(checksums, name));
    }
    // The UF2 families that --uf2-family takes by name.
    const std::string families = spaced(completion_variable(script, "families"));
    const std::string family_option = spaced(part_of(options, ".BI --uf2-family=", ".TP"));
    for (const varqo::detail::Uf2Family& f : varqo::detail::uf2_families()) {
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(contains(families, std::string(" ") + f.name + " "));
        // In the manual a family is followed by a comma or by a blank, and both count as the end
        // of its name.
        EXPECT_TRUE(contains(family_option, std::string(" ") + f.name + ",") ||
                    contains(family_option, std::string(" ") + f.name + " "));
    }
}

}  // namespace

namespace {

// The version is written once, in varqo/version.h (CMake reads it there);
// the files that cannot read it say the same.
// A thread_local of the library is allocated lazily where the module is
// loaded by dlopen, and glibc ends the process when it cannot allocate it:
// the library's threads take what they need from their caller.
TEST(Documentation, TheLibraryKeepsNothingPerThread) {
    std::vector<std::string> found;
    // Reads each regular file below src, whatever its extension, so a new source file is covered
    // without being listed here.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kSource + "/src")) {
        if (!entry.is_regular_file()) continue;
        const std::string text = read_text(entry.path().string());
        for (size_t at = text.find("thread_local"); at != std::string::npos; at = text.find("thread_local", at + 1))
            if (at == 0 || text[at - 1] != '"') found.push_back(entry.path().string());
    }
    EXPECT_TRUE(found.empty()) << found.front();
}

TEST(Documentation, OneVersion) {
    const std::string version = VARQO_VERSION;
    // The text and the two numbers are separate macros in the header, so raising one without the
    // other fails here.
    EXPECT_EQ(version, std::to_string(VARQO_VERSION_MAJOR) + "." + std::to_string(VARQO_VERSION_MINOR));
    // The Python package takes it from the header too.
    EXPECT_TRUE(contains(read_text(kSource + "/pyproject.toml"), "\ndynamic = [\"version\"]\n"));
    EXPECT_TRUE(contains(read_text(kSource + "/setup.py"), "include\", \"varqo\", \"version.h\""));
    EXPECT_TRUE(contains(read_text(kSource + "/doc/varqo.1"), "\"Varqo " + version + "\""));
    // The newest entry comes first in the changelog, so the file has to begin with this version; a
    // release without its entry fails.
    EXPECT_EQ(read_text(kSource + "/packaging/changelog").rfind("varqo (" + version + ")", 0), 0u);
    Workspace ws;
    // The last link is the built program, which shows that it was compiled with the same header as
    // this test.
    EXPECT_EQ(without_cr(ws.run({"--version"}).out), "Varqo v" + version + "\n");
}

}  // namespace
