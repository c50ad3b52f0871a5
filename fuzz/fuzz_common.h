// Shared set-up of the fuzz targets: fresh process state for every input,
// and the input written to a file, since the readers open files by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace varqo_fuzz {

// Puts options, image and line buffer back to their start-up state.
void reset_process_state();

// Writes bytes to `name` in a private scratch directory; returns the path.
std::string write_scratch_file(const char* name, const uint8_t* data, size_t size);

// The whole contents of a file.
std::string read_file(const std::string& path);

}  // namespace varqo_fuzz
