#include "records/parallel_records.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "io/chunk_writer.h"
#include "io/pieces.h"
#include "platform/platform.h"

namespace varqo::detail {

bool PieceStore::find_span(uint64_t address, uint64_t end) {
    const Span* const stop = spans + span_count;
    const Span* s = std::upper_bound(spans, stop, address, [](uint64_t a, const Span& x) { return a < x.first; });
    if (s == spans || end > (s - 1)->end) return false;
    span_at = static_cast<size_t>(s - 1 - spans);
    return true;
}

namespace {

// The average run of data below which a file is read on one thread.
constexpr uint64_t kLeastRunBytes = 256;

struct Piece {
    const unsigned char* begin = nullptr;
    const unsigned char* end = nullptr;
    bool last = false;
    PieceSurvey survey;
    bool plain = false;
    uint32_t base = 0;                    // the base it begins with
    std::vector<PieceStore::Span> spans;  // its data, absolute, sorted, disjoint
};

std::vector<Piece> cut_into_pieces(const unsigned char* view, size_t size, size_t step) {
    std::vector<Piece> pieces;
    for (const TextPiece& t : cut_at_line_ends(view, size, step)) {
        Piece piece;
        piece.begin = t.begin;
        piece.end = t.end;
        piece.last = t.last;
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

// The pages of a piece that lie wholly inside it, let go once read: a file
// of 46 MB is read with a few MiB of it resident.
void drop_pages(InputStream& in, const unsigned char* view, const Piece& piece) {
    constexpr size_t page = 4096;
    const size_t from = (static_cast<size_t>(piece.begin - view) + page - 1) / page * page;
    const size_t to = static_cast<size_t>(piece.end - view) / page * page;
    if (to > from) in.drop_whole_pages(view + from, to - from);
}

// The survey's runs as absolute spans, merged where they touch; false when
// any would pass the top of the address space.
bool absolute_spans(Piece& piece, uint32_t& base, uint64_t& lowest) {
    const std::vector<RecordGroup>& groups = piece.survey.groups;
    for (size_t k = 0; k < groups.size(); ++k) {
        const RecordGroup& g = groups[k];
        if (k > 0) base = g.base;
        if (g.first != UINT64_MAX) lowest = std::min<uint64_t>(lowest, static_cast<uint32_t>(base + g.first));
        for (const auto& [from, to] : g.runs) {
            if (base + to > kAddressSpace) return false;
            piece.spans.push_back(PieceStore::Span{base + from, base + to, nullptr});
        }
    }
    std::sort(piece.spans.begin(), piece.spans.end(),
              [](const PieceStore::Span& a, const PieceStore::Span& b) { return a.first < b.first; });
    return true;
}

}  // namespace

bool load_records_in_parallel(InputStream& in, const RecordSyntax& syntax, const ReadSettings& settings,
                              Image& image, uint64_t& lowest) {
    if (in.length() < settings.parallel_from) return false;
    const InputStream::WholeView whole(in);
    const unsigned char* const view = whole.bytes();
    const size_t size = whole.size();
    if (!view) return false;
    const bool text = in.text_mode();
    std::vector<Piece> pieces = cut_into_pieces(view, size, settings.piece_size);
    const unsigned threads = thread_count(settings.threads);

    // A caller's cancel leaves the pieces not yet surveyed as not plain:
    // the read goes on in one pass, which stops at its first refill.
    on_threads(pieces.size(), threads, [&](size_t i) {
        Piece& p = pieces[i];
        if (in.cancelled()) return;
        p.plain = syntax.survey(p.begin, p.end, p.last, text, p.survey);
        drop_pages(in, view, p);
    });

    // Data in many small runs (a record or a few at each address) are
    // stored faster by the one-thread pass than in rooms of their own, and
    // in a fraction of the memory.
    uint64_t runs = 0, data = 0;
    for (const Piece& p : pieces)
        for (const RecordGroup& g : p.survey.groups) {
            runs += g.runs.size();
            for (const auto& [from, to] : g.runs) data += to - from;
        }
    if (runs * kLeastRunBytes > data) return false;

    // The bases carried from piece to piece, the pieces up to the end
    // record, and where their data go.
    uint32_t base = 0;
    uint64_t low = UINT64_MAX;
    size_t used = 0;
    bool ended = false, closed = true;
    uint64_t data_records = 0;
    std::optional<uint32_t> entry;
    bool entry_is_segment = false;
    for (Piece& p : pieces) {
        if (!p.plain) return false;
        if (p.survey.entry) {
            entry = p.survey.entry;
            entry_is_segment = p.survey.entry_is_segment;
        }
        for (const PieceSurvey::Count& c : p.survey.counts)
            if (((data_records + c.before) & c.mask) != c.value) return false;
        data_records += p.survey.data_records;
        if (p.survey.data_records || !p.survey.closed || !p.survey.counts.empty() || p.survey.ends_file)
            closed = p.survey.closed;
        p.base = base;
        if (!absolute_spans(p, base, low)) return false;
        ++used;
        if (p.survey.ends_file) {
            ended = true;
            break;
        }
    }
    if ((syntax.needs_end_record && !ended) || (syntax.counts_records && !closed) || low == UINT64_MAX) return false;
    // Runs of different pieces that overlap would be stored in an order of
    // their own; runs that touch share one room.
    std::vector<PieceStore::Span> all;
    for (size_t i = 0; i < used; ++i) all.insert(all.end(), pieces[i].spans.begin(), pieces[i].spans.end());
    if (all.empty()) return false;
    std::sort(all.begin(), all.end(), [](const PieceStore::Span& a, const PieceStore::Span& b) { return a.first < b.first; });
    std::vector<PieceStore::Span> rooms;
    for (const PieceStore::Span& s : all) {
        if (!rooms.empty() && s.first < rooms.back().end) return false;
        if (!rooms.empty() && s.first == rooms.back().end)
            rooms.back().end = s.end;
        else
            rooms.push_back(s);
    }
    if (in.failed()) return false;

    ImageBuilder builder;
    try {
        for (PieceStore::Span& r : rooms) r.bytes = builder.room(static_cast<uint32_t>(r.first), r.end - r.first);
    } catch (const std::bad_alloc&) {
        return false;  // the single-thread pass, which grows as it goes, may still fit
    }
    for (size_t i = 0; i < used; ++i) {
        for (PieceStore::Span& s : pieces[i].spans) {
            const auto room = std::upper_bound(rooms.begin(), rooms.end(), s.first,
                                               [](uint64_t a, const PieceStore::Span& x) { return a < x.first; }) -
                              1;
            s.bytes = room->bytes + (s.first - room->first);
        }
    }
    std::atomic<bool> good{true};
    on_threads(used, threads, [&](size_t i) {
        Piece& p = pieces[i];
        PieceStore store;
        store.spans = p.spans.data();
        store.span_count = p.spans.size();
        if (in.cancelled() ||
            (good.load(std::memory_order_relaxed) && !syntax.load(p.begin, p.end, p.last, text, p.base, store)))
            good = false;
        drop_pages(in, view, p);
    });
    if (!good || in.failed()) return false;
    image = builder.finish();
    image.entry = entry;
    image.entry_is_segment = entry_is_segment;
    lowest = low;
    return true;
}

}  // namespace varqo::detail
