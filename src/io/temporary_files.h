// Temporary files: made exclusively, registered here while they exist, and
// removed on every way out of the process: by their owner (an OutputFile
// that is not closed removes its own), at the end of the command line's
// run, and on an interrupt once the program's main has installed the
// interrupt handlers (a library installs none). The registry holds any
// number of files, may be used from several threads at once, and is walked
// by the interrupt handler without a lock or an allocation.
#pragma once

#include "io/file_names.h"
#include "platform/platform.h"

namespace varqo::detail {

// Registers a temporary file just made; `made` is what it is (its device
// and index, which platform::create_beside gives), and `displaced`, when
// given, the file that will stand under its name once it has taken an
// output's place by an exchange of names (the output's old version). Only
// those files are ever removed under the name: never one that another
// process has put there since. False when there was no memory for it: the
// file is then removed by its owner alone.
bool register_temporary(const char* path, const platform::FileInfo& made,
                        const platform::FileInfo* displaced = nullptr);
void forget_temporary(const char* path);
void remove_temporaries();
// What the interrupt handler calls (install_interrupt_handlers): removes
// every registered file. Safe in a signal handler.
void remove_temporaries_on_interrupt();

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
