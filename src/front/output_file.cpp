#include "front/output_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "front/process.h"

namespace varqo {

namespace {

std::string directory_with_slash(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool names_a_device(const std::string& path) {
    return path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0;
}

// Follows a chain of symbolic links to the file that is finally written.
// The names of /dev and /proc (/dev/stdout among them) are kept as they
// are: replacing what they point at would detach the stream they stand for.
std::string resolve_links(const char* path, bool& device) {
    std::string p = path;
    device = false;
    for (int hops = 0; hops < 40; ++hops) {
        if (names_a_device(p)) {
            device = true;
            break;
        }
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        char target[PATH_MAX];
        ssize_t n = readlink(p.c_str(), target, sizeof target - 1);
        if (n <= 0) break;
        target[n] = 0;
        p = target[0] == '/' ? std::string(target) : directory_with_slash(p) + target;
    }
    return p;
}

mode_t current_umask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

bool OutputFile::open(const char* path) {
    discard();
    failed_ = false;
    used_ = 0;
    written_ = 0;
    hole_ = 0;
    // Standard output: written at its current position, never replaced.
    if (int out = standard_output_for(path); out >= 0) {
        destination_ = path;
        seekable_ = false;
        fd_ = out;
        if (!buffer_) buffer_ = static_cast<char*>(std::malloc(kBufferSize));
        if (!buffer_) {
            discard();
            return false;
        }
        return true;
    }
    bool device;
    destination_ = resolve_links(path, device);
    const char* dest = destination_.c_str();
    int fd = -1;
    seekable_ = false;

    struct stat st;
    const bool exists = stat(dest, &st) == 0;
    if (!device && !exists) {
        // A new file: made under its own name, and removed again when the
        // writing fails, so there is no partial file either way.
        fd = ::open(dest, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temporary_ = destination_;
            created_ = true;
            register_temporary(temporary_.c_str());
        } else if (errno != EEXIST) {
            return false;
        }
    }
    if (fd < 0 && !device && (!exists || S_ISREG(st.st_mode))) {
        if (exists) {
            // Refuse what the user could not open for writing, as a plain
            // create-or-truncate would.
            if (faccessat(AT_FDCWD, dest, W_OK, AT_EACCESS) != 0) return false;
        }
        std::string base = destination_.substr(directory_with_slash(destination_).size());
        temporary_ = directory_with_slash(destination_) + "." + base + ".XXXXXX";
        if (temporary_.size() < PATH_MAX) fd = mkostemp(temporary_.data(), O_CLOEXEC);
        if (fd >= 0) {
            register_temporary(temporary_.c_str());
            if (exists) {
                fchmod(fd, st.st_mode & 07777);
                if ((st.st_uid != geteuid() || st.st_gid != getegid()) && fchown(fd, st.st_uid, st.st_gid) != 0) {
                    // Not allowed to give it away: it stays ours.
                }
            } else {
                fchmod(fd, 0666 & ~current_umask());
            }
        } else {
            temporary_.clear();
        }
    }
    seekable_ = fd >= 0;  // a regular file of our own making
    if (fd < 0) fd = ::open(dest, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        discard();
        return false;
    }
    fd_ = fd;
    if (!buffer_) buffer_ = static_cast<char*>(std::malloc(kBufferSize));
    if (!buffer_) {
        discard();
        return false;
    }
    return true;
}

void OutputFile::write_through(const char* data, size_t n) {
    while (n && !failed_) {
        ssize_t done = ::write(fd_, data, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            failed_ = true;
            break;
        }
        data += done;
        n -= static_cast<size_t>(done);
    }
}

// Blocks of zeros (the fill of a sparse image) become holes in a file of our
// own: the file reads the same, and is written faster. Blocks are counted
// from the start of the file, so a hole always covers whole filesystem
// blocks, and only a block that lies wholly inside the piece is tested; the
// rest goes out in runs as long as they come.
void OutputFile::write_blocks(const char* data, size_t n) {
    constexpr size_t kHoleBlock = 1 << 12;
    // Bytes from `offset` in the piece to the next block boundary of the file.
    auto to_boundary = [this](size_t offset) {
        return kHoleBlock - static_cast<size_t>((written_ + offset) % kHoleBlock);
    };
    auto zero_block_at = [&](size_t offset) {
        if (!seekable_ || n - offset < kHoleBlock || to_boundary(offset) != kHoleBlock) return false;
        const char* block = data + offset;
        return block[0] == 0 && std::memcmp(block, block + 1, kHoleBlock - 1) == 0;
    };
    while (n && !failed_) {
        size_t run = 0;
        while (run < n && !zero_block_at(run)) {
            size_t step = to_boundary(run);
            run += step < n - run ? step : n - run;
        }
        if (run) {
            if (hole_ && lseek(fd_, static_cast<off_t>(hole_), SEEK_CUR) < 0) failed_ = true;
            hole_ = 0;
            write_through(data, run);
        }
        size_t zeros = run;
        while (zero_block_at(zeros)) zeros += kHoleBlock;
        hole_ += zeros - run;
        written_ += zeros;
        data += zeros;
        n -= zeros;
    }
}

void OutputFile::flush() {
    if (used_) write_blocks(buffer_, used_);
    used_ = 0;
}

void OutputFile::write(const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    // Large pieces skip the buffer when it holds nothing to keep in order.
    if (n >= kBufferSize || (used_ == 0 && n >= kDirectWrite)) {
        flush();
        write_blocks(p, n);
        return;
    }
    if (kBufferSize - used_ < n) flush();
    std::memcpy(buffer_ + used_, p, n);
    used_ += n;
}

void OutputFile::put(const char* text) { write(text, std::strlen(text)); }

bool OutputFile::close() {
    if (fd_ < 0) return false;
    flush();
    // A file that ends in a hole gets its length all the same.
    if (hole_ && ftruncate(fd_, static_cast<off_t>(written_)) != 0) failed_ = true;
    hole_ = 0;
    if (::close(fd_) != 0) failed_ = true;
    fd_ = -1;
    used_ = 0;
    if (!temporary_.empty()) {
        if (!failed_ && !created_ && rename(temporary_.c_str(), destination_.c_str()) != 0) failed_ = true;
        if (failed_) unlink(temporary_.c_str());
        forget_temporary(temporary_.c_str());
        temporary_.clear();
    }
    created_ = false;
    return !failed_;
}

OutputFile::~OutputFile() {
    discard();
    std::free(buffer_);
}

void OutputFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    used_ = 0;
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        forget_temporary(temporary_.c_str());
        temporary_.clear();
    }
    created_ = false;
}

int finish_writer(bool written, const char* message) {
    if (written) return 0;
    std::fflush(stdout);
    std::fputs(message, stderr);
    return 1;
}

}  // namespace varqo
