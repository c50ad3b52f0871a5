#include "tools/compare.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "io/digits.h"

namespace varqo::detail {

namespace {

constexpr size_t kCompareBlock = 1u << 20;

// A position as the difference lines show it: six digits, eight where the
// address needs them.
std::string position_text(uint64_t position) {
    char text[16];
    *put_hex(text, static_cast<uint32_t>(position), position > 0xFFFFFF ? 8 : 6) = '\0';
    return text;
}

uint64_t little_endian(uint64_t word) {
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(word);
    return word;
}

// Difference lines, formatted into one buffer and said in large pieces.
class DifferenceLines {
public:
    explicit DifferenceLines(Report& report) : report_(report) {}
    ~DifferenceLines() { flush(); }
    void add(uint64_t position, unsigned a, unsigned b) {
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
    bool converted = false;
    uint64_t length = 0;
};

bool load_side(const std::string& name, const Comparison& job, const Assembly& assembly, Side& side,
               Report& report) {
    const Source source{name, job.input_format, job.read};
    Opening opening;
    if (!choose_input_format(source, Unnamed::as_stored, assembly, opening, report)) return false;
    if (open_inputs(source, assembly, true, opening, report) != LoadResult::loaded) return false;
    side.loaded = std::move(opening.loaded);
    side.converted = opening.converted;
    if (side.converted && side.loaded.image.empty()) {
        report.out("0 bytes loaded.\n");
        return false;
    }
    if (!side.converted) side.length = side.loaded.extent;
    return true;
}

// The ranges where either image holds data, below `limit`.
std::vector<Range> union_below(const Image& a, const Image& b, uint64_t limit) {
    std::vector<Range> all = a.ranges(), more = b.ranges(), joined;
    all.insert(all.end(), more.begin(), more.end());
    std::sort(all.begin(), all.end(), [](const Range& x, const Range& y) { return x.first < y.first; });
    for (const Range& r : all) {
        if (r.first >= limit) break;
        Range clipped{r.first, static_cast<uint32_t>(std::min<uint64_t>(r.last, limit - 1))};
        if (!joined.empty() && uint64_t{clipped.first} <= uint64_t{joined.back().last} + 1)
            joined.back().last = std::max(joined.back().last, clipped.last);
        else
            joined.push_back(clipped);
    }
    return joined;
}

}  // namespace

int compare_files(const Comparison& job, Report& report) {
    report.progress("Compare %s with %s:\n", job.first.c_str(), job.second.c_str());
    Side side[2];
    Assembly second = job.assembly;
    second.merges.clear();
    second.join.reset();
    second.steps.clear();
    if (!load_side(job.first, job, job.assembly, side[0], report) || !load_side(job.second, job, second, side[1], report))
        return kCompareTrouble;
    // -oA moves both converted files by the same amount, so that the same
    // data at the same addresses compare equal.
    LayoutSettings layout = job.layout;
    layout.quiet = true;
    if (layout.auto_offset && side[0].converted && side[1].converted) {
        const uint32_t lowest = std::min(side[0].loaded.lowest, side[1].loaded.lowest);
        layout.auto_move = lowest > 0 ? -static_cast<int64_t>(lowest) : job.layout.offset;
    }
    for (Side& s : side) {
        if (!s.converted) continue;
        s.length = lay_out(s.loaded, layout, report);
        if (s.length == 0) return kCompareTrouble;
        if (layout.size) warn_of_cut_data(s.loaded.image, s.length, report);
    }

    const Image& a = side[0].loaded.image;
    const Image& b = side[1].loaded.image;
    // Every address both files cover, up to the last of the address space.
    const uint64_t common = std::min(side[0].length, side[1].length);
    uint64_t differences = 0;
    {
        DifferenceLines lines(report);
        std::vector<uint8_t> scratch_a(kCompareBlock), scratch_b(kCompareBlock);
        for (const Range& r : union_below(a, b, common)) {
            for (uint64_t at = r.first; at <= r.last;) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(kCompareBlock, uint64_t{r.last} + 1 - at));
                const uint8_t* pa = a.view(at, n, scratch_a.data(), job.fill);
                const uint8_t* pb = b.view(at, n, scratch_b.data(), job.fill);
                auto report_at = [&](size_t i) {
                    lines.add(at + i, pa[i], pb[i]);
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
                        for (uint64_t d = little_endian(x ^ y); d;) {
                            const unsigned k = static_cast<unsigned>(std::countr_zero(d)) / 8;
                            report_at(i + k);
                            d &= ~(0xFFull << (8 * k));
                        }
                    }
                    for (; i < stop; ++i)
                        if (pa[i] != pb[i]) report_at(i);
                }
                // Pages of mapped inputs that are compared stay no longer.
                a.drop_file_pages(at, at + n);
                b.drop_file_pages(at, at + n);
                at += n;
            }
        }
    }
    // Bytes past the other file's end differ too: how many, and where.
    const int longer = side[1].length > side[0].length ? 2 : side[0].length > side[1].length ? 1 : 0;
    if (longer) {
        const uint64_t end = side[longer - 1].length;
        report.out("File %d large!\n", longer);
        report.out("Only file %d holds %llu bytes, from %s to %s.\n", longer,
                   static_cast<unsigned long long>(end - common), position_text(common).c_str(),
                   position_text(end - 1).c_str());
        differences += end - common;
    }
    if (differences == 0)
        report.out("No differents found.\n");
    else
        report.out("Found %llu differents.\n", static_cast<unsigned long long>(differences));
    for (const Side& s : side) {
        if (const InputWatch* changed = s.loaded.damaged()) {
            report.err("Cannot read file!\n");
            report.err("%s: the file changed while it was read\n", changed->name.c_str());
            return kCompareTrouble;
        }
    }
    return differences ? kCompareDifferent : kCompareSame;
}

}  // namespace varqo::detail
