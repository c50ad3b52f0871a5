// The floor of a conversion: reads its input to the end, then writes as many
// bytes as the conversion wrote, from memory, the way Varqo writes them: to
// a temporary file beside the destination that then takes its place, by a
// rename onto a new name, or over an existing file by an exchange of the two
// names (renameat2, where there is one) and the removal of the old file.
//
//   varqo_bench_floor INPUT BYTES DESTINATION [PART_SIZE]
//
// With PART_SIZE the bytes go to parts of that size, as explode writes
// them: DESTINATION_001.bin, DESTINATION_002.bin, ... INPUT may name several
// files joined by ':' (the two files of a comparison): each is read.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace {

bool write_like_varqo(const std::string& destination, const std::vector<char>& buffer, size_t bytes) {
    struct stat st;
    const bool exists = stat(destination.c_str(), &st) == 0;
    std::string temporary = destination + ".floor.XXXXXX";
    int out = mkstemp(temporary.data());
    if (out < 0) return false;
    for (size_t done = 0; done < bytes;) {
        const size_t n = bytes - done < buffer.size() ? bytes - done : buffer.size();
        if (write(out, buffer.data(), n) != static_cast<ssize_t>(n)) return false;
        done += n;
    }
    if (close(out) != 0) return false;
#if defined(__linux__) && defined(SYS_renameat2)
    if (exists && syscall(SYS_renameat2, AT_FDCWD, temporary.c_str(), AT_FDCWD, destination.c_str(), 2) == 0)
        return unlink(temporary.c_str()) == 0;
#endif
    return rename(temporary.c_str(), destination.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s INPUT BYTES DESTINATION [PART_SIZE]\n", argv[0]);
        return 2;
    }
    constexpr size_t kPiece = 4 << 20;
    std::vector<char> buffer(kPiece, 'x');
    const std::string inputs = argv[1];
    for (size_t at = 0; at <= inputs.size();) {
        size_t end = inputs.find(':', at);
        if (end == std::string::npos) end = inputs.size();
        int in = open(inputs.substr(at, end - at).c_str(), O_RDONLY);
        if (in < 0) return 1;
        while (read(in, buffer.data(), kPiece) > 0) {
        }
        close(in);
        at = end + 1;
    }
    const size_t bytes = std::strtoull(argv[2], nullptr, 10);
    const size_t part = argc == 5 ? std::strtoull(argv[4], nullptr, 10) : bytes;
    std::memset(buffer.data(), 'x', kPiece);
    for (size_t start = 0, number = 1; start < bytes || (bytes == 0 && number == 1); start += part, ++number) {
        std::string destination = argv[3];
        if (argc == 5) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, "_%03zu.bin", number);
            destination += suffix;
        }
        if (!write_like_varqo(destination, buffer, bytes - start < part ? bytes - start : part)) return 1;
        if (bytes == 0) break;
    }
    return 0;
}
