#include "cli/options.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "io/numbers.h"
#include "platform/platform.h"

namespace varqo {

namespace {

bool refuse_on_stderr(Report& report, const char* text) {
    report.err("%s", text);
    return false;
}

bool refuse_on_stdout(Report& report, const char* text) {
    report.out("%s\n", text);
    return false;
}

// A longer name would be cut, and then name some other file.
bool path_fits(Report& report, const char* text) {
    if (std::strlen(text) <= kPathChars) return true;
    return refuse_on_stderr(report, "Error: a file name is longer than 511 characters!\n");
}

}  // namespace

// A '/' starts an option only when no other '/' follows, so that absolute
// paths stay names.
bool is_option(const char* arg) {
    if (arg[0] == '-') return arg[1] != 0;
    return arg[0] == '/' && std::strchr(arg + 1, '/') == nullptr;
}

Operation operation_asked(int argc, char** argv) {
    Operation operation = Operation::convert;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!is_option(arg) || arg[1] == '-') continue;
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[1])));
        if (letter == 'D') operation = Operation::compare;
        if (letter == 'E') operation = Operation::explode;
    }
    return operation;
}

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

namespace {

// What a numeric option's value may be: its base and its range.
struct NumberRule {
    int base;
    int64_t least, most;
    const char* below;            // why a value below `least` is refused, when least >= 0
    const char* above = nullptr;  // why a value above `most` is; "too large" when null
};

// The value of a numeric option, read strictly; on a fault "ARG: reason" on
// standard error, after the option's own message when it has one.
bool option_number(Report& report, const char* arg, const char* value, const NumberRule& rule, int64_t& out,
                   const char* own_message = nullptr, bool own_on_stdout = false) {
    bool negative;
    uint64_t magnitude;
    const NumberFault fault = parse_whole_number(value, rule.base, negative, magnitude);
    std::string why;
    if (fault == NumberFault::missing) {
        why = "a value is missing";
    } else if (fault == NumberFault::not_a_number) {
        why = std::string("'") + value + "' is not a " + (rule.base == 16 ? "hexadecimal" : "decimal") + " number";
    } else if (fault == NumberFault::too_large || magnitude > 0x7FFFFFFFFFFFFFFFull) {
        why = "too large";
    } else {
        const int64_t v = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
        if (v > rule.most) {
            why = rule.above ? rule.above : "too large";
        } else if (v < rule.least) {
            why = rule.least >= 0 ? rule.below : "too large";
        } else {
            out = v;
            return true;
        }
    }
    if (own_message) report.say(own_on_stdout ? Channel::output : Channel::errors, own_message);
    report.err("%s: %s\n", arg, why.c_str());
    return false;
}

constexpr int64_t k32Bits = 0xFFFFFFFF;

bool refuse_unknown(Report& report, const char* arg) {
    report.err("Unknown option!\n");
    report.err("varqo: '%s' is not an option; varqo --help lists them\n", arg);
    return false;
}

bool parse_long_option(const char* arg, Job& job, Report& report) {
    if (std::strcmp(arg, "--ignore-checksums") == 0) {
        job.read.ignore_checksums = true;
        return true;
    }
    return refuse_unknown(report, arg);
}

}  // namespace

bool parse_command_line(int argc, char** argv, Job& job, Report& report) {
    bool compare = false, explode = false;
    int positional = 0;
    const char* extra_name = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!is_option(arg)) {
            if (positional == 0) {
                if (!path_fits(report, arg)) return false;
                job.input = arg;
            } else if (positional == 1) {
                if (!path_fits(report, arg)) return false;
                job.output = arg;
                job.output_named = true;
            } else if (!extra_name) {
                extra_name = arg;
            }
            ++positional;
            continue;
        }
        if (arg[0] == '-' && arg[1] == '-' && arg[2]) {
            if (!parse_long_option(arg, job, report)) return false;
            continue;
        }
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[1])));
        const char* value = arg[1] ? arg + 2 : arg + 1;
        int64_t number = 0;
        switch (letter) {
        case 'B':
            if (!option_number(report, arg, value, {10, 1, 16, "bits are 1 to 16", "bits are 1 to 16"}, number,
                               "BITS value error!\n", true))
                return false;
            job.read.bits = static_cast<unsigned>(number);
            break;
        case 'D':
            compare = true;
            explode = false;
            break;
        case 'E': {
            // Hexadecimal after a lower-case 0x, else decimal.
            const bool hex = value[0] == '0' && value[1] == 'x';
            if (!option_number(report, arg, hex ? value + 2 : value,
                               {hex ? 16 : 10, 1, k32Bits, "a part size must be at least 1"}, number))
                return false;
            job.size = static_cast<uint64_t>(number);
            explode = true;
            compare = false;
            break;
        }
        case 'I': {
            const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
            if (!c || value[1] || !std::strchr(kInputFormatLetters, c))
                return refuse_on_stderr(report, "-i option value error!\n");
            job.input_format = c;
            break;
        }
        case 'F':
            if (!option_number(report, arg, value, {16, INT32_MIN, INT32_MAX, ""}, number)) return false;
            job.write.fill = static_cast<uint8_t>(number & 0xFF);
            break;
        case 'L':
            if (!option_number(report, arg, value, {10, 1, k32Bits, "a line holds at least 1 value"}, number,
                               "-L option value error!\n"))
                return false;
            job.write.line_length = static_cast<uint32_t>(number);
            break;
        case 'O':
            if (equal_ignoring_case(value, "A")) {
                job.auto_offset = true;
            } else {
                if (!option_number(report, arg, value, {16, -k32Bits, k32Bits, ""}, number)) return false;
                job.offset = number;
            }
            break;
        case 'P':
            if (!value[0]) return refuse_on_stdout(report, "Patch file not defined!");
            if (!path_fits(report, value)) return false;
            job.patch_script = value;
            break;
        case 'R':
            if (!option_number(report, arg, value, {16, -k32Bits, k32Bits, ""}, number)) return false;
            // A negative base wraps, as addresses do.
            job.write.remap_base = static_cast<uint32_t>(number);
            break;
        case 'S':
            if (!option_number(report, arg, value, {16, 0, k32Bits, "a size cannot be negative"}, number)) return false;
            job.size = static_cast<uint64_t>(number);
            break;
        case 'T':
            job.output_format = static_cast<FormatCode>(std::toupper(static_cast<unsigned char>(value[0])));
            break;
        default:
            return refuse_unknown(report, arg);
        }
    }
    job.operation = compare ? Operation::compare
                    : explode ? Operation::explode
                    : !job.patch_script.empty() ? Operation::patch
                                                : Operation::convert;
    // Patch takes one file; every other operation two at most.
    if (job.operation == Operation::patch && positional > 1) extra_name = job.output.c_str();
    if (extra_name) {
        report.err("varqo: too many file names: '%s'\n", extra_name);
        return false;
    }
    return true;
}

void print_usage(Report& report) {
    report.say(Channel::output,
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
        " --ignore-checksums - take records whose checksum is wrong as they stand\n"
        "\n");
}

}  // namespace varqo
