// The arguments after the program's name, as the rest of the command line
// reads them: @FILE replaced by the arguments FILE holds, and each marked
// an option or a name.
#pragma once

#include <string>
#include <vector>

namespace varqo::detail {

struct Arguments {
    std::vector<std::string> words;
    std::vector<bool> names;  // words[i] is a name, never an option (after "--")
    // Why the arguments could not be read ("args.txt: No such file or
    // directory"); empty when they could.
    std::string error;

    size_t size() const { return words.size(); }
    // An option: it begins with '-' (a lone '-' is a name: standard input
    // or output), or with a '/' that no other '/' follows; never after "--".
    bool is_option(size_t i) const;
};

// Reads argv[1] on. "@FILE" gives FILE's arguments, one a line: blanks
// around a line are left out, an empty line and a line that begins with
// '#' give none, and double quotes keep what they hold as it is (blanks, a
// '#', an empty argument). A FILE may name further @FILEs. "--" ends the
// options: every argument after it is a name, "@..." too.
Arguments read_arguments(int argc, char** argv);

// The test of Arguments::is_option for one text.
bool is_option(const char* arg);

}  // namespace varqo::detail
