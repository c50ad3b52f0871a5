#include "pipeline/convert.h"

#include <algorithm>
#include <string>

#include "image/image_spans.h"
#include "io/file_names.h"
#include "pipeline/save.h"
#include "platform/platform.h"

namespace varqo::detail {

namespace {

// True for "-", another name of standard output, or a device or pipe
// (/dev/ttyACM0, NUL): written as they are.
bool writes_a_stream(const std::string& name) {
    if (platform::names_standard_output(name.c_str())) return true;
    platform::OutputTarget target;
    return platform::find_output(name.c_str(), target) && target.direct;
}

// The writer of -t or of the output's extension: raw binary, with a line
// that says so, for a name that gives none and a format that is written as
// raw binary; null for a letter without a writer.
const Format* output_format_for(const Conversion& job, Report& report) {
    const Format* raw = &raw_binary_format();
    const Format* named = nullptr;
    if (job.output_format != 0) {
        named = format_of_code(job.output_format);
        if (!named || !named->written_as_raw) return named;
    } else if (!job.output.empty()) {
        named = format_of_code(format_from_extension(job.output.c_str()));
        if (named && !named->written_as_raw) return named;
        // Standard output and devices have no extension to tell.
        if (!named && writes_a_stream(job.output)) return raw;
    }
    report.out("Unknown output file type, save as bin\n");
    return raw;
}

// The warnings of options that the writer does not take.
void warn_of_options_left_out(const Conversion& job, const Format& writer, Report& report) {
    for (const OutputOption& option : job.output_options) {
        if ((writer.capabilities & option.needs) == option.needs) continue;
        if (option.moot_for_data_alone && writer.writes_data_alone(job.write)) continue;
        const std::string outputs = outputs_with(static_cast<Capability>(option.needs));
        if (writer.has(Capability::records))
            report.err("Warning: %s applies to %s output only\n", option.name.c_str(), outputs.c_str());
        else
            report.err("Warning: %s applies to %s output only; %s is written without it\n", option.name.c_str(),
                       outputs.c_str(), writer.title);
        report.note_incomplete();
    }
}

}  // namespace

WriteSettings settings_for(const Format& format, WriteSettings settings) {
    if (!format.has(Capability::records)) {
        settings.sparse = false;
        settings.entry.reset();
        settings.entry_is_segment = false;
        settings.record_size = 0;
    }
    if (!format.has(Capability::srec_types)) settings.srec_type = 0;
    return settings;
}

namespace {

// 254208 as "254,208".
std::string with_thousands(uint64_t n) {
    std::string digits = std::to_string(n);
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
    return digits;
}

// Dense records over gaps that no option asked to fill write the fill as
// data: flashed, it overwrites what lies there (a bootloader below an
// application, the pages between two runs). Said, since every peer keeps
// the file's shape; the gap below data that -o or -oA moved was asked for.
void warn_of_unasked_fill(const Conversion& job, const Image& image, uint64_t length, const std::string& output,
                          Report& report) {
    if (job.write.fill_given || !job.write.fill_pattern.is_byte() || job.layout.size || !job.assembly.fill.empty() ||
        image.empty())
        return;
    uint64_t gaps = length - data_between(image, 0, length);
    if (job.layout.offset != 0 || job.layout.auto_offset) gaps -= std::min<uint64_t>(image.lowest(), length);
    if (gaps == 0) return;
    report.note("%s: %s bytes of gaps written as %02X; --sparse writes the data alone, --entry keeps the start "
                "address\n",
                output.c_str(), with_thousands(gaps).c_str(), job.write.fill);
}

// The names of the inputs: "a.hex, b.hex and c.bin".
std::string names_of(const MemoryMap& map) {
    std::string names;
    for (size_t k = 0; k < map.inputs.size(); ++k)
        names += (k == 0 ? "" : k + 1 == map.inputs.size() ? " and " : ", ") + map.inputs[k].name;
    return names;
}

int convert_image(const Conversion& job, Report& report, MemoryMap* map) {
    Opening opening;
    opening.map = map;
    if (!choose_input_format(job.input, Unnamed::load_as_bin, job.assembly, opening, report)) return 1;
    const Format* writer = output_format_for(job, report);
    std::string output = job.output.empty() ? job.input.name : job.output;

    const LoadResult result = open_inputs(job.input, job.assembly, job.layout.quiet, opening, report);
    if (map) {
        std::string name = output;
        if (!job.output_named && writer) {
            char named[kPathField];
            copy_path(named, output.c_str());
            replace_extension(named, writer->extension ? writer->extension : ".bin");
            name = named;
        }
        map->title = name + " from " + names_of(*map);
        if (map->result) map->result->name = name;
    }
    if (result != LoadResult::loaded) return 1;
    Loaded& loaded = opening.loaded;
    const uint64_t length = lay_out(loaded, job.layout, report);
    if (length == 0) return 1;
    if (!writer || !writer->write) {
        report.out("Unknow output format\n");
        return 1;
    }
    warn_of_options_left_out(job, *writer, report);
    WriteSettings settings = settings_for(*writer, job.write);
    if (job.entry_from_inputs && writer->has(Capability::records)) {
        // The first entry point in input order; the others are said to be
        // left out, and none given is no fault (a build rule may always ask).
        if (loaded.image.entry) {
            settings.entry = loaded.image.entry;
            settings.entry_is_segment = loaded.image.entry_is_segment;
            say_entry_points(opening.merge, loaded.image, report);
        } else {
            report.note("--entry: no input gives an entry point; none is written\n");
        }
    }
    if (job.srec_header_from_input && writer->has(Capability::srec_types)) {
        // The input's own header; one that has none gets the usual one, as
        // a build rule may always ask.
        if (loaded.srec_header)
            settings.srec_header = loaded.srec_header;
        else
            report.note("--srec-header: %s holds no S0 header; HDR is written\n", job.input.name.c_str());
    }
    // Sparse output holds no fill: only the part of the span that -s cuts
    // is to be said.
    const bool sparse = settings.sparse || writer->writes_data_alone(settings);
    if (sparse) {
        if (job.layout.size) warn_of_cut_data(loaded.image, length, report);
    } else if (!check_output_span(loaded.image, length, job.layout.size.has_value(), job.input.name, report)) {
        return 1;
    }
    if (writer->layout_problem) {
        const std::string problem = writer->layout_problem(loaded.image, 0, length, settings);
        if (!problem.empty()) {
            report.fail("%s; nothing is written\n", problem.c_str());
            return 1;
        }
    }
    settings.array_name_from = output;
    if (!job.output_named) {
        char name[kPathField];
        copy_path(name, output.c_str());
        replace_extension(name, writer->extension);
        output = name;
    }
    if (!save_file(loaded.image, 0, length, *writer, settings, output, report, &loaded)) return 1;
    // Sparse output holds the data bytes alone.
    const uint64_t written = sparse ? data_between(loaded.image, 0, length) : length;
    report.progress("Save file: %s [%llu bytes]\n", output.c_str(), static_cast<unsigned long long>(written));
    if (!sparse && writer->has(Capability::records)) warn_of_unasked_fill(job, loaded.image, length, output, report);
    return 0;
}

}  // namespace

int convert_file(const Conversion& job, Report& report) {
    if (job.map.empty()) return convert_image(job, report, nullptr);
    MemoryMap map;
    const int status = convert_image(job, report, &map);
    // Drawn once every input is loaded: merged, or stopped by different
    // bytes.
    if (map.inputs.empty() || (job.assembly.any() && !map.result)) return status;
    if (!save_map(map, job.map, report)) return 1;
    report.progress("Save map: %s\n", job.map.c_str());
    return status;
}

}  // namespace varqo::detail
