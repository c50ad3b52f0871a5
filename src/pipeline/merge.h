// The merge of several inputs into one image, for every face of the
// program: the conversion, compare, explode, --info, the library and
// Python. It prints nothing: it tells what happened (the runs of different
// bytes and the inputs that give them, the entry point kept and those left
// out, an offset refused), and each face says it in its own form. The lines
// of the command line and the library are said here, once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "varqo/library.h"

namespace varqo::detail {

// The inputs as lanes of a ROM set, joined into one image.
struct JoinRule {
    unsigned lanes = 2, width = 1;
};

// Joins inputs one at a time, each as it is loaded, so that a face can say
// what each did right after it loaded.
class Merger {
public:
    explicit Merger(OverlapRule rule, std::optional<JoinRule> join = std::nullopt);

    // The next input. False when the merge stops here: its offset would
    // move data out of the address space, or its bytes conflict under the
    // error rule; the image is then the inputs before it.
    bool add(std::string name, Image image, int64_t offset = 0);
    // The lanes joined, under a join rule: false (the reason in the report,
    // said as `fail`) when the count of inputs is not the rule's or data
    // would pass the top.
    bool finish(Report& report);

    const MergeResult& result() const { return result_; }
    MergeResult take() { return std::move(result_); }

private:
    OverlapRule rule_;
    std::optional<JoinRule> join_;
    std::vector<Image> inputs_;  // each at its addresses in the image
    MergeResult result_;
};

// Who hears what a merge did: the command line, which also names the
// options that decide, or a library caller.
enum class Listener { command_line, library };

// What the command line and the library say of the input `input` (its
// runs, eight and then a count, and a refused offset): errors under the
// error rule, notes (unless quiet) under a rule the user chose.
void say_merge_of(const MergeResult& result, size_t input, Listener listener, Report& report);
// One line for each entry point left out (the image's is the one kept), to
// be said where the entry point is written or shown.
void say_entry_points(const MergeResult& result, const Image& image, Report& report);

// An entry point as messages show it: an address, or CS:IP.
std::string entry_point_text(uint32_t entry, bool segment);

// The count of inputs that a join rule needs, checked before any is read.
bool join_count_fits(const JoinRule& rule, size_t given, Report& report);

}  // namespace varqo::detail
