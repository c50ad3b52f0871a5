/*
 * Splits one input into several output files: numbered raw parts of equal size, or a file for each
 * run of data. explode_file opens the inputs and, when asked, saves the map before it writes a
 * part. A converted input is laid out to find its length; one kept as stored uses the extent it
 * was loaded with. Control then passes to explode_by_run or stays in the loop that cuts the
 * addresses from 0 into parts. The first failure ends the job with 1, and nothing here removes the
 * parts already finished.
 */
#include "tools/explode.h"

#include <algorithm>
#include <cstdio>

#include "formats/raw.h"
#include "image/image_spans.h"
#include "io/file_names.h"
#include "pipeline/convert.h"
#include "pipeline/save.h"

namespace varqo::detail {

namespace {

// A part for each run of data: raw binary, or a file of the format of -t
// at the run's own addresses, named by its first address.
int explode_by_run(const Explosion& job, Loaded& loaded, const char* stem, Report& report) {
    const Format* writer = &raw_binary_format();
    if (job.output_format) {
        writer = format_of_code(job.output_format);
        if (!writer || !writer->write) {
            report.out("Unknow output format\n");
            return 1;
        }
    }
    WriteSettings settings = settings_for(*writer, job.write);
    settings.fill = job.fill.byte();
    settings.fill_pattern = job.fill;
    for (const Range& r : loaded.image.ranges()) {
        char name[kPathField + 32];
        // A stem of fw and a run from 8000H give fw_00008000, then the writer's extension.
        std::snprintf(name, sizeof name, "%s_%08lX%s", stem, static_cast<unsigned long>(r.first), writer->extension);
        settings.array_name_from = name;
        if (writer->layout_problem) {
            const std::string problem = writer->layout_problem(loaded.image, r.first, uint64_t{r.last} + 1, settings);
            if (!problem.empty()) {
                report.fail("%s: %s; nothing is written\n", name, problem.c_str());
                return 1;
            }
        }
        // A range holds its last address, but the end passed on is the one after it. It is
        // computed in 64 bits, since a run up to FFFFFFFFH ends at 100000000H, which 32 bits would
        // wrap to 0.
        if (!save_file(loaded.image, r.first, uint64_t{r.last} + 1, *writer, settings, name, report, &loaded)) return 1;
        report.progress("Save file: %s [%llu bytes]\n", name, static_cast<unsigned long long>(r.size()));
    }
    return 0;
}

}  // namespace

int explode_file(const Explosion& job, Report& report) {
    const std::string base = job.base.empty() ? job.input : job.base;
    report.progress("Explode file %s\n", job.input.c_str());

    // A record or text file is split as the image it holds, from address 0;
    // a raw file as it is stored.
    const Source source{job.input, job.input_format, job.read};
    Opening opening;
    MemoryMap map;
    // Set before the two calls below, which reach the map only through the opening.
    if (!job.map.empty()) opening.map = &map;
    if (!choose_input_format(source, Unnamed::as_stored, job.assembly, opening, report)) return 1;
    if (open_inputs(source, job.assembly, true, opening, report) != LoadResult::loaded) return 1;
    Loaded& loaded = opening.loaded;
    if (!job.map.empty()) {
        map.title = job.input + " in parts of " + std::to_string(job.part_size) + " bytes";
        if (map.result) map.result->name = "image split";
        if (!save_map(map, job.map, report)) return 1;
        report.progress("Save map: %s\n", job.map.c_str());
    }
    const bool converted = opening.converted;
    uint64_t length = loaded.extent;
    if (converted) {
        LayoutSettings layout = job.layout;
        layout.size.reset();
        layout.quiet = true;
        length = lay_out(loaded, layout, report);
        if (length == 0) return 1;
        // Numbered parts cover every address below the length, gaps included, so the span is
        // checked; a split by run leaves out the gaps between runs.
        if (!job.by_run && !check_output_span(loaded.image, length, false, job.input, report)) return 1;
    }

    char stem[kPathField];
    copy_path(stem, base.c_str());
    strip_extension(stem);
    if (job.by_run) return explode_by_run(job, loaded, stem, report);
    // A part size of 0 would divide by zero below and never advance the loop.
    const uint64_t part_size = job.part_size ? job.part_size : 1;
    WriteSettings settings;
    settings.fill = job.fill.byte();
    settings.fill_pattern = job.fill;
    std::string last_written;
    OutputFile part;
    // Three digits up to 999 parts; beyond, every number as wide as the
    // last, so that the names sort in the order of the parts.
    const uint64_t parts = (length + part_size - 1) / part_size;
    int width = 3;
    // 1000 parts give width 4 and 12345 give 5.
    for (uint64_t n = parts; n >= 1000; n /= 10) ++width;
    uint64_t number = 1;
    // With a length of 10 and parts of 4, three parts hold 0-3, 4-7 and 8-9: min cuts the last one
    // short. A length of 0 makes no part and returns 0.
    for (uint64_t at = 0; at < length; at += part_size, ++number) {
        char name[kPathField + 32];
        std::snprintf(name, sizeof name, "%s_%0*llu.bin", stem, width, static_cast<unsigned long long>(number));
        if (!part.open(name)) {
            report.err("Can't open file %s\n", name);
            report.err("%s: %s\n", name, part.error().c_str());
            if (!last_written.empty()) report.progress("Save last part '%s'.\n", last_written.c_str());
            return 1;
        }
        write_raw_binary(loaded.image, at, std::min(length, at + part_size), settings, part);
        // A mapped input's pages that are written stay no longer.
        drop_file_pages(loaded.image, at, std::min(length, at + part_size));
        // Asked before the close, so that a part written from an input that changed meanwhile is
        // discarded.
        if (const InputWatch* changed = loaded.damaged()) {
            part.discard();
            report.err("Cannot read file!\n");
            report.err("%s: the file changed while it was read\n", changed->name.c_str());
            return 1;
        }
        if (!part.close()) {
            report.err("Can't write file %s\n", name);
            report.err("%s: %s\n", name, part.error().empty() ? "cannot be written" : part.error().c_str());
            if (!last_written.empty()) report.progress("Save last part '%s'.\n", last_written.c_str());
            return 1;
        }
        last_written = name;
    }
    if (!last_written.empty()) report.progress("Save last part '%s'.\n", last_written.c_str());
    return 0;
}

}  // namespace varqo::detail
