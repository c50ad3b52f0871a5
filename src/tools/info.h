// What files hold, without writing anything: for each input its format, its
// data ranges, its data bytes, its entry point, the records of each type of
// a record file and the widths of their addresses, what its header says, the
// checksums asked for and what the reader said; then, when asked, the image
// that the inputs make together. As text or as one JSON document, on
// standard output.
#pragma once

#include <string>
#include <vector>

#include "pipeline/assemble.h"
#include "varqo/report.h"
#include "varqo/settings.h"

namespace varqo::detail {

struct InfoJob {
    std::vector<Source> inputs;  // each by its extension; the first by -i when given
    Assembly assembly;           // further inputs (--merge), the overlap rule, the range rules
    bool json = false;
    std::string map;  // --map: a picture of the files (and the image they make)
};

// Each file is described on its own; the image they make together only
// when --merge, --join, a range rule or a step other than a checksum asks
// for one. Checksums are of each file, or of that image.
//
// The exit status: 1 when an input could not be read or held a fault, or
// (with that image) the inputs conflict under the error rule; 2 when a
// message said the data may not be as expected; else 0. Different bytes
// that --overlap=first or last decides, and entry points left out, are
// shown and leave it 0.
int print_info(const InfoJob& job, Report& report);

}  // namespace varqo::detail
