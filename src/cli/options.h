// The command line, read into a job: the operation, the files, and the
// settings it passes down.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/file_names.h"
#include "pipeline/assemble.h"
#include "varqo/report.h"
#include "varqo/settings.h"

namespace varqo {

enum class Operation { convert, compare, explode, patch, info };

enum class InfoForm { none, text, json };

struct Job {
    Operation operation = Operation::convert;
    std::string input;
    std::string output;  // the second name: the output, the second file, or the parts' base
    bool output_named = false;
    std::string patch_script;
    FormatCode input_format = 0;   // -i
    FormatCode output_format = 0;  // -t
    // -s and -e share one value; the later of them wins. The size of the
    // output, or the size of a part.
    std::optional<uint64_t> size;
    int64_t offset = 0;        // -o
    bool auto_offset = false;  // -oA
    ReadSettings read;
    WriteSettings write;  // --entry=ADDRESS sets its entry

    Assembly assembly;  // --merge, --overlap, --crop, --exclude, --fill-range
    bool entry_from_inputs = false;  // --entry: the entry point the inputs give
    InfoForm info = InfoForm::none;  // --info, --info=json
    std::vector<std::string> inputs;  // --info: every name
    bool quiet = false;               // --quiet
};

// Reads the arguments after the program's name into `job`. An option error
// says what is wrong (in the report) and returns false: the program then
// ends at once.
bool parse_command_line(int argc, char** argv, Job& job, Report& report);

// The operation that the arguments ask for (the later of -d and -e), read
// before the options are checked.
Operation operation_asked(int argc, char** argv);

void print_usage(Report& report);

// True when an argument is an option: it begins with '-' (a lone '-' is a
// name: standard input or output), or with a '/' that no other '/' follows.
bool is_option(const char* arg);

// The output name that a conversion with these arguments writes to when it
// is standard output ("-", the input "-" without an output name, or a name
// of the file that standard output is open on); null otherwise.
const char* standard_output_argument(int argc, char** argv);

// True when the arguments ask for --info, whose report alone goes to
// standard output; read before the options are checked.
bool info_asked(int argc, char** argv);
// True when they ask for --quiet.
bool quiet_asked(int argc, char** argv);

// Format letters that -i takes.
constexpr const char* kInputFormatLetters = "BHSDTEFMIUGQXL";

}  // namespace varqo
