// What files hold, without writing anything: for each input its format, its
// data ranges, its data bytes, its entry point, the records of each type of
// a record file and what the reader said; then the image that the inputs
// make together. As text or as one JSON document, on standard output.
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
};

// The exit status: 1 when an input could not be read or held a fault, or
// the inputs conflict under the error rule; 2 when a message said the data
// may not be as expected; else 0. Different bytes that --overlap=first or
// last decides, and entry points left out, are shown and leave it 0.
int print_info(const InfoJob& job, Report& report);

}  // namespace varqo::detail
