/*
 * Flattens the command line into one list of words, each marked as a name or not. read_arguments
 * sends each argv entry to expand, which stores it, notes a "--", or hands an "@" word to
 * read_file; read_file sends its lines back to expand one level deeper. All of them share one
 * Reading, so a "--" inside a response file also holds for what follows that file. The first error
 * stops the reading.
 */
#include "cli/arguments.h"

#include <cstring>

#include "io/input_stream.h"

namespace varqo::detail {

namespace {

// Response files within response files, as far as this.
constexpr int kDeepest = 16;

// One line of a response file as an argument; false for a line that gives
// none. `open_quote` is set when a quote is not closed.
bool argument_of(const std::string& line, std::string& argument, bool& open_quote) {
    size_t first = 0, end = line.size();
    while (first < end && (line[first] == ' ' || line[first] == '\t')) ++first;
    while (end > first && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    // The '#' is looked for before the quotes are taken out, so a quoted "#1" is an argument and
    // not a comment.
    if (first == end || line[first] == '#') return false;
    argument.clear();
    bool quoted = false;
    for (size_t i = first; i < end; ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else
            argument += line[i];
    }
    open_quote = quoted;
    return true;
}

// The arguments read so far, and whether "--" has come.
struct Reading {
    Arguments args;
    bool names_only = false;
};

void expand(const std::string& word, int depth, Reading& r);

void read_file(const std::string& path, int depth, Reading& r) {
    Arguments& args = r.args;
    InputStream in;
    if (!in.open(path.c_str(), false)) {
        args.error = "@" + path + ": " + in.error();
        return;
    }
    std::string line, argument;
    size_t number = 0;
    for (bool more = true; more && args.error.empty();) {
        line.clear();
        int c;
        while ((c = in.get()) >= 0 && c != '\n') line += static_cast<char>(c);
        // The end of the file ends the loop after this line is handled, so a last line without a
        // line end still counts.
        more = c >= 0;
        ++number;
        if (!more && line.empty()) break;
        bool open_quote = false;
        if (!argument_of(line, argument, open_quote)) continue;
        if (open_quote) {
            args.error = "@" + path + ":" + std::to_string(number) + ": a quote is not closed";
            return;
        }
        expand(argument, depth + 1, r);
    }
    if (in.failed() && args.error.empty()) args.error = "@" + path + ": cannot be read";
}

void expand(const std::string& word, int depth, Reading& r) {
    if (!r.names_only && word == "--") {
        r.names_only = true;
        return;
    }
    if (!r.names_only && word.size() > 1 && word[0] == '@') {
        // argv stands at depth 0, so 16 files can nest and the 17th is refused; a file that names
        // itself ends here too.
        if (depth >= kDeepest) {
            r.args.error = word + ": response files go deeper than " + std::to_string(kDeepest);
            return;
        }
        read_file(word.substr(1), depth, r);
        return;
    }
    r.args.words.push_back(word);
    r.args.names.push_back(r.names_only);
}

}  // namespace

bool is_option(const char* arg) {
    if (arg[0] == '-') return arg[1] != 0;
    return arg[0] == '/' && std::strchr(arg + 1, '/') == nullptr;
}

bool Arguments::is_option(size_t i) const { return !names[i] && detail::is_option(words[i].c_str()); }

Arguments read_arguments(int argc, char** argv) {
    Reading r;
    for (int i = 1; i < argc && r.args.error.empty(); ++i) expand(argv[i], 0, r);
    // A member of a local is not moved by a plain return; without std::move the lists would be
    // copied.
    return std::move(r.args);
}

}  // namespace varqo::detail
