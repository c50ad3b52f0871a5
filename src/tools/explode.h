// Splits an image into numbered raw binary parts of a fixed size.
#pragma once

#include <string>

#include "pipeline/assemble.h"
#include "pipeline/layout.h"
#include "varqo/settings.h"

namespace varqo::detail {

struct Explosion {
    std::string input;
    std::string base;  // the parts' names are made from it (the input's when empty)
    uint64_t part_size = 0xFFFFFFFF;
    FormatCode input_format = 0;  // -i
    ReadSettings read;
    Assembly assembly;      // files merged in, ranges; the input is then split as converted
    LayoutSettings layout;  // for a converted input: -o and -oA (never -s)
    Fill fill;
    // A part for each run of data, named by its first address, in the
    // format of -t (raw binary without it) with these settings.
    bool by_run = false;
    FormatCode output_format = 0;
    WriteSettings write;
    std::string map;  // --map: a picture of the inputs and the image split
};

int explode_file(const Explosion& job, Report& report);

}  // namespace varqo::detail
