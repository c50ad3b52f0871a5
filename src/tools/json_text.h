// The pieces of the JSON documents that --info=json and --report=json
// print: strings, addresses and lists.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "varqo/image.h"

namespace varqo::detail {

// A JSON string: quotes, backslashes and control characters escaped, UTF-8
// kept; a byte that is no part of UTF-8 becomes the character of its value
// (\u00XX), so that any bytes make a valid document.
inline std::string json_string(const std::string& s) {
    std::string out = "\"";
    char text[8];
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(text, sizeof text, "\\u%04x", c);
            out += text;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            const size_t n = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            bool whole = n > 0 && i + n <= s.size();
            for (size_t k = 1; whole && k < n; ++k) whole = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
            if (whole) {
                out.append(s, i, n);
                i += n - 1;
            } else {
                std::snprintf(text, sizeof text, "\\u%04x", c);
                out += text;
            }
        }
    }
    return out + "\"";
}

inline std::string json_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t k = 0; k < items.size(); ++k) out += (k ? ", " : "") + json_string(items[k]);
    return out + "]";
}

// {"first": 4096, "last": 8191, "size": 4096}
inline std::string json_range(uint64_t first, uint64_t last) {
    return "{\"first\": " + std::to_string(first) + ", \"last\": " + std::to_string(last) +
           ", \"size\": " + std::to_string(last - first + 1) + "}";
}

inline std::string json_ranges(const std::vector<Range>& ranges) {
    std::string out = "[";
    for (size_t k = 0; k < ranges.size(); ++k) out += (k ? ", " : "") + json_range(ranges[k].first, ranges[k].last);
    return out + "]";
}

}  // namespace varqo::detail
