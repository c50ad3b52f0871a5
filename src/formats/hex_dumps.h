// What other tools print as hexadecimal dumps, read as DMP input: xxd,
// hexdump -C and hexdump, od -A x (-t x1z), U-Boot's md. Every line is an
// offset (with or without a ':'), groups of hexadecimal digits and perhaps a
// text column; a '*' line repeats the line before it up to the next offset.
#pragma once

#include <optional>
#include <string>

#include "image/loaded.h"

namespace varqo::detail {

// How a dump's lines end: a text column without marks around it (xxd,
// U-Boot md), one between | and | (hexdump -C), between > and < (od's z),
// or none (hexdump without -C, od without z).
enum class DumpColumn { bare, pipes, angles, none };

struct DumpDialect {
    DumpColumn column = DumpColumn::none;
    bool colon = false;  // "00000000:"
};

// The dialect of a dump whose first line, and the line after it that is
// not blank, are these (without their line ends); none for a file in the
// DMP's own plain or address form, which the first line shows as one of
// those forms would read it.
std::optional<DumpDialect> dump_dialect_of(const std::string& first, const std::string& second);

// True when a file's first lines are plainly another tool's dump, for a
// file whose extension names no format.
bool looks_like_dump(const ContentHead& head);

// Reads the whole dump from the start of `in`: the bytes at their offsets,
// the groups as words of settings.word_size bytes in settings.byte_order
// (bytes in the order printed for a word of 1).
LoadResult read_dump_dialect(InputStream& in, const std::string& name, const ReadSettings& settings,
                             const DumpDialect& dialect, Loaded& loaded, Report& report);

}  // namespace varqo::detail
