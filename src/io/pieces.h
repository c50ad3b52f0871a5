// Large text inputs read on several threads: the input cut into pieces at
// line ends, and work on each piece shared out among a few threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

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

// Runs job(i) for i from 0 to count - 1 on a few threads (this one among
// them), each taking the next i not yet taken.
template <class Job>
void on_threads(size_t count, unsigned threads, Job job) {
    std::atomic<size_t> next{0};
    auto work = [&]() {
        for (size_t i; (i = next.fetch_add(1)) < count;) job(i);
    };
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            workers.emplace_back(work);
        } catch (...) {
            break;  // no more threads: those running (and this one) do the rest
        }
    }
    work();
    for (std::thread& t : workers) t.join();
}

}  // namespace varqo::detail
