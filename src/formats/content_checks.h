// Whether a file's content is plainly ELF, a Verilog memory file, TI-TXT,
// UF2 or DfuSe, for a file whose extension names no format.
#pragma once

#include "image/loaded.h"

namespace varqo::detail {

bool looks_like_elf(const ContentHead& head);
// Both begin with an address line; TI-TXT ends with its q.
bool looks_like_vmem(const ContentHead& head);
bool looks_like_ti_txt(const ContentHead& head);
// The magic numbers that begin a UF2 block; the "DfuSe" prefix of version 1.
bool looks_like_uf2(const ContentHead& head);
bool looks_like_dfuse(const ContentHead& head);

}  // namespace varqo::detail
