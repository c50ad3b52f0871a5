// Large text inputs read on several threads: the input cut into pieces at
// line ends, and work on each piece shared out among a few threads
// (on_threads, io/threads.h).
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "io/threads.h"

namespace varqo::detail {

struct TextPiece {
    const unsigned char* begin;
    const unsigned char* end;  // just after a line end, or the end of the input
    bool last;                 // the input's last piece
};

// Cuts the bytes into pieces of about `step` bytes, each ending just after a
// line end (the last one at the end of the bytes).
inline std::vector<TextPiece> cut_at_line_ends(const unsigned char* view, size_t size, size_t step) {
    std::vector<TextPiece> pieces;
    const unsigned char* p = view;
    const unsigned char* const end = view + size;
    if (step == 0) step = 1;
    while (p < end) {
        const unsigned char* cut = end;
        if (static_cast<size_t>(end - p) > step) {
            const void* newline = std::memchr(p + step, '\n', static_cast<size_t>(end - (p + step)));
            if (newline) cut = static_cast<const unsigned char*>(newline) + 1;
        }
        pieces.push_back(TextPiece{p, cut, cut == end});
        p = cut;
    }
    return pieces;
}

}  // namespace varqo::detail
