// Temporary files: made exclusively in the temporary directory, and removed
// on every way out of the process, also on exit_with_message and when the
// process is interrupted.
#pragma once

#include "io/file_names.h"

namespace varqo::detail {

void register_temporary(const char* path);
void forget_temporary(const char* path);
void remove_temporaries();

// Creates a new, empty file with a unique name ending in ".bin" in the
// temporary directory ($TMPDIR, else /tmp; GetTempPath on Windows),
// registered for removal; false when none can be made.
bool make_temporary_file(char* path_field);

// Removes a file made by make_temporary_file and forgets it.
void remove_temporary(const char* path);

// For a temporary file that is open and needed only through that handle:
// removes it now where the system allows it, else leaves it to be removed
// at the end. True in both cases.
bool release_open_temporary(const char* path);

}  // namespace varqo::detail
