// Patches single bytes of a binary file from a script of address, optional
// expected old byte and new byte. Every line is checked first; the file
// changes only when all are good, and then as a whole new file that takes
// its place.
#pragma once

#include <string>

#include "varqo/report.h"

namespace varqo::detail {

// Script lines are read in pieces of this many characters.
constexpr unsigned kScriptLineSize = 2048;

struct PatchJob {
    std::string target;
    std::string script;
    // Where a script named without a directory is also looked for: the
    // running program's own directory.
    std::string program_directory;
};

int patch_by_script(const PatchJob& job, Report& report);

}  // namespace varqo::detail
