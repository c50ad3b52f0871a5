// Patches single bytes of a binary file in place, as a script lists them.
#pragma once

#include <cstdint>

namespace varqo {

constexpr unsigned kScriptLineSize = 2048;

int patch_by_script();

// Reads the field at the cursor: -2 at the end of the line, -1 for a field
// that is not a whole number, else its value as a signed 32-bit number.
int32_t next_script_field(const char*& cursor, bool colon_ends);

}  // namespace varqo
