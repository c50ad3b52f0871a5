// Splits a file into numbered raw binary parts of a fixed size.
#pragma once

namespace varqo {

int explode_file();

}  // namespace varqo
