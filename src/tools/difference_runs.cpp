#include "tools/difference_runs.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <string>
#include <cstring>
#include <utility>
#include <vector>

#include "image/image_spans.h"
#include "io/threads.h"

namespace varqo::detail {

namespace {

constexpr size_t kBlock = 1u << 20;
constexpr uint64_t kLows = 0x7F7F7F7F7F7F7F7Full, kHighs = 0x8080808080808080ull;

uint64_t load_word(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

// The high bit of each byte of the word that is not 0.
uint64_t nonzero_bytes(uint64_t w) { return (((w & kLows) + kLows) | w) & kHighs; }

// Consecutive addresses of one kind joined into one run.
class Runs {
public:
    Runs(DifferenceTotals& totals, const std::function<void(const DifferenceRun&)>& on_run)
        : totals_(totals), on_run_(on_run) {}
    ~Runs() { flush(); }
    void add(RunKind kind, uint64_t first, uint64_t end) {
        totals_.bytes[static_cast<int>(kind)] += end - first;
        if (open_ && kind == run_.kind && first == run_.end) {
            run_.end = end;
            return;
        }
        flush();
        open_ = true;
        run_ = DifferenceRun{kind, first, end};
    }
    void flush() {
        if (!open_) return;
        ++totals_.runs[static_cast<int>(run_.kind)];
        on_run_(run_);
        open_ = false;
    }

private:
    DifferenceTotals& totals_;
    const std::function<void(const DifferenceRun&)>& on_run_;
    DifferenceRun run_{RunKind::differ, 0, 0};
    bool open_ = false;
};

// The bytes of a word that the masks mark (a high bit each), in address
// order, each of the kind `kind_of` gives.
template <typename KindOf>
void add_marked(Runs& runs, uint64_t at, uint64_t marked, KindOf kind_of) {
    while (marked) {
        const unsigned k = static_cast<unsigned>(std::countr_zero(marked)) / 8;
        runs.add(kind_of(k), at + k, at + k + 1);
        marked &= ~(0xFFull << (8 * k));
    }
}

std::vector<std::pair<uint64_t, uint64_t>> spans_below(const Image& image, uint64_t limit) {
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (const Range& r : image.ranges()) {
        if (r.first >= limit) break;
        spans.emplace_back(r.first, std::min<uint64_t>(uint64_t{r.last} + 1, limit));
    }
    return spans;
}

// Both hold data from `at` to `at` + n.
void compare_both(Runs& runs, DifferenceTotals& totals, uint64_t at, const uint8_t* a, const uint8_t* b, size_t n,
                  std::optional<uint8_t> erased) {
    if (!erased) {
        totals.compared += n;
        // Equal blocks go by in one memcmp; in one that differs, each
        // differing byte is found by the trailing zeros of a word's xor.
        constexpr size_t kStep = 4096;
        for (size_t i = 0; i < n;) {
            const size_t block = std::min(kStep, n - i);
            if (std::memcmp(a + i, b + i, block) == 0) {
                i += block;
                continue;
            }
            const size_t stop = i + block;
            for (; i + 8 <= stop; i += 8) {
                const uint64_t x = load_word(a + i), y = load_word(b + i);
                if (x != y) add_marked(runs, at + i, nonzero_bytes(x ^ y), [](unsigned) { return RunKind::differ; });
            }
            for (; i < stop; ++i)
                if (a[i] != b[i]) runs.add(RunKind::differ, at + i, at + i + 1);
        }
        return;
    }
    const uint64_t e = 0x0101010101010101ull * *erased;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t x = load_word(a + i), y = load_word(b + i);
        const uint64_t in_a = nonzero_bytes(x ^ e), in_b = nonzero_bytes(y ^ e);
        totals.compared += static_cast<uint64_t>(std::popcount(in_a & in_b));
        if (x == y) continue;
        const uint64_t differ = nonzero_bytes(x ^ y) & in_a & in_b;
        add_marked(runs, at + i, differ | (in_a ^ in_b), [&](unsigned k) {
            const uint64_t bit = 0x80ull << (8 * k);
            return differ & bit ? RunKind::differ : in_a & bit ? RunKind::only_first : RunKind::only_second;
        });
    }
    for (; i < n; ++i) {
        const bool in_a = a[i] != *erased, in_b = b[i] != *erased;
        if (in_a && in_b) ++totals.compared;
        if (in_a && in_b && a[i] != b[i]) runs.add(RunKind::differ, at + i, at + i + 1);
        else if (in_a != in_b) runs.add(in_a ? RunKind::only_first : RunKind::only_second, at + i, at + i + 1);
    }
}

// Only one holds data from `at` to `at` + n.
void only_one(Runs& runs, RunKind kind, uint64_t at, const uint8_t* p, size_t n, uint8_t erased) {
    const uint64_t e = 0x0101010101010101ull * erased;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t in = nonzero_bytes(load_word(p + i) ^ e);
        if (in == kHighs) runs.add(kind, at + i, at + i + 8);
        else if (in) add_marked(runs, at + i, in, [kind](unsigned) { return kind; });
    }
    for (; i < n; ++i)
        if (p[i] != erased) runs.add(kind, at + i, at + i + 1);
}

}  // namespace

namespace {

// A stretch of addresses over which neither image's holding changes, at
// most a block long.
struct Stretch {
    uint64_t first, end;
    bool in_a, in_b;
};

// The stretches where either holds data, in address order.
std::vector<Stretch> stretches_of(const ComparedImage& first, const ComparedImage& second) {
    const auto sa = spans_below(*first.image, first.length), sb = spans_below(*second.image, second.length);
    std::vector<Stretch> stretches;
    size_t i = 0, j = 0;
    uint64_t at = 0;
    constexpr uint64_t kNone = UINT64_MAX;
    while (i < sa.size() || j < sb.size()) {
        const uint64_t next_a = i < sa.size() ? std::max(at, sa[i].first) : kNone;
        const uint64_t next_b = j < sb.size() ? std::max(at, sb[j].first) : kNone;
        at = std::min(next_a, next_b);
        const bool in_a = next_a == at, in_b = next_b == at;
        // To where neither changes: the end of a span, or the start of the
        // other's next.
        uint64_t end = in_a ? sa[i].second : next_a;
        end = std::min(end, in_b ? sb[j].second : next_b);
        for (uint64_t k = at; k < end; k += kBlock)
            stretches.push_back(Stretch{k, std::min<uint64_t>(end, k + kBlock), in_a, in_b});
        at = end;
        if (i < sa.size() && sa[i].second <= at) ++i;
        if (j < sb.size() && sb[j].second <= at) ++j;
    }
    return stretches;
}

// One stretch compared, its runs handed to `runs`.
void compare_stretch(const Stretch& s, const Image& a, const Image& b, std::optional<uint8_t> erased, Runs& runs,
                     DifferenceTotals& totals, uint8_t* scratch_a, uint8_t* scratch_b) {
    const uint64_t k = s.first;
    const size_t n = static_cast<size_t>(s.end - s.first);
    if (s.in_a && s.in_b) {
        compare_both(runs, totals, k, a.view(k, n, scratch_a, 0), b.view(k, n, scratch_b, 0), n, erased);
    } else if (!erased) {
        runs.add(s.in_a ? RunKind::only_first : RunKind::only_second, k, k + n);
    } else {
        const Image& one = s.in_a ? a : b;
        only_one(runs, s.in_a ? RunKind::only_first : RunKind::only_second, k,
                 one.view(k, n, s.in_a ? scratch_a : scratch_b, 0), n, *erased);
    }
    // Pages of mapped inputs that are compared stay no longer.
    if (s.in_a) drop_file_pages(a, k, k + n);
    if (s.in_b) drop_file_pages(b, k, k + n);
}

}  // namespace

DifferenceTotals find_difference_runs(const ComparedImage& first, const ComparedImage& second,
                                      std::optional<uint8_t> erased,
                                      const std::function<void(const DifferenceRun&)>& on_run, unsigned threads,
                                      const RunText* text) {
    DifferenceTotals totals;
    const Image& a = *first.image;
    const Image& b = *second.image;
    const std::vector<Stretch> stretches = stretches_of(first, second);
    uint64_t bytes = 0;
    for (const Stretch& s : stretches) bytes += s.end - s.first;
    // Threads pay from a few MiB on, as the readers'.
    const unsigned workers = bytes < (4u << 20) ? 1 : thread_count(threads);
    // The stretches are compared a batch at a time, each on a thread of its
    // own, keeping its runs; the runs are joined across the stretches' ends
    // in address order, formatted on the threads too, and handed on here,
    // on this thread, in order.
    struct Piece {
        std::vector<DifferenceRun> runs;
        DifferenceTotals totals;
    };
    // A stretch for each thread at a time, and the same memory for the
    // runs and their text batch after batch: fresh pages cost more than the
    // work.
    const size_t batch = workers;
    std::vector<Piece> pieces(std::min(batch, stretches.size()));
    std::vector<DifferenceRun> runs;       // of a batch, joined
    std::optional<DifferenceRun> pending;  // the last run, which the next may continue
    uint64_t handed = 0;
    constexpr size_t kRunsAPiece = 4096;
    std::vector<std::string> texts(workers);
    auto hand_on = [&](std::vector<DifferenceRun>& ready) {
        for (const DifferenceRun& r : ready) {
            ++totals.runs[static_cast<int>(r.kind)];
            totals.bytes[static_cast<int>(r.kind)] += r.end - r.first;
            on_run(r);
        }
        // In pieces of a few thousand runs, a piece for each thread at a
        // time, said in order.
        for (size_t at = 0; text && at < ready.size(); at += kRunsAPiece * workers) {
            const size_t parts = std::min<size_t>(workers, (ready.size() - at + kRunsAPiece - 1) / kRunsAPiece);
            on_threads(parts, workers, [&](size_t k) {
                const size_t from = at + k * kRunsAPiece, to = std::min(ready.size(), from + kRunsAPiece);
                texts[k].clear();
                for (size_t i = from; i < to; ++i) text->format(ready[i], handed + i == 0, texts[k]);
            });
            for (size_t k = 0; k < parts; ++k) text->say(texts[k]);
        }
        handed += ready.size();
        ready.clear();
    };
    for (size_t from = 0; from < stretches.size(); from += batch) {
        const size_t count = std::min(batch, stretches.size() - from);
        on_threads(count, workers, [&](size_t i) {
            Piece& piece = pieces[i];
            piece.runs.clear();
            piece.totals = DifferenceTotals{};
            const std::function<void(const DifferenceRun&)> keep = [&piece](const DifferenceRun& r) {
                piece.runs.push_back(r);
            };
            Runs local(piece.totals, keep);
            // Room for bytes that lie in several segments; untouched, and
            // so not made resident, where they lie in one.
            const std::unique_ptr<uint8_t[]> room(new uint8_t[2 * kBlock]);
            compare_stretch(stretches[from + i], a, b, erased, local, piece.totals, room.get(), room.get() + kBlock);
            local.flush();
        });
        for (size_t i = 0; i < count; ++i) {
            totals.compared += pieces[i].totals.compared;
            for (const DifferenceRun& r : pieces[i].runs) {
                if (pending && pending->kind == r.kind && pending->end == r.first) {
                    pending->end = r.end;
                    continue;
                }
                if (pending) runs.push_back(*pending);
                pending = r;
            }
        }
        hand_on(runs);
    }
    if (pending) runs.push_back(*pending);
    hand_on(runs);
    return totals;
}

DataBetween data_between(const Image& image, uint64_t from, uint64_t to, std::optional<uint8_t> erased) {
    DataBetween found;
    std::vector<uint8_t> scratch;
    auto take = [&found](uint64_t first, uint64_t last, uint64_t n) {
        if (found.bytes == 0) found.first = first;
        found.last = last;
        found.bytes += n;
    };
    for (const Range& r : image.ranges()) {
        const uint64_t f = std::max<uint64_t>(r.first, from), t = std::min<uint64_t>(uint64_t{r.last} + 1, to);
        if (f >= t) continue;
        if (!erased) {
            take(f, t - 1, t - f);
            continue;
        }
        scratch.resize(kBlock);
        for (uint64_t k = f; k < t;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, t - k));
            const uint8_t* p = image.view(k, n, scratch.data(), 0);
            for (size_t q = 0; q < n; ++q)
                if (p[q] != *erased) take(k + q, k + q, 1);
            k += n;
        }
    }
    return found;
}

bool holds_data(const Image& image, uint64_t length, uint64_t address, std::optional<uint8_t> erased) {
    if (address >= length || address >= kAddressSpace) return false;
    const std::optional<uint8_t> byte = image.at(static_cast<uint32_t>(address));
    return byte && (!erased || *byte != *erased);
}

}  // namespace varqo::detail
