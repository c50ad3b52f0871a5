// Where two images differ, as runs of addresses: bytes that both hold and
// that differ, and data that only one of them holds (a gap in one where the
// other has data is such data, whatever the fill byte). Optionally a byte
// of the erased value counts as a gap in both (a read-back of a flash).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "varqo/image.h"

namespace varqo::detail {

enum class RunKind { differ, only_first, only_second };

struct DifferenceRun {
    RunKind kind;
    uint64_t first, end;  // addresses first to end - 1
};

struct DifferenceTotals {
    uint64_t compared = 0;  // addresses where both hold data
    uint64_t bytes[3] = {0, 0, 0};  // by RunKind
    uint64_t runs[3] = {0, 0, 0};
    bool same() const { return bytes[0] + bytes[1] + bytes[2] == 0; }
};

// One side: its image, of which the addresses below `length` count.
struct ComparedImage {
    const Image* image;
    uint64_t length;
};

// The text of the runs, made on the threads that find them: `format`
// appends a run's text (`first`: the first run of all), on any thread;
// `say` hands each piece of text on, in order, on the calling thread.
struct RunText {
    std::function<void(const DifferenceRun& run, bool first, std::string& out)> format;
    std::function<void(const std::string& text)> say;
};

// Hands every maximal run to `on_run`, in address order, on this thread,
// and counts them; with `text`, their text too. Large images are compared
// on `threads` threads (0: as many as the process may run on, as the
// readers take).
DifferenceTotals find_difference_runs(const ComparedImage& first, const ComparedImage& second,
                                      std::optional<uint8_t> erased,
                                      const std::function<void(const DifferenceRun&)>& on_run, unsigned threads = 1,
                                      const RunText* text = nullptr);

// The data that the image holds from `from` to `to` - 1, not counting the
// bytes of the erased value: how many, and the first and last address.
struct DataBetween {
    uint64_t bytes = 0, first = 0, last = 0;
};
DataBetween data_between(const Image& image, uint64_t from, uint64_t to, std::optional<uint8_t> erased);

// True when the image holds a byte at the address that is not erased.
bool holds_data(const Image& image, uint64_t length, uint64_t address, std::optional<uint8_t> erased);

}  // namespace varqo::detail
