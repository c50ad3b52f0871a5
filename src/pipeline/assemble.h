// The image of a job: its input, the files merged into it (each at an
// offset), and the ranges kept, dropped and filled, all at the addresses as
// the files hold them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/formats.h"
#include "pipeline/image_steps.h"

namespace varqo {

struct MergeInput {
    std::string path;
    int64_t offset = 0;  // added to every address of the file
};

// The inputs as lanes of a ROM set, joined into one image.
struct JoinRule {
    unsigned lanes = 2, width = 1;
};

struct Assembly {
    std::vector<MergeInput> merges;  // each file's format goes by its extension
    OverlapRule overlap = OverlapRule::error;
    std::optional<JoinRule> join;     // the input and the merged files are lanes, not merged
    std::vector<Range> crop, exclude, fill;  // fill ranges get the fill byte
    uint8_t fill_byte = 0;
    std::vector<ImageStep> steps;  // after the range rules, in order

    // True when the image is more than the input as read.
    bool any() const {
        return !merges.empty() || join || !crop.empty() || !exclude.empty() || !fill.empty() || !steps.empty();
    }
};

// Loads the input, then the merged files as given, into one image, and keeps,
// drops and fills the ranges. Unless quiet, each file's "Open file" and
// "Load limits" are said as it loads. A conflict between inputs (different
// bytes at one address, or different entry points) stops the job under the
// error rule and is warned of under the others.
LoadResult assemble_inputs(const std::string& input, const Format& format, const Assembly& job,
                           const ReadSettings& read, bool quiet, Loaded& loaded, Report& report);

// The range rules alone, on an image that is loaded.
void apply_ranges(const Assembly& job, Loaded& loaded);

// The lanes joined: exactly as many inputs as the rule has lanes, else an
// error that names --join.
bool join_inputs(const std::vector<std::pair<std::string, Image>>& inputs, const JoinRule& rule, Image& image,
                 Report& report);

}  // namespace varqo
