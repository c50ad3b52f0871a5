// Shared set-up of the fuzz targets: a private scratch directory for the
// targets that need real files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace varqo_fuzz {

// Writes bytes to `name` in a private scratch directory; returns the path.
std::string write_scratch_file(const char* name, const uint8_t* data, size_t size);

// The whole contents of a file.
std::string read_file(const std::string& path);

}  // namespace varqo_fuzz
