// Process-wide buffers and ways out shared by every operation.
#pragma once

#include "front/options.h"

namespace varqo {

// Room for a text line of up to kLineBufferSize - 1 characters.
constexpr unsigned kLineBufferSize = 16385;
extern char* line_buffer;

// Directory of the running executable, without a trailing separator.
extern char program_directory[kPathField];

// Prints the text and a line end on standard output and ends with status 1.
[[noreturn]] void exit_with_message(const char* text);

// Temporary files are removed on every way out of the process, also on
// exit_with_message and on SIGINT, SIGTERM and SIGHUP.
void register_temporary(const char* path);
void forget_temporary(const char* path);
void remove_temporaries();

// The exit status: 1 when the job could not be done (an operation returned
// non-zero), 2 when it was done but a message said that the data may be
// incomplete or not what was expected, else 0.
constexpr int kStatusIncomplete = 2;
void note_incomplete_data();
int exit_status(int operation_result);

// Standard output as the destination of the data: "-", or any name of the
// file that standard output is open on.
bool names_standard_output(const char* path);
// From here on the program's own lines go to standard error, and the data
// written to `name` go through standard output's own descriptor.
void take_standard_output(const char* name);
// A new descriptor of the taken standard output when `path` is the name it
// was taken for, else -1.
int standard_output_for(const char* path);

// Fills program_directory from /proc/self/exe.
void find_program_directory();

// Creates a new, empty file with a unique name ending in ".bin" in $TMPDIR
// (else /tmp), registered for removal; false when none can be made.
bool make_temporary_file(char* path_field);

// Removes a file made by make_temporary_file and forgets it.
void remove_temporary(const char* path);

}  // namespace varqo
