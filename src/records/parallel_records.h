// A large record file whose every line is a plain record is read on several
// threads: the file is cut into pieces of about a MiB at line ends; the
// threads first survey the pieces (the extended-address records and the runs
// of data they hold), then, once each piece's starting base is known and no
// two runs overlap, decode and store their records, each into the room of
// its runs. The result is the one the single-thread pass gives; a file with
// anything else in it (a fault, a checksum error, a type the format does not
// define, overlapping data) is left to that pass, which reports it as ever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "image/image_builder.h"
#include "io/input_stream.h"
#include "varqo/settings.h"

namespace varqo::detail {

// The data records that follow one base: the runs of consecutive bytes they
// hold, as offsets from the base. A piece's first group follows the base
// the piece begins with, each other one the extended-address record that
// opens it.
struct RecordGroup {
    uint32_t base = 0;
    std::vector<std::pair<uint64_t, uint64_t>> runs;  // bytes from first to second - 1
    uint64_t first = UINT64_MAX;  // the lowest record address that counts as loaded

    // A data record of `count` bytes at `offset`.
    void add(uint64_t offset, unsigned count) {
        if (offset < first) first = offset;
        if (!count) return;
        if (!runs.empty() && runs.back().second == offset)
            runs.back().second += count;
        else
            runs.emplace_back(offset, offset + count);
    }
};

struct PieceSurvey {
    std::vector<RecordGroup> groups;
    bool ends_file = false;  // ends with the end record, the file's last line
    std::optional<uint32_t> entry;  // the start address of the piece's last start or termination record
    bool entry_is_segment = false;  // that address is a CS:IP pair (Intel HEX's type 03)
    // S-records: the data records of the piece, and its count records: the
    // count each gives (of `mask` + 1 at most) and the data records of the
    // piece before it.
    struct Count {
        uint32_t value, mask;
        uint64_t before;
    };
    uint64_t data_records = 0;
    std::vector<Count> counts;
    // No data record follows the piece's last count or termination record
    // (or it holds neither).
    bool closed = true;
};

// Where the records of one piece go: the room of the runs its survey gave.
struct PieceStore {
    struct Span {
        uint64_t first, end;  // bytes from first to end - 1
        uint8_t* bytes;       // where byte `first` goes
    };
    const Span* spans = nullptr;  // sorted, disjoint
    size_t span_count = 0;
    size_t span_at = 0;

    // False when the bytes fall outside the spans (the file changed since
    // the survey).
    bool put(uint64_t address, const uint8_t* bytes, unsigned count) {
        const uint64_t end = address + count;
        if (span_at >= span_count || address < spans[span_at].first || end > spans[span_at].end) {
            if (!find_span(address, end)) return false;
        }
        uint8_t* target = spans[span_at].bytes + (address - spans[span_at].first);
        if (count == 16)
            std::memcpy(target, bytes, 16);
        else
            std::memcpy(target, bytes, count);
        return true;
    }

private:
    bool find_span(uint64_t address, uint64_t end);
};

// One record format. Both walks go from `begin` (a line start) to `end`
// (just after a line end, or the end of the file when `last`), and fail on
// the first line that is not a plain, well-formed record.
struct RecordSyntax {
    // The survey need not check the digits of the data and the checksums.
    bool (*survey)(const unsigned char* begin, const unsigned char* end, bool last, bool text, PieceSurvey& out);
    // Decodes and stores the records, from `base` on, and checks everything
    // else; stops after the end record.
    bool (*load)(const unsigned char* begin, const unsigned char* end, bool last, bool text, uint32_t base,
                 PieceStore& store);
    bool needs_end_record;  // a file without one is not plain
    // Data records need a count or termination record after them, and a
    // count record the number of the data records before it.
    bool counts_records;
};

// The start of the line after a record that ends at q, or null when no
// plain line end follows it ('\n', or CR LF in text).
inline const unsigned char* plain_line_end(const unsigned char* q, const unsigned char* end, bool text) {
    if (q < end && *q == '\n') return q + 1;
    if (text && end - q >= 2 && q[0] == '\r' && q[1] == '\n') return q + 2;
    return nullptr;
}

// Reads the whole file into `image` when it is large and plain (and whole:
// what the single-thread pass would take without a word): true, with
// `lowest` the lowest record address and the image's entry point that of the
// last termination record. False, with the stream as it was,
// when the file is to be read on one thread.
bool load_records_in_parallel(InputStream& in, const RecordSyntax& syntax, const ReadSettings& settings,
                              Image& image, uint64_t& lowest);

}  // namespace varqo::detail
