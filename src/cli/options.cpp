/*
 * Turns the program's arguments into a Job and reads the values that options carry.
 * parse_command_line walks the words in order, keeps plain names aside and sends each option
 * through the option table to its row's parser, which fills in the job; the choices that depend on
 * several options are settled after the last word. The value readers share one convention: they
 * return true with the result stored, or say the refusal in the Report and return false, which
 * callers pass straight up. A few smaller functions scan the same arguments without a Job or a
 * Report, so they answer before any option has been checked.
 */
#include "cli/options.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/option_table.h"
#include "cli/option_values.h"
#include "io/numbers.h"
#include "platform/platform.h"

namespace varqo::detail {

// Returns false in every case, so a reader can refuse and leave in one return statement. The text
// goes through "%s", so a percent sign in it is printed as it stands; it must bring its own line
// end, unlike the text for refuse_on_stdout.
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

// The value of a numeric option, read strictly; on a fault "ARG: reason" on
// standard error, after the option's own message when it has one.
bool option_number(Report& report, const char* arg, const char* value, const NumberRule& rule, int64_t& out,
                   const char* own_message, bool own_on_stdout) {
    bool negative;
    uint64_t magnitude;
    const NumberFault fault = parse_whole_number(value, rule.base, negative, magnitude);
    std::string why;
    if (fault == NumberFault::missing) {
        why = "a value is missing";
    } else if (fault == NumberFault::not_a_number) {
        // Reached only when the value is not missing, so value is put into the message as text. An
        // option may use another base than 16 here, but the message then calls the number decimal.
        why = std::string("'") + value + "' is not a " + (rule.base == 16 ? "hexadecimal" : "decimal") + " number";
    } else if (fault == NumberFault::too_large || magnitude > 0x7FFFFFFFFFFFFFFFull) {
        why = "too large";
    } else {
        // The test above keeps magnitude within the positive range of int64_t, so neither the cast
        // nor the negation can overflow.
        const int64_t v = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
        if (v > rule.most) {
            why = rule.above ? rule.above : "too large";
        } else if (v < rule.least) {
            // A rule with a negative least is a signed range, so falling below it means the
            // magnitude is too great: with least -10, the value -11 is "too large". With least 0
            // or more the rule must supply below, because it is copied into a string and a null
            // there is not allowed.
            why = rule.least >= 0 ? rule.below : "too large";
        } else {
            out = v;
            return true;
        }
    }
    // The option's own message comes first and may go to either channel; the line with the exact
    // reason follows on standard error whichever was chosen. out is left untouched on this path.
    if (own_message) report.say(own_on_stdout ? Channel::output : Channel::errors, own_message);
    report.err("%s: %s\n", arg, why.c_str());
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
    // The article follows the first letter of what: "an address is missing", but "a size is
    // missing".
    if (fault == NumberFault::missing)
        return refuse_value(report, arg, std::string(what[0] == 'a' ? "an " : "a ") + what + " is missing");
    // A sign is refused here even when the number reader accepts it: an address or size is written
    // bare, so "+10" and "-10" both count as not hexadecimal. Reading text[0] is fine for an empty
    // string, which yields the terminating null.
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
    // A dash takes precedence as the cut, and the next test refuses a value that holds both signs.
    // A cut at 0 means nothing stands before the sign, as in "-20". Only the first dash splits, so
    // in "10-20-30" the rest, "20-30", is read as one address.
    const size_t cut = dash != std::string::npos ? dash : plus;
    if (cut == std::string::npos || cut == 0 || (dash != std::string::npos && plus != std::string::npos))
        return refuse_value(report, arg, "'" + text + "' is not a range (FIRST-LAST or FIRST+SIZE, hexadecimal)");
    uint64_t first, second;
    if (!long_hex(report, arg, text.substr(0, cut), 0xFFFFFFFF, "address", first)) return false;
    // When there is no dash, dash is npos while cut is a real position, so this comparison tells
    // the two forms apart.
    if (cut == dash) {
        if (!long_hex(report, arg, text.substr(cut + 1), 0xFFFFFFFF, "address", second)) return false;
        // Equal ends are accepted and make a range of one byte.
        if (second < first) return refuse_value(report, arg, "the range ends before it begins");
    } else {
        if (!long_hex(report, arg, text.substr(cut + 1), kAddressSpace, "size", second)) return false;
        if (second == 0) return refuse_value(report, arg, "a range holds at least 1 byte");
        // Both numbers are 64 bits wide and first is at most 0xFFFFFFFF, so the sum is exact and a
        // range running over the top is seen here instead of wrapping round.
        if (first + second > kAddressSpace)
            return refuse_value(report, arg, "the range passes the top of the 32-bit address space");
        // The stored end is inclusive: 1000+100 becomes 0x1000 to 0x10FF. A size of 0 had to be
        // refused earlier, since it would put the end before the start.
        second = first + second - 1;
    }
    // The caller's range is written only here, after every check, so a refused value leaves it as
    // it was.
    range = Range{static_cast<uint32_t>(first), static_cast<uint32_t>(second)};
    return true;
}

// FILE[@OFFSET]: a name that holds '@' takes an offset after its last one.
bool parse_merge(Report& report, const char* arg, const char* value, MergeSource& merge) {
    const std::string text = value;
    // Splitting at the last '@' lets a name contain others: "a@b@10" is the file "a@b" at offset
    // 0x10, and "a@b@0" names it without a shift.
    const size_t at = text.rfind('@');
    merge.path = at == std::string::npos ? text : text.substr(0, at);
    if (merge.path.empty()) return refuse_value(report, arg, "a file name is missing");
    if (merge.path.size() > kPathChars) return refuse_value(report, arg, "the file name is longer than 511 characters");
    // Without an '@' the offset keeps the value that merge came with.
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
    // Unlike an address, an offset may be negative: "f.bin@-100" gives -256. The limit of
    // 0xFFFFFFFF on the magnitude leaves the negation well inside int64_t.
    merge.offset = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

// The comma-separated fields of a value.
std::vector<std::string> fields_of(const std::string& text) {
    // The result has at least one field, because an empty text gives one empty field;
    // parse_checksum relies on this when it reads fields[0]. Empty fields are kept in place, so
    // "a,,b" gives three and "a," gives two.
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
    // Too small, too great and unreadably large all get the same answer, which names the permitted
    // range. Both ends are allowed.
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
    // used counts the fields that belong to the algorithm, so the range is always at index used,
    // the address at used + 1 and the byte order at used + 2.
    size_t used = 1;
    std::string name = fields[0];
    if (name.size() >= 4 && (name.compare(0, 4, "crc:") == 0 || name.compare(0, 4, "CRC:") == 0)) {
        // The comma split has cut the crc: parameters apart, so they are joined again. In
        // "crc:a,b,c,d,e,f,0-FF" used becomes 6 and the range is fields[6]. With fewer than six
        // fields all of them go into the name, and no range is left for the later test to find.
        used = std::min<size_t>(6, fields.size());
        for (size_t k = 1; k < used; ++k) name += "," + fields[k];
    }
    if (name.empty()) return refuse_value(report, arg, "an algorithm is missing (ALGORITHM,RANGE[,ADDRESS[,le|be]])");
    // The lookup reports into a Report of its own, so that its reason can be given again behind
    // the option's argument, in the form of the other refusals.
    Report said;
    if (!find_checksum_algorithm(name, step.algorithm, said)) return refuse_value(report, arg, said.last_error());
    if (fields.size() <= used)
        return refuse_value(report, arg, "a range is missing (ALGORITHM,RANGE[,ADDRESS[,le|be]])");
    if (!parse_range(report, arg, fields[used].c_str(), step.range)) return false;
    // A sum of big-endian words is stored big-endian unless le is given.
    step.order = step.algorithm.word_order;
    // An empty address field is passed over for the lpc_vector kind alone, which leaves
    // step.address as it was and still allows a byte order after it, as in "NAME,0-1F,,le". For
    // other kinds the empty field goes to long_hex to be read as an address.
    if (fields.size() > used + 1 && !(fields[used + 1].empty() && step.algorithm.kind == ChecksumKind::lpc_vector)) {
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
    std::string error;
    // This has to come last, since it works on the finished step. It is also told whether a byte
    // order was written out, because step.order alone cannot show if its value was given or came
    // from the algorithm.
    if (!settle_lpc_vector(step, fields.size() > used + 2, error)) return refuse_value(report, arg, error);
    return true;
}

namespace {

bool refuse_unknown(Report& report, const char* arg) {
    report.err("Unknown option!\n");
    report.fail("'%s' is not an option; varqo --help lists them\n", arg);
    return false;
}

bool parse_long_option(const char* arg, Job& job, Report& report) {
    // Only the first '=' separates, so "--merge=a=b" has the value "a=b". No '=' gives a null
    // value, while "--merge=" gives an empty one; the empty one passes the test for a required
    // value and is left to the option's parser.
    const char* equals = std::strchr(arg, '=');
    const std::string name = equals ? std::string(arg, equals) : std::string(arg);
    const char* value = equals ? equals + 1 : nullptr;
    const LongOption* option = find_long_option(name);
    if (!option || !option->parse) return refuse_unknown(report, arg);
    if (option->value == ValueKind::none && value) return refuse_value(report, arg, "this option takes no value");
    if (option->value == ValueKind::required && !value)
        return refuse_value(report, arg, std::string("a value is missing: ") + name + "=VALUE");
    // The row number is the distance from the table's first element, so find_long_option must
    // return a pointer into the very vector that long_options() returns, not to a copy.
    const size_t row = static_cast<size_t>(option - long_options().data());
    // A repeated option is recorded once, yet its parser runs each time. Sorting after each
    // insertion keeps the rows in table order, whatever the order on the command line.
    if (std::find(job.long_given.begin(), job.long_given.end(), row) == job.long_given.end()) {
        job.long_given.push_back(row);
        std::sort(job.long_given.begin(), job.long_given.end());
    }
    return option->parse(arg, value, job, report);
}

// The job of a short option's letter, from the table: convert for a
// setting, compare, explode or patch for those that choose the job.
OptionGroup group_of_letter(char arg_letter) {
    // The cast to unsigned char matters: toupper is undefined for negative values, which a plain
    // char can hold for bytes above 0x7F.
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(arg_letter)));
    // The first row with the letter decides, even one without a parser. An unknown letter falls
    // back to general, so the early scans simply pass over it.
    for (const ShortOption& option : short_options())
        if (option.letter == letter) return option.group;
    return OptionGroup::general;
}

bool parse_short_option(const char* arg, Job& job, Report& report) {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[1])));
    // A short option's value is never null: for "-e" it is the empty string after the letter. If
    // there is no letter either, stepping two characters would pass the terminator, so it moves by
    // one.
    const char* value = arg[1] ? arg + 2 : arg + 1;
    // A letter may have several rows; those without a parser are skipped until one that has it.
    for (const ShortOption& option : short_options())
        if (option.letter == letter && option.parse) return option.parse(arg, value, job, report);
    return refuse_unknown(report, arg);
}

}  // namespace

bool long_option_asked(const Arguments& args, const char* name) {
    const size_t n = std::strlen(name);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args.words[i];
        // The character after the name must be the end or '=', so "--info" is found in
        // "--info=json" but not in "--information".
        if (args.is_option(i) && word.compare(0, n, name) == 0 && (word.size() == n || word[n] == '=')) return true;
    }
    return false;
}

bool help_asked(const Arguments& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (!args.is_option(i)) continue;
        const std::string& word = args.words[i];
        if (word == "--help") return true;
        // Only the bare two-character form counts; a word such as "-hx" goes on to the ordinary
        // parsing.
        if (word.size() == 2 && (word[1] == 'h' || word[1] == 'H' || word[1] == '?')) return true;
    }
    return false;
}

Operation operation_asked(const Arguments& args) {
    Operation operation = Operation::convert;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args.words[i];
        // Long options are passed over, so that their second dash is not looked up as a letter.
        if (!args.is_option(i) || arg[1] == '-') continue;
        const OptionGroup group = group_of_letter(arg[1]);
        if (group == OptionGroup::compare) operation = Operation::compare;
        if (group == OptionGroup::explode) operation = Operation::explode;
    }
    return operation;
}

// The pointer returned points into args.words, so it is good only while args stays alive and
// unchanged.
const char* standard_output_argument(const Arguments& args) {
    const char* names[2] = {nullptr, nullptr};
    int positional = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const char* arg = args.words[i].c_str();
        if (!args.is_option(i)) {
            // Names after the second are counted but not kept; the array has room for two.
            if (positional < 2) names[positional] = arg;
            ++positional;
            continue;
        }
        // Compare, explode and patch write no conversion output.
        const OptionGroup group = group_of_letter(arg[1]);
        if (group == OptionGroup::compare || group == OptionGroup::explode || group == OptionGroup::patch) return nullptr;
    }
    if (!names[0]) return nullptr;
    // With a single name, "-" is the one case that leads to standard output. With two or more, the
    // second decides and the first plays no part.
    if (!names[1]) return std::strcmp(names[0], "-") == 0 ? names[0] : nullptr;
    return platform::names_standard_output(names[1]) ? names[1] : nullptr;
}

bool parse_command_line(const Arguments& args, Job& job, Report& report) {
    std::vector<const char*> names;
    for (size_t i = 0; i < args.size(); ++i) {
        const char* arg = args.words[i].c_str();
        if (!args.is_option(i)) {
            if (!path_fits(report, arg)) return false;
            // These pointers refer to the strings in args, which must not change during the parse;
            // the names kept in the job are copied into its own strings.
            names.push_back(arg);
            continue;
        }
        // A bare "--" has no name after the dashes and so goes to the short options.
        const bool long_option = arg[0] == '-' && arg[1] == '-' && arg[2];
        if (!(long_option ? parse_long_option(arg, job, report) : parse_short_option(arg, job, report))) return false;
    }
    // Fill ranges get the fill byte of -f, wherever it stands.
    job.assembly.fill_byte = job.write.gap_fill();
    // A missing size can be judged only after the last word, because --by-run, which makes it
    // unnecessary, may come after -e. If a later -d has replaced -e as the tool, the missing size
    // no longer matters.
    if (job.tool == Operation::explode && job.explode_size_missing && !job.by_run) {
        report.err("-e: a value is missing\n");
        return false;
    }
    // tool is empty when neither -d nor -e was given, and an empty optional differs from any
    // value, so --by-run on its own is refused here too.
    if (job.by_run && job.tool != Operation::explode) {
        report.fail("--by-run goes with -e: -e --by-run INPUT [BASE] writes a part for each run of data\n");
        return false;
    }
    if (job.by_run && !job.explode_size_missing) {
        report.fail("--by-run makes a part of each run: -e takes no size with it\n");
        return false;
    }
    // A tool chosen with -d or -e takes precedence over a patch script. The checks below read
    // job.operation, so it must be settled before them.
    job.operation = job.tool                  ? *job.tool
                    : !job.patch_script.empty() ? Operation::patch
                                                : Operation::convert;
    // The options of a comparison go with -d alone; a map with a job that
    // loads an image.
    for (const size_t row : job.long_given) {
        const LongOption& option = long_options()[row];
        if (option.group == OptionGroup::compare && job.operation != Operation::compare) {
            report.fail("%s is an option of a comparison; it goes with -d\n", option.name);
            return false;
        }
    }
    if (!job.map.empty() && job.operation == Operation::patch) {
        report.fail("--map draws an image that a job loads; a patch (-p) loads none\n");
        return false;
    }
    // --info replaces a plain conversion only, so the operation must still be convert at this
    // point. This branch returns before the limit on the number of names.
    if (job.info != InfoForm::none) {
        if (job.operation != Operation::convert) {
            report.fail("--info writes nothing; it does not go with %s\n",
                        job.operation == Operation::compare   ? "-d"
                        : job.operation == Operation::explode ? "-e"
                                                              : "-p");
            return false;
        }
        // Every name is an input.
        job.operation = Operation::info;
        job.inputs.assign(names.begin(), names.end());
        // No name at all is accepted here: the parse succeeds with an empty input, as it also does
        // for the other operations.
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
        // names[most] is the first name beyond the limit: the second for a patch, the third
        // otherwise.
        report.fail("too many file names: '%s'\n", names[most]);
        return false;
    }
    return true;
}

}  // namespace varqo::detail
