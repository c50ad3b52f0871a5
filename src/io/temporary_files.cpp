#include "io/temporary_files.h"

#include <cstring>
#include <string>

#include "io/file_names.h"
#include "platform/platform.h"

namespace varqo::detail {

namespace {

// Fixed slots, so that the interrupt handler can walk them without
// allocating.
constexpr int kTemporarySlots = 8;
char temporaries[kTemporarySlots][4096];

void remove_registered() {
    for (auto& slot : temporaries)
        if (slot[0]) platform::remove_file(slot);
}

}  // namespace

void register_temporary(const char* path) {
    static bool installed = false;
    if (!installed) {
        platform::on_interrupt(remove_registered);
        installed = true;
    }
    if (std::strlen(path) >= sizeof temporaries[0]) return;
    for (auto& slot : temporaries) {
        if (!slot[0]) {
            std::strcpy(slot, path);
            return;
        }
    }
}

void forget_temporary(const char* path) {
    for (auto& slot : temporaries)
        if (slot[0] && std::strcmp(slot, path) == 0) slot[0] = 0;
}

void remove_temporaries() {
    for (auto& slot : temporaries) {
        if (slot[0]) platform::remove_file(slot);
        slot[0] = 0;
    }
}

bool make_temporary_file(char* path_field) {
    std::string path;
    if (!platform::create_temporary_file(platform::temporary_directory(), "varqo-", ".bin", path)) return false;
    if (path.size() > kPathChars) {
        platform::remove_file(path.c_str());
        return false;
    }
    register_temporary(path.c_str());
    copy_path(path_field, path.c_str());
    return true;
}

void remove_temporary(const char* path) {
    platform::remove_file(path);
    forget_temporary(path);
}

bool release_open_temporary(const char* path) {
    if (platform::remove_file(path)) forget_temporary(path);
    return true;
}

}  // namespace varqo::detail
