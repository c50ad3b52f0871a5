/*
 * Keeps one flag for incomplete data and one fatal status for the whole process, from which the
 * functions here work out how a job ends.
 */
#include "front/process.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "front/file_names.h"
#include "io/temporary_files.h"
#include "platform/platform.h"

namespace varqo {

char* line_buffer = nullptr;
char program_directory[kPathField];

namespace {
bool incomplete = false;
int fatal_status = 1;
}  // namespace

void set_fatal_status(int status) { fatal_status = status; }

int compare_status(int compare_result) {
    // Only the two ordinary results give way to the flag; another value passes unchanged.
    if (compare_result == 0 || compare_result == 1) return incomplete ? kStatusIncomplete : compare_result;
    return compare_result;
}

void note_incomplete_data() { incomplete = true; }

void reset_exit_status() { incomplete = false; }

int exit_status(int operation_result) {
    if (operation_result != 0) return 1;
    return incomplete ? kStatusIncomplete : 0;
}

void exit_with_message(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
    // std::exit does not unwind the stack, so no local OutputFile removes its own temporary.
    remove_temporaries();
    std::exit(fatal_status);
}

void find_program_directory() {
    char path[4096];
    copy_path(path, platform::program_path().c_str());
    directory_part(path);
    copy_path(program_directory, path);
}

}  // namespace varqo
