/*
 * Wraps the pipeline's loading, saving, merging and image steps as calls that return false and
 * leave the reason in a Report. The calls that take a Report run their work inside guarded, check
 * the arguments, then hand over to the pipeline. Those that replace an image build the new one in
 * a local object and move it to the caller at the end, so a refusal on the way leaves the caller's
 * image as it was; swapping words is done in place once its arguments pass. The image steps reach
 * apply_steps as a list of one.
 */
#include "varqo/library.h"

#include <cstdio>
#include <exception>
#include <new>
#include <utility>

#include "image/lanes.h"
#include "pipeline/convert.h"
#include "pipeline/formats.h"
#include "pipeline/image_steps.h"
#include "pipeline/load.h"
#include "pipeline/merge.h"
#include "pipeline/save.h"
#include "platform/platform.h"

namespace varqo {

using namespace detail;

namespace {

// Runs a piece of the library so that nothing is thrown to its caller: a
// lack of memory is a failure like any other.
template <typename Work>
bool guarded(Report& report, Work work) noexcept {
    // bad_alloc has to be caught first, as it is itself a std::exception. Something thrown of
    // another type would pass both handlers, and noexcept would then end the program.
    try {
        return work();
    } catch (const std::bad_alloc&) {
        report.err("Memory allocation error!\n");
    } catch (const std::exception& e) {
        report.err("%s\n", e.what());
    }
    return false;
}

// An empty name is no file: said so, rather than in the system's words.
bool names_a_file(const std::string& path, Report& report) {
    if (!path.empty()) return true;
    report.err("an empty name names no file\n");
    return false;
}

// The reader of a letter, or of the name's extension (raw binary when it
// names none); null, with the reason said, when there is none.
const Format* reader_for(FormatCode letter, const std::string& name, Report& report) {
    // A letter of 0 means none was given. A letter that is given is looked up as it is, so an
    // unknown one is an error and does not fall back to raw binary.
    const FormatCode code = letter ? letter : format_from_extension(name.c_str());
    const Format* format = code ? format_of_code(code) : &raw_binary_format();
    if (!format || !format->read) {
        report.err("%s: the format %c cannot be read\n", name.c_str(), code);
        return nullptr;
    }
    return format;
}

// Has no fallback to raw binary, unlike reader_for. A letter of 0 is shown as '?', since %c would
// otherwise put a NUL into the message.
const Format* writer_for(FormatCode letter, Report& report) {
    const Format* format = format_of_code(letter);
    if (!format || !format->write) {
        report.err("the format %c cannot be written\n", letter ? letter : '?');
        return nullptr;
    }
    return format;
}

// Passes the image on only after a full load. The general message is added just when the report
// holds no error yet, so that a more exact reason is not covered by it.
bool finish_read(LoadResult result, Loaded& loaded, Image& image, const std::string& name, Report& report) {
    if (result == LoadResult::failed && report.last_error().empty()) report.err("%s: cannot be read\n", name.c_str());
    if (result != LoadResult::loaded) return false;
    image = std::move(loaded.image);
    return true;
}

// The addresses from `first` to `end` - 1 that an output covers.
void span_of(const Image& image, const std::optional<Range>& span, uint64_t& first, uint64_t& end) {
    // `end` is one past the last address and needs 64 bits: a span up to FFFFFFFFH gives
    // 100000000H. Without a span the output starts at address 0, not at the lowest data, so data
    // at 100H-1FFH cover 0 to 1FFH; an empty image gives 0 and 0.
    if (span) {
        first = span->first;
        end = uint64_t{span->last} + 1;
        return;
    }
    first = 0;
    end = image.empty() ? 0 : uint64_t{image.highest()} + 1;
}

// The settings the writer takes, and what its layout refuses.
bool settings_of(const Format& writer, const Image& image, uint64_t first, uint64_t end,
                 const WriteSettings& given, const std::string& name_from, WriteSettings& settings, Report& report) {
    settings = settings_for(writer, given);
    // A name the caller set for the array is kept; name_from fills in when there is none.
    if (settings.array_name_from.empty()) settings.array_name_from = name_from;
    // A format without this check has no layout to refuse. It runs before anything is saved, so a
    // refusal here writes nothing.
    if (writer.layout_problem) {
        const std::string problem = writer.layout_problem(image, first, end, settings);
        if (!problem.empty()) {
            report.err("%s\n", problem.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

// Has no Report to speak to, so it catches a lack of memory itself and returns an empty list
// rather than one cut short.
std::vector<FormatInfo> list_formats() {
    std::vector<FormatInfo> out;
    try {
        for (const Format& f : formats()) {
            // The values follow the order of FormatInfo's fields. The extensions start empty and
            // are added one by one below.
            FormatInfo info{f.code, f.name, f.title, {}, f.read != nullptr, f.write != nullptr,
                            f.has(Capability::records), f.sparse};
            for (const char* e : f.extensions) info.extensions.emplace_back(e);
            out.push_back(std::move(info));
        }
    } catch (const std::bad_alloc&) {
        out.clear();
    }
    return out;
}

// Gives 0 for an unknown name. The functions for files below take 0 as "go by the extension", so a
// caller should test the result before passing it on.
FormatCode format_letter(const std::string& name) {
    const Format* f = format_named(name);
    return f ? f->code : 0;
}

bool read_image_file(const std::string& path, FormatCode format, Image& image, Report& report,
                     const ReadSettings& settings) {
    return guarded(report, [&] {
        if (!names_a_file(path, report)) return false;
        const Format* reader = reader_for(format, path, report);
        if (!reader) return false;
        Loaded loaded;
        return finish_read(load_file(path, *reader, settings, true, loaded, report), loaded, image, path, report);
    });
}

bool read_image_bytes(const void* data, size_t size, FormatCode format, Image& image, Report& report,
                      const ReadSettings& settings, const std::string& name) {
    return guarded(report, [&] {
        // Without a letter the bytes are raw binary whatever the name says; the extension is not
        // looked at, as it is for a file.
        const Format* reader = format ? reader_for(format, name, report) : &raw_binary_format();
        if (!reader) return false;
        Loaded loaded;
        return finish_read(load_bytes(data, size, name, *reader, settings, loaded, report), loaded, image, name,
                           report);
    });
}

bool write_image_file(const Image& image, const std::string& path, FormatCode format, Report& report,
                      const WriteSettings& settings, std::optional<Range> span) {
    return guarded(report, [&] {
        if (!names_a_file(path, report)) return false;
        // An extension that names no format is refused here, where reading would take the file as
        // raw binary.
        const FormatCode code = format ? format : format_from_extension(path.c_str());
        if (!code) {
            // Said of the name, not as a format '?': a directory is named as one.
            if (platform::info_of_path(path.c_str()).kind == platform::Kind::directory)
                report.err("%s: %s\n", path.c_str(), platform::directory_error_text().c_str());
            else
                report.err("%s: its extension names no format; name the format to write\n", path.c_str());
            return false;
        }
        const Format* writer = writer_for(code, report);
        if (!writer) return false;
        uint64_t first, end;
        span_of(image, span, first, end);
        WriteSettings s;
        if (!settings_of(*writer, image, first, end, settings, path, s, report)) return false;
        return save_file(image, first, end, *writer, s, path, report);
    });
}

bool write_image_bytes(const Image& image, FormatCode format, std::string& out, Report& report,
                       const WriteSettings& settings, std::optional<Range> span) {
    return guarded(report, [&] {
        const Format* writer = writer_for(format, report);
        if (!writer) return false;
        uint64_t first, end;
        span_of(image, span, first, end);
        WriteSettings s;
        // With no path to draw on, "image" stands in as the source of the array's name.
        if (!settings_of(*writer, image, first, end, settings, "image", s, report)) return false;
        return save_bytes(image, first, end, *writer, s, out, report);
    });
}

// The inputs come by value so that their names and images can be moved into the merger; a caller
// that wants to keep its own passes a copy.
bool merge_images(std::vector<MergeInput> inputs, OverlapRule rule, MergeResult& result, Report& report) {
    return guarded(report, [&] {
        Merger merger(rule);
        for (MergeInput& input : inputs) {
            const bool merged = merger.add(std::move(input.name), std::move(input.image), input.offset);
            // Said before the loop may break, so that the input which stopped the merge is
            // reported too. It is the last of the names.
            say_merge_of(merger.result(), merger.result().names.size() - 1, Listener::library, report);
            if (!merged) break;
        }
        // Handed over even when the merge stopped, so the caller can see what was found up to
        // then. An empty list of inputs skips the loop.
        result = merger.take();
        return !result.stopped;
    });
}

bool checksum_image(Image& image, const ChecksumAlgorithm& algorithm, Range range, const Fill& fill,
                    std::vector<uint8_t>& value, Report& report, std::optional<uint32_t> address, ByteOrder order) {
    return guarded(report, [&] {
        if (range.last < range.first) {
            report.err("the range ends before it begins\n");
            return false;
        }
        ChecksumStep step;
        step.algorithm = algorithm;
        step.range = range;
        step.address = address;
        step.order = order;
        std::string error;
        // The order counts as given when it is not little, the default of a step: a caller that
        // asks for little outright looks the same as one that left it out. The call may change the
        // step's range and address.
        if (!settle_lpc_vector(step, order != ByteOrder::little, error)) {
            report.err("%s\n", error.c_str());
            return false;
        }
        Loaded loaded;
        // The step works on a copy, so a failure part of the way leaves the caller's image
        // untouched.
        loaded.image = image;
        // The step's own line is the command line's; the caller has the value.
        Report said;
        std::vector<ChecksumResult> results;
        if (!apply_steps({ImageStep{step}}, fill, loaded, said, &results)) {
            report.err("%s\n", said.last_error().c_str());
            return false;
        }
        // Only the value is taken. The result's step pointer must not be followed here, since the
        // list of steps was a temporary of the call above and is gone.
        value = results.front().value;
        // Tests the step's address and not the argument, because settling may have set one.
        // Without an address nothing was stored, and the copy is dropped.
        if (step.address) image = std::move(loaded.image);
        return true;
    });
}

bool swap_image_words(Image& image, unsigned width, Range range, uint8_t fill, Report& report) {
    return guarded(report, [&] {
        if (width != 2 && width != 4 && width != 8) {
            report.err("a word to swap is 2, 4 or 8 bytes, not %u\n", width);
            return false;
        }
        if (range.last < range.first) {
            report.err("the range ends before it begins\n");
            return false;
        }
        // The end is exclusive and widened first, as last + 1 would wrap to 0 for a range up to
        // FFFFFFFFH.
        swap_words(image, width, range.first, uint64_t{range.last} + 1, fill);
        return true;
    });
}

namespace {

// Shared by splitting and joining. At the limits, 256 lanes of 65536 bytes make a stride of
// 1000000H, which fits in 32 bits.
bool lanes_fit(unsigned lanes, unsigned width, Report& report) {
    if (lanes < 1 || lanes > 256) {
        report.err("the number of lanes is 1 to 256, not %u\n", lanes);
        return false;
    }
    if (width < 1 || width > 65536) {
        report.err("a lane is 1 to 65536 bytes wide, not %u\n", width);
        return false;
    }
    return true;
}

}  // namespace

bool split_image_lanes(Image& image, unsigned lanes, unsigned lane, unsigned width, Report& report) {
    return guarded(report, [&] {
        if (!lanes_fit(lanes, width, report)) return false;
        // Lanes count from 0, so 2 lanes allow 0 and 1. lanes_fit has ruled out 0 lanes, which
        // keeps lanes - 1 in the message from wrapping.
        if (lane >= lanes) {
            report.err("lane %u of %u lanes: the lanes are 0 to %u\n", lane, lanes, lanes - 1);
            return false;
        }
        Image kept = split_lanes(image, lanes, lane, width);
        // The entry is copied as it stands, not converted to an address within the lane. This must
        // come before the move, which replaces image.
        kept.entry = image.entry;
        kept.entry_is_segment = image.entry_is_segment;
        image = std::move(kept);
        return true;
    });
}

bool join_image_lanes(const std::vector<Image>& lanes, unsigned width, Image& joined, Report& report) {
    return guarded(report, [&] {
        // Capped at 257 before the cast, so that a huge count cannot wrap to one that is allowed;
        // 257 is already refused. An empty list is refused as 0 lanes, which is what makes
        // lanes.front() valid below.
        if (!lanes_fit(static_cast<unsigned>(std::min<size_t>(lanes.size(), 257)), width, report)) return false;
        std::vector<const Image*> each;
        // The position in the vector is the lane's number. The pointers refer to the caller's
        // images, which outlive the call.
        for (const Image& lane : lanes) each.push_back(&lane);
        uint64_t past_top, first_past;
        Image out = join_lanes(each, width, past_top, first_past);
        // One byte past the top refuses the whole join, and `joined` keeps what it held.
        if (past_top) {
            report.err("%llu data bytes from lane address %08llXH on would lie past FFFFFFFFH\n",
                       static_cast<unsigned long long>(past_top), static_cast<unsigned long long>(first_past));
            return false;
        }
        // The first lane alone decides the entry; those of the other lanes are not compared.
        out.entry = lanes.front().entry;
        out.entry_is_segment = lanes.front().entry_is_segment;
        joined = std::move(out);
        return true;
    });
}

namespace {

// One step on a copy of the image, which takes its place when it is done.
bool apply_one(Image& image, ImageStep step, const StepSettings& settings, Report& report) {
    Loaded loaded;
    loaded.image = image;
    if (!apply_steps({std::move(step)}, settings, loaded, report)) return false;
    image = std::move(loaded.image);
    return true;
}

// Stands in messages where the command line would show its option: 8000200H gives "the bytes at
// 08000200H".
std::string bytes_label(uint32_t address) {
    char text[40];
    std::snprintf(text, sizeof text, "the bytes at %08lXH", static_cast<unsigned long>(address));
    return text;
}

}  // namespace

bool put_bytes(Image& image, uint32_t address, const void* bytes, size_t n, Report& report, OverlapRule rule,
               MergeResult* result) {
    return guarded(report, [&] {
        PutStep put;
        put.address = address;
        put.label = bytes_label(address);
        const uint8_t* p = static_cast<const uint8_t*>(bytes);
        // The kind stays at its default, bytes. With n at 0 this makes an empty vector, even from
        // a null pointer, and the test below then refuses it.
        put.value.bytes.assign(p, p + n);
        if (n == 0) {
            report.err("no bytes to put\n");
            return false;
        }
        // The false keeps command line options out of the messages, and `result` is where the
        // caller learns of overlaps.
        return apply_one(image, std::move(put), StepSettings{Fill(), rule, "the image", false, result}, report);
    });
}

bool put_value(Image& image, uint32_t address, const std::string& value, Report& report, OverlapRule rule,
               MergeResult* result) {
    return guarded(report, [&] {
        PutStep put;
        put.address = address;
        put.label = bytes_label(address);
        std::string error;
        // The parser sets the kind and the form along with the value, so the step has to be filled
        // before it is applied. A text such as "u16le:258" stands for the bytes 02 01.
        if (!parse_put_value(value, put.value, error)) {
            report.err("%s\n", error.c_str());
            return false;
        }
        return apply_one(image, std::move(put), StepSettings{Fill(), rule, "the image", false, result}, report);
    });
}

bool align_image(Image& image, uint32_t alignment, Report& report, const Fill& fill, std::optional<Range> range) {
    return guarded(report, [&] {
        // Zero is tested apart because 0 & (0 - 1) is 0 and would pass. A power of two shares no
        // bit with the number below it: 10H & FH is 0, while 18H & 17H is 10H and is refused.
        if (alignment == 0 || (alignment & (alignment - 1))) {
            report.err("the alignment %lX is not a power of two\n", static_cast<unsigned long>(alignment));
            return false;
        }
        if (range && range->last < range->first) {
            report.err("the range ends before it begins\n");
            return false;
        }
        AlignStep align;
        align.alignment = alignment;
        // Without a range the step keeps its default, the whole address space.
        if (range) align.range = *range;
        return apply_one(image, align, StepSettings{fill}, report);
    });
}

}  // namespace varqo
