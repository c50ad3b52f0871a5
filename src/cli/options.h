// The command line, read into a job: the operation, the files, and the
// settings it passes down.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "io/file_names.h"
#include "pipeline/assemble.h"
#include "tools/compare.h"
#include "varqo/report.h"
#include "varqo/settings.h"

namespace varqo::detail {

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
    bool by_run = false;              // --by-run: -e writes a part for each run of data
    bool explode_size_missing = false;  // -e without a size (with --by-run)
    // -d: the form of its report, the lines of a dump, the erased value.
    CompareForm compare_form = CompareForm::bytes;
    uint64_t max_lines = 200;
    std::optional<uint8_t> erased;
    std::string map;                      // --map
    bool srec_header_from_input = false;  // --srec-header without a text

    // The later of -d and -e, while the options are read.
    std::optional<Operation> tool;
    // The long options given, as rows of the table, in the table's order.
    std::vector<size_t> long_given;
};

// Reads the arguments into `job`. An option error says what is wrong (in
// the report) and returns false: the program then ends at once.
bool parse_command_line(const Arguments& args, Job& job, Report& report);

// The operation that the arguments ask for (the later of -d and -e), read
// before the options are checked.
Operation operation_asked(const Arguments& args);

// The output name that a conversion with these arguments writes to when it
// is standard output ("-", the input "-" without an output name, or a name
// of the file that standard output is open on); null otherwise.
const char* standard_output_argument(const Arguments& args);

// True when the arguments ask for a long option ("--info", "--info=json"),
// read before the options are checked.
bool long_option_asked(const Arguments& args, const char* name);
// True when they ask for help: --help, -h or -? (also with '/').
bool help_asked(const Arguments& args);

}  // namespace varqo::detail
