#include "cli/driver.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/options.h"
#include "io/output_file.h"
#include "io/temporary_files.h"
#include "pipeline/convert.h"
#include "platform/platform.h"
#include "tools/compare.h"
#include "tools/explode.h"
#include "tools/info.h"
#include "tools/patch.h"

namespace varqo {

namespace {

// The console: standard output for progress, standard error for what goes
// wrong, in the order the messages come.
void print(Channel channel, std::string_view text) {
    if (channel == Channel::output) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return;
    }
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
}

std::string program_directory() {
    char path[4096];
    std::snprintf(path, sizeof path, "%s", platform::program_path().c_str());
    directory_part(path);
    return path;
}

// 1 when the job could not be done, 2 when it was done but a message said
// that the data may be incomplete or not as expected, else 0.
int exit_status(int result, const Report& report) {
    if (result != 0) return 1;
    return report.incomplete() ? 2 : 0;
}

int run_job(const Job& job, Report& report) {
    LayoutSettings layout;
    layout.size = job.size;
    layout.offset = job.offset;
    layout.auto_offset = job.auto_offset;
    switch (job.operation) {
    case Operation::compare: {
        Comparison c;
        c.first = job.input;
        c.second = job.output;
        c.input_format = job.input_format;
        c.read = job.read;
        c.assembly = job.assembly;
        c.layout = layout;
        c.fill = job.write.fill;
        // A comparison ends as cmp does, warnings or not: the files are the
        // same, they differ, or they could not be compared.
        return compare_files(c, report);
    }
    case Operation::explode: {
        Explosion e;
        e.input = job.input;
        e.base = job.output;
        e.part_size = job.size ? *job.size : 0xFFFFFFFF;
        e.input_format = job.input_format;
        e.read = job.read;
        e.assembly = job.assembly;
        e.layout = layout;
        e.fill = job.write.fill;
        return exit_status(explode_file(e, report), report);
    }
    case Operation::patch:
        return exit_status(patch_by_script(PatchJob{job.input, job.patch_script, program_directory()}, report), report);
    case Operation::convert: {
        Conversion c;
        c.input = job.input;
        c.output = job.output;
        c.output_named = job.output_named;
        c.input_format = job.input_format;
        c.output_format = job.output_format;
        c.assembly = job.assembly;
        c.read = job.read;
        c.layout = layout;
        c.write = job.write;
        c.entry_from_inputs = job.entry_from_inputs;
        return exit_status(convert_file(c, report), report);
    }
    case Operation::info: {
        InfoJob info;
        info.inputs = job.inputs;
        info.input_format = job.input_format;
        info.assembly = job.assembly;
        info.read = job.read;
        info.json = job.info == InfoForm::json;
        return print_info(info, report);
    }
    }
    return 1;
}

}  // namespace

int run(int argc, char** argv) {
    Report report(print);
    // The two long options of every Unix tool, wherever they stand.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            print_usage(report);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            report.out("Varqo v2.7\n");
            return 0;
        }
    }
    // --info writes its report alone on standard output; --quiet keeps the
    // progress lines back.
    const bool info = info_asked(argc, argv);
    if (info || quiet_asked(argc, argv)) report.set_quiet(true);
    // Data to standard output: every line of ours goes to standard error.
    if (!info)
        if (const char* name = standard_output_argument(argc, argv)) take_standard_output(name);
    report.progress("Varqo WIN32 v2.7 - memory image converter\n");

    // A comparison ends as cmp does: every failure, a wrong command line too,
    // is trouble (2), never to be taken for "the files differ" (1).
    const bool comparing = operation_asked(argc, argv) == Operation::compare;
    const int failed = comparing ? kCompareTrouble : 1;
    Job job;
    if (!parse_command_line(argc, argv, job, report)) {
        std::fflush(stdout);
        return failed;
    }
    if (job.input.empty()) {
        report.out("Error: Input file not defined\n");
        print_usage(report);
        std::fflush(stdout);
        return failed;
    }
    if (job.operation == Operation::compare && job.output.empty()) {
        report.err("varqo: -d needs a second file to compare with '%s'\n", job.input.c_str());
        return failed;
    }
    // Standard input converted without an output name: standard output.
    if (job.operation == Operation::convert && job.input == "-" && job.output.empty()) {
        job.output.assign(1, '-');  // a plain = "-" trips a false -Wrestrict of GCC 12
        job.output_named = true;
    }
    const int status = run_job(job, report);
    remove_temporaries();
    std::fflush(stdout);
    return status;
}

}  // namespace varqo
