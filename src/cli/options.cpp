#include "cli/options.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io/numbers.h"
#include "pipeline/layout.h"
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

namespace {

bool long_option_asked(int argc, char** argv, const char* name) {
    const size_t n = std::strlen(name);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, n) == 0 && (argv[i][n] == 0 || argv[i][n] == '=')) return true;
    return false;
}

}  // namespace

bool info_asked(int argc, char** argv) { return long_option_asked(argc, argv, "--info"); }

bool quiet_asked(int argc, char** argv) { return long_option_asked(argc, argv, "--quiet"); }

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

// A long option's value is refused as "--name=value: reason".
bool refuse_value(Report& report, const char* arg, const std::string& why) {
    report.err("%s: %s\n", arg, why.c_str());
    return false;
}

// A hexadecimal address or size of a long option's value: whole, with an
// optional 0x, at most `most`.
bool long_hex(Report& report, const char* arg, const std::string& text, uint64_t most, const char* what,
              uint64_t& out) {
    bool negative;
    uint64_t magnitude;
    const NumberFault fault = parse_whole_number(text.c_str(), 16, negative, magnitude);
    if (fault == NumberFault::missing)
        return refuse_value(report, arg, std::string(what[0] == 'a' ? "an " : "a ") + what + " is missing");
    if (fault == NumberFault::not_a_number || negative || text[0] == '+')
        return refuse_value(report, arg, "'" + text + "' is not a hexadecimal " + what);
    if (fault == NumberFault::too_large || magnitude > most)
        return refuse_value(report, arg, "'" + text + "' is beyond the 32-bit address space");
    out = magnitude;
    return true;
}

// FIRST-LAST (both inclusive) or FIRST+SIZE, hexadecimal.
bool parse_range(Report& report, const char* arg, const char* value, Range& range) {
    const std::string text = value;
    const size_t dash = text.find('-'), plus = text.find('+');
    if (text.empty()) return refuse_value(report, arg, "a range is missing (FIRST-LAST or FIRST+SIZE)");
    const size_t cut = dash != std::string::npos ? dash : plus;
    if (cut == std::string::npos || cut == 0 || (dash != std::string::npos && plus != std::string::npos))
        return refuse_value(report, arg, "'" + text + "' is not a range (FIRST-LAST or FIRST+SIZE, hexadecimal)");
    uint64_t first, second;
    if (!long_hex(report, arg, text.substr(0, cut), 0xFFFFFFFF, "address", first)) return false;
    if (cut == dash) {
        if (!long_hex(report, arg, text.substr(cut + 1), 0xFFFFFFFF, "address", second)) return false;
        if (second < first) return refuse_value(report, arg, "the range ends before it begins");
    } else {
        if (!long_hex(report, arg, text.substr(cut + 1), kAddressSpace, "size", second)) return false;
        if (second == 0) return refuse_value(report, arg, "a range holds at least 1 byte");
        if (first + second > kAddressSpace)
            return refuse_value(report, arg, "the range passes the top of the 32-bit address space");
        second = first + second - 1;
    }
    range = Range{static_cast<uint32_t>(first), static_cast<uint32_t>(second)};
    return true;
}

// FILE[@OFFSET]: a name that holds '@' takes an offset after its last one.
bool parse_merge(Report& report, const char* arg, const char* value, MergeInput& merge) {
    const std::string text = value;
    const size_t at = text.rfind('@');
    merge.path = at == std::string::npos ? text : text.substr(0, at);
    if (merge.path.empty()) return refuse_value(report, arg, "a file name is missing");
    if (merge.path.size() > kPathChars) return refuse_value(report, arg, "the file name is longer than 511 characters");
    if (at == std::string::npos) return true;
    const std::string offset = text.substr(at + 1);
    bool negative;
    uint64_t magnitude;
    const NumberFault fault = parse_whole_number(offset.c_str(), 16, negative, magnitude);
    if (fault == NumberFault::missing) return refuse_value(report, arg, "an offset is missing after '@'");
    if (fault == NumberFault::not_a_number)
        return refuse_value(report, arg,
                            "'" + offset + "' is not a hexadecimal offset (a name that holds '@' takes one: NAME@0)");
    if (fault == NumberFault::too_large || magnitude > 0xFFFFFFFF) return refuse_value(report, arg, "the offset is too large");
    merge.offset = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

// The comma-separated fields of a value.
std::vector<std::string> fields_of(const std::string& text) {
    std::vector<std::string> fields;
    size_t at = 0;
    for (;;) {
        const size_t comma = text.find(',', at);
        fields.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) return fields;
        at = comma + 1;
    }
}

// A decimal count of a long option's value, from `least` to `most`.
bool long_count(Report& report, const char* arg, const std::string& text, const char* what, uint64_t least,
                uint64_t most, uint64_t& out) {
    bool negative;
    uint64_t magnitude;
    const NumberFault fault = parse_whole_number(text.c_str(), 10, negative, magnitude);
    if (fault == NumberFault::missing) return refuse_value(report, arg, std::string("the ") + what + " is missing");
    if (fault == NumberFault::not_a_number || negative || text[0] == '+')
        return refuse_value(report, arg, "'" + text + "' is not a decimal " + what);
    if (fault == NumberFault::too_large || magnitude < least || magnitude > most)
        return refuse_value(report, arg,
                            std::string("the ") + what + " is " + std::to_string(least) + " to " + std::to_string(most));
    out = magnitude;
    return true;
}

// ALGORITHM,RANGE[,ADDRESS[,le|be]]; a crc: algorithm holds six fields of
// its own.
bool parse_checksum(Report& report, const char* arg, const char* value, ChecksumStep& step) {
    std::vector<std::string> fields = fields_of(value);
    size_t used = 1;
    std::string name = fields[0];
    if (name.size() >= 4 && (name.compare(0, 4, "crc:") == 0 || name.compare(0, 4, "CRC:") == 0)) {
        used = std::min<size_t>(6, fields.size());
        for (size_t k = 1; k < used; ++k) name += "," + fields[k];
    }
    std::string error;
    if (name.empty()) return refuse_value(report, arg, "an algorithm is missing (ALGORITHM,RANGE[,ADDRESS[,le|be]])");
    if (!find_checksum_algorithm(name, step.algorithm, error)) return refuse_value(report, arg, error);
    if (fields.size() <= used)
        return refuse_value(report, arg, "a range is missing (ALGORITHM,RANGE[,ADDRESS[,le|be]])");
    if (!parse_range(report, arg, fields[used].c_str(), step.range)) return false;
    if (fields.size() > used + 1) {
        uint64_t address;
        if (!long_hex(report, arg, fields[used + 1], 0xFFFFFFFF, "address", address)) return false;
        step.address = static_cast<uint32_t>(address);
    }
    if (fields.size() > used + 2) {
        const std::string& order = fields[used + 2];
        if (order == "le" || order == "LE")
            step.order = ByteOrder::little;
        else if (order == "be" || order == "BE")
            step.order = ByteOrder::big;
        else
            return refuse_value(report, arg, "'" + order + "' is not a byte order (le or be)");
    }
    if (fields.size() > used + 3) return refuse_value(report, arg, "'" + fields[used + 3] + "' is one field too many");
    return true;
}

bool parse_long_option(const char* arg, Job& job, Report& report) {
    const char* equals = std::strchr(arg, '=');
    const std::string name = equals ? std::string(arg, equals) : std::string(arg);
    const char* value = equals ? equals + 1 : nullptr;
    auto flag = [&](const char* option) { return name == option; };
    auto no_value = [&]() {
        if (!value) return true;
        return refuse_value(report, arg, "this option takes no value");
    };
    auto needs_value = [&]() {
        if (value) return true;
        return refuse_value(report, arg, std::string("a value is missing: ") + name + "=VALUE");
    };
    if (flag("--ignore-checksums")) {
        job.read.ignore_checksums = true;
        return no_value();
    }
    if (flag("--sparse")) {
        job.write.sparse = true;
        return no_value();
    }
    if (flag("--quiet")) {
        job.quiet = true;
        return no_value();
    }
    if (flag("--info")) {
        if (!value) {
            job.info = InfoForm::text;
            return true;
        }
        if (std::strcmp(value, "json") == 0 || std::strcmp(value, "text") == 0) {
            job.info = value[0] == 'j' ? InfoForm::json : InfoForm::text;
            return true;
        }
        return refuse_value(report, arg, std::string("'") + value + "' is not a form of --info (text or json)");
    }
    if (flag("--entry")) {
        if (!value) {
            job.entry_from_inputs = true;
            job.write.entry.reset();
            return true;
        }
        uint64_t address;
        if (!long_hex(report, arg, value, 0xFFFFFFFF, "address", address)) return false;
        job.write.entry = static_cast<uint32_t>(address);
        job.write.entry_is_segment = false;
        job.entry_from_inputs = false;
        return true;
    }
    if (flag("--merge")) {
        if (!needs_value()) return false;
        MergeInput merge;
        if (!parse_merge(report, arg, value, merge)) return false;
        job.assembly.merges.push_back(merge);
        return true;
    }
    if (flag("--overlap")) {
        if (!needs_value()) return false;
        if (std::strcmp(value, "error") == 0)
            job.assembly.overlap = OverlapRule::error;
        else if (std::strcmp(value, "first") == 0)
            job.assembly.overlap = OverlapRule::first;
        else if (std::strcmp(value, "last") == 0)
            job.assembly.overlap = OverlapRule::last;
        else
            return refuse_value(report, arg, std::string("'") + value + "' is not a rule (error, first or last)");
        return true;
    }
    if (flag("--crop") || flag("--exclude") || flag("--fill-range")) {
        if (!needs_value()) return false;
        Range range;
        if (!parse_range(report, arg, value, range)) return false;
        (name == "--crop" ? job.assembly.crop : name == "--exclude" ? job.assembly.exclude : job.assembly.fill)
            .push_back(range);
        return true;
    }
    if (flag("--checksum")) {
        if (!needs_value()) return false;
        ChecksumStep step;
        if (!parse_checksum(report, arg, value, step)) return false;
        job.assembly.steps.emplace_back(std::move(step));
        return true;
    }
    if ((flag("--swap") || flag("--split")) && value && !*value)
        return refuse_value(report, arg, "a value is missing");
    if (flag("--swap")) {
        if (!needs_value()) return false;
        const std::vector<std::string> fields = fields_of(value);
        SwapStep step;
        if (fields[0] == "2" || fields[0] == "4" || fields[0] == "8")
            step.width = static_cast<unsigned>(fields[0][0] - '0');
        else
            return refuse_value(report, arg, "'" + fields[0] + "' is not a word size (2, 4 or 8)");
        if (fields.size() > 1 && !parse_range(report, arg, fields[1].c_str(), step.range)) return false;
        if (fields.size() > 2) return refuse_value(report, arg, "'" + fields[2] + "' is one field too many");
        job.assembly.steps.emplace_back(step);
        return true;
    }
    if (flag("--split")) {
        if (!needs_value()) return false;
        const std::vector<std::string> fields = fields_of(value);
        uint64_t lanes, lane, width = 1;
        if (fields.size() < 2) return refuse_value(report, arg, "a lane is missing (N,K[,W])");
        if (!long_count(report, arg, fields[0], "number of lanes", 1, 256, lanes)) return false;
        if (!long_count(report, arg, fields[1], "lane", 0, lanes - 1, lane)) return false;
        if (fields.size() > 2 && !long_count(report, arg, fields[2], "lane width", 1, 65536, width)) return false;
        if (fields.size() > 3) return refuse_value(report, arg, "'" + fields[3] + "' is one field too many");
        job.assembly.steps.emplace_back(SplitStep{static_cast<unsigned>(lanes), static_cast<unsigned>(lane),
                                                  static_cast<unsigned>(width)});
        return true;
    }
    if (flag("--join")) {
        if (!needs_value()) return false;
        const std::vector<std::string> fields = fields_of(value);
        uint64_t lanes, width = 1;
        if (!long_count(report, arg, fields[0], "number of lanes", 1, 256, lanes)) return false;
        if (fields.size() > 1 && !long_count(report, arg, fields[1], "lane width", 1, 65536, width)) return false;
        if (fields.size() > 2) return refuse_value(report, arg, "'" + fields[2] + "' is one field too many");
        job.assembly.join = JoinRule{static_cast<unsigned>(lanes), static_cast<unsigned>(width)};
        return true;
    }
    if (flag("--record-size")) {
        if (!needs_value()) return false;
        int64_t n;
        if (!option_number(report, arg, value, {10, 1, 255, "a record holds at least 1 byte",
                                                "a record holds at most 255 bytes"}, n))
            return false;
        job.write.record_size = static_cast<unsigned>(n);
        return true;
    }
    if (flag("--srec-type")) {
        if (!needs_value()) return false;
        if ((value[0] == '1' || value[0] == '2' || value[0] == '3') && !value[1]) {
            job.write.srec_type = value[0];
            return true;
        }
        return refuse_value(report, arg, std::string("'") + value + "' is not an S-record type (1, 2 or 3)");
    }
    // Reading and writing take the same words: a file read back with the
    // options it was written with gives the same image.
    if (flag("--word")) {
        if (!needs_value()) return false;
        if (!value[0]) return refuse_value(report, arg, "a word size is missing (1, 2, 4, 8 or 16 bytes)");
        for (const unsigned size : {1u, 2u, 4u, 8u, 16u}) {
            if (std::to_string(size) != value) continue;
            job.read.word_size = job.write.word_size = size;
            return true;
        }
        return refuse_value(report, arg, std::string("'") + value + "' is not a word size (1, 2, 4, 8 or 16 bytes)");
    }
    if (flag("--endian")) {
        if (!needs_value()) return false;
        if (!value[0]) return refuse_value(report, arg, "a byte order is missing (big or little)");
        if (std::strcmp(value, "big") != 0 && std::strcmp(value, "little") != 0)
            return refuse_value(report, arg, std::string("'") + value + "' is not a byte order (big or little)");
        job.read.byte_order = job.write.byte_order = value[0] == 'b' ? ByteOrder::big : ByteOrder::little;
        return true;
    }
    return refuse_unknown(report, arg);
}

}  // namespace

bool parse_command_line(int argc, char** argv, Job& job, Report& report) {
    bool compare = false, explode = false;
    std::vector<const char*> names;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!is_option(arg)) {
            if (!path_fits(report, arg)) return false;
            names.push_back(arg);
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
                job.offset = load_offset(number);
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
    // Fill ranges get the fill byte of -f, wherever it stands.
    job.assembly.fill_byte = job.write.fill;
    job.operation = compare ? Operation::compare
                    : explode ? Operation::explode
                    : !job.patch_script.empty() ? Operation::patch
                                                : Operation::convert;
    if (job.info != InfoForm::none) {
        if (job.operation != Operation::convert) {
            report.err("varqo: --info writes nothing; it does not go with %s\n",
                       job.operation == Operation::compare   ? "-d"
                       : job.operation == Operation::explode ? "-e"
                                                             : "-p");
            return false;
        }
        // Every name is an input.
        job.operation = Operation::info;
        job.inputs.assign(names.begin(), names.end());
        if (!names.empty()) job.input = names[0];
        return true;
    }
    if (names.size() > 0) job.input = names[0];
    if (names.size() > 1) {
        job.output = names[1];
        job.output_named = true;
    }
    // Patch takes one file; every other operation two at most.
    const size_t most = job.operation == Operation::patch ? 1 : 2;
    if (names.size() > most) {
        report.err("varqo: too many file names: '%s'\n", names[most]);
        return false;
    }
    return true;
}

void print_usage(Report& report) {
    report.say(Channel::output,
        "Usage: Varqo.exe [-key1] [-key2] [-keyN] infile [outfile]\n"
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
        "Several inputs and ranges (addresses as the files hold them, hex; RANGE is FIRST-LAST or FIRST+SIZE):\n"
        " --merge=FILE[@OFFSET]  - join FILE's data to the image, moved by OFFSET\n"
        " --overlap=error|first|last - different bytes at one address stop the job, or the earlier or later stand\n"
        " --crop=RANGE           - keep only the data inside the ranges\n"
        " --exclude=RANGE        - drop the data inside the range\n"
        " --fill-range=RANGE     - the fill byte becomes data in every gap of the range\n"
        " --join=N[,W]           - the input and the --merge files are N lanes of W bytes, interleaved\n"
        "Then, in the order given:\n"
        " --checksum=ALGORITHM,RANGE[,ADDRESS[,le|be]] - a CRC or checksum of RANGE, stored at ADDRESS\n"
        " --swap=2|4|8[,RANGE]   - reverse the bytes of every word\n"
        " --split=N,K[,W]        - keep lane K of every N lanes of W bytes\n"
        "Intel HEX and S-record output:\n"
        " --sparse               - records for the data alone, nothing in the gaps\n"
        " --entry[=ADDRESS]      - write the inputs' entry point, or this one\n"
        " --record-size=N        - data bytes per record (decimal)\n"
        " --srec-type=1|2|3      - S1, S2 or S3 records\n"
        "Verilog memory files (-iM, -tM, .vmem), read and written:\n"
        " --word=1|2|4|8|16      - bytes per word; addresses count words (-L: words per line)\n"
        " --endian=big|little    - big: a word's first byte is its most significant\n"
        "Other:\n"
        " --info[=json]          - what the input files hold; nothing is written\n"
        " --quiet                - only warnings and errors\n"
        "\n");
}

}  // namespace varqo
