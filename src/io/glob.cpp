#include "io/glob.h"

#include <cstddef>

namespace varqo::detail {

namespace {

// The set that begins at glob[at] ('[' there): whether c is in it, and
// where the glob goes on after it; false when the set is not closed.
bool in_set(std::string_view glob, size_t at, char c, bool& matched, size_t& after) {
    size_t i = at + 1;
    bool negated = false;
    if (i < glob.size() && (glob[i] == '!' || glob[i] == '^')) {
        negated = true;
        ++i;
    }
    bool found = false;
    // A ']' first is one of the set.
    for (bool first = true; i < glob.size() && (first || glob[i] != ']'); first = false) {
        const char low = glob[i];
        if (i + 2 < glob.size() && glob[i + 1] == '-' && glob[i + 2] != ']') {
            if (low <= c && c <= glob[i + 2]) found = true;
            i += 3;
        } else {
            if (c == low) found = true;
            ++i;
        }
    }
    if (i >= glob.size()) return false;
    matched = found != negated;
    after = i + 1;
    return true;
}

}  // namespace

bool glob_matches(std::string_view glob, std::string_view name) {
    // The last star seen and where the name stood then: a mismatch goes back
    // there and lets the star take one character more.
    size_t g = 0, n = 0, star = std::string_view::npos, star_name = 0;
    while (n < name.size()) {
        if (g < glob.size()) {
            const char p = glob[g];
            if (p == '*') {
                star = g++;
                star_name = n;
                continue;
            }
            if (p == '?') {
                ++g;
                ++n;
                continue;
            }
            if (p == '[') {
                bool matched;
                size_t after;
                if (in_set(glob, g, name[n], matched, after)) {
                    if (matched) {
                        g = after;
                        ++n;
                        continue;
                    }
                } else if (name[n] == '[') {  // an open '[' is itself
                    ++g;
                    ++n;
                    continue;
                }
            } else if (p == name[n]) {
                ++g;
                ++n;
                continue;
            }
        }
        if (star == std::string_view::npos) return false;
        g = star + 1;
        n = ++star_name;
    }
    while (g < glob.size() && glob[g] == '*') ++g;
    return g == glob.size();
}

bool glob_is_whole(std::string_view glob) {
    for (size_t i = 0; i < glob.size(); ++i) {
        if (glob[i] != '[') continue;
        bool matched;
        size_t after;
        if (!in_set(glob, i, 'a', matched, after)) return false;
        i = after - 1;
    }
    return true;
}

}  // namespace varqo::detail
