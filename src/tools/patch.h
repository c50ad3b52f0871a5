// Patches single bytes of a binary file from a script of address, optional
// expected old byte and new byte. Every line is checked first; the file
// changes only when all are good, and then as a whole new file that takes
// its place.
#pragma once

namespace varqo {

// Script lines are read in pieces of this many characters.
constexpr unsigned kScriptLineSize = 2048;

int patch_by_script();

}  // namespace varqo
