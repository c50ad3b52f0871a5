// Compares two files byte by byte, converting record and text files first.
#pragma once

namespace varqo {

int compare_files();

}  // namespace varqo
