#include "pipeline/convert.h"

#include "io/file_names.h"
#include "pipeline/load.h"
#include "pipeline/save.h"
#include "records/srec.h"

namespace varqo {

const Format* input_format_for(const std::string& name, FormatCode given, Report& report) {
    const FormatCode code = given ? given : format_from_extension(name.c_str());
    if (code == 0) {
        report.out("Unknown input file type, load as bin\n");
        hint_at_format_of_content(name, report);
        return format_of_code('B');
    }
    const Format* format = format_of_code(code);
    if (format->refused_as_input) {
        report.out("Convert from this type [%s] unsupported!\n", extension_of(name.c_str()));
        return nullptr;
    }
    return format;
}

int convert_file(const Conversion& job, Report& report) {
    const Format* input = input_format_for(job.input, job.input_format, report);
    if (!input) return 1;

    FormatCode output_code = job.output_format;
    if (output_code != 0) {
        if (output_code == 'E') {
            report.out("Unknown output file type, save as bin\n");
            output_code = 'B';
        }
    } else if (job.output.empty()) {
        report.out("Unknown output file type, save as bin\n");
        output_code = 'B';
    } else {
        output_code = format_from_extension(job.output.c_str());
        if (output_code == 0 || output_code == 'E') {
            report.out("Unknown output file type, save as bin\n");
            output_code = 'B';
        }
    }
    std::string output = job.output.empty() ? job.input : job.output;

    Loaded loaded;
    const LoadResult result =
        assemble_inputs(job.input, *input, job.assembly, job.read, job.layout.quiet, loaded, report);
    if (result == LoadResult::fault) return 1;
    if (result == LoadResult::failed) {
        report.out("Error load Input file\n");
        return 1;
    }
    const uint64_t length = lay_out(loaded, job.layout, report);
    if (length == 0) return 1;
    const Format* writer = format_of_code(output_code);
    if (!writer || !writer->write) {
        report.out("Unknow output format\n");
        return 1;
    }
    WriteSettings settings = job.write;
    const bool records = writer->code == 'H' || writer->code == 'S';
    if (!records) {
        // What only record files hold is said to be left out; a writer of
        // the data alone needs no --sparse.
        const char* left_out[] = {settings.sparse && !writer->sparse ? "--sparse" : nullptr,
                                  settings.entry || job.entry_from_inputs ? "--entry" : nullptr,
                                  settings.record_size ? "--record-size" : nullptr,
                                  settings.srec_type ? "--srec-type" : nullptr};
        for (const char* option : left_out) {
            if (!option) continue;
            report.err("Warning: %s applies to %s output only; %s is written without it\n", option,
                       option == left_out[3] ? "S-record" : "Intel HEX and S-record", writer->title);
            report.note_incomplete();
        }
        settings.sparse = false;
        settings.entry.reset();
    } else if (job.entry_from_inputs) {
        if (loaded.image.entry) {
            settings.entry = loaded.image.entry;
            settings.entry_is_segment = loaded.image.entry_is_segment;
        } else {
            report.err("Warning: --entry: the input gives no entry point; none is written\n");
            report.note_incomplete();
        }
    }
    if (writer->code != 'S' && settings.srec_type && records) {
        report.err("Warning: --srec-type applies to S-record output only\n");
        report.note_incomplete();
    }
    // Options of one format's output, given for another's.
    const struct {
        bool given;
        FormatCode code;
        const char* option;
    } own[] = {{settings.uf2_payload != WriteSettings{}.uf2_payload, 'U', "--uf2-payload"},
               {settings.uf2_family.has_value(), 'U', "--uf2-family"},
               {settings.dfuse, 'G', "--dfuse"},
               {settings.dfu_vendor != 0xFFFF || settings.dfu_product != 0xFFFF || settings.dfu_device != 0xFFFF, 'G',
                "--dfu"}};
    for (const auto& o : own) {
        if (!o.given || writer->code == o.code) continue;
        report.err("Warning: %s applies to %s output only; %s is written without it\n", o.option,
                   format_of_code(o.code)->title, writer->title);
        report.note_incomplete();
    }
    // Sparse output holds no fill: only the part of the span that -s cuts
    // is to be said. A DfuSe file holds the runs of data alone.
    const bool sparse = settings.sparse || writer->sparse || (writer->code == 'G' && settings.dfuse);
    if (sparse) {
        if (job.layout.size) warn_of_cut_data(loaded.image, length, report);
    } else if (!check_output_span(loaded.image, length, job.layout.size.has_value(), job.input, report)) {
        return 1;
    }
    if (writer->code == 'S') {
        const std::string problem = srec_layout_problem(loaded.image, 0, length, settings);
        if (!problem.empty()) {
            report.err("varqo: %s; nothing is written\n", problem.c_str());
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
    if (!save_file(loaded.image, 0, length, *writer, settings, output, report, &loaded))
        return 1;
    // Sparse output holds the data bytes alone.
    const uint64_t written = sparse ? loaded.image.data_between(0, length) : length;
    report.progress("Save file: %s [%llu bytes]\n", output.c_str(), static_cast<unsigned long long>(written));
    return 0;
}

}  // namespace varqo
