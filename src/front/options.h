// The one record of every setting, filled from the command line.
#pragma once

#include <cstdint>

namespace varqo {

// A path field holds this many characters at most (plus its terminator).
constexpr unsigned kPathChars = 511;
constexpr unsigned kPathField = kPathChars + 1;

// Marks an output size that the command line did not set.
constexpr uint64_t kSizeNotSet = UINT64_MAX;

// One upper-case letter naming a format, 0 for none.
using FormatCode = char;

struct Options {
    char input_path[kPathField];
    char output_path[kPathField];
    char patch_path[kPathField];
    bool output_named;
    bool auto_offset;
    bool quiet;
    bool binary_open;
    FormatCode input_format;
    FormatCode output_format;
    FormatCode given_input_format;  // -i: overrides the input's extension
    uint8_t fill_byte;
    uint64_t output_size;  // -s or -e; kSizeNotSet when neither
    int32_t bits;
    uint32_t line_length;
    int32_t load_offset;
    uint32_t remap_base;
    bool ignore_checksums;  // --ignore-checksums: records are taken as they stand
};

extern Options options;

enum class Operation { convert, compare, explode };

// The operation that the arguments ask for (the later of -d and -e), read
// before the options are checked.
Operation operation_asked(int argc, char** argv);

// Puts every field back to its start value.
void reset_options();

// Reads the arguments after the program's name into `options` and the
// chosen operation. An option error prints its message and returns false:
// the program then ends at once with status 1.
bool parse_command_line(int argc, char** argv, Operation& operation);

void print_usage();

// True when an argument is an option: it begins with '-' (a lone '-' is a
// name: standard input or output), or with a '/' that no other '/' follows.
bool is_option(const char* arg);

// The output name that a conversion with these arguments writes to when it
// is standard output ("-", the input "-" without an output name, or a name
// of the file that standard output is open on); null otherwise.
const char* standard_output_argument(int argc, char** argv);

// Format letters that -i takes.
constexpr const char* kInputFormatLetters = "BHSDTEF";

}  // namespace varqo
