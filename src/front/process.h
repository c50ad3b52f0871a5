// Process-wide buffers and ways out shared by every operation.
#pragma once

#include "front/options.h"

namespace varqo {

// Room for a text line of up to kLineBufferSize - 1 characters.
constexpr unsigned kLineBufferSize = 16385;
extern char* line_buffer;

// Directory of the running executable, without a trailing separator.
extern char program_directory[kPathField];

// Prints the text and a line end on standard output and ends with status 1
// (or the status set_fatal_status chose).
[[noreturn]] void exit_with_message(const char* text);
void set_fatal_status(int status);

// The exit status: 1 when the job could not be done (an operation returned
// non-zero), 2 when it was done but a message said that the data may be
// incomplete or not what was expected, else 0.
constexpr int kStatusIncomplete = 2;
void note_incomplete_data();
int exit_status(int operation_result);
// A comparison's status: the comparison's own, or trouble when a message
// said the data may be incomplete.
int compare_status(int compare_result);
// Back to no message said so, for a process that runs several jobs.
void reset_exit_status();

// Fills program_directory from the running executable's own path.
void find_program_directory();

}  // namespace varqo
