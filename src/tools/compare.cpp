/*
 * Compares two input files address by address and reports where they differ, as single bytes, as
 * runs, as JSON or as a side-by-side dump. compare_files loads each file into a Side, fixes the
 * length of each, and only then lets list_bytes or report_runs read the images. Text is gathered
 * in buffers that destructors flush, so the scope of those objects decides the order of the
 * output. The runs can also be collected in MapRuns and saved as a memory map. Trouble in loading,
 * layout or saving, or an input that changed meanwhile, takes precedence over the result of the
 * comparison.
 */
#include "tools/compare.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "image/image_spans.h"
#include "io/digits.h"
#include "pipeline/memory_map.h"
#include "tools/difference_runs.h"
#include "tools/json_text.h"

namespace varqo::detail {

namespace {

// The most that list_bytes asks of a view at once; its scratch buffers have this size, so a larger
// step would overrun them.
constexpr size_t kCompareBlock = 1u << 20;

// A position as the difference lines show it: six digits, eight where the
// address needs them.
std::string position_text(uint64_t position) {
    char text[16];
    *put_hex(text, static_cast<uint32_t>(position), position > 0xFFFFFF ? 8 : 6) = '\0';
    return text;
}

// On a big-endian machine the first byte in memory is the top byte of the word. Swapping puts it
// lowest on either kind, so that trailing zeros divided by 8 give the byte's offset in memory.
uint64_t little_endian(uint64_t word) {
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(word);
    return word;
}

// Difference lines, formatted into one buffer and said in large pieces.
class DifferenceLines {
public:
    explicit DifferenceLines(Report& report) : report_(report) {}
    // The last lines are said only here or by an explicit flush, so the object must be gone before
    // later text is reported.
    ~DifferenceLines() { flush(); }
    void add(uint64_t position, unsigned a, unsigned b) {
        // The longest line has 16 characters: eight digits, a colon, two spaces, two bytes of two
        // digits and the line feed. 32 free ones are therefore enough.
        if (used_ + 32 > sizeof text_) flush();
        char* p = text_ + used_;
        // Six digits, as ever; eight where the address needs them.
        p = put_hex(p, static_cast<uint32_t>(position), position > 0xFFFFFF ? 8 : 6);
        *p++ = ':';
        *p++ = ' ';
        p = put_hex_byte(p, a);
        *p++ = ' ';
        p = put_hex_byte(p, b);
        *p++ = '\n';
        used_ = static_cast<size_t>(p - text_);
    }
    void flush() {
        if (used_) report_.say(Channel::output, std::string_view(text_, used_));
        used_ = 0;
    }

private:
    Report& report_;
    char text_[1 << 16];
    size_t used_ = 0;
};

// One file of the comparison, loaded; raw files as they are stored.
struct Side {
    Loaded loaded;
    // Null stands for a file without a known format, which json_file titles "raw binary".
    const Format* format = nullptr;
    bool converted = false;
    // One past the last address that takes part; data at or beyond it counts as not there. 64 bits
    // wide, since the end of a full 32-bit address space does not fit in 32.
    uint64_t length = 0;
};

// Fills `side`, or returns false, which compare_files turns into kCompareTrouble. For a converted
// file the length stays 0 here, because it is known only after lay_out.
bool load_side(const std::string& name, const Comparison& job, const Assembly& assembly, Side& side,
               Report& report) {
    const Source source{name, job.input_format, job.read};
    Opening opening;
    // The choice comes first, as open_inputs works on the opening that it fills.
    if (!choose_input_format(source, Unnamed::as_stored, assembly, opening, report)) return false;
    if (open_inputs(source, assembly, true, opening, report) != LoadResult::loaded) return false;
    side.loaded = std::move(opening.loaded);
    side.format = opening.format;
    side.converted = opening.converted;
    // A converted file without any data is refused, while an empty raw file passes and is compared
    // with length 0.
    if (side.converted && side.loaded.image.empty()) {
        report.out("0 bytes loaded.\n");
        return false;
    }
    if (!side.converted) side.length = side.loaded.extent;
    return true;
}

// The ranges where either image holds data, below `limit`.
std::vector<Range> union_below(const Image& a, const Image& b, uint64_t limit) {
    // Sorted by first address, the ranges of both images can be joined in one pass. With 00-0F in
    // one, 10-1F in the other and a limit of 18 (hex), the result is the single range 00-17.
    std::vector<Range> all = ranges_of(a), joined;
    const Image::RangeList more = b.ranges();
    all.insert(all.end(), more.begin(), more.end());
    std::sort(all.begin(), all.end(), [](const Range& x, const Range& y) { return x.first < y.first; });
    for (const Range& r : all) {
        // All later ranges start at or beyond the limit too. With a limit of 0 this leaves at
        // once, before limit - 1 could wrap.
        if (r.first >= limit) break;
        Range clipped{r.first, static_cast<uint32_t>(std::min<uint64_t>(r.last, limit - 1))};
        // Ranges that merely touch are joined as well. The sum is made in 64 bits, since a last
        // address of FFFFFFFF plus 1 would wrap to 0.
        if (!joined.empty() && uint64_t{clipped.first} <= uint64_t{joined.back().last} + 1)
            joined.back().last = std::max(joined.back().last, clipped.last);
        else
            joined.push_back(clipped);
    }
    return joined;
}

// The differences of a comparison as marks of its map, each run as it is;
// past a million of them, runs of one kind that lie close are joined (and
// those kept so far joined again), so that the map of any comparison stays
// small.
class MapRuns {
public:
    // Runs of one kind must come in ascending order, because a new one is compared only with the
    // last one kept.
    void add(const DifferenceRun& run) {
        std::vector<Range>& runs = runs_[static_cast<int>(run.kind)];
        // While join_within_ is 0 only touching runs join. At 16, a run that ends at 0F takes in
        // one that starts as late as 20 (hex), a gap of 16 bytes. The gap is then marked as part
        // of the run.
        if (!runs.empty() && run.first <= uint64_t{runs.back().last} + 1 + join_within_) {
            runs.back().last = static_cast<uint32_t>(run.end - 1);
            return;
        }
        runs.push_back(Range{static_cast<uint32_t>(run.first), static_cast<uint32_t>(run.end - 1)});
        // The count covers the three kinds together; joining into an existing run does not raise
        // it.
        if (++count_ > kMostRuns) join_closer();
    }
    std::vector<MapMark> take() {
        // runs_ is indexed by the value of RunKind, so this order has to match that enumeration.
        // The marks come out grouped by kind, not sorted by address.
        const MapMarkKind kinds[3] = {MapMarkKind::differ, MapMarkKind::only_first, MapMarkKind::only_second};
        std::vector<MapMark> marks;
        marks.reserve(runs_[0].size() + runs_[1].size() + runs_[2].size());
        for (int k = 0; k < 3; ++k)
            for (const Range& r : runs_[k]) marks.push_back(MapMark{kinds[k], r, std::string(), std::nullopt});
        return marks;
    }

private:
    static constexpr size_t kMostRuns = 1u << 20;
    void join_closer() {
        // The permitted gap goes 16, 32, 64 and so on. One pass may leave more than kMostRuns; the
        // next run that is added separately then widens it again.
        join_within_ = join_within_ ? 2 * join_within_ : 16;
        count_ = 0;
        for (std::vector<Range>& runs : runs_) {
            std::vector<Range> joined;
            for (const Range& r : runs) {
                if (!joined.empty() && r.first <= uint64_t{joined.back().last} + 1 + join_within_)
                    joined.back().last = r.last;
                else
                    joined.push_back(r);
            }
            runs = std::move(joined);
            // Counted anew from what is left, as joining removed an unknown number.
            count_ += runs.size();
        }
    }
    uint64_t join_within_ = 0;
    size_t count_ = 0;
    std::vector<Range> runs_[3];
};

// What is said, gathered into large pieces.
class Said {
public:
    // Twice the size at which maybe_flush empties the text, so that a line appended just below
    // that size seldom makes the string grow.
    explicit Said(Report& report) : report_(report) { text_.reserve(1u << 17); }
    ~Said() { flush(); }
    std::string& text() { return text_; }
    void maybe_flush() {
        if (text_.size() >= (1u << 16)) flush();
    }
    void flush() {
        if (!text_.empty()) report_.say(Channel::output, text_);
        text_.clear();
    }
    // What was gathered, then `text`.
    void say(const std::string& text) {
        // What was gathered earlier must go out first: the head of the JSON output is still in the
        // buffer when the first runs arrive.
        flush();
        if (!text.empty()) report_.say(Channel::output, text);
    }

private:
    Report& report_;
    std::string text_;
};

std::string hex8(uint64_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(v));
    return text;
}


// N includes the terminating zero of the literal, which is not copied. The result points behind
// the text, so calls can be nested.
template <size_t N>
char* put_text(char* p, const char (&text)[N]) {
    std::memcpy(p, text, N - 1);
    return p + N - 1;
}

// The caller must have 20 characters free, the length of the largest 64-bit number. No terminating
// zero is written.
char* put_decimal(char* p, uint64_t v) { return std::to_chars(p, p + 20, v).ptr; }

// "differ 08000010-0800001F (16 bytes)", "only in a.hex 10001000 (1 byte)",
// appended; formatted in place, for the hundred thousand runs of two builds.
void add_run_line(std::string& out, const DifferenceRun& run, const Comparison& job) {
    if (run.kind == RunKind::differ) {
        out += "differ ";
    } else {
        out += "only in ";
        // File names go straight to the string, as their length has no bound that the fixed buffer
        // below could be sized for.
        out += run.kind == RunKind::only_first ? job.first : job.second;
        out += ' ';
    }
    char text[64];
    char* p = put_hex(text, static_cast<uint32_t>(run.first), 8);
    // The end of a run is exclusive: 08000010 to 08000020 is 16 bytes, shown with the last address
    // 0800001F. A run of one byte shows a single address.
    const uint64_t size = run.end - run.first;
    if (size > 1) {
        *p++ = '-';
        p = put_hex(p, static_cast<uint32_t>(run.end - 1), 8);
    }
    p = put_decimal(put_text(p, " ("), size);
    p = size == 1 ? put_text(p, " byte)\n") : put_text(p, " bytes)\n");
    out.append(text, static_cast<size_t>(p - text));
}

// {"kind": "differ", "first": 134217744, "last": 134217759, "size": 16},
// appended the same way.
void add_json_run(std::string& out, const DifferenceRun& run, bool first) {
    // Even with three numbers of 20 digits and the longest kind, an entry takes 118 characters.
    char text[192];
    // The comma belongs to the entry after it, so the first run has none and the list needs no
    // correction at its end.
    char* p = first ? put_text(text, "\n  {\"kind\": \"") : put_text(text, ",\n  {\"kind\": \"");
    p = run.kind == RunKind::differ       ? put_text(p, "differ")
        : run.kind == RunKind::only_first ? put_text(p, "only_first")
                                          : put_text(p, "only_second");
    p = put_decimal(put_text(p, "\", \"first\": "), run.first);
    p = put_decimal(put_text(p, ", \"last\": "), run.end - 1);
    p = put_decimal(put_text(p, ", \"size\": "), run.end - run.first);
    *p++ = '}';
    out.append(text, static_cast<size_t>(p - text));
}

std::string totals_line(const DifferenceTotals& t, const Comparison& job) {
    // The three byte counts are in the order of the kinds: differing, only in the first file, only
    // in the second.
    return "total: " + std::to_string(t.compared) + " bytes compared, " + std::to_string(t.bytes[0]) + " differ, " +
           std::to_string(t.bytes[1]) + " only in " + job.first + ", " + std::to_string(t.bytes[2]) + " only in " +
           job.second + "\n";
}

// Each differing run as the 16-byte lines that hold it, both files side by
// side, each byte that differs (or that one file alone holds) marked with a
// '*' before it; "--" where a file holds none. The line of a run's first
// byte comes after the run's own line.
class Dump {
public:
    // Keeps references to the job, the sides and the gathered text, which must all outlive the
    // dump.
    Dump(const Comparison& job, const Side side[2], Said& said)
        : job_(job), side_(side), said_(said), limit_(job.max_lines) {}

    // Takes the runs in ascending order. The 16-byte lines of a run are held back until the next
    // run is known, since that run may begin on one of them and its own line has to come before
    // it.
    void run(const DifferenceRun& run) {
        const uint64_t from = run.first & ~uint64_t{15}, to = (run.end - 1) & ~uint64_t{15};
        ++runs_;
        // The lines before this run's first one, then its own line.
        if (open_ && from > pending_to_) {
            // The new run begins beyond all held lines, so nothing more can share them.
            print_lines(pending_from_, pending_to_);
            open_ = false;
        } else if (open_ && from > pending_from_) {
            print_lines(pending_from_, from - 16);
            pending_from_ = from;
        }
        if (!open_) {
            pending_from_ = from;
            open_ = true;
        }
        // A run that ends on an earlier line than one already held must not shorten what is held.
        pending_to_ = std::max(pending_to_, to);
        // Past the limit nothing more is shown, but runs and lines are still counted for the note
        // in finish.
        if (!full()) {
            add_run_line(said_.text(), run, job_);
            ++runs_shown_;
        }
        // Every line it needs, once.
        const uint64_t first_new = counted_ && counted_to_ >= from ? counted_to_ + 16 : from;
        // A run that lies wholly on counted lines has first_new beyond `to`; without this test the
        // unsigned subtraction would wrap.
        if (first_new <= to) lines_ += (to - first_new) / 16 + 1;
        if (!counted_ || to > counted_to_) counted_to_ = to;
        counted_ = true;
        said_.maybe_flush();
    }

    // Has to be called after the last run, whose lines are still held; nothing else prints them.
    void finish() {
        if (open_) print_lines(pending_from_, pending_to_);
        open_ = false;
        if (lines_ > shown_)
            said_.text() += "left out: " + std::to_string(lines_ - shown_) + " more lines, " +
                            std::to_string(runs_ - runs_shown_) + " more runs (--max-lines=" +
                            std::to_string(limit_) + ")\n";
    }

    // The names above the columns of their bytes.
    std::string heading() const {
        std::string line = "address   ";
        line += job_.first;
        // An address, a space and 16 bytes of three characters make 57. With the " | " after it
        // the second name starts in column 60, above the first digit of its bytes. A longer name
        // shifts the second one instead of being cut.
        if (line.size() < 57) line.resize(57, ' ');
        line += " | ";
        line += job_.second;
        line += '\n';
        return line;
    }

private:
    // A limit of 0 means no limit.
    bool full() const { return limit_ && shown_ >= limit_; }

    // Both ends are line starts and both are printed. The 64-bit counter lets the loop end after
    // the line at FFFFFFF0.
    void print_lines(uint64_t from, uint64_t to) {
        for (uint64_t at = from; at <= to && !full(); at += 16) {
            std::string& out = said_.text();
            out += hex8(at);
            out += ' ';
            for (int k = 0; k < 2; ++k) {
                if (k == 1) out += " |";
                for (uint64_t x = at; x < at + 16; ++x) {
                    // Both sides are asked for either column, because a mark depends on both.
                    const bool in_a = holds_data(side_[0].loaded.image, side_[0].length, x, job_.erased);
                    const bool in_b = holds_data(side_[1].loaded.image, side_[1].length, x, job_.erased);
                    const Side& s = side_[k];
                    const bool in = k == 0 ? in_a : in_b;
                    // An address is looked up only where the side holds data. The 0 used otherwise
                    // is never compared, as `marked` looks at the values only when both hold one.
                    const uint8_t va = in_a ? *side_[0].loaded.image.at(static_cast<uint32_t>(x)) : 0;
                    const uint8_t vb = in_b ? *side_[1].loaded.image.at(static_cast<uint32_t>(x)) : 0;
                    const bool marked = in_a != in_b || (in_a && va != vb);
                    out += marked ? '*' : ' ';
                    if (in) {
                        char digits[3];
                        *put_hex_byte(digits, *s.loaded.image.at(static_cast<uint32_t>(x))) = '\0';
                        out += digits;
                    } else {
                        out += "--";
                    }
                }
            }
            out += '\n';
            ++shown_;
            said_.maybe_flush();
        }
    }

    const Comparison& job_;
    const Side* side_;
    Said& said_;
    uint64_t limit_;
    bool open_ = false;
    uint64_t pending_from_ = 0, pending_to_ = 0;
    bool counted_ = false;
    uint64_t counted_to_ = 0;
    uint64_t lines_ = 0, shown_ = 0, runs_ = 0, runs_shown_ = 0;
};

std::string json_file(const std::string& name, const Side& s) {
    std::vector<Range> ranges;
    uint64_t bytes = 0;
    for (const Range& r : s.loaded.image.ranges()) {
        // Also keeps a length of 0 away from the subtraction below, where it would wrap.
        if (r.first >= s.length) break;
        ranges.push_back(Range{r.first, static_cast<uint32_t>(std::min<uint64_t>(r.last, s.length - 1))});
        bytes += ranges.back().size();
    }
    return "{\"file\": " + json_string(name) + ", \"format\": " + json_string(s.format ? s.format->title : "raw binary") +
           ", \"length\": " + std::to_string(s.length) + ", \"ranges\": " + json_ranges(ranges) +
           ", \"data_bytes\": " + std::to_string(bytes) + "}";
}

// The runs as lines, JSON or a dump; the status as cmp's.
int report_runs(const Comparison& job, const Side side[2], Report& report, MapRuns* map_runs) {
    const ComparedImage first{&side[0].loaded.image, side[0].length}, second{&side[1].loaded.image, side[1].length};
    // Declared before the dump, which writes into it. Its destructor says what is left when the
    // function returns, ahead of any later message of compare_files.
    Said said(report);
    // JSON is written even when the report is quiet.
    const bool quiet = report.quiet() && job.form != CompareForm::json;
    Dump dump(job, side, said);
    if (job.form == CompareForm::json) {
        // The runs array is left open here; add_json_run fills it and the text after the search
        // closes it.
        said.text() += "{\"schema\": 1, \"files\": [\n  " + json_file(job.first, side[0]) + ",\n  " +
                       json_file(job.second, side[1]) + "\n], \"fill\": " + (job.fill.is_byte() ? std::to_string(job.fill.byte()) : std::string("null")) +
                       ", \"erased\": " + (job.erased ? std::to_string(*job.erased) : std::string("null")) +
                       ", \"runs\": [";
    } else if (job.form == CompareForm::dump && !quiet) {
        said.text() += dump.heading();
    }
    // Lines and JSON are formatted on the threads that find the runs.
    RunText text;
    // May run on several threads at once, so it only reads the job and writes to the string it is
    // given.
    text.format = [&job](const DifferenceRun& run, bool first, std::string& out) {
        if (job.form == CompareForm::json)
            add_json_run(out, run, first);
        else
            add_run_line(out, run, job);
    };
    text.say = [&said](const std::string& t) { said.say(t); };
    // A dump is not formatted there: it carries state from run to run and gets them one by one
    // through the callback below.
    const bool formatted = !quiet && (job.form == CompareForm::ranges || job.form == CompareForm::json);
    const DifferenceTotals totals = find_difference_runs(
        first, second, job.erased,
        [&](const DifferenceRun& run) {
            if (map_runs) map_runs->add(run);
            if (!quiet && job.form == CompareForm::dump) dump.run(run);
        },
        job.read.threads, formatted ? &text : nullptr);
    // Without runs the bracket closes right behind the opening one, giving an empty list on one
    // line.
    const bool none = totals.runs[0] + totals.runs[1] + totals.runs[2] == 0;
    if (job.form == CompareForm::json) {
        said.text() += std::string(none ? "" : "\n") + "], \"totals\": {\"compared\": " +
                       std::to_string(totals.compared) + ", \"differ\": " + std::to_string(totals.bytes[0]) +
                       ", \"only_first\": " + std::to_string(totals.bytes[1]) + ", \"only_second\": " +
                       std::to_string(totals.bytes[2]) + ", \"differ_runs\": " + std::to_string(totals.runs[0]) +
                       ", \"only_first_runs\": " + std::to_string(totals.runs[1]) + ", \"only_second_runs\": " +
                       std::to_string(totals.runs[2]) + "}, \"same\": " + (totals.same() ? "true" : "false") + "}\n";
    } else {
        if (job.form == CompareForm::dump && !quiet) dump.finish();
        said.text() += totals_line(totals, job);
    }
    return totals.same() ? kCompareSame : kCompareDifferent;
}

// Every differing byte as a line, as ever: gaps read as the fill byte
// (with --erased, as the erased value), then the bytes past the other
// file's end.
int list_bytes(const Comparison& job, const Side side[2], Report& report) {
    const Image& a = side[0].loaded.image;
    const Image& b = side[1].loaded.image;
    // Every address both files cover, up to the last of the address space.
    const uint64_t common = std::min(side[0].length, side[1].length);
    uint64_t differences = 0;
    // With an erased value, a gap on one side equals a byte of that value on the other: with FF, a
    // stored FF against a gap is no difference.
    const Fill fill = job.erased ? Fill(*job.erased) : job.fill;
    const bool quiet = report.quiet();
    {
        // The block around this object ends before the closing messages, so its destructor puts
        // the byte lines ahead of them.
        DifferenceLines lines(report);
        std::vector<uint8_t> scratch_a(kCompareBlock), scratch_b(kCompareBlock);
        for (const Range& r : union_below(a, b, common)) {
            // The 64-bit position can pass a last address of FFFFFFFF, which a 32-bit one never
            // would.
            for (uint64_t at = r.first; at <= r.last;) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(kCompareBlock, uint64_t{r.last} + 1 - at));
                const uint8_t* pa = a.view(at, n, scratch_a.data(), fill);
                const uint8_t* pb = b.view(at, n, scratch_b.data(), fill);
                // Quiet drops the line but not the count, on which the total and the status rest.
                auto report_at = [&](size_t i) {
                    if (!quiet) lines.add(at + i, pa[i], pb[i]);
                    ++differences;
                };
                // Equal blocks go by in one memcmp; a block that differs is
                // walked a word at a time, each differing byte found by the
                // trailing zeros of the xor.
                constexpr size_t kBlock = 4096;
                for (size_t i = 0; i < n;) {
                    const size_t block = n - i < kBlock ? n - i : kBlock;
                    if (std::memcmp(pa + i, pb + i, block) == 0) {
                        i += block;
                        continue;
                    }
                    const size_t stop = i + block;
                    for (; i + 8 <= stop; i += 8) {
                        uint64_t x, y;
                        std::memcpy(&x, pa + i, 8);
                        std::memcpy(&y, pb + i, 8);
                        // For an xor of 0000FF0000001200, 9 trailing zeros give byte 1; with that
                        // byte cleared, 40 zeros give byte 5. Bytes are thus reported in ascending
                        // order.
                        for (uint64_t d = little_endian(x ^ y); d;) {
                            const unsigned k = static_cast<unsigned>(std::countr_zero(d)) / 8;
                            report_at(i + k);
                            // Clears the whole byte, so that several differing bits in it give one
                            // report.
                            d &= ~(0xFFull << (8 * k));
                        }
                    }
                    // The fewer than eight bytes left when the block is no multiple of 8.
                    for (; i < stop; ++i)
                        if (pa[i] != pb[i]) report_at(i);
                }
                // Pages of mapped inputs that are compared stay no longer.
                drop_file_pages(a, at, at + n);
                drop_file_pages(b, at, at + n);
                at += n;
            }
        }
    }
    // Bytes past the other file's end differ too: how many, and where.
    const int longer = side[1].length > side[0].length ? 2 : side[0].length > side[1].length ? 1 : 0;
    if (longer && !job.erased) {
        // Gaps count here as well: lengths of 120 and 100 (hex) give 32 more differences, from
        // 000100 to 00011F.
        const uint64_t end = side[longer - 1].length;
        report.out("File %d large!\n", longer);
        report.out("Only file %d holds %llu bytes, from %s to %s.\n", longer,
                   static_cast<unsigned long long>(end - common), position_text(common).c_str(),
                   position_text(end - 1).c_str());
        differences += end - common;
    } else if (longer) {
        // Erased bytes past the other's end are as good as none.
        const DataBetween past = data_between(side[longer - 1].loaded.image, common, side[longer - 1].length, job.erased);
        // If the tail holds nothing but gaps and erased bytes, files of different length can still
        // be the same.
        if (past.bytes) {
            report.out("File %d large!\n", longer);
            report.out("Only file %d holds %llu bytes, from %s to %s.\n", longer,
                       static_cast<unsigned long long>(past.bytes), position_text(past.first).c_str(),
                       position_text(past.last).c_str());
            differences += past.bytes;
        }
    }
    if (differences == 0)
        report.out("No differents found.\n");
    else
        report.out("Found %llu differents.\n", static_cast<unsigned long long>(differences));
    return differences ? kCompareDifferent : kCompareSame;
}

}  // namespace

int compare_files(const Comparison& job, Report& report) {
    report.progress("Compare %s with %s:\n", job.first.c_str(), job.second.c_str());
    Side side[2];
    // Merges, joining and steps apply to the first file only; the second is loaded with the rest
    // of the assembly.
    Assembly second_assembly = job.assembly;
    second_assembly.merges.clear();
    second_assembly.join.reset();
    second_assembly.steps.clear();
    if (!load_side(job.first, job, job.assembly, side[0], report) ||
        !load_side(job.second, job, second_assembly, side[1], report))
        return kCompareTrouble;
    // -oA moves both converted files by the same amount, so that the same
    // data at the same addresses compare equal.
    LayoutSettings layout = job.layout;
    layout.quiet = true;
    if (layout.auto_offset && side[0].converted && side[1].converted) {
        // With lowest addresses 08000000 and 08000100, both files move down by 08000000 and the
        // second still starts at 100. Moving each to 0 by itself would line up data from different
        // addresses. If the lowest is already 0, the given offset is used.
        const uint32_t lowest = std::min(side[0].loaded.lowest, side[1].loaded.lowest);
        layout.auto_move = lowest > 0 ? -static_cast<int64_t>(lowest) : job.layout.offset;
    }
    for (Side& s : side) {
        // Raw files are not laid out and keep the length that load_side gave them.
        if (!s.converted) continue;
        s.length = lay_out(s.loaded, layout, report);
        if (s.length == 0) return kCompareTrouble;
        // Only a requested size can leave data beyond the length, where the comparison does not
        // look.
        if (layout.size) warn_of_cut_data(s.loaded.image, s.length, report);
    }

    // Made after the layout, as each takes the length that was settled there.
    const ComparedImage first{&side[0].loaded.image, side[0].length}, second{&side[1].loaded.image, side[1].length};
    // The runs, for the report and for the map.
    const bool mapped = !job.map.empty();
    MapRuns map_runs;
    int status;
    if (job.form == CompareForm::bytes) {
        // list_bytes finds no runs, so a map needs a second search. The other forms collect its
        // runs during the one they make anyway.
        status = list_bytes(job, side, report);
        if (mapped)
            find_difference_runs(first, second, job.erased, [&](const DifferenceRun& run) { map_runs.add(run); },
                                 job.read.threads);
    } else {
        status = report_runs(job, side, report, mapped ? &map_runs : nullptr);
    }
    for (const Side& s : side) {
        // Asked after the comparison has read the images and before the map is saved, so that
        // neither the status nor a map rests on a file that changed on the way. Lines already said
        // remain.
        if (const InputWatch* changed = s.loaded.damaged()) {
            report.err("Cannot read file!\n");
            report.err("%s: the file changed while it was read\n", changed->name.c_str());
            return kCompareTrouble;
        }
    }
    if (mapped) {
        MemoryMap map;
        map.title = job.first + " compared with " + job.second;
        for (int k = 0; k < 2; ++k) {
            const Side& s = side[k];
            std::vector<Range> runs;
            for (const Range& r : s.loaded.image.ranges()) {
                if (r.first >= s.length) break;
                runs.push_back(Range{r.first, static_cast<uint32_t>(std::min<uint64_t>(r.last, s.length - 1))});
            }
            map.inputs.push_back(MapLane{k == 0 ? job.first : job.second, std::move(runs)});
        }
        // The lane itself has no ranges; the differences are in the marks.
        map.result = MapLane{"differences", {}};
        map.marks = map_runs.take();
        // A map that cannot be saved makes the whole comparison fail, even when the files are the
        // same.
        if (!save_map(map, job.map, report)) return kCompareTrouble;
        report.progress("Save map: %s\n", job.map.c_str());
    }
    return status;
}

}  // namespace varqo::detail
