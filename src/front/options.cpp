/*
 * Holds the global options and fills them from the command line. Arguments are taken from left to
 * right, so a repeated option overrides the earlier one, and names may stand between options. A
 * refused argument prints its message and returns false at once, leaving the fields before it set.
 * A separate scan, made before parsing, predicts whether the data will go to standard output, so
 * its idea of options and names must stay in step with the parser's.
 */
#include "front/options.h"

#include <cctype>
#include <cstdio>
#include <cstring>


#include "front/file_names.h"
#include "front/numbers.h"
#include "front/process.h"
#include "platform/platform.h"

namespace varqo {

Options options;

void reset_options() {
    // Zero means "not given" for the paths and the format codes. Options must remain a plain
    // struct for this, since memset would wreck a member such as std::string.
    std::memset(&options, 0, sizeof options);
    options.output_size = kSizeNotSet;
    options.bits = 8;
    options.line_length = 16;
}

namespace {

// Returns false so that callers can print and refuse in one statement. The text brings its own
// newline here, whereas refuse_on_stdout adds one.
bool refuse_on_stderr(const char* text) {
    std::fflush(stdout);
    std::fputs(text, stderr);
    return false;
}

bool refuse_on_stdout(const char* text) {
    std::printf("%s\n", text);
    return false;
}

// A longer name would be cut, and then name some other file.
bool path_fits(const char* text) {
    if (std::strlen(text) <= kPathChars) return true;
    return refuse_on_stderr("Error: a file name is longer than 511 characters!\n");
}

}  // namespace

// A '/' starts an option only when no other '/' follows, so that absolute
// paths stay names.
bool is_option(const char* arg) {
    // A lone '-' is a name, standing for a standard stream.
    if (arg[0] == '-') return arg[1] != 0;
    // "/s100" is an option and "/home/a.hex" a name.
    return arg[0] == '/' && std::strchr(arg + 1, '/') == nullptr;
}

// Returns the name that sends the data to standard output, or null when it goes elsewhere. It
// stores nothing in options, so it can run before reset_options.
const char* standard_output_argument(int argc, char** argv) {
    const char* names[2] = {nullptr, nullptr};
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!is_option(arg)) {
            if (positional < 2) names[positional] = arg;
            ++positional;
            continue;
        }
        // Compare, explode and patch write no conversion output.
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[1])));
        if (letter == 'D' || letter == 'E' || letter == 'P') return nullptr;
    }
    if (!names[0]) return nullptr;
    if (!names[1]) return std::strcmp(names[0], "-") == 0 ? names[0] : nullptr;
    return platform::names_standard_output(names[1]) ? names[1] : nullptr;
}

bool parse_command_line(int argc, char** argv, Operation& operation) {
    operation = Operation::convert;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!is_option(arg)) {
            if (positional == 0) {
                if (!path_fits(arg)) return false;
                copy_path(options.input_path, arg);
            } else if (positional == 1) {
                if (!path_fits(arg)) return false;
                copy_path(options.output_path, arg);
                options.output_named = true;
            }
            // Names after the second are counted but otherwise ignored.
            ++positional;
            continue;
        }
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[1])));
        // A bare "/" counts as an option with no letter; its value must then start at the NUL, not
        // beyond it.
        const char* value = arg[1] ? arg + 2 : arg + 1;
        switch (letter) {
        case 'B': {
            // Text without digits gives 0 and a saturated number becomes -1, so the range test
            // refuses both.
            int32_t bits = static_cast<int32_t>(parse_unsigned(value, 10));
            if (bits < 1 || bits > 16) return refuse_on_stdout("BITS value error!");
            options.bits = bits;
            break;
        }
        case 'D':
            operation = Operation::compare;
            break;
        case 'E':
            // Only a lower-case "0x" selects hexadecimal: -e0x100 means 256 and -e100 means 100.
            // The size shares its field with -s, so the later of the two counts.
            if (value[0] == '0' && value[1] == 'x')
                options.output_size = parse_unsigned(value + 2, 16);
            else
                options.output_size = parse_unsigned(value, 10);
            operation = Operation::explode;
            break;
        case 'I': {
            const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
            // The test for an empty value comes first because strchr would find the NUL in the
            // letter list; value[1] refuses longer values such as "HEX".
            if (!c || value[1] || !std::strchr(kInputFormatLetters, c))
                return refuse_on_stderr("-i option value error!\n");
            options.given_input_format = c;
            break;
        }
        case 'F':
            // The mask keeps the low byte, so -f-1 and -f1FF both fill with 0xFF.
            options.fill_byte = static_cast<uint8_t>(parse_signed(value, 16) & 0xFF);
            break;
        case 'L':
            options.line_length = parse_unsigned(value, 10);
            if (options.line_length == 0) return refuse_on_stderr("-L option value error!\n");
            break;
        case 'O':
            // "A" alone means automatic, so an offset of ten is written -o0A. Reading the rest as
            // unsigned lets -o-100 and -oFFFFFF00 both give -256, where parse_signed would
            // saturate the second.
            if (equal_ignoring_case(value, "A"))
                options.auto_offset = true;
            else
                options.load_offset = static_cast<int32_t>(parse_unsigned(value, 16));
            break;
        case 'P':
            if (!value[0]) return refuse_on_stdout("Patch file not defined!");
            if (!path_fits(value)) return false;
            copy_path(options.patch_path, value);
            break;
        case 'R':
            options.remap_base = parse_unsigned(value, 16);
            break;
        case 'S':
            // Hexadecimal even without a prefix: -s100 is 256 bytes.
            options.output_size = parse_unsigned(value, 16);
            break;
        case 'T':
            // Only the first letter counts, so -tHEX equals -tH, and a bare -t leaves the format
            // at 0, as if not given.
            options.output_format =
                static_cast<FormatCode>(std::toupper(static_cast<unsigned char>(value[0])));
            break;
        default:
            return refuse_on_stderr("Unknown option!\n");
        }
    }
    return true;
}

void print_usage() {
    std::fputs(
        "Usage: Varqo.exe [-key1] [-key2] [-keyN] infile [outfile]\n"
        "Input formats:  BIN HEX DMP TTF E2P S19 ELF\n"
        "Output formats: BIN HEX DMP TTF ASM CPP S19\n"
        "Keys:\n"
        " -tX  - output format\n"
        " -iX  - input format (B H S D T E F), whatever the extension\n"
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
        "\n",
        stdout);
}

}  // namespace varqo
