// Whether a file's content is plainly ELF, a Verilog memory file or TI-TXT,
// for a file whose extension names no format.
#pragma once

#include "image/loaded.h"

namespace varqo::detail {

bool looks_like_elf(const ContentHead& head);
// Both begin with an address line; TI-TXT ends with its q.
bool looks_like_vmem(const ContentHead& head);
bool looks_like_ti_txt(const ContentHead& head);

}  // namespace varqo::detail
