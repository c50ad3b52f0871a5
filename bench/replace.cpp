// The cost of the ways an output can take its place, on the file system of
// DIRECTORY: medians of interleaved rounds of writing BYTES (MiB) from
// memory and putting them under the output's name.
//
//   varqo_bench_replace DIRECTORY [MIB] [ROUNDS] [settled]
//
// Onto a fresh name: made in place (no guarantee: a kill leaves a part), or
// written to a temporary beside it and renamed. Onto an existing output: a
// temporary renamed over it (ext4 writes the new data out before such a
// rename returns), a temporary whose name is exchanged with the output's
// (renameat2 RENAME_EXCHANGE) and the old file then removed, and the old
// file removed first and the new one made in place, as objcopy does (a
// failure or a kill then leaves no file, or a part). The old output is as
// a conversion just before left it (its data not yet on the disk), or with
// "settled" on the disk (an output of an earlier day).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace {

double now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

bool write_file(const std::string& path, int flags, const std::vector<char>& buffer, size_t bytes,
                bool settle = false) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | flags, 0644);
    if (fd < 0) return false;
    for (size_t done = 0; done < bytes;) {
        const size_t n = std::min(bytes - done, buffer.size());
        if (write(fd, buffer.data(), n) != static_cast<ssize_t>(n)) return false;
        done += n;
    }
    if (settle && fsync(fd) != 0) return false;
    return close(fd) == 0;
}

bool exchange(const std::string& a, const std::string& b) {
#if defined(__linux__) && defined(SYS_renameat2)
    return syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), 2 /* RENAME_EXCHANGE */) == 0;
#else
    (void)a;
    (void)b;
    return false;
#endif
}

struct Way {
    const char* name;
    bool existing;  // the output is there before
    bool (*put)(const std::string& out, const std::string& temporary, const std::vector<char>& buffer, size_t bytes);
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY [MIB] [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const size_t bytes = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 16) << 20;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 15;
    const bool settled = argc > 4 && std::strcmp(argv[4], "settled") == 0;
    std::vector<char> buffer(4 << 20);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<char>(i * 131 + 7);

    Way ways[] = {
        {"fresh: made in place", false,
         [](const std::string& out, const std::string&, const std::vector<char>& b, size_t n) {
             return write_file(out, O_EXCL, b, n);
         }},
        {"fresh: temporary, rename", false,
         [](const std::string& out, const std::string& tmp, const std::vector<char>& b, size_t n) {
             return write_file(tmp, O_EXCL, b, n) && rename(tmp.c_str(), out.c_str()) == 0;
         }},
        {"existing: temporary, rename over it", true,
         [](const std::string& out, const std::string& tmp, const std::vector<char>& b, size_t n) {
             return write_file(tmp, O_EXCL, b, n) && rename(tmp.c_str(), out.c_str()) == 0;
         }},
        {"existing: temporary, exchange, remove the old", true,
         [](const std::string& out, const std::string& tmp, const std::vector<char>& b, size_t n) {
             return write_file(tmp, O_EXCL, b, n) && exchange(tmp, out) && unlink(tmp.c_str()) == 0;
         }},
        {"existing: remove it first, make in place", true,
         [](const std::string& out, const std::string&, const std::vector<char>& b, size_t n) {
             return unlink(out.c_str()) == 0 && write_file(out, O_EXCL, b, n);
         }},
    };
    const size_t count = sizeof ways / sizeof ways[0];
    std::vector<std::vector<double>> times(count);
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < count; ++k) {
            const size_t which = (k + round) % count;
            Way& w = ways[which];
            const std::string out = dir + "/replace-bench.out", tmp = dir + "/.replace-bench.tmp";
            unlink(tmp.c_str());
            unlink(out.c_str());
            if (w.existing && !write_file(out, O_TRUNC, buffer, bytes, settled)) return 1;
            const double start = now_ms();
            if (!w.put(out, tmp, buffer, bytes)) {
                std::perror(w.name);
                return 1;
            }
            times[which].push_back(now_ms() - start);
        }
    }
    std::printf("| way (%zu MiB, %d rounds%s) | median ms |\n|---|---|\n", bytes >> 20, rounds,
                settled ? ", the old output on the disk" : "");
    for (size_t k = 0; k < count; ++k) {
        std::sort(times[k].begin(), times[k].end());
        std::printf("| %s | %.1f |\n", ways[k].name, times[k][times[k].size() / 2]);
    }
    unlink((dir + "/replace-bench.out").c_str());
    return 0;
}
