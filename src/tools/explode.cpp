#include "tools/explode.h"

#include <algorithm>
#include <cstdio>

#include "formats/raw.h"
#include "io/file_names.h"
#include "pipeline/convert.h"
#include "pipeline/load.h"

namespace varqo {

int explode_file(const Explosion& job, Report& report) {
    const std::string base = job.base.empty() ? job.input : job.base;
    report.progress("Explode file %s\n", job.input.c_str());

    // A record or text file is split as the image it holds, from address 0;
    // a raw file as it is stored.
    const FormatCode code = job.input_format ? job.input_format : format_from_extension(job.input.c_str());
    const bool converted = (code != 0 && code != 'B') || job.assembly.any();
    if (code == 0) hint_at_format_of_content(job.input, report);
    const Format* format = code != 0 && code != 'B' ? input_format_for(job.input, code, report) : format_of_code('B');
    if (!format) return 1;
    Loaded loaded;
    const LoadResult result = assemble_inputs(job.input, *format, job.assembly, job.read, true, loaded, report);
    if (result == LoadResult::fault) return 1;
    if (result == LoadResult::failed) {
        if (converted) report.out("Error load Input file\n");
        return 1;
    }
    uint64_t length = loaded.extent;
    if (converted) {
        LayoutSettings layout = job.layout;
        layout.size.reset();
        layout.quiet = true;
        length = lay_out(loaded, layout, report);
        if (length == 0) return 1;
        if (!check_output_span(loaded.image, length, false, job.input, report)) return 1;
    }

    char stem[kPathField];
    copy_path(stem, base.c_str());
    strip_extension(stem);
    const uint64_t part_size = job.part_size ? job.part_size : 1;
    WriteSettings settings;
    settings.fill = job.fill;
    std::string last_written;
    OutputFile part;
    // Three digits up to 999 parts; beyond, every number as wide as the
    // last, so that the names sort in the order of the parts.
    const uint64_t parts = (length + part_size - 1) / part_size;
    int width = 3;
    for (uint64_t n = parts; n >= 1000; n /= 10) ++width;
    uint64_t number = 1;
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
        loaded.image.drop_file_pages(at, std::min(length, at + part_size));
        if (loaded.damaged()) {
            part.discard();
            report.err("Cannot read file!\n");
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

}  // namespace varqo
