// The version of Varqo, of the program and the library alike. CMake reads
// it from here.
#pragma once

#define VARQO_VERSION_MAJOR 2
#define VARQO_VERSION_MINOR 7
#define VARQO_VERSION "2.7"
