/*
 * Keeps scratch files in one directory per process, made at the first write; a failed mkdtemp,
 * open or write aborts the run.
 */
#include "fuzz_common.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace varqo_fuzz {

namespace {

const std::string& scratch_dir() {
    static std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/varqo-fuzz-XXXXXX";
        // mkdtemp replaces the X's in place, so pattern ends up as the directory's real name.
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return dir;
}

}  // namespace

std::string write_scratch_file(const char* name, const uint8_t* data, size_t size) {
    std::string path = scratch_dir() + "/" + name;
    // O_TRUNC lets a name be reused: no tail of a longer earlier file remains.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::abort();
    // write may take fewer bytes than asked; size 0 skips the loop, so data may then be null.
    for (size_t done = 0; done < size;) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    close(fd);
    return path;
}

std::string read_file(const std::string& path) {
    std::string bytes;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    // 70000 bytes need at least two reads.
    char block[1 << 16];
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0) bytes.append(block, static_cast<size_t>(n));
    close(fd);
    return bytes;
}

}  // namespace varqo_fuzz
