#include "records/parallel_records.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "io/chunk_writer.h"
#include "platform/platform.h"

namespace varqo {

uint64_t parallel_records_from = 4u << 20;
size_t record_piece_size = 1u << 20;
unsigned parallel_loads = 0;

bool PieceStore::find_span(uint64_t address, uint64_t end) {
    const Span* const stop = spans + span_count;
    const Span* s = std::upper_bound(spans, stop, address, [](uint64_t a, const Span& x) { return a < x.first; });
    if (s == spans || end > (s - 1)->second) return false;
    span_at = static_cast<size_t>(s - 1 - spans);
    return true;
}

void PieceStore::put_across(uint64_t address, const uint8_t* bytes, unsigned count) {
    const uint64_t below = capacity - address;
    std::memcpy(data + address, bytes, below);
    std::memcpy(overflow + capacity, bytes + below, count - below);
}

namespace {

struct Piece {
    const unsigned char* begin = nullptr;
    const unsigned char* end = nullptr;
    bool last = false;
    PieceSurvey survey;
    bool plain = false;
    uint32_t base = 0;                                 // the base it begins with
    std::vector<PieceStore::Span> spans;  // its data, absolute, sorted, disjoint
};

// Cuts the view into pieces of about record_piece_size bytes, each ending
// just after a line end (the last one at the end of the file).
std::vector<Piece> cut_into_pieces(const unsigned char* view, size_t size) {
    std::vector<Piece> pieces;
    const unsigned char* p = view;
    const unsigned char* const end = view + size;
    const size_t step = record_piece_size ? record_piece_size : 1;
    while (p < end) {
        const unsigned char* cut = end;
        if (static_cast<size_t>(end - p) > step) {
            const void* newline = std::memchr(p + step, '\n', static_cast<size_t>(end - (p + step)));
            if (newline) cut = static_cast<const unsigned char*>(newline) + 1;
        }
        Piece piece;
        piece.begin = p;
        piece.end = cut;
        piece.last = cut == end;
        pieces.push_back(std::move(piece));
        p = cut;
    }
    return pieces;
}

// Runs job(i) for every piece on a few threads (this one among them), each
// taking the next piece not yet taken; job gets the thread's number too.
template <class Job>
void on_threads(size_t count, unsigned threads, Job job) {
    std::atomic<size_t> next{0};
    auto work = [&](unsigned thread) {
        for (size_t i; (i = next.fetch_add(1)) < count;) job(i, thread);
    };
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            workers.emplace_back(work, t);
        } catch (...) {
            break;  // no more threads: those running (and this one) do the rest
        }
    }
    work(0);
    for (std::thread& t : workers) t.join();
}

// The pages of a piece that lie wholly inside it, let go once read: a file
// of 46 MB is read with a few MiB of it resident.
void drop_pages(const unsigned char* view, const Piece& piece) {
    constexpr size_t page = 4096;
    const size_t from = (static_cast<size_t>(piece.begin - view) + page - 1) / page * page;
    const size_t to = static_cast<size_t>(piece.end - view) / page * page;
    if (to > from) platform::drop_view_pages(view + from, to - from);
}

// The survey's groups as absolute spans, merged; false when any reaches 16
// MiB or beyond (the single-thread pass handles those).
bool absolute_spans(Piece& piece, uint32_t& base, uint64_t& lowest) {
    const std::vector<RecordGroup>& groups = piece.survey.groups;
    for (size_t k = 0; k < groups.size(); ++k) {
        const RecordGroup& g = groups[k];
        if (k > 0) base = g.base;
        if (g.first != UINT64_MAX) {
            if (base + g.first >= kMaxCapacity) return false;
            lowest = std::min<uint64_t>(lowest, base + g.first);
        }
        if (g.low < g.high) {
            if (base + g.high > kMaxCapacity) return false;
            piece.spans.emplace_back(base + g.low, base + g.high);
        }
    }
    std::sort(piece.spans.begin(), piece.spans.end());
    std::vector<PieceStore::Span> merged;
    for (const auto& s : piece.spans) {
        if (!merged.empty() && s.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, s.second);
        else
            merged.push_back(s);
    }
    piece.spans = std::move(merged);
    return true;
}

}  // namespace

bool load_records_in_parallel(InputStream& in, const RecordSyntax& syntax, RecordStore& pass, uint64_t& end_address) {
    if (in.length() < parallel_records_from || pass.shift != 0 || !pass.overflow_allowed) return false;
    size_t size;
    const unsigned char* view = in.whole(size);
    if (!view) return false;
    struct Release {
        InputStream& in;
        ~Release() { in.release_whole(); }
    } release{in};
    const bool text = in.text_mode();
    std::vector<Piece> pieces = cut_into_pieces(view, size);
    const unsigned threads = formatting_threads() + 1;

    on_threads(pieces.size(), threads, [&](size_t i, unsigned) {
        Piece& p = pieces[i];
        p.plain = syntax.survey(p.begin, p.end, p.last, text, p.survey);
        drop_pages(view, p);
    });

    // The bases carried from piece to piece, the pieces up to the end
    // record, and where their data go.
    uint32_t base = 0;
    uint64_t lowest = UINT64_MAX;
    size_t used = 0;
    bool ended = false;
    for (Piece& p : pieces) {
        if (!p.plain) return false;
        p.base = base;
        if (!absolute_spans(p, base, lowest)) return false;
        ++used;
        if (p.survey.ends_file) {
            ended = true;
            break;
        }
    }
    if ((syntax.needs_end_record && !ended) || lowest == UINT64_MAX) return false;
    // Pieces whose data overlap would store in an order of their own.
    std::vector<PieceStore::Span> all;
    for (size_t i = 0; i < used; ++i) all.insert(all.end(), pieces[i].spans.begin(), pieces[i].spans.end());
    if (all.empty()) return false;
    std::sort(all.begin(), all.end());
    for (size_t i = 1; i < all.size(); ++i)
        if (all[i].first < all[i - 1].second) return false;
    const uint64_t end = all.back().second;
    if (in.failed()) return false;

    uint8_t* overflow = nullptr;
    if (end > pass.capacity && !(overflow = overflow_buffer())) return false;
    std::unique_ptr<uint64_t[]> pages(new uint64_t[threads * (kTrackedPages / 64)]());
    std::atomic<bool> good{true};
    on_threads(used, threads, [&](size_t i, unsigned thread) {
        Piece& p = pieces[i];
        PieceStore store;
        store.data = pass.data;
        store.capacity = pass.capacity;
        store.overflow = overflow;
        store.pages = pages.get() + thread * (kTrackedPages / 64);
        store.spans = p.spans.data();
        store.span_count = p.spans.size();
        if (good.load(std::memory_order_relaxed) && !syntax.load(p.begin, p.end, p.last, text, p.base, store))
            good = false;
        drop_pages(view, p);
    });
    if (!good || in.failed()) {
        // Back to the image as it was, for the single-thread pass.
        fill_image();
        discard_overflow_buffer();
        if (page_marks::on) track_pages();
        return false;
    }

    if (page_marks::on)
        for (unsigned t = 0; t < threads; ++t)
            for (uint32_t w = 0; w < kTrackedPages / 64; ++w) page_marks::bits[w] |= pages[t * (kTrackedPages / 64) + w];
    image.lowest = static_cast<uint32_t>(lowest);
    pass.overflow = overflow;
    pass.stored_any = true;
    pass.stored_high = static_cast<uint32_t>(end - 1);
    end_address = end;
    ++parallel_loads;
    return true;
}

}  // namespace varqo
