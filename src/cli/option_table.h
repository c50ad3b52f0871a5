// The table of options: one row an option, with its name, the kind of value
// it takes, its line of help, the job it belongs to and the outputs it
// applies to, and the code that reads its value into the job. The parser,
// --help, the usage text, the warnings for options that an output does not
// take and the checks of the completion and the manual all read it.
#pragma once

#include <string>
#include <vector>

#include "cli/options.h"
#include "pipeline/formats.h"

namespace varqo::detail {

enum class ValueKind { none, required, optional };

// The sections of --help, in its order: the jobs, then what every job takes.
enum class OptionGroup { convert, merge, steps, records, bootloaders, compare, explode, patch, info, general };

// Where the usage text (no arguments, no input) lists a long option; the
// short ones are in its fixed lines.
enum class UsageSection { none, keys, inputs, steps, records, words, bootloaders, other };

// Reads the value (null when there is none) into the job; false after the
// refusal is said.
using OptionParser = bool (*)(const char* arg, const char* value, Job& job, Report& report);

struct LongOption {
    const char* name;    // "--merge"
    ValueKind value;
    const char* syntax;  // the value as help shows it: "FILE[@OFFSET]"
    const char* help;    // one line, without a full stop
    OptionGroup group;
    // The outputs it applies to (Capability bits; 0: all). Another output is
    // written without it, after a warning; `moot_for_data_alone`: a writer of
    // the data alone does what it asks anyway.
    unsigned outputs;
    bool moot_for_data_alone;
    UsageSection usage;
    OptionParser parse;  // null: the driver reads it (--help, --version)
};

struct ShortOption {
    char letter;         // upper case; the value follows it in the same argument
    const char* syntax;  // "-tX"
    const char* help;
    OptionGroup group;
    OptionParser parse;  // null: another row of the letter reads it, or the driver
};

const std::vector<LongOption>& long_options();
const std::vector<ShortOption>& short_options();

// The row of "--name" (before any '='), or null.
const LongOption* find_long_option(const std::string& name);

// "--merge=FILE[@OFFSET]", "--entry[=ADDRESS]", "--sparse".
std::string option_syntax(const LongOption& option);

const char* group_title(OptionGroup group);

// The help text of --help, -h and -?, for the program named so; every line
// within 80 columns.
std::string help_text(const std::string& program);

// The usage text, where the program prints it: without arguments and
// without an input.
std::string usage_text();

}  // namespace varqo::detail
