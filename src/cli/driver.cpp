#include "cli/driver.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/arguments.h"
#include "cli/option_table.h"
#include "cli/options.h"
#include "io/output_file.h"
#include "io/temporary_files.h"
#include "pipeline/convert.h"
#include "platform/platform.h"
#include "tools/compare.h"
#include "tools/explode.h"
#include "tools/info.h"
#include "tools/patch.h"
#include "varqo/version.h"

namespace varqo::detail {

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

// The name the program was started by, without its directory and a
// Windows ".exe": what --help calls it.
std::string program_name(const char* argv0) {
    std::string name = argv0 && *argv0 ? file_name_part(argv0) : "varqo";
    if (name.size() > 4 && equal_ignoring_case(name.c_str() + name.size() - 4, ".exe")) name.resize(name.size() - 4);
    return name.empty() ? "varqo" : name;
}

// The options given that only some outputs take, in the table's order.
std::vector<OutputOption> output_options_of(const Job& job) {
    std::vector<OutputOption> options;
    for (const size_t row : job.long_given) {
        const LongOption& option = long_options()[row];
        if (option.outputs) options.push_back(OutputOption{option.name, option.outputs, option.moot_for_data_alone});
    }
    return options;
}

// --word gives the words of the files that hold words of their own when
// the job reads or writes one (a Verilog memory, MIF, COE or MEM file, a
// dump's groups); in any other job it makes the addresses of its Intel HEX
// and S-record files count words. False, after the message, for a word
// that such addresses cannot count.
bool settle_word_addresses(Job& job, Report& report) {
    if (job.read.word_size < 2) return true;
    bool own = false, records = false;
    auto look = [&](FormatCode given, const std::string& name, bool reading) {
        const Format* f = format_of_code(given ? given : format_from_extension(name.c_str()));
        if (!f) return;
        own = own || words_of_its_own(*f, reading);
        records = records || f->has(Capability::word_addresses);
    };
    if (job.operation == Operation::info) {
        for (size_t k = 0; k < job.inputs.size(); ++k) look(k == 0 ? job.input_format : 0, job.inputs[k], true);
    } else {
        look(job.input_format, job.input, true);
    }
    for (const MergeSource& m : job.assembly.merges) look(0, m.path, true);
    if (job.operation == Operation::compare) look(job.input_format, job.output, true);
    if (job.operation == Operation::convert) look(job.output_format, job.output, false);
    if (own || !records) return true;
    if (job.read.word_size > 4) {
        report.fail("--word=%u: the addresses of Intel HEX and S-record files count words of 2 or 4 bytes\n",
                    job.read.word_size);
        return false;
    }
    job.read.word_addresses = job.write.word_addresses = true;
    return true;
}

// 1 when the job could not be done, 2 when it was done but a message said
// that the data may be incomplete or not as expected, else 0.
int exit_status(int result, const Report& report) {
    if (result != 0) return 1;
    return report.incomplete() ? 2 : 0;
}

int run_job(Job job, Report& report) {
    if (!settle_word_addresses(job, report)) return job.operation == Operation::compare ? kCompareTrouble : 1;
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
        c.fill = job.write.gap_fill();
        c.form = job.compare_form;
        c.max_lines = job.max_lines;
        c.erased = job.erased;
        c.map = job.map;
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
        e.fill = job.write.gap_fill();
        e.by_run = job.by_run;
        e.output_format = job.output_format;
        e.write = job.write;
        e.map = job.map;
        return exit_status(explode_file(e, report), report);
    }
    case Operation::patch:
        return exit_status(patch_by_script(PatchJob{job.input, job.patch_script, program_directory()}, report), report);
    case Operation::convert: {
        Conversion c;
        c.input = Source{job.input, job.input_format, job.read};
        c.output = job.output;
        c.output_named = job.output_named;
        c.output_format = job.output_format;
        c.assembly = job.assembly;
        c.layout = layout;
        c.write = job.write;
        c.entry_from_inputs = job.entry_from_inputs;
        c.srec_header_from_input = job.srec_header_from_input;
        c.output_options = output_options_of(job);
        c.map = job.map;
        return exit_status(convert_file(c, report), report);
    }
    case Operation::info: {
        InfoJob info;
        for (size_t k = 0; k < job.inputs.size(); ++k)
            info.inputs.push_back(Source{job.inputs[k], k == 0 ? job.input_format : FormatCode{0}, job.read});
        info.assembly = job.assembly;
        info.json = job.info == InfoForm::json;
        info.map = job.map;
        return print_info(info, report);
    }
    }
    return 1;
}

}  // namespace

int run(int argc, char** argv) {
    Report report(print);
    report.set_program_name("varqo");
    const Arguments args = read_arguments(argc, argv);
    // The options of every Unix tool, wherever they stand.
    if (args.error.empty()) {
        if (help_asked(args)) {
            report.out("%s", help_text(program_name(argc > 0 ? argv[0] : nullptr)).c_str());
            return 0;
        }
        if (long_option_asked(args, "--version")) {
            report.out("Varqo v" VARQO_VERSION "\n");
            return 0;
        }
    }
    // --info and a comparison's JSON write their report alone on standard
    // output; --quiet keeps the progress lines back.
    bool json_report = false;
    for (size_t i = 0; i < args.size(); ++i) json_report = json_report || (args.is_option(i) && args.words[i] == "--report=json");
    const bool info = long_option_asked(args, "--info") || json_report;
    if (info || long_option_asked(args, "--quiet")) report.set_quiet(true);
    // Data to standard output: every line of ours goes to standard error.
    if (!info)
        if (const char* name = standard_output_argument(args)) take_standard_output(name);
    report.progress("Varqo WIN32 v" VARQO_VERSION " - memory image converter\n");

    // A comparison ends as cmp does: every failure, a wrong command line too,
    // is trouble (2), never to be taken for "the files differ" (1).
    const bool comparing = operation_asked(args) == Operation::compare;
    const int failed = comparing ? kCompareTrouble : 1;
    if (!args.error.empty()) {
        report.fail("%s\n", args.error.c_str());
        return failed;
    }
    Job job;
    if (!parse_command_line(args, job, report)) {
        std::fflush(stdout);
        return failed;
    }
    if (job.input.empty()) {
        report.out("Error: Input file not defined\n");
        report.say(Channel::output, usage_text());
        std::fflush(stdout);
        return failed;
    }
    if (job.operation == Operation::compare && job.output.empty()) {
        report.fail("-d needs a second file to compare with '%s'\n", job.input.c_str());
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

}  // namespace varqo::detail
