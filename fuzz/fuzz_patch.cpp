// The patch script parser and the patching, on a fresh 4 KiB target.
#include <cstdint>
#include <cstdio>
#include <string>

#include "front/file_names.h"
#include "front/options.h"
#include "tools/patch.h"
#include "fuzz_common.h"

using namespace varqo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    varqo_fuzz::reset_process_state();
    static uint8_t target[0x1000];
    for (size_t i = 0; i < sizeof target; ++i) target[i] = static_cast<uint8_t>(i * 7);
    std::string target_path = varqo_fuzz::write_scratch_file("target.bin", target, sizeof target);
    std::string script_path = varqo_fuzz::write_scratch_file("script.txt", data, size);
    copy_path(options.input_path, target_path.c_str());
    copy_path(options.patch_path, script_path.c_str());
    patch_by_script();
    std::fflush(stdout);
    return 0;
}
