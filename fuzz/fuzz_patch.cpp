// The patch script parser and the patching, on a fresh 4 KiB target: the
// target keeps its size, and no byte changes that no script line names.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "fuzz_common.h"
#include "tools/patch.h"

using namespace varqo;
using namespace varqo::detail;

namespace {

// The addresses the script's lines name: the first field of every line, as
// far as it reads as a hexadecimal number. A superset of what may change.
std::set<unsigned long> named_addresses(const std::string& script) {
    std::set<unsigned long> named;
    // A UTF-8 byte-order mark before the first line is skipped, as the
    // script's reader skips it.
    size_t at = script.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (at < script.size()) {
        size_t end = script.find('\n', at);
        if (end == std::string::npos) end = script.size();
        const std::string line = script.substr(at, end - at);
        at = end + 1;
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        named.insert(std::strtoul(line.c_str() + first, nullptr, 16));
    }
    return named;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint8_t target[0x1000];
    for (size_t i = 0; i < sizeof target; ++i) target[i] = static_cast<uint8_t>(i * 7);
    const std::string target_path = varqo_fuzz::write_scratch_file("target.bin", target, sizeof target);
    const std::string script_path = varqo_fuzz::write_scratch_file("script.txt", data, size);
    Report report;
    patch_by_script(PatchJob{target_path, script_path, ""}, report);
    const std::string after = varqo_fuzz::read_file(target_path);
    if (after.size() != sizeof target) std::abort();
    const std::set<unsigned long> named = named_addresses(std::string(reinterpret_cast<const char*>(data), size));
    for (size_t i = 0; i < sizeof target; ++i)
        if (static_cast<uint8_t>(after[i]) != target[i] && !named.count(i)) std::abort();
    return 0;
}
