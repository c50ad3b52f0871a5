/*
 * Changes a loaded image by a list of steps: swapping the bytes of words, keeping one lane,
 * summing a range, putting a value at an address and padding data to a boundary. apply_steps takes
 * them in list order on the same Loaded, so a step sees what the earlier ones left, and a checksum
 * listed before a put does not cover the bytes put. The first failure ends the list, and the
 * changes made before it stay. Parsing comes first and is separate: parse_put_value and
 * settle_lpc_vector complete a step and explain a refusal in a string, while the steps themselves
 * speak through the Report. Ranges are inclusive in the steps and are turned into a 64-bit start
 * and exclusive end before any arithmetic.
 */
#include "pipeline/image_steps.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "image/image_spans.h"
#include "image/lanes.h"
#include "io/numbers.h"
#include "pipeline/formats.h"
#include "pipeline/load.h"
#include "pipeline/merge.h"
#include "platform/platform.h"

namespace varqo::detail {

namespace {

// The fill of a gap of n addresses from `at`, fed to the sum.
void feed_gap(Checksum& sum, const Fill& fill, uint64_t at, uint64_t n) {
    // A fill of one byte looks the same at any address, so its count is enough and no block has to
    // be built.
    if (fill.is_byte()) {
        sum.update_repeated(fill.byte(), n);
        return;
    }
    // A longer pattern depends on the address. Each block is built for its own `at`, which keeps
    // the pattern in step across blocks: 40000 bytes go as 16384, 16384 and 7232.
    uint8_t block[1u << 14];
    for (uint64_t k; n; n -= k, at += k) {
        k = std::min<uint64_t>(n, sizeof block);
        fill.bytes(at, block, static_cast<size_t>(k));
        sum.update(block, static_cast<size_t>(k));
    }
}

// The bytes of addresses `from` to `to` - 1, with the fill for a gap.
void feed(Checksum& sum, const Image& image, uint64_t from, uint64_t to, const Fill& fill) {
    // `at` is the first address not yet summed. With data at 10H-1FH and 30H-3FH, the range
    // 18H-37H feeds 8 data bytes, 16 fill bytes and 8 data bytes, in address order.
    uint64_t at = from;
    for (size_t i = image.segment_after(from); i < image.segment_count() && at < to; ++i) {
        const Image::Segment s = image.segment(i);
        if (s.address >= to) break;
        if (s.address > at) {
            feed_gap(sum, fill, at, s.address - at);
            at = s.address;
        }
        const uint64_t stop = std::min(to, s.end());
        // The first segment may begin before `from`; the offset passes over the part that lies
        // outside the range.
        sum.update(s.bytes + (at - s.address), static_cast<size_t>(stop - at));
        at = stop;
    }
    // The gap after the last data, or the whole range when it holds none. An empty range feeds
    // nothing, which apply_checksum counts on when the value lies at an edge of its range.
    if (at < to) feed_gap(sum, fill, at, to - at);
}

// A new algorithm that adds words belongs in this list; otherwise apply_checksum would close up
// the place of its stored value and shift the words behind it.
bool is_word_sum(const ChecksumAlgorithm& a) {
    return a.kind == ChecksumKind::word_sum || a.kind == ChecksumKind::negated_word_sum ||
           a.kind == ChecksumKind::lpc_vector;
}

// "the data lie at 00000000H-00000AFFH, 00001000H-00003FFFH and 10001000H-
// 10001003H": the first runs of the image's data, and how many more.
std::string where_data_lie(const Image& image) {
    // Limits the length of the message for an image of many runs.
    constexpr size_t kShown = 3;
    const std::vector<Range> ranges = ranges_of(image);
    if (ranges.empty()) return "the image holds no data";
    std::string text = "the data lie at ";
    const size_t shown = std::min(ranges.size(), kShown);
    for (size_t i = 0; i < shown; ++i) {
        char run[40];
        std::snprintf(run, sizeof run, "%08lXH-%08lXH", static_cast<unsigned long>(ranges[i].first),
                      static_cast<unsigned long>(ranges[i].last));
        // " and " stands before the last run only when all are shown. With five runs the text is
        // "A, B, C and 2 more runs", the final "and" coming from the line after the loop.
        text += (i == 0 ? "" : i + 1 == shown && ranges.size() == shown ? " and " : ", ") + std::string(run);
    }
    if (ranges.size() > shown) text += " and " + std::to_string(ranges.size() - shown) + " more runs";
    return text;
}

// Sums the range in two parts around the place where the value is stored, then writes the value.
// Every failure is found before the write, so a refused checksum leaves the image as it was.
bool apply_checksum(const ChecksumStep& c, const Fill& fill, Loaded& loaded, Report& report,
                    std::vector<ChecksumResult>* results) {
    // The end is exclusive and needs 64 bits: a range up to FFFFFFFFH ends at 100000000H.
    const uint64_t from = c.range.first, to = uint64_t{c.range.last} + 1;
    const unsigned width = c.algorithm.width_bytes;
    // Ending exactly at the top is allowed: 4 bytes at FFFFFFFCH pass, at FFFFFFFDH they do not.
    if (c.address && uint64_t{*c.address} + width > kAddressSpace) {
        report.fail("--checksum=%s: its %u bytes at %08lXH would pass the top of the address space\n",
                   c.algorithm.name.c_str(), width, static_cast<unsigned long>(*c.address));
        return false;
    }
    // The value's own bytes, where they lie in the range, are left out.
    uint64_t skip_from = to, skip_to = to;
    // Cuts the value's bytes to the range. For 0-FFH and 4 bytes at FEH, FEH and FFH are skipped.
    // For an address of 200H the cut is empty, both marks go back to `to`, and the first feed
    // covers the whole range.
    if (c.address) {
        skip_from = std::max<uint64_t>(from, *c.address);
        skip_to = std::min<uint64_t>(to, uint64_t{*c.address} + width);
        if (skip_from >= skip_to) skip_from = skip_to = to;
    }
    Checksum sum(c.algorithm);
    feed(sum, loaded.image, from, skip_from, fill);
    // In a sum of words the value's own bytes count as zeros: the words
    // after them keep their places.
    if (is_word_sum(c.algorithm)) sum.update_repeated(0, skip_to - skip_from);
    feed(sum, loaded.image, skip_to, to, fill);
    // A range of gaps alone sums the fill byte: nearly always an address
    // given after the move (-o) where the files' own are meant.
    const uint64_t summed = (skip_from - from) + (to - skip_to);
    // A range made up of the value's own bytes has nothing left to sum and gets no warning.
    // Otherwise the warning does not stop the step: the sum of the fill is still finished and
    // written.
    if (summed && data_between(loaded.image, from, skip_from) + data_between(loaded.image, skip_to, to) == 0) {
        report.err("Warning: --checksum=%s over %08lXH-%08lXH: no data byte lies in the range, only gaps counted as "
                   "the fill byte; %s (ranges are addresses as the files hold them, before -o moves them)\n",
                   c.algorithm.name.c_str(), static_cast<unsigned long>(c.range.first),
                   static_cast<unsigned long>(c.range.last), where_data_lie(loaded.image).c_str());
        report.note_incomplete();
    }
    // The result keeps a pointer to the step, not a copy, so the list of steps has to outlive the
    // results that the caller collects.
    ChecksumResult result{&c, {}};
    // Catches the reason of a failed finish, so that it can be said again with the algorithm and
    // the range in front.
    Report said;
    if (!sum.finish(result.value, said)) {
        report.fail("--checksum=%s over %08lXH-%08lXH: %s\n", c.algorithm.name.c_str(),
                    static_cast<unsigned long>(c.range.first), static_cast<unsigned long>(c.range.last),
                    said.last_error().c_str());
        return false;
    }
    const std::string text = checksum_text(result);
    if (c.address) {
        // Has to hold the widest value of any algorithm in the step's byte order.
        uint8_t bytes[32];
        sum.bytes(c.order, bytes);
        // Written straight into the image, without the overlap rule that apply_put follows.
        or_throw(loaded.image.write(*c.address, bytes, sum.width_bytes()));
        // Where the value's own bytes lie in the range, they are not summed.
        char left_out[80] = "";
        // The message shows inclusive ranges, hence the - 1 on the exclusive end.
        if (skip_from < skip_to)
            std::snprintf(left_out, sizeof left_out, "; its own bytes at %08lXH-%08lXH are left out of the sum",
                          static_cast<unsigned long>(skip_from), static_cast<unsigned long>(skip_to - 1));
        report.out("Checksum %s over %08lXH-%08lXH: %s, written at %08lXH, %s-endian%s\n", c.algorithm.name.c_str(),
                        static_cast<unsigned long>(c.range.first), static_cast<unsigned long>(c.range.last),
                        text.c_str(), static_cast<unsigned long>(*c.address),
                        c.order == ByteOrder::little ? "little" : "big", left_out);
    } else {
        report.out("Checksum %s over %08lXH-%08lXH: %s\n", c.algorithm.name.c_str(),
                        static_cast<unsigned long>(c.range.first), static_cast<unsigned long>(c.range.last),
                        text.c_str());
    }
    // Moved away last, after the text for the message has been taken from it. A caller that passes
    // null gets the messages alone.
    if (results) results->push_back(std::move(result));
    return true;
}

// number_form compares against these names, so the forms accepted and the forms shown in errors
// are the same.
std::string form_name(unsigned width, ByteOrder order) {
    char text[16];
    std::snprintf(text, sizeof text, "u%u%s", 8 * width, width == 1 ? "" : order == ByteOrder::big ? "be" : "le");
    return text;
}

// "u32le" and the like: the bytes and byte order of a number.
bool number_form(std::string_view text, unsigned& width, ByteOrder& order) {
    std::string t(text);
    // tolower is undefined for negative values other than EOF, which a plain char above 7FH may
    // be; hence the cast.
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // One byte has no order; little is set so that both results hold a value.
    if (t == "u8") {
        width = 1;
        order = ByteOrder::little;
        return true;
    }
    // Wider forms must name their order: "u32le" matches, while "u32" and "u24le" do not.
    for (const unsigned w : {2u, 4u, 8u})
        for (const bool big : {false, true})
            if (t == form_name(w, big ? ByteOrder::big : ByteOrder::little)) {
                width = w;
                order = big ? ByteOrder::big : ByteOrder::little;
                return true;
            }
    return false;
}

// The bytes of a number in its form; false when it does not fit.
bool number_bytes(uint64_t v, unsigned width, ByteOrder order, std::vector<uint8_t>& out) {
    // Shifting a 64-bit value by 64 is undefined, so a width of 8 skips the test; any value fits
    // there. For a width of 2, FFFFH passes and 10000H leaves 1 after the shift and is refused.
    if (width < 8 && v >> (8 * width)) return false;
    out.resize(width);
    // i counts from the least significant byte. 1234H as u16be puts 34H at index 1 and 12H at
    // index 0.
    for (unsigned i = 0; i < width; ++i) out[order == ByteOrder::big ? width - 1 - i : i] = static_cast<uint8_t>(v >> (8 * i));
    return true;
}

// Eight digits are the minimum, not a limit: an address past the top, such as 100000000H, shows
// all nine.
std::string hex8_text(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(v));
    return text;
}

// FIRST-LAST or FIRST+SIZE, hexadecimal, as the command line's ranges.
bool range_of(std::string_view text, Range& range, std::string& error) {
    // Both notations end up as an inclusive first and last address. `range` is set only on
    // success.
    const std::string t(text);
    const size_t dash = t.find('-'), plus = t.find('+');
    const size_t cut = dash != std::string::npos ? dash : plus;
    // A sign is refused in either field, so in "10--5" the second field "-5" is an error rather
    // than a negative number.
    auto hex = [](const std::string& field, uint64_t& v) {
        bool negative;
        return !field.empty() && field[0] != '+' && field[0] != '-' &&
               parse_whole_number(field.c_str(), 16, negative, v) == NumberFault::none && !negative;
    };
    uint64_t first, second;
    // The order of the tests matters: the cut is known to exist before substr uses it. Text
    // holding both '-' and '+' is refused as ambiguous.
    if (cut == std::string::npos || cut == 0 || (dash != std::string::npos && plus != std::string::npos) ||
        !hex(t.substr(0, cut), first) || !hex(t.substr(cut + 1), second)) {
        error = "'" + t + "' is not a range (FIRST-LAST or FIRST+SIZE, hexadecimal)";
        return false;
    }
    if (cut == plus) {
        // `first` is checked before it is subtracted, and the size is compared with the room left,
        // so neither the difference nor the later sum can wrap.
        if (second == 0 || first >= kAddressSpace || second > kAddressSpace - first) {
            error = "the range '" + t + "' is empty or passes the top of the 32-bit address space";
            return false;
        }
        // 1000+200 becomes 1000H to 11FFH.
        second = first + second - 1;
    }
    // Equal ends are a valid range of one byte.
    if (first > 0xFFFFFFFF || second > 0xFFFFFFFF || second < first) {
        error = "the range '" + t + "' ends before it begins or passes the top of the 32-bit address space";
        return false;
    }
    range = Range{static_cast<uint32_t>(first), static_cast<uint32_t>(second)};
    return true;
}

// The value's bytes, as an image at the step's address; false after the
// reason is said.
bool value_image(const PutStep& put, Loaded& loaded, Image& value, Report& report) {
    // `value` comes in empty. A file fills it directly and returns from its case; the other kinds
    // collect their bytes first and share the address check and the write at the end.
    const Image& image = loaded.image;
    const PutValue& v = put.value;
    std::vector<uint8_t> bytes;
    switch (v.kind) {
    case PutValue::Kind::bytes:
        bytes = v.bytes;
        break;
    case PutValue::Kind::file: {
        InputStream in;
        if (!in.open(v.path.c_str(), true)) {
            report.fail("%s: %s: %s\n", put.label.c_str(), v.path.c_str(), in.error().c_str());
            return false;
        }
        Loaded file;
        Report said;
        // Read as raw binary whatever its extension says, so a HEX file put this way contributes
        // its text. Messages go to a report of its own, and only the last error is passed on,
        // behind the step's label.
        const LoadResult read = load_stream(in, v.path, raw_binary_format(), ReadSettings{}, file, said);
        if (read != LoadResult::loaded) {
            report.fail("%s: %s: %s\n", put.label.c_str(), v.path.c_str(),
                        said.last_error().empty() ? "cannot be read" : said.last_error().c_str());
            return false;
        }
        if (file.image.empty()) {
            report.fail("%s: %s holds no byte to put\n", put.label.c_str(), v.path.c_str());
            return false;
        }
        // The file begins at address 0 here, so its highest address is its size less one. 256
        // bytes at FFFFFF00H reach FFFFFFFFH and fit; 257 do not.
        if (uint64_t{put.address} + file.image.highest() >= kAddressSpace) {
            report.fail("%s: its %llu bytes at %08lXH would pass the top of the address space\n", put.label.c_str(),
                        static_cast<unsigned long long>(uint64_t{file.image.highest()} + 1),
                        static_cast<unsigned long>(put.address));
            return false;
        }
        // The file stays mapped in the image: it is watched as the inputs are.
        loaded.input_damaged.insert(loaded.input_damaged.end(), file.input_damaged.begin(), file.input_damaged.end());
        value = std::move(file.image);
        or_throw(value.move(put.address));
        // The step puts bytes only and must not bring an entry point into the merge.
        value.entry.reset();
        return true;
    }
    // Measures from the first data byte in the range to the last, gaps between them included. It
    // sees the image as it is at this step, so later puts do not change the number.
    case PutValue::Kind::length: {
        const uint64_t from = v.range.first, to = uint64_t{v.range.last} + 1;
        uint64_t length = 0;
        // An empty range has to be handled apart, as the search below relies on at least one data
        // byte to find its segments. The put still happens, with zeros.
        if (data_between(image, from, to) == 0) {
            report.err("Warning: %s: no data byte lies in %08lXH-%08lXH; the length put is 0; %s (ranges are "
                       "addresses as the files hold them, before -o moves them)\n",
                       put.label.c_str(), static_cast<unsigned long>(v.range.first),
                       static_cast<unsigned long>(v.range.last), where_data_lie(image).c_str());
            report.note_incomplete();
        } else {
            const size_t i = image.segment_after(from);
            const uint64_t first = std::max<uint64_t>(from, image.segment(i).address);
            const size_t k = image.segment_after(to - 1);
            // If a segment covers the range's last address, the length ends there; otherwise it
            // ends with the segment before. With data at 10H-1FH and 30H-3FH, the range 0-37H
            // gives 10H to 37H, a length of 28H; the range 0-FFH gives 10H to 3FH, 30H.
            const uint64_t last =
                k < image.segment_count() && image.segment(k).address < to ? to - 1 : image.segment(k - 1).end() - 1;
            length = last - first + 1;
        }
        if (!number_bytes(length, v.width, v.order, bytes)) {
            report.fail("%s: the length %llXH does not fit in %s\n", put.label.c_str(),
                        static_cast<unsigned long long>(length), form_name(v.width, v.order).c_str());
            return false;
        }
        break;
    }
    case PutValue::Kind::time: {
        // SOURCE_DATE_EPOCH, where set, so that a build reproduces.
        std::string epoch;
        int64_t now = 0;
        // Once the variable is set, a malformed value is an error. Falling back to the clock would
        // give a different image on each run without a word.
        if (platform::environment_variable("SOURCE_DATE_EPOCH", epoch)) {
            bool negative;
            uint64_t seconds;
            if (epoch.empty() || epoch[0] == '+' ||
                parse_whole_number(epoch.c_str(), 10, negative, seconds) != NumberFault::none || negative ||
                seconds > INT64_MAX) {
                report.fail("%s: SOURCE_DATE_EPOCH='%s' is not a count of seconds since 1970\n", put.label.c_str(),
                            epoch.c_str());
                return false;
            }
            now = static_cast<int64_t>(seconds);
        } else {
            now = platform::seconds_since_1970();
        }
        // A clock set before 1970 is refused, since the forms are unsigned. A 4-byte form holds
        // times up to FFFFFFFFH, reached in 2106.
        if (now < 0 || !number_bytes(static_cast<uint64_t>(now), v.width, v.order, bytes)) {
            report.fail("%s: the time %lld does not fit in %s\n", put.label.c_str(), static_cast<long long>(now),
                        form_name(v.width, v.order).c_str());
            return false;
        }
        break;
    }
    }
    // For bytes, lengths and times; the file case has made its own check on the size of the file.
    if (uint64_t{put.address} + bytes.size() > kAddressSpace) {
        report.fail("%s: its %zu bytes at %08lXH would pass the top of the address space\n", put.label.c_str(),
                    bytes.size(), static_cast<unsigned long>(put.address));
        return false;
    }
    or_throw(value.write(put.address, bytes.data(), bytes.size()));
    return true;
}

// The value becomes data at its address, through the merge: where the
// image holds other bytes there the overlap rule decides, and says so as a
// merge of files does.
bool apply_put(const PutStep& put, const StepSettings& settings, Loaded& loaded, Report& report) {
    Image value;
    // Comes before the image is moved anywhere: if the value cannot be made, the loaded data are
    // unchanged.
    if (!value_image(put, loaded, value, report)) return false;
    // Noted now because the value is moved into the merger below, while the advice at the end
    // still needs its addresses. It takes at least one byte, so empty files and empty texts are
    // refused earlier.
    const Range field{value.lowest(), value.highest()};
    Merger merger(settings.overlap);
    // The image goes in first and the value second, so "last" in the overlap rule means the value.
    // Until the result is taken back, loaded.image holds nothing usable.
    merger.add(settings.image_name, std::move(loaded.image));
    const bool merged = merger.add(put.label, std::move(value));
    // Has to come before take(), which moves the result out of the merger.
    say_merge_of(merger.result(), 1, Listener::library, report);
    MergeResult result = merger.take();
    // Put back even when the merge was refused, so that the caller has an image again in either
    // case.
    loaded.image = std::move(result.image);
    if (settings.put_result) {
        *settings.put_result = std::move(result);
        // The image has already gone to `loaded`; the caller's copy of the result gets a plain
        // empty one in place of a moved-from object.
        settings.put_result->image = Image();
    }
    if (merged) return true;
    // The advice names command line options, which mean nothing to a caller of the library.
    if (settings.command_line)
        report.fail("nothing is written; --exclude=%lX+%llX first makes the field a gap, --overlap=last puts the value "
                    "over the data\n",
                    static_cast<unsigned long>(field.first), static_cast<unsigned long long>(field.size()));
    return false;
}

// Widens the runs of data that meet the range to multiples of the alignment, which must not be
// zero. With 256, a run 1010H-10EFH becomes the span 1000H-10FFH.
void apply_align(const AlignStep& align, const Fill& fill, Image& image) {
    const uint64_t n = align.alignment, from = align.range.first, to = uint64_t{align.range.last} + 1;
    // Spans are gathered first and filled together, because filling changes the very ranges the
    // loop walks through.
    std::vector<Range> spans;
    for (const Range& r : image.ranges()) {
        uint64_t a = std::max<uint64_t>(from, r.first), b = std::min<uint64_t>(to, uint64_t{r.last} + 1);
        // Runs wholly outside the range are left unaligned.
        if (a >= b) continue;
        // Multiples are counted from address 0, not from the start of the range, and the range
        // still limits the result: if it begins at 1008H, a run at 1010H is padded down to 1008H
        // only.
        a = std::max(from, a / n * n);
        // Rounding up may pass the limit of 32 bits; the cap at `to` brings it back, so b - 1 fits
        // a Range again.
        b = std::min(to, (b + n - 1) / n * n);
        // A run already on both boundaries adds no span, so an aligned image is not touched.
        if (a < r.first || b > uint64_t{r.last} + 1)
            spans.push_back(Range{static_cast<uint32_t>(a), static_cast<uint32_t>(b - 1)});
    }
    if (!spans.empty()) or_throw(image.fill(spans, fill));
}

}  // namespace

bool parse_put_value(std::string_view text, PutValue& value, std::string& error) {
    // Only the first colon divides, so a text or a path may hold more of them: "str:a:b" puts
    // "a:b".
    const size_t colon = text.find(':');
    std::string kind(text.substr(0, colon));
    // The kind is taken in any letter case; what follows the colon keeps its own, as texts and
    // paths need.
    for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string_view rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    const std::string rest_text(rest);
    // Built up apart and moved to `value` at the end, so an error leaves the caller's value alone.
    PutValue v;
    unsigned width;
    ByteOrder order;
    if (colon != std::string_view::npos && number_form(kind, width, order)) {
        bool negative;
        uint64_t n;
        // "0x" without a digit is too short to count as hexadecimal; it is then read as decimal
        // and refused.
        const bool hex = rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X');
        const NumberFault fault = rest.empty() || rest[0] == '+' || rest[0] == '-'
                                      ? NumberFault::not_a_number
                                      : parse_whole_number(rest_text.c_str(), hex ? 16 : 10, negative, n);
        // Two ways to be too large: beyond 64 bits, or beyond the form. "u8:255" gives the byte
        // FFH, while "u8:256" is refused. The number_bytes call in this condition is also what
        // fills v.bytes.
        if (fault == NumberFault::too_large || (fault == NumberFault::none && !number_bytes(n, width, order, v.bytes))) {
            error = "'" + rest_text + "' does not fit in " + kind;
            return false;
        }
        if (fault != NumberFault::none) {
            error = "'" + rest_text + "' is not a number (decimal, or hexadecimal after 0x) for " + kind;
            return false;
        }
    } else if (kind == "bytes" && colon != std::string_view::npos) {
        bool negative;
        uint64_t digit;
        // Digits are checked one at a time, which rules out spaces, signs and a 0x prefix, and
        // means the stoul below cannot throw.
        for (const char c : rest) {
            if (parse_whole_number(std::string(1, c).c_str(), 16, negative, digit) != NumberFault::none || c == '+' ||
                c == '-') {
                error = "'" + rest_text + "' is not bytes in hexadecimal (DEADBEEF)";
                return false;
            }
        }
        // "DEAD" gives DEH and ADH; three digits would leave half a byte, and none would put
        // nothing.
        if (rest.empty() || rest.size() % 2) {
            error = "bytes: takes pairs of hexadecimal digits, not '" + rest_text + "'";
            return false;
        }
        for (size_t i = 0; i < rest.size(); i += 2)
            v.bytes.push_back(static_cast<uint8_t>(std::stoul(rest_text.substr(i, 2), nullptr, 16)));
    } else if ((kind == "str" || kind == "strz") && colon != std::string_view::npos) {
        // The characters are taken as they are, with no escapes. "strz:AB" gives 41H 42H 00H, and
        // "strz:" a single zero.
        v.bytes.assign(rest.begin(), rest.end());
        if (kind == "strz") v.bytes.push_back(0);
        if (v.bytes.empty()) {
            error = "str: holds no byte (strz: puts a NUL alone)";
            return false;
        }
    } else if (kind == "file" && colon != std::string_view::npos) {
        if (rest.empty()) {
            error = "file: names no file";
            return false;
        }
        // Only the path is kept; the file is opened when the step is applied.
        v.kind = PutValue::Kind::file;
        v.path = rest_text;
    } else if (kind == "length" && colon != std::string_view::npos) {
        v.kind = PutValue::Kind::length;
        // A range holds no colon, so a second one can only start the number's form. Without it,
        // the width and order that PutValue starts with stay.
        const size_t form = rest.find(':');
        if (!range_of(rest.substr(0, form), v.range, error)) return false;
        const std::string form_text = form == std::string_view::npos ? std::string() : rest_text.substr(form + 1);
        if (form != std::string_view::npos && !number_form(form_text, v.width, v.order)) {
            error = "'" + form_text + "' is not a number's form (u8, u16le ... u64be)";
            return false;
        }
    } else if (kind == "time") {
        v.kind = PutValue::Kind::time;
        if (colon != std::string_view::npos && !number_form(rest, v.width, v.order)) {
            error = "'" + rest_text + "' is not a number's form (u8, u16le ... u64be)";
            return false;
        }
    } else {
        const std::string whole(text);
        error = "'" + whole +
                "' is not a value (u8: ... u64be: NUMBER, bytes:HEX, str:TEXT, strz:TEXT, file:PATH, length:RANGE, "
                "time)";
        return false;
    }
    value = std::move(v);
    return true;
}

// Fixes the range, address and order of an lpc-vector step and passes other algorithms unchanged.
// It has to run before apply_checksum, which takes the step as it finds it.
bool settle_lpc_vector(ChecksumStep& step, bool order_given, std::string& error) {
    if (step.algorithm.kind != ChecksumKind::lpc_vector) return true;
    // Seven words of 4 bytes make 28.
    if (step.range.size() < 28) {
        error = "lpc-vector sums the first seven words of the vector table: the range holds " +
                std::to_string(step.range.size()) + " bytes, fewer than 28";
        return false;
    }
    // 1CH is 28, so the value is the eighth word, directly behind the seven that are summed.
    const uint64_t at = uint64_t{step.range.first} + 0x1C;
    // Possible even for a range that is itself valid: 28 bytes from FFFFFFE4H end at the top and
    // would put the value at 100000000H.
    if (at + 4 > kAddressSpace) {
        error = "lpc-vector: its 4 bytes at " + hex8_text(at) + "H would pass the top of the address space";
        return false;
    }
    if (step.address && *step.address != at) {
        error = "lpc-vector stores its value at " + hex8_text(at) + "H, the range's start + 1C; ADDRESS is that or "
                "left out";
        return false;
    }
    // `order_given` tells an order the user chose from the step's default, which is replaced
    // without complaint.
    if (order_given && step.order != ByteOrder::little) {
        error = "lpc-vector stores a little-endian word";
        return false;
    }
    step.address = static_cast<uint32_t>(at);
    // A longer range is cut to the seven words: 0-FFFFH becomes 0-1BH. The value at 1CH then lies
    // outside it, and nothing has to be left out of the sum.
    step.range.last = step.range.first + 27;
    step.order = ByteOrder::little;
    return true;
}

std::string checksum_text(const ChecksumResult& result) {
    std::string text;
    char digits[3];
    // Goes from the last byte to the first, because the value is kept least significant byte
    // first: 78 56 34 12 is shown as 12345678.
    for (auto it = result.value.rbegin(); it != result.value.rend(); ++it) {
        std::snprintf(digits, sizeof digits, "%02X", *it);
        text += digits;
    }
    return text;
}

std::string checksum_label(const ChecksumResult& result) {
    // Follows the result's pointer to its step, so the list of steps must still exist.
    return result.step->algorithm.name + " " + checksum_text(result);
}

// Returns false at the first step that fails, after its reason is reported. Results of checksums
// that came before it stay in `results`.
bool apply_steps(const std::vector<ImageStep>& steps, const StepSettings& settings, Loaded& loaded, Report& report,
                 std::vector<ChecksumResult>* results) {
    // Every kind of step has its case here: one left out does not compile.
    struct Apply {
        const StepSettings& settings;
        Loaded& loaded;
        Report& report;
        std::vector<ChecksumResult>* results;
        bool operator()(const SwapStep& swap) const {
            swap_words(loaded.image, swap.width, swap.range.first, uint64_t{swap.range.last} + 1, settings.fill);
            return true;
        }
        bool operator()(const SplitStep& split) const {
            Image lane = split_lanes(loaded.image, split.lanes, split.lane, split.width);
            // An image that was empty from the start is let through; only a split that loses all
            // the data is an error.
            if (lane.empty() && !loaded.image.empty()) {
                // The width is optional in --split, so the message shows it only when it is not 1.
                char width[24] = "";
                if (split.width != 1) std::snprintf(width, sizeof width, ",%u", split.width);
                report.fail("--split=%u,%u%s leaves no data: lane %u holds none of the data at %08lXH-%08lXH; "
                            "nothing is written\n",
                            split.lanes, split.lane, width, split.lane, static_cast<unsigned long>(loaded.image.lowest()),
                            static_cast<unsigned long>(loaded.image.highest()));
                return false;
            }
            // The lane is a new image and knows no entry point; without these two lines it would
            // be lost. The address is carried over unchanged.
            lane.entry = loaded.image.entry;
            lane.entry_is_segment = loaded.image.entry_is_segment;
            loaded.image = std::move(lane);
            return true;
        }
        bool operator()(const ChecksumStep& checksum) const {
            return apply_checksum(checksum, settings.fill, loaded, report, results);
        }
        bool operator()(const PutStep& put) const { return apply_put(put, settings, loaded, report); }
        bool operator()(const AlignStep& align) const {
            apply_align(align, settings.fill, loaded.image);
            return true;
        }
    };
    for (const ImageStep& step : steps)
        if (!std::visit(Apply{settings, loaded, report, results}, step)) return false;
    // Done once after the last step, as the steps change or replace loaded.image. An empty list
    // skips it, and a failed step returns before it.
    if (!steps.empty()) loaded.take_block_from_image();
    return true;
}

}  // namespace varqo::detail
