// The conversion: load one input, size and move it, write it in another
// format.
#pragma once

#include <string>

#include "pipeline/assemble.h"
#include "pipeline/formats.h"
#include "pipeline/layout.h"
#include "varqo/settings.h"

namespace varqo {

struct Conversion {
    std::string input;
    std::string output;         // empty: the input's name with the writer's extension
    bool output_named = false;  // a given name is never changed
    FormatCode input_format = 0;   // -i; 0: from the input's extension
    FormatCode output_format = 0;  // -t; 0: from the output's extension
    Assembly assembly;  // files merged in, ranges kept, dropped and filled
    ReadSettings read;
    LayoutSettings layout;
    WriteSettings write;
    // The entry point the inputs gave is written (write.entry sets one).
    bool entry_from_inputs = false;
};

// Runs the conversion with its messages ("Save file" when it wrote the
// output). Returns 0 when the output was written, 1 when not.
int convert_file(const Conversion& job, Report& report);

// The format an input is read in, from -i or its extension, with the
// messages of a type that is read as raw binary or refused; null when it is
// refused.
const Format* input_format_for(const std::string& name, FormatCode given, Report& report);

}  // namespace varqo
