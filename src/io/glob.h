// Names matched against shell globs, as a shell matches file names: `*`
// any run of characters, `?` any one, `[...]` one of a set (`a-z` a span,
// `!` or `^` first for any but them), every other character itself.
#pragma once

#include <string_view>

namespace varqo::detail {

bool glob_matches(std::string_view glob, std::string_view name);

// False when a `[` has no `]` to close its set (the glob would match
// nothing a user means).
bool glob_is_whole(std::string_view glob);

}  // namespace varqo::detail
