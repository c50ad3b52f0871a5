// A large record file whose every line is a plain record is read on several
// threads: the file is cut into pieces of about a MiB at line ends; the
// threads first survey the pieces (the extended-address records and where
// the data go), then, once each piece's starting base is known and the
// pieces' data are known not to overlap, decode and store their records. The result is the
// one the single-thread pass gives; a file with anything else in it (a
// fault, a checksum error, another record type, overlapping segments, data
// beyond 16 MiB) is left to that pass, which reports it as ever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "image/memory_image.h"
#include "io/input_stream.h"
#include "records/record_store.h"

namespace varqo {

// Files shorter than this are read on one thread; settings, so that the
// tests can read the same small file both ways, in many pieces.
extern uint64_t parallel_records_from;
extern size_t record_piece_size;
// Loads done on several threads so far, for the tests.
extern unsigned parallel_loads;

// The data records that follow one base: the span of their bytes, offsets
// from the base. A piece's first group follows the base the piece begins
// with, each other one the extended-address record that opens it.
struct RecordGroup {
    uint32_t base = 0;
    uint64_t low = UINT64_MAX, high = 0;  // bytes from low to high - 1
    uint64_t first = UINT64_MAX;          // the lowest record address that counts as loaded
};

struct PieceSurvey {
    std::vector<RecordGroup> groups;
    bool ends_file = false;  // holds the end record, after which nothing counts
};

// Where the records of one piece go: below the capacity into the image,
// beyond it into the overflow buffer, never outside the spans its survey
// gave; a map of the pages stored in, one per thread.
struct PieceStore {
    using Span = std::pair<uint64_t, uint64_t>;  // bytes from first to second - 1

    uint8_t* data = nullptr;
    uint32_t capacity = 0;
    uint8_t* overflow = nullptr;
    const Span* spans = nullptr;  // the piece's data as surveyed: sorted, disjoint
    size_t span_count = 0;
    size_t span_at = 0;
    uint64_t* pages = nullptr;

    // False when the bytes fall outside the spans (the file changed since
    // the survey).
    bool put(uint64_t address, const uint8_t* bytes, unsigned count) {
        const uint64_t end = address + count;
        if (span_at >= span_count || address < spans[span_at].first || end > spans[span_at].second) {
            if (!find_span(address, end)) return false;
        }
        uint8_t* const target = end <= capacity ? data : address >= capacity ? overflow : nullptr;
        if (!target)
            put_across(address, bytes, count);
        else if (count == 16)
            std::memcpy(target + address, bytes, 16);
        else
            std::memcpy(target + address, bytes, count);
        mark_pages_in(pages, address, end);
        return true;
    }

private:
    bool find_span(uint64_t address, uint64_t end);
    // Bytes on both sides of the capacity.
    void put_across(uint64_t address, const uint8_t* bytes, unsigned count);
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
};

// The start of the line after a record that ends at q, or null when no
// plain line end follows it ('\n', or CR LF in text).
inline const unsigned char* plain_line_end(const unsigned char* q, const unsigned char* end, bool text) {
    if (q < end && *q == '\n') return q + 1;
    if (text && end - q >= 2 && q[0] == '\r' && q[1] == '\n') return q + 2;
    return nullptr;
}

// Reads the whole file into `pass` when it is large and plain: true, with
// image.lowest, pass.stored_high and end_address set as the single-thread
// pass sets them, and pages marked. False, with the image, the pages and
// the stream as they were, when the file is to be read on one thread.
bool load_records_in_parallel(InputStream& in, const RecordSyntax& syntax, RecordStore& pass, uint64_t& end_address);

}  // namespace varqo
