#pragma once

namespace varqo {

// The whole program: banner, options, one operation. Returns the exit status.
int run(int argc, char** argv);

}  // namespace varqo
