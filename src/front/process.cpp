#include "front/process.h"

#include <csignal>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "front/file_names.h"

namespace varqo {

char* line_buffer = nullptr;
char program_directory[kPathField];

namespace {

// Fixed slots, so that the signal handler can walk them without allocating.
constexpr int kTemporarySlots = 8;
char temporaries[kTemporarySlots][4096];

extern "C" void remove_and_reraise(int signal_number) {
    for (auto& slot : temporaries)
        if (slot[0]) unlink(slot);
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void install_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, remove_and_reraise);
}

}  // namespace

void register_temporary(const char* path) {
    install_handlers();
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
        if (slot[0]) unlink(slot);
        slot[0] = 0;
    }
}

namespace {
bool incomplete = false;
}  // namespace

void note_incomplete_data() { incomplete = true; }

int exit_status(int operation_result) {
    if (operation_result != 0) return 1;
    return incomplete ? kStatusIncomplete : 0;
}

void exit_with_message(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
    remove_temporaries();
    std::exit(1);
}

namespace {
int taken_stdout = -1;
char taken_name[kPathField];
}  // namespace

bool names_standard_output(const char* path) {
    if (std::strcmp(path, "-") == 0) return true;
    struct stat named, out;
    return stat(path, &named) == 0 && fstat(1, &out) == 0 && named.st_dev == out.st_dev &&
           named.st_ino == out.st_ino;
}

void take_standard_output(const char* name) {
    std::fflush(stdout);
    taken_stdout = fcntl(1, F_DUPFD_CLOEXEC, 0);
    if (taken_stdout < 0) return;
    dup2(2, 1);
    copy_path(taken_name, name);
}

int standard_output_for(const char* path) {
    if (taken_stdout < 0 || std::strcmp(path, taken_name) != 0) return -1;
    return fcntl(taken_stdout, F_DUPFD_CLOEXEC, 0);
}

void find_program_directory() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = 0;
    directory_part(path);
    copy_path(program_directory, path);
}

bool make_temporary_file(char* path_field) {
    const char* dir = std::getenv("TMPDIR");
    if (!dir || !dir[0]) dir = "/tmp";
    char path[kPathField];
    int n = std::snprintf(path, sizeof path, "%s/varqo-XXXXXX.bin", dir);
    if (n <= 0 || n >= static_cast<int>(sizeof path)) return false;
    int fd = mkstemps(path, 4);
    if (fd < 0) return false;
    close(fd);
    register_temporary(path);
    copy_path(path_field, path);
    return true;
}

void remove_temporary(const char* path) {
    unlink(path);
    forget_temporary(path);
}

}  // namespace varqo
