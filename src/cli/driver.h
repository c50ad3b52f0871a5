#pragma once

namespace varqo::detail {

// The whole program: banner, options, one operation. Returns the exit status.
int run(int argc, char** argv);

}  // namespace varqo::detail
