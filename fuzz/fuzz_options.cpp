// The option parser: the input is a command line, arguments split at NUL.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"

using namespace varqo;
using namespace varqo::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args{"varqo"};
    std::string current;
    for (size_t i = 0; i < size && args.size() < 32; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    args.push_back(current);
    // The arguments as the program reads them: "--" ends the options; a
    // response file is not read here (it would name any file).
    Arguments arguments;
    bool names_only = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (!names_only && args[i] == "--") {
            names_only = true;
            continue;
        }
        arguments.words.push_back(args[i]);
        arguments.names.push_back(names_only);
    }
    Job job;
    Report report;
    if (parse_command_line(arguments, job, report)) {
        // Whatever was accepted fits its field and its range.
        if (job.input.size() > kPathChars || job.output.size() > kPathChars || job.patch_script.size() > kPathChars ||
            job.write.line_length == 0 || job.read.bits < 1 || job.read.bits > 16 ||
            (job.size && *job.size > 0xFFFFFFFF) || job.offset > 0xFFFFFFFFll || job.offset < -0xFFFFFFFFll)
            __builtin_trap();
    } else if (report.last_error().empty() && report.text(Channel::output).find('!') == std::string::npos) {
        // A refusal always says why.
        __builtin_trap();
    }
    return 0;
}
