// The option parser: the input is a command line, arguments split at NUL.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "front/options.h"
#include "fuzz_common.h"

using namespace varqo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    varqo_fuzz::reset_process_state();
    std::vector<std::string> args{"varqo"};
    std::string current;
    for (size_t i = 0; i < size && args.size() < 32; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    args.push_back(current);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Operation operation;
    if (parse_command_line(static_cast<int>(args.size()), argv.data(), operation)) {
        // Whatever was accepted fits its field.
        if (std::strlen(options.input_path) > kPathChars || std::strlen(options.output_path) > kPathChars ||
            std::strlen(options.patch_path) > kPathChars || options.line_length == 0 || options.bits < 1 ||
            options.bits > 16)
            __builtin_trap();
    }
    std::fflush(stdout);
    return 0;
}
