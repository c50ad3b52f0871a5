/*
 * Compares, cuts and rewrites file names without allocating. The extension searches run back from
 * the end of the name and stop at a separator, so a dot in a directory name is not taken for an
 * extension. What adds or copies text counts on a field of kPathField bytes.
 */
#include "io/file_names.h"

#include <cstring>

namespace varqo::detail {

namespace {

// A backslash and a forward slash both separate directories.
bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool equal_ignoring_case(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
        // Both strings end here; had just one ended, the test above would have returned false
        // before anything past its end was read.
        if (!x) return true;
    }
}

const char* extension_of(const char* name) {
    size_t n = std::strlen(name);
    for (size_t i = n; i >= 1; --i) {
        if (is_separator(name[i])) break;
        if (name[i - 1] == '.') return name + i;
    }
    return name + n;
}

int replace_extension(char* name, const char* extension) {
    size_t n = std::strlen(name);
    if (n == 0) return 1;
    for (size_t i = n; i >= 1; --i) {
        char c = name[i];
        if (c == '.') {
            // Keeps the old dot when the new extension brings none, so a.hex becomes a.bin with
            // either bin or .bin; an empty extension takes the dot away too.
            name[(extension[0] == 0 || extension[0] == '.') ? i : i + 1] = 0;
            break;
        }
        if (is_separator(c) || c == ':') break;
    }
    size_t kept = std::strlen(name);
    size_t room = kPathChars > kept ? kPathChars - kept : 0;
    // strncat adds a terminator after the room characters, which takes the last byte of a full
    // field.
    std::strncat(name, extension, room);
    return 0;
}

int strip_extension(char* name) {
    size_t n = std::strlen(name);
    if (n == 0) return 1;
    for (size_t i = n; i >= 1; --i) {
        char c = name[i];
        if (c == '.') {
            name[i] = 0;
            break;
        }
        if (is_separator(c) || c == ':') break;
    }
    return 0;
}

const char* file_name_part(const char* path) {
    size_t n = std::strlen(path);
    for (size_t i = n; i >= 1; --i) {
        char c = path[i];
        if (is_separator(c) || c == ':') return path + i + 1;
    }
    return path;
}

void directory_part(char* path) {
    size_t n = std::strlen(path);
    for (size_t i = n; i-- > 0;) {
        if (is_separator(path[i])) {
            path[i] = 0;
            return;
        }
    }
    path[0] = 0;
}

void remove_quotes(char* text) { remove_char(text, '"', 0); }

void remove_char(char* text, char drop, char replacement) {
    char* out = text;
    for (const char* in = text; *in; ++in) {
        // Each character read writes at most one, so out never passes in and the text can be
        // rewritten over itself.
        if (*in != drop)
            *out++ = *in;
        else if (replacement)
            *out++ = replacement;
    }
    *out = 0;
}

void copy_path(char* field, const char* text) {
    std::strncpy(field, text, kPathChars);
    // strncpy writes no terminator when text has kPathChars characters or more.
    field[kPathChars] = 0;
}

}  // namespace varqo::detail
