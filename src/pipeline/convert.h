// The conversion: load one input, size and move it, write it in another
// format.
#pragma once

#include <string>
#include <vector>

#include "pipeline/assemble.h"
#include "pipeline/formats.h"
#include "pipeline/layout.h"
#include "varqo/settings.h"

namespace varqo::detail {

// An option given that only some outputs take, as the command line names
// it: an output without its capability is written without it, after a
// warning.
struct OutputOption {
    std::string name;  // "--sparse"
    unsigned needs;    // Capability bits
    // A writer of the data alone does what it asks anyway: no warning.
    bool moot_for_data_alone = false;
};

struct Conversion {
    Source input;               // its name, -i (0: from its extension), how it is read
    std::string output;         // empty: the input's name with the writer's extension
    bool output_named = false;  // a given name is never changed
    FormatCode output_format = 0;  // -t; 0: from the output's extension
    Assembly assembly;  // files merged in, ranges kept, dropped and filled
    LayoutSettings layout;
    WriteSettings write;
    // The entry point the inputs gave is written (write.entry sets one).
    bool entry_from_inputs = false;
    // S-record output keeps the input's header (write.srec_header sets one).
    bool srec_header_from_input = false;
    std::vector<OutputOption> output_options;
    std::string map;  // --map: a picture of the inputs and the image, written too
};

// Runs the conversion with its messages ("Save file" when it wrote the
// output). Returns 0 when the output was written, 1 when not. A map asked
// for is written once the inputs are loaded, whatever follows (different
// bytes that stop the merge, a span refused), to show why.
int convert_file(const Conversion& job, Report& report);

// The write settings that a format takes: the record options left out of
// an output without records, the S-record type out of other records.
WriteSettings settings_for(const Format& format, WriteSettings settings);

}  // namespace varqo::detail
