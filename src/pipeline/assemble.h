// The image of a job: its input, the files merged into it (each at an
// offset), and the ranges kept, dropped and filled, all at the addresses as
// the files hold them; and the opening that every job begins with.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/formats.h"
#include "pipeline/image_steps.h"
#include "pipeline/load.h"
#include "pipeline/memory_map.h"
#include "pipeline/merge.h"

namespace varqo::detail {

// A file merged into the input; its format goes by its extension.
struct MergeSource {
    std::string path;
    int64_t offset = 0;  // added to every address of the file
};

struct Assembly {
    std::vector<MergeSource> merges;
    OverlapRule overlap = OverlapRule::error;
    std::optional<JoinRule> join;     // the input and the merged files are lanes, not merged
    std::vector<Range> crop, exclude, fill;  // fill ranges get the fill byte
    Fill fill_byte;  // the fill byte of -f, or the pattern of the gaps
    std::vector<ImageStep> steps;  // after the range rules, in order

    // True when the image is more than the input as read.
    bool any() const {
        return !merges.empty() || join || !crop.empty() || !exclude.empty() || !fill.empty() || !steps.empty();
    }
};

// Loads the input, then the merged files as given, into one image, and keeps,
// drops and fills the ranges. Unless quiet, each file's "Open file" and
// "Load limits" are said as it loads. Different bytes at one address stop
// the job under the error rule and are told under the others; `merge`, when
// given, receives what the merge did. `map`, when given, receives a lane
// for each input loaded, and the image made of them (with its different
// bytes and checksums) once they are merged, also when different bytes
// stop the merge.
LoadResult assemble_inputs(const Source& input, const Format& format, const Assembly& job, bool quiet,
                           Loaded& loaded, Report& report, MergeResult* merge = nullptr, MemoryMap* map = nullptr);

// The marks of a merge's different bytes, and of the steps that checksums
// and other steps leave, for a map.
void mark_conflicts(const MergeResult& merge, MemoryMap& map);
void mark_steps(const std::vector<ImageStep>& steps, const std::vector<ChecksumResult>& checksums, MemoryMap& map,
                int lane = -1);

// The range rules alone, on an image that is loaded.
void apply_ranges(const Assembly& job, Loaded& loaded);

// How a job takes an input whose extension names no format: a conversion
// says that it loads it as raw binary; a comparison and an explode take it
// as stored.
enum class Unnamed { load_as_bin, as_stored };

// The opening that every job begins with: the input's format, then the
// input and the files merged into it.
struct Opening {
    const Format* format = nullptr;
    // The image is more than the stored bytes of a raw file: an input of
    // another format, or one that the assembly changes.
    bool converted = false;
    Loaded loaded;
    MergeResult merge;
    MemoryMap* map = nullptr;  // set to draw the inputs and their image
};
// The format, with its messages; false when the input's type is refused.
bool choose_input_format(const Source& input, Unnamed unnamed, const Assembly& job, Opening& opening,
                         Report& report);
// The input assembled; "Error load Input file" when a converted input
// could not be read.
LoadResult open_inputs(const Source& input, const Assembly& job, bool quiet, Opening& opening, Report& report);

}  // namespace varqo::detail
