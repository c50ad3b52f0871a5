/*
 * Carries one invocation from the command line to the exit status. Setup is ordered: standard
 * output is taken before the banner, options are reset before parsing fills them, and the image
 * and line_buffer exist before an operation runs. The parsed operation then selects comparing,
 * exploding, patching or converting, which work from the shared options. Work that gets that far
 * ends in one common path that removes temporaries, frees the buffers and turns the result into an
 * exit status.
 */
#include "front/driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/file_names.h"

#include "front/options.h"
#include "front/process.h"
#include "io/temporary_files.h"
#include "image/convert.h"
#include "io/output_file.h"
#include "image/memory_image.h"
#include "tools/compare.h"
#include "tools/explode.h"
#include "tools/patch.h"

namespace varqo {

namespace {

void release_buffers() {
    // Nulling line_buffer afterwards lets its part run twice, since free accepts a null pointer.
    release_image();
    std::free(line_buffer);
    line_buffer = nullptr;
}

[[noreturn]] void report_missing_input(int status) {
    std::printf("Error: Input file not defined\n");
    print_usage();
    std::fflush(stdout);
    std::exit(status);
}

}  // namespace

int run(int argc, char** argv) {
    // The two long options of every Unix tool, wherever they stand.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            print_usage();
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Varqo v2.7\n");
            return 0;
        }
    }
    // Data to standard output: every line of ours goes to standard error.
    if (const char* name = standard_output_argument(argc, argv)) take_standard_output(name);
    std::printf("Varqo WIN32 v2.7 - memory image converter\n");
    // parse_command_line writes only the fields that the command line names, so the defaults must
    // be in place first.
    reset_options();
    if (!allocate_image()) exit_with_message("No memory");
    line_buffer = static_cast<char*>(std::malloc(kLineBufferSize));
    if (!line_buffer) exit_with_message("No memory");
    find_program_directory();

    // A comparison ends as cmp does: every failure, a wrong command line too,
    // is trouble (2), never to be taken for "the files differ" (1).
    const bool comparing = operation_asked(argc, argv) == Operation::compare;
    const int failed = comparing ? kCompareTrouble : 1;
    if (comparing) set_fatal_status(kCompareTrouble);
    Operation operation;
    if (!parse_command_line(argc, argv, operation)) {
        std::fflush(stdout);
        return failed;
    }
    if (options.input_path[0] == 0) report_missing_input(failed);
    // Standard input converted without an output name: standard output.
    if (operation == Operation::convert && options.patch_path[0] == 0 && std::strcmp(options.input_path, "-") == 0 &&
        options.output_path[0] == 0) {
        // standard_output_argument applied the same rule to a lone '-', so standard output was
        // already taken before the banner.
        copy_path(options.output_path, "-");
        options.output_named = true;
    }

    int result;
    if (operation == Operation::compare) {
        // For a comparison the second name on the command line sits in output_path.
        if (options.output_path[0] == 0) {
            std::fflush(stdout);
            std::fprintf(stderr, "varqo: -d needs a second file to compare with '%s'\n", options.input_path);
            return failed;
        }
        result = compare_files();
    } else if (operation == Operation::explode) {
        result = explode_file();
    } else if (options.patch_path[0] != 0) {
        // With -p alone the operation stays convert, and a non-empty patch_path is what selects
        // patching; -d or -e on the same command line wins over it.
        result = patch_by_script();
    } else {
        fill_image();
        result = convert_file(options.output_path, options.input_path);
        if (result == 0)
            std::printf("Save file: %s [%lu bytes]\n", options.output_path,
                        static_cast<unsigned long>(image.length));
    }
    remove_temporaries();
    release_buffers();
    std::fflush(stdout);
    return comparing ? compare_status(result) : exit_status(result);
}

}  // namespace varqo
