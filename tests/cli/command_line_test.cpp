/*
 * Runs the program with given arguments and compares its exit status, standard output, standard
 * error and files with expected values, in many places to the byte. The larger tests are driven by
 * tables: a loop makes a new Workspace for a row, writes the input files, runs the row's arguments
 * and checks what came of it. Refusal rows serve two tests, one that expects the banner before the
 * output and one that expects none. The tests share constants alone and keep their files in
 * workspaces of their own, so they do not depend on the order they run in.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

// Builds the text expected where no input is named. It is compared for equality, so spelling,
// spacing and the order of lines here have to match what the program prints, and a new option in
// that text needs the same line here. The text of --help is another one, of which only the first
// line is checked in this program's tests of help below.
std::string usage_text() {
    // The adjacent literals are joined into one string with nothing between them, so a line that
    // lost its \n would run into the next. The \n that stands alone at the end makes an empty last
    // line, which is part of the comparison.
    return "Usage: Varqo.exe [-key1] [-key2] [-keyN] infile [outfile]\n"
           "Input formats:  BIN HEX DMP TTF E2P S19 ELF VMEM TI-TXT\n"
           "Output formats: BIN HEX DMP TTF ASM CPP S19 VMEM TI-TXT\n"
           "Keys:\n"
           " -tX  - output format\n"
           " -iX  - input format (B H S D T E F M I), whatever the extension\n"
           " -fXX - buffer fill value\n"
           " -sXX - ouput file size (hex)\n"
           " -oHH - change loading offset (+/-hex)\n"
           " -rHH - remap out file (hex value) for HEX and S19\n"
           " -oA  - auto offset\n"
           " -bXX - bits (8..16)\n"
           " -eXX - explode file to fixed size parts\n"
           " -Lx  - Dump line lenght\n"
           " -d   - compare 2 files\n"
           " -pXXX   - patch binary file\n"
           " --ignore-checksums - take records whose checksum is wrong as they stand\n"
           " --accept-truncated - read a record file that ends before its end record as far as it goes\n"
           "Several inputs and ranges (addresses as the files hold them, hex; RANGE is FIRST-LAST or FIRST+SIZE):\n"
           " --merge=FILE[@OFFSET]  - join FILE's data to the image, moved by OFFSET\n"
           " --overlap=error|first|last - different bytes at one address stop the job, or the earlier or later stand\n"
           " --crop=RANGE           - keep only the data inside the ranges\n"
           " --exclude=RANGE        - drop the data inside the range\n"
           " --fill-range=RANGE     - the fill byte becomes data in every gap of the range\n"
           " --join=N[,W]           - the input and the --merge files are N lanes of W bytes, interleaved\n"
           " --fill-pattern=HEX     - the gaps get these bytes, repeated, by address (DEADBEEF)\n"
           " --fill-random[=SEED]   - the gaps get random bytes, the same for one SEED everywhere (1)\n"
           " --section=GLOB         - ELF input: read only the sections named so (.text*)\n"
           " --no-section=GLOB      - ELF input: leave out the sections named so (.eeprom)\n"
           "Then, in the order given:\n"
           " --checksum=ALGORITHM,RANGE[,ADDRESS[,le|be]] - a CRC or checksum of RANGE, stored at ADDRESS\n"
           " --swap=2|4|8[,RANGE]   - reverse the bytes of every word\n"
           " --split=N,K[,W]        - keep lane K of every N lanes of W bytes\n"
           " --put=ADDRESS,VALUE    - put a number, bytes, text, a file or a length at ADDRESS\n"
           " --align=N[,RANGE]      - extend every run of data to multiples of N with the fill\n"
           "Intel HEX and S-record output:\n"
           " --sparse               - records for the data alone, nothing in the gaps\n"
           " --entry[=ADDRESS]      - write the inputs' entry point, or this one\n"
           " --record-size=N        - data bytes per record (decimal)\n"
           " --srec-type=1|2|3      - S1, S2 or S3 records\n"
           " --hex-address=16|20|32 - Intel HEX addresses of 16 bits, 20 (02 records) or 32 (04 records: the default)\n"
           " --hex-count=bytes|words - Intel HEX record lengths count bytes, or words of --word=2\n"
           "Verilog memory files (-iM, -tM, .vmem), read and written:\n"
           " --word=1|2|4|8|16      - bytes per word; addresses count words (-L: words per line)\n"
           " --endian=big|little    - big: a word's first byte is its most significant\n"
           " Intel HEX and S-record addresses count words too, where no file of words is read or written;\n"
           " a dump's groups are words (xxd -e, hexdump, md.w)\n"
           "UF2 (U, .uf2), USB DFU (G, .dfu), Intel MIF (Q, .mif), Xilinx COE (X, .coe), Lattice MEM (L, .mem):\n"
           " --uf2-payload=N        - UF2 data bytes per block: a multiple of 4, at most 476 (256)\n"
           " --uf2-family=NAME|ID   - the UF2 family ID of every block: hexadecimal, or a name listed below\n"
           " --dfu=VID:PID[:DEVICE] - the DFU suffix's vendor, product and device release (hex; FFFF, any)\n"
           " --dfuse                - a DfuSe file for STM32 bootloaders: an element per run of data\n"
           " MIF, COE and MEM words take --word and --endian; -L sets MIF words per line\n"
           "Other:\n"
           " --by-run               - with -e: a part for each run of data, named by its address\n"
           " --info[=json]          - what the input files hold; nothing is written\n"
           " --quiet                - only warnings and errors\n"
           " --threads=N            - threads that read and write large files (decimal; 0: as many as the CPUs)\n"
           "UF2 families: rp2040 rp2350-arm-s rp2350-arm-ns rp2350-riscv rp2xxx-absolute rp2xxx-data\n"
           "  nrf52840 nrf52833 nrf52 samd21 samd51 saml21 stm32f0 stm32f1 stm32f2 stm32f3 stm32f4 stm32f407\n"
           "  stm32f407vg stm32f7 stm32g0 stm32g4 stm32h7 stm32l0 stm32l1 stm32l4 stm32l5 stm32wb stm32wl\n"
           "  esp32 esp32s2 esp32s3 esp32c2 esp32c3 esp32c5 esp32c6 esp32c61 esp32h2 esp32p4 esp8266\n"
           "  atmega32 fx2 gd32f350 gd32vf103 kl32l2 lpc55 mimxrt10xx\n"
           "\n";
}

// Leaves out the banner, so that it fits the out field of a Refusal as well as the run without
// arguments. An empty first name gives the same output: the row {"", "out.bin"} below expects this
// text too.
const std::string kMissingInput = "Error: Input file not defined\n" + usage_text();

// Running with nothing to do counts as a failure, status 1, yet the whole text goes to standard
// output. The empty standard error is checked so that the message cannot move there, or be printed
// twice, unnoticed.
TEST(CommandLine, NoArgumentsPrintBannerAndUsage) {
    Workspace ws;
    auto r = ws.run({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + kMissingInput);
    EXPECT_EQ(r.err, "");
}

// A command line that must be turned down, and all that it may say. Both streams are compared
// whole, so a row fixes not only the wording but also which stream a message goes to: "BITS value
// error!" is expected on standard output, "-L option value error!" on standard error.
struct Refusal {
    std::vector<std::string> args;
    // RefusalsWithoutTheBanner reads this as the whole of standard output, since nothing comes
    // before it there.
    std::string out;  // after the banner
    std::string err;
    // Rows that leave this out expect 1. The rows with -d set it to 2, because status 1 from a
    // comparison would be taken for files that differ, as with cmp.
    int status = 1;
};

// Starts with the quote that closes the option's name, so a row has to open that quote itself:
// "varqo: '-q" + kNotAnOption gives "varqo: '-q' is not an option; varqo --help lists them". It is
// a std::string because two literals cannot be joined with +.
const std::string kNotAnOption = "' is not an option; varqo --help lists them\n";

// A refusal must come before any work: the same loop checks the message, the status and that the
// directory is as it was. Where one option's value is at fault, the message repeats that option as
// it was typed, so that the user can find it in a long command line.
TEST(CommandLine, RefusedOptionsEndWithTheirMessageAndStatus1) {
    // One character more than the longest name allowed, 511. The table uses it as input, as output
    // and behind -p, where the two characters of the option itself do not count towards the limit.
    const std::string long_name(512, 'x');
    // Many rows stand just outside a limit: -b0 and -b17 around 1 to 16, --record-size=0 and 256
    // around 1 to 255, --split=2,2 because two lanes are numbered 0 and 1. --exclude=FFFFFFFF+2
    // covers FFFFFFFF and 100000000, so its last byte is one past 32 bits. The base matters too:
    // -e takes decimal, or hexadecimal after a small 0x, so -e0x lacks a value while -e0X400 is no
    // number.
    const Refusal cases[] = {
        {{"-b0", "a.bin"}, "BITS value error!\n", "-b0: bits are 1 to 16\n"},
        {{"-b17", "a.bin"}, "BITS value error!\n", "-b17: bits are 1 to 16\n"},
        {{"-b-1", "a.bin"}, "BITS value error!\n", "-b-1: bits are 1 to 16\n"},
        {{"-b8x", "a.bin"}, "BITS value error!\n", "-b8x: '8x' is not a decimal number\n"},
        {{"-L0", "a.bin"}, "", "-L option value error!\n-L0: a line holds at least 1 value\n"},
        {{"-L", "a.bin"}, "", "-L option value error!\n-L: a value is missing\n"},
        {{"-Lx", "a.bin"}, "", "-L option value error!\n-Lx: 'x' is not a decimal number\n"},
        {{"-L99999999999", "a.bin"}, "", "-L option value error!\n-L99999999999: too large\n"},
        // Numbers are whole numbers in their base, within their range.
        {{"-s64K", "a.bin"}, "", "-s64K: '64K' is not a hexadecimal number\n"},
        {{"-sFFFFFFFFF", "a.bin"}, "", "-sFFFFFFFFF: too large\n"},
        {{"-s-1", "a.bin"}, "", "-s-1: a size cannot be negative\n"},
        {{"-s", "a.bin", "out.bin"}, "", "-s: a value is missing\n"},
        {{"-f", "a.bin"}, "", "-f: a value is missing\n"},
        {{"-fZZ", "a.bin"}, "", "-fZZ: 'ZZ' is not a hexadecimal number\n"},
        {{"-f80000000", "a.bin"}, "", "-f80000000: too large\n"},
        {{"-e0", "a.bin"}, "", "-e0: a part size must be at least 1\n"},
        {{"-e4K", "a.bin"}, "", "-e4K: '4K' is not a decimal number\n"},
        {{"-e0X400", "a.bin"}, "", "-e0X400: '0X400' is not a decimal number\n"},
        {{"-e0x", "a.bin"}, "", "-e0x: a value is missing\n"},
        {{"-o100000000", "a.bin"}, "", "-o100000000: too large\n"},
        {{"-o0x", "a.bin"}, "", "-o0x: '0x' is not a hexadecimal number\n"},
        {{"-r1G", "a.bin"}, "", "-r1G: '1G' is not a hexadecimal number\n"},
        {{"-q", "a.bin"}, "", "Unknown option!\nvarqo: '-q" + kNotAnOption},
        {{"-iZ", "a.bin"}, "", "-i option value error!\n"},
        {{"-i", "a.bin"}, "", "-i option value error!\n"},
        {{"-iHS", "a.bin"}, "", "-i option value error!\n"},
        {{"--verbose"}, "", "Unknown option!\nvarqo: '--verbose" + kNotAnOption},
        {{"--ignore-checksums=yes", "a.bin"}, "", "--ignore-checksums=yes: this option takes no value\n"},
        {{"--accept-truncated=1", "a.bin"}, "", "--accept-truncated=1: this option takes no value\n"},
        {{"--sparse=1", "a.bin"}, "", "--sparse=1: this option takes no value\n"},
        // Long options' values: ranges, files and offsets, rules, counts.
        {{"--crop=", "a.bin"}, "", "--crop=: a range is missing (FIRST-LAST or FIRST+SIZE)\n"},
        {{"--crop", "a.bin"}, "", "--crop: a value is missing: --crop=VALUE\n"},
        {{"--crop=8000", "a.bin"}, "", "--crop=8000: '8000' is not a range (FIRST-LAST or FIRST+SIZE, hexadecimal)\n"},
        {{"--crop=-10", "a.bin"}, "", "--crop=-10: '-10' is not a range (FIRST-LAST or FIRST+SIZE, hexadecimal)\n"},
        {{"--crop=10-5", "a.bin"}, "", "--crop=10-5: the range ends before it begins\n"},
        {{"--crop=0-1G", "a.bin"}, "", "--crop=0-1G: '1G' is not a hexadecimal address\n"},
        {{"--crop=0-", "a.bin"}, "", "--crop=0-: an address is missing\n"},
        {{"--crop=1+2-3", "a.bin"}, "", "--crop=1+2-3: '1+2-3' is not a range (FIRST-LAST or FIRST+SIZE, hexadecimal)\n"},
        {{"--exclude=8000000+0", "a.bin"}, "", "--exclude=8000000+0: a range holds at least 1 byte\n"},
        {{"--exclude=FFFFFFFF+2", "a.bin"}, "", "--exclude=FFFFFFFF+2: the range passes the top of the 32-bit address space\n"},
        {{"--fill-range=0-100000000", "a.bin"}, "", "--fill-range=0-100000000: '100000000' is beyond the 32-bit address space\n"},
        {{"--merge", "a.bin"}, "", "--merge: a value is missing: --merge=VALUE\n"},
        {{"--merge=@100", "a.bin"}, "", "--merge=@100: a file name is missing\n"},
        {{"--merge=app.bin@", "a.bin"}, "", "--merge=app.bin@: an offset is missing after '@'\n"},
        {{"--merge=a@b.hex", "a.bin"}, "",
         "--merge=a@b.hex: 'b.hex' is not a hexadecimal offset (a name that holds '@' takes one: NAME@0)\n"},
        {{"--merge=app.bin@100000000", "a.bin"}, "", "--merge=app.bin@100000000: the offset is too large\n"},
        {{"--overlap=both", "a.bin"}, "", "--overlap=both: 'both' is not a rule (error, first or last)\n"},
        {{"--record-size=0", "a.bin"}, "", "--record-size=0: a record holds at least 1 byte\n"},
        {{"--record-size=256", "a.bin"}, "", "--record-size=256: a record holds at most 255 bytes\n"},
        {{"--record-size=0x10", "a.bin"}, "", "--record-size=0x10: '0x10' is not a decimal number\n"},
        {{"--srec-type=4", "a.bin"}, "", "--srec-type=4: '4' is not an S-record type (1, 2 or 3)\n"},
        {{"--entry=", "a.bin"}, "", "--entry=: an address is missing\n"},
        {{"--entry=-4", "a.bin"}, "", "--entry=-4: '-4' is not a hexadecimal address\n"},
        {{"--entry=100000000", "a.bin"}, "", "--entry=100000000: '100000000' is beyond the 32-bit address space\n"},
        {{"--merge=", "a.bin"}, "", "--merge=: a file name is missing\n"},
        {{"--srec-type=12", "a.bin"}, "", "--srec-type=12: '12' is not an S-record type (1, 2 or 3)\n"},
        {{"--hex-address=24", "a.bin"}, "", "--hex-address=24: '24' is not an address width (16, 20 or 32 bits)\n"},
        {{"--hex-address=", "a.bin"}, "", "--hex-address=: '' is not an address width (16, 20 or 32 bits)\n"},
        {{"--hex-count=nibbles", "a.bin"}, "", "--hex-count=nibbles: 'nibbles' is not a count (bytes or words)\n"},
        // Word sizes, lanes and checksums.
        {{"--swap=3", "a.bin"}, "", "--swap=3: '3' is not a word size (2, 4 or 8)\n"},
        {{"--swap=16", "a.bin"}, "", "--swap=16: '16' is not a word size (2, 4 or 8)\n"},
        {{"--swap", "a.bin"}, "", "--swap: a value is missing: --swap=VALUE\n"},
        {{"--swap=4,x", "a.bin"}, "", "--swap=4,x: 'x' is not a range (FIRST-LAST or FIRST+SIZE, hexadecimal)\n"},
        {{"--swap=4,10-5", "a.bin"}, "", "--swap=4,10-5: the range ends before it begins\n"},
        {{"--swap=4,0-FF,1", "a.bin"}, "", "--swap=4,0-FF,1: '1' is one field too many\n"},
        {{"--split=2,2", "a.bin"}, "", "--split=2,2: the lane is 0 to 1\n"},
        {{"--split=0,0", "a.bin"}, "", "--split=0,0: the number of lanes is 1 to 256\n"},
        {{"--split=257,0", "a.bin"}, "", "--split=257,0: the number of lanes is 1 to 256\n"},
        {{"--split=2", "a.bin"}, "", "--split=2: a lane is missing (N,K[,W])\n"},
        {{"--split=2,-1", "a.bin"}, "", "--split=2,-1: '-1' is not a decimal lane\n"},
        {{"--split=2,0x1", "a.bin"}, "", "--split=2,0x1: '0x1' is not a decimal lane\n"},
        {{"--split=+2,0", "a.bin"}, "", "--split=+2,0: '+2' is not a decimal number of lanes\n"},
        {{"--split=2,0,0", "a.bin"}, "", "--split=2,0,0: the lane width is 1 to 65536\n"},
        {{"--split=2,0,65537", "a.bin"}, "", "--split=2,0,65537: the lane width is 1 to 65536\n"},
        {{"--split=2,0,1,1", "a.bin"}, "", "--split=2,0,1,1: '1' is one field too many\n"},
        {{"--join=0", "a.bin"}, "", "--join=0: the number of lanes is 1 to 256\n"},
        {{"--join=", "a.bin"}, "", "--join=: the number of lanes is missing\n"},
        {{"--join=x", "a.bin"}, "", "--join=x: 'x' is not a decimal number of lanes\n"},
        {{"--join=2,0", "a.bin"}, "", "--join=2,0: the lane width is 1 to 65536\n"},
        {{"--join=2,1,1", "a.bin"}, "", "--join=2,1,1: '1' is one field too many\n"},
        {{"--checksum=crc-33,0-FF", "a.bin"}, "", "--checksum=crc-33,0-FF: unknown checksum algorithm 'crc-33'\n"},
        {{"--checksum=crc-32", "a.bin"}, "", "--checksum=crc-32: a range is missing (ALGORITHM,RANGE[,ADDRESS[,le|be]])\n"},
        {{"--checksum=crc-32,", "a.bin"}, "", "--checksum=crc-32,: a range is missing (FIRST-LAST or FIRST+SIZE)\n"},
        {{"--checksum=", "a.bin"}, "", "--checksum=: an algorithm is missing (ALGORITHM,RANGE[,ADDRESS[,le|be]])\n"},
        {{"--checksum=,0-FF", "a.bin"}, "", "--checksum=,0-FF: an algorithm is missing (ALGORITHM,RANGE[,ADDRESS[,le|be]])\n"},
        {{"--checksum", "a.bin"}, "", "--checksum: a value is missing: --checksum=VALUE\n"},
        {{"--checksum=crc-32,FF-0", "a.bin"}, "", "--checksum=crc-32,FF-0: the range ends before it begins\n"},
        {{"--checksum=crc-32,0+0", "a.bin"}, "", "--checksum=crc-32,0+0: a range holds at least 1 byte\n"},
        {{"--checksum=crc-32,FFFFFFFF+2", "a.bin"}, "",
         "--checksum=crc-32,FFFFFFFF+2: the range passes the top of the 32-bit address space\n"},
        {{"--checksum=crc-32,0-FF,", "a.bin"}, "", "--checksum=crc-32,0-FF,: an address is missing\n"},
        {{"--checksum=crc-32,0-FF,100000000", "a.bin"}, "",
         "--checksum=crc-32,0-FF,100000000: '100000000' is beyond the 32-bit address space\n"},
        {{"--checksum=sum8,0-FF,-1", "a.bin"}, "", "--checksum=sum8,0-FF,-1: '-1' is not a hexadecimal address\n"},
        {{"--checksum=crc-32,0-FF,100,xe", "a.bin"}, "", "--checksum=crc-32,0-FF,100,xe: 'xe' is not a byte order (le or be)\n"},
        {{"--checksum=crc-32,0-FF,100,le,x", "a.bin"}, "", "--checksum=crc-32,0-FF,100,le,x: 'x' is one field too many\n"},
        {{"--checksum=crc:16,1021,FFFF,maybe,false,0,0-FF", "a.bin"}, "",
         "--checksum=crc:16,1021,FFFF,maybe,false,0,0-FF: crc: REFIN must be true or false, not 'maybe'\n"},
        {{"--checksum=crc:16,1021,FFFF,false,false", "a.bin"}, "",
         "--checksum=crc:16,1021,FFFF,false,false: crc: expected WIDTH,POLY,INIT,REFIN,REFOUT,XOROUT, not "
         "'16,1021,FFFF,false,false'\n"},
        {{"--checksum=crc:7,1,0,false,false,0,0-FF", "a.bin"}, "",
         "--checksum=crc:7,1,0,false,false,0,0-FF: crc: WIDTH must be 8 to 64, not '7'\n"},
        {{"--checksum=crc:65,1,0,false,false,0,0-FF", "a.bin"}, "",
         "--checksum=crc:65,1,0,false,false,0,0-FF: crc: WIDTH must be 8 to 64, not '65'\n"},
        {{"--checksum=crc:16,11021,0,false,false,0,0-FF", "a.bin"}, "",
         "--checksum=crc:16,11021,0,false,false,0,0-FF: crc: POLY '11021' does not fit in 16 bits\n"},
        {{"--checksum=crc:16,1021,G,false,false,0,0-FF", "a.bin"}, "",
         "--checksum=crc:16,1021,G,false,false,0,0-FF: crc: INIT must be a hexadecimal number, not 'G'\n"},
        {{"--checksum=crc:16,1021,0,false,false,10000,0-FF", "a.bin"}, "",
         "--checksum=crc:16,1021,0,false,false,10000,0-FF: crc: XOROUT '10000' does not fit in 16 bits\n"},
        // The first refusal ends the scan: a good checksum before it is not computed.
        {{"--checksum=crc-32,0-2", "--checksum=crc-32,0-2,10,middle", "a.bin"}, "",
         "--checksum=crc-32,0-2,10,middle: 'middle' is not a byte order (le or be)\n"},
        // Words of a Verilog memory file: the sizes $readmemh files use, no
        // spelling of them but the plain one.
        {{"--word=3", "a.bin"}, "", "--word=3: '3' is not a word size (1, 2, 4, 8 or 16 bytes)\n"},
        {{"--word=32", "a.bin"}, "", "--word=32: '32' is not a word size (1, 2, 4, 8 or 16 bytes)\n"},
        {{"--word=0", "a.bin"}, "", "--word=0: '0' is not a word size (1, 2, 4, 8 or 16 bytes)\n"},
        {{"--word=04", "a.bin"}, "", "--word=04: '04' is not a word size (1, 2, 4, 8 or 16 bytes)\n"},
        {{"--word=+2", "a.bin"}, "", "--word=+2: '+2' is not a word size (1, 2, 4, 8 or 16 bytes)\n"},
        {{"--word=", "a.bin"}, "", "--word=: a word size is missing (1, 2, 4, 8 or 16 bytes)\n"},
        {{"--word", "a.bin"}, "", "--word: a value is missing: --word=VALUE\n"},
        {{"--endian=middle", "a.bin"}, "", "--endian=middle: 'middle' is not a byte order (big or little)\n"},
        {{"--endian=BIG", "a.bin"}, "", "--endian=BIG: 'BIG' is not a byte order (big or little)\n"},
        {{"--endian=", "a.bin"}, "", "--endian=: a byte order is missing (big or little)\n"},
        {{"--endian", "a.bin"}, "", "--endian: a value is missing: --endian=VALUE\n"},

        {{"/", "a.bin"}, "", "Unknown option!\nvarqo: '/" + kNotAnOption},
        {{"/Q"}, "", "Unknown option!\nvarqo: '/Q" + kNotAnOption},
        {{"-p", "a.bin"}, "Patch file not defined!\n", ""},
        {{"", "out.bin"}, kMissingInput, ""},
        {{"a.bin", "out.bin", "third.bin"}, "", "varqo: too many file names: 'third.bin'\n"},
        {{"-e4", "a.bin", "part", "third.bin"}, "", "varqo: too many file names: 'third.bin'\n"},
        {{"-pfix.txt", "a.bin", "b.bin"}, "", "varqo: too many file names: 'b.bin'\n"},
        // A comparison fails as cmp does, with status 2.
        {{"-d", "a.bin"}, "", "varqo: -d needs a second file to compare with 'a.bin'\n", 2},
        {{"-d", "-sZZ", "a.bin", "a.bin"}, "", "-sZZ: 'ZZ' is not a hexadecimal number\n", 2},
        {{"-d", "a.bin", "b.bin", "c.bin"}, "", "varqo: too many file names: 'c.bin'\n", 2},
        // An error ends the scan at once: the later input name is not read.
        {{"-q", "-b0", "a.bin"}, "", "Unknown option!\nvarqo: '-q" + kNotAnOption},
        {{long_name, "out.bin"}, "", "Error: a file name is longer than 511 characters!\n"},
        {{"a.bin", long_name}, "", "Error: a file name is longer than 511 characters!\n"},
        {{std::string("-p").append(long_name), "a.bin"}, "", "Error: a file name is longer than 511 characters!\n"},
    };
    // A workspace for each row keeps a file left by one refusal from being blamed on the next.
    // a.bin exists, so a row that names it is not refused for want of an input.
    for (const Refusal& c : cases) {
        Workspace ws;
        ws.write("a.bin", "abc");
        auto r = ws.run(c.args);
        // Cut to 20 characters because the first argument can be the name of 512, which would bury
        // the rest of a failure report. An empty first argument is no trouble, as substr from
        // position 0 is valid on an empty string.
        SCOPED_TRACE(c.args[0].substr(0, 20));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, kBanner + c.out);
        EXPECT_EQ(r.err, c.err);
        // The full list of names is compared, so an output file, a part or a leftover temporary
        // file would fail the row, whatever its name.
        EXPECT_EQ(ws.files(), std::vector<std::string>{"a.bin"});
        // The input may not be touched either. This matters for the rows with -p, the operation
        // that changes the file it is given.
        EXPECT_EQ(ws.read("a.bin"), "abc");
    }
}

// Asking for help or the version is no error: status 0, nothing on standard error, and the other
// arguments do not matter. No a.bin is ever written here, so a run that tried to open its input
// would give itself away.
TEST(CommandLine, HelpAndVersionWhereverTheyStand) {
    Workspace ws;
    // The first run's output is the measure for the other spellings, which spares a second copy of
    // the text here. A change of the help text therefore needs no change in this test, unless its
    // first line changes.
    const std::string help = ws.run({"--help"}).out;
    // rfind with position 0 can match only at the very start, so this tests a prefix without
    // searching the rest of the text. It also shows that no banner comes first.
    EXPECT_EQ(help.rfind("Usage: varqo [OPTION]... INPUT [OUTPUT]\n", 0), 0u) << help;
    // The first element names its type because the element type of a braced list is deduced from
    // it; the plain braces that follow are then converted to the same vector. In {"--help", "-q"}
    // the unknown option after --help must not turn the help into a refusal.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-fFF", "a.bin", "--help"}, {"--help", "-q"}, {"-h"}, {"-?"}, {"/?"}, {"-H"},
          {"a.bin", "/h", "b.bin"}}) {
        SCOPED_TRACE(args[0]);
        auto r = ws.run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, help);
        EXPECT_EQ(r.err, "");
    }
    // The usage text stays where it was: without arguments and without an
    // input.
    EXPECT_EQ(ws.run({}).out, kBanner + "Error: Input file not defined\n" + usage_text());
    // --version counts after a file name too. The line expected is the whole output, without the
    // banner, and has to be changed here when the program's version changes.
    auto r = ws.run({"a.bin", "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Varqo v2.7\n");
    // Looks back on all the runs above, as they share one workspace: none of them may have created
    // a file, not even those that name an input and an option to convert it.
    EXPECT_TRUE(ws.files().empty());
}

// Options that must be taken, shown by their effect on the output. The file names are not in the
// rows; the loop adds them, so that a row shows just the option and the bytes it leads to.
struct Accepted {
    std::vector<std::string> args;
    std::string expected;  // bytes written to out.bin
};

// Option values as they show in the image written from the 4 bytes "abcd".
TEST(CommandLine, OptionValuesAndPrefixes) {
    const std::string fill00(4, '\0');
    // The input fills addresses 0 to 3, so -s6 leaves two bytes for the fill to show in. Only the
    // low byte of the fill counts: 100 gives 00, 1AB gives AB and -1 gives FF. -o+2 puts two zero
    // bytes in front; -o-2 moves "ab" below address 0, where it is lost, and leaves "cd". Zero
    // bytes are built with std::string(2, '\0') because a literal converted to a string ends at
    // its first zero.
    const Accepted cases[] = {
        {{"-b1"}, "abcd"},
        {{"-b8"}, "abcd"},
        {{"-B16"}, "abcd"},
        {{"-L4294967295"}, "abcd"},
        {{"-s6", "-f100"}, "abcd" + std::string(2, '\0')},
        {{"-s6", "-fFF"}, "abcd\xFF\xFF"},
        {{"-s6", "-f-1"}, "abcd\xFF\xFF"},
        {{"-s6", "-f1AB"}, "abcd\xAB\xAB"},
        {{"/s6", "/fee"}, "abcd\xEE\xEE"},
        {{"-S6", "-FEE"}, "abcd\xEE\xEE"},
        {{"-s2"}, "ab"},
        {{"-s+2"}, "ab"},
        {{"-s0x2"}, "ab"},
        {{"-o+2"}, std::string(2, '\0') + "abcd"},
        {{"-o-2"}, "cd"},
        {{"-oA"}, "abcd"},
        {{"/OA"}, "abcd"},
    };
    for (const Accepted& c : cases) {
        Workspace ws;
        ws.write("a.bin", "abcd");
        // A copy, since the row is const. The names go behind the options, the usual order on a
        // command line.
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"a.bin", "out.bin"});
        auto r = ws.run(args);
        SCOPED_TRACE(c.args[0]);
        // -s2 cuts two data bytes, -o-2 drops two: a warning, status 2.
        EXPECT_EQ(r.status, c.expected == "ab" || c.expected == "cd" ? 2 : 0);
        // Checked for the rows with status 2 as well: losing data is a warning, and the file must
        // still be written with the bytes that remain.
        EXPECT_EQ(ws.read("out.bin"), c.expected);
    }
}

// The letter A is both the word for the automatic offset and a hexadecimal digit, so only what
// follows it can tell the two apart. -oA0 has to be read as the number A0, and -oa alone as
// automatic, in small letters too.
TEST(CommandLine, LoadOffsetValues) {
    Workspace ws;
    ws.write("a.bin", std::string(0x200, 'x'));
    auto r = ws.run({"-oA0", "a.bin", "out.bin"});
    // 200H bytes from address 0, moved by A0H, end at A0H + 200H - 1 = 29FH. Had the option been
    // read as automatic with a stray 0 behind it, this line could not appear with these limits.
    EXPECT_NE(r.out.find("Remap to:   0A0H-029FH\n"), std::string::npos) << r.out;
    r = ws.run({"-oa", "a.bin", "out.bin"});
    // The data already begins at 0, so the automatic offset has nothing to move and no such line
    // may be printed. A new output replaces that of the run before; only the messages are of
    // interest here.
    EXPECT_EQ(r.out.find("Remap to"), std::string::npos) << r.out;
}

// On systems where absolute paths begin with '/', such a name starts like an option written /s6.
// The program has to tell them apart, although "/" and "/Q" alone are refused as unknown options
// in the table above.
TEST(CommandLine, AbsolutePathIsAFileNameNotAnOption) {
    Workspace ws;
    ws.write("a.bin", "abcd");
    auto r = ws.run({ws.path("a.bin"), ws.path("out.bin")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ws.read("out.bin"), "abcd");
    // The name is reported as it was given, with its directory, which also proves that the path
    // reached the output step unshortened.
    EXPECT_NE(r.out.find("Save file: " + ws.path("out.bin") + " [4 bytes]\n"), std::string::npos);
}

// Unlike -iZ, which is refused while the options are read, a wrong letter after -t is found only
// once the input is loaded. The "Open file" and "Load limits" lines before the message pin down
// that order; 4 bytes from address 0 give the limits 00H-03H.
TEST(CommandLine, UnknownOutputLetterIsRefusedByTheConversion) {
    Workspace ws;
    ws.write("a.bin", "abcd");
    auto r = ws.run({"-tz", "a.bin", "out.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + "Open file: a.bin\nLoad limits: 00H-03H\nUnknow output format\n");
    // The refusal comes late, but still before the output is created, so not even an empty file
    // may be left.
    EXPECT_FALSE(ws.exists("out.bin"));
}

// 0 is a valid size for -s, where a negative one is refused, so the run gets as far as opening the
// input. With no byte kept there is nothing to write: the message replaces the load limits, the
// status is 1 and no output appears.
TEST(CommandLine, ZeroSizeLoadsNothing) {
    Workspace ws;
    ws.write("a.bin", "abcd");
    auto r = ws.run({"-s0", "a.bin", "out.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + "Open file: a.bin\n0 bytes loaded.\n");
    EXPECT_FALSE(ws.exists("out.bin"));
}

// -d, -e and -p: the later of -d and -e wins, both win over -p.
TEST(CommandLine, ChoiceOfOperation) {
    struct Case {
        std::vector<std::string> args;
        // Without the banner. The first line after it names the operation, which is enough to see
        // which of the options won.
        std::string first_line;
    };
    // The first two rows hold the same options in opposite order, so only the place of -d and -e
    // can decide between them. In the third, -d comes after -pX; the last shows that -pX does
    // choose the patch when it stands alone.
    const Case cases[] = {
        {{"-d", "-e10", "a.bin", "b.bin"}, "Explode file a.bin\n"},
        {{"-e10", "-d", "a.bin", "b.bin"}, "Compare a.bin with b.bin:\n"},
        {{"-pX", "-d", "a.bin", "b.bin"}, "Compare a.bin with b.bin:\n"},
        {{"-pX", "a.bin"}, "Patch file 'a.bin' by 'X'\n"},
    };
    for (const Case& c : cases) {
        Workspace ws;
        ws.write("a.bin", "abcd");
        ws.write("b.bin", "abcd");
        auto r = ws.run(c.args);
        // Two arguments mark the row with -pX alone, the one expected to fail; another row of two
        // arguments would need its own rule here. The comparisons end with 0 because a.bin and
        // b.bin hold the same bytes.
        EXPECT_EQ(r.status, c.args.size() == 2 ? 1 : 0);  // the script X does not exist
        // Cuts the output to the length of the banner and one line, as what follows differs from
        // one operation to another and is not this test's concern.
        EXPECT_EQ(r.out.substr(0, kBanner.size() + c.first_line.size()), kBanner + c.first_line);
    }
}

TEST(CommandLine, ExplodeSizeSyntax) {
    struct Case {
        std::string option;
        // The whole directory afterwards, the input included, in the order ws.files() gives. An
        // empty list means that only the number of files is checked.
        std::vector<std::string> parts;
    };
    // 0x400 is 1024, so the first two rows must give the same two parts of the 2048 bytes,
    // numbered from 001. If the plain number were read as hexadecimal, 1024H would be more than
    // the file holds and one part would be left.
    const Case cases[] = {
        {"-e0x400", {"a.bin", "a_001.bin", "a_002.bin"}},
        {"-e1024", {"a.bin", "a_001.bin", "a_002.bin"}},
        {"-e1", {}},  // a part per byte
    };
    for (const Case& c : cases) {
        Workspace ws;
        ws.write("a.bin", std::string(2048, 'z'));
        auto r = ws.run({c.option, "a.bin"});
        EXPECT_EQ(r.status, 0);
        if (c.parts.empty()) {
            // 2048 parts of one byte and the input itself make 2049 files. Part numbers above 999
            // need a fourth digit here, and the count would fall short if two parts got the same
            // name.
            EXPECT_EQ(ws.files().size(), 2049u);
        } else {
            EXPECT_EQ(ws.files(), c.parts);
        }
    }
}

// --info and --quiet print no banner, a refusal of their own values too.
TEST(CommandLine, RefusalsWithoutTheBanner) {
    // The suppression holds even where the value of --info or --quiet is itself what is wrong. In
    // the last row both options are good alone and only their combination is refused, so the
    // message speaks for the program and not for one option.
    const Refusal cases[] = {
        {{"--info=xml", "a.bin"}, "", "--info=xml: 'xml' is not a form of --info (text or json)\n"},
        {{"--quiet=1", "a.bin"}, "", "--quiet=1: this option takes no value\n"},
        {{"--quiet", "--crop=0-", "a.bin"}, "", "--crop=0-: an address is missing\n"},
        {{"--info", "-e4", "a.bin"}, "", "varqo: --info writes nothing; it does not go with -e\n"},
    };
    for (const Refusal& c : cases) {
        Workspace ws;
        ws.write("a.bin", "abc");
        auto r = ws.run(c.args);
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(r.status, c.status);
        // Compared without kBanner, which is the one difference from the loop over the first table
        // of refusals. Output of --info may be read by another program, and a banner would spoil
        // it.
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(ws.files(), std::vector<std::string>{"a.bin"});
    }
}

// --quiet keeps back the banner and the progress lines, the lines of every
// input merged too; warnings and errors are said as without it, and the
// status is the same.
TEST(CommandLine, QuietSaysOnlyWarningsAndErrors) {
    struct Case {
        const char* title;
        std::vector<std::string> args;
        std::string out;  // standard output with --quiet
        // Expected from both runs, with and without --quiet.
        int status;
        // Set for the rows where the program remarks on something the user asked for; those
        // remarks go away with --quiet, while warnings and errors must stay.
        bool told = false;  // a line of standard error that --quiet leaves out
    };
    // fw.hex holds 80H bytes from 100H and boot.bin 100H bytes. At offset 7E00 boot.bin ends at
    // 7EFF, inside the crop and clear of fw.hex; at 40 it reaches 13F and meets the other data
    // from 100 to 13F, which is an error unless --overlap settles it. -s10 keeps 16 bytes, so data
    // is cut and the status is 2.
    const Case cases[] = {
        {"conversion", {"-oA", "-r8000000", "fw.hex", "out.s19"}, "", 0},
        {"merged inputs", {"--merge=boot.bin@7E00", "--crop=0-7FFF", "fw.hex", "out.bin"}, "", 0},
        {"sparse HEX", {"--sparse", "--merge=boot.bin@7E00", "fw.hex", "out.hex"}, "", 0},
        {"data cut by -s", {"-s10", "fw.hex", "out.bin"}, "", 2},
        {"different bytes", {"--merge=boot.bin@40", "fw.hex", "out.bin"}, "", 1},
        // The user's choice: said unless quiet.
        {"different bytes, last", {"--overlap=last", "--merge=boot.bin@40", "fw.hex", "out.bin"}, "", 0, true},
        {"nothing left", {"--crop=8000+10", "fw.hex", "out.bin"}, "0 bytes loaded.\n", 1},
        {"no entry point", {"--entry", "fw.hex", "out.hex"}, "", 0, true},
        {"missing input", {"none.hex", "out.bin"}, "Error load Input file\n", 1},
        {"unknown output type", {"fw.hex", "out.xyz"}, "Unknown output file type, save as bin\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write("fw.hex", intel_hex(0x100, pattern_bytes(0x80)));
        ws.write("boot.bin", std::string(0x100, '\x5A'));
        auto loud = ws.run(c.args);
        // Taken before the outputs are removed, as it serves both to find what to remove and to
        // compare with the files of the quiet run.
        const std::vector<std::string> loud_files = ws.files();
        // A row names a single output, so the three contents joined stand for whichever of these
        // files was written, and one comparison serves all the formats.
        const std::string loud_output = ws.read("out.bin") + ws.read("out.hex") + ws.read("out.s19");
        for (const std::string& name : loud_files)
            if (name != "fw.hex" && name != "boot.bin") {
                // Without this the quiet run could write nothing and still pass on the files of
                // the first run. ASSERT ends the whole test on failure, since the comparisons
                // below would then prove nothing.
                ASSERT_TRUE(shell("rm '" + ws.path(name) + "'"));
            }
        std::vector<std::string> args = c.args;
        // Put in the middle, so that it follows some arguments and precedes others: with 3
        // arguments it goes in at index 1, after -s10, and with 2 it stands between the two file
        // names. The cast gives the signed distance that an iterator is moved by.
        args.insert(args.begin() + static_cast<long>(args.size() / 2), "--quiet");
        auto quiet = ws.run(args);
        EXPECT_EQ(quiet.status, c.status);
        EXPECT_EQ(loud.status, c.status);
        // Not empty in three of the rows: a message that explains a failure or an unexpected
        // output type is kept, even though it goes to standard output like the progress lines.
        EXPECT_EQ(quiet.out, c.out);
        if (c.told) {
            EXPECT_EQ(quiet.err, "");
            // Makes sure there was something to leave out; otherwise the row would pass even if
            // the program had stopped making the remark at all.
            EXPECT_NE(loud.err, "");
        } else {
            // Equal to the loud run and not spelled out here, so the wording of warnings and
            // errors can change without touching this table.
            EXPECT_EQ(quiet.err, loud.err);
        }
        EXPECT_EQ(loud.out.substr(0, kBanner.size()), kBanner);
        EXPECT_EQ(ws.files(), loud_files);
        // --quiet may change what is said, never what is written. EXPECT_TRUE on a comparison is
        // used so that a failure does not print whole binary files.
        EXPECT_TRUE(ws.read("out.bin") + ws.read("out.hex") + ws.read("out.s19") == loud_output);
    }
}

}  // namespace
