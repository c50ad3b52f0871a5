#include "front/input_stream.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "front/process.h"

namespace varqo {

namespace {

// A mapped window whose file shrinks under it (another process truncating
// it) faults on access. The handler maps zero pages over the rest of that
// window, so the read goes on and sees NUL bytes, and marks the stream, which
// then stops at the window's end and reports a read error.
struct Window {
    void* start;
    size_t size;
    volatile sig_atomic_t* faulted;
};
constexpr int kWindowSlots = 8;
Window windows[kWindowSlots];
size_t page_size = 4096;

extern "C" void on_bus_error(int signal_number, siginfo_t* info, void*) {
    char* address = static_cast<char*>(info->si_addr);
    for (Window& w : windows) {
        char* start = static_cast<char*>(w.start);
        if (start && address >= start && address < start + w.size) {
            // From the faulting page on: the pages before it still hold data.
            char* page = start + ((address - start) & ~(page_size - 1));
            mmap(page, static_cast<size_t>(start + w.size - page), PROT_READ,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            *w.faulted = 1;
            return;
        }
    }
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void watch_window(void* start, size_t size, volatile sig_atomic_t* faulted) {
    static bool installed = false;
    if (!installed) {
        page_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        struct sigaction action = {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, nullptr);
        installed = true;
    }
    for (Window& w : windows) {
        if (!w.start) {
            w.faulted = faulted;
            w.size = size;
            w.start = start;
            return;
        }
    }
}

void forget_window(void* start) {
    for (Window& w : windows)
        if (w.start == start) w.start = nullptr;
}

// A stream that is not a regular file (a pipe, a FIFO, a terminal, a
// device) is read to its end into a temporary file, which then stands in for
// it: the readers may read their input twice, and explode takes its length.
// The file is unlinked at once, so it goes away with the descriptor.
int spool_stream(int in) {
    char path[kPathField];
    if (!make_temporary_file(path)) return -1;
    int fd = ::open(path, O_RDWR | O_CLOEXEC);
    remove_temporary(path);
    if (fd < 0) return -1;
    constexpr size_t kPiece = 1 << 20;
    char* piece = static_cast<char*>(std::malloc(kPiece));
    bool good = piece != nullptr;
    uint64_t total = 0;
    while (good) {
        ssize_t n = ::read(in, piece, kPiece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            good = n == 0;
            break;
        }
        total += static_cast<uint64_t>(n);
        if (total > InputStream::kLongestStream) {
            good = false;
            break;
        }
        for (ssize_t done = 0; good && done < n;) {
            ssize_t w = ::write(fd, piece + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            good = w > 0;
            if (good) done += w;
        }
    }
    std::free(piece);
    if (!good) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool InputStream::open(const char* path, bool binary) {
    close();
    // A lone '-' is standard input.
    int fd = std::strcmp(path, "-") == 0 ? fcntl(0, F_DUPFD_CLOEXEC, 0) : ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        int spooled = spool_stream(fd);
        ::close(fd);
        if (spooled < 0 || fstat(spooled, &st) != 0) {
            if (spooled >= 0) ::close(spooled);
            return false;
        }
        fd = spooled;
    }
    fd_ = fd;
    text_ = !binary;
    failed_ = false;
    faulted_ = 0;
    pos_ = end_ = 0;
    // A regular file is read through a window of the page cache, mapped a
    // piece at a time: no copy into a buffer of our own, and no more of the
    // file resident than the window.
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        file_size_ = static_cast<uint64_t>(st.st_size);
        if (map_window(0)) return true;
        file_size_ = 0;
    }
    buffer_ = static_cast<unsigned char*>(std::malloc(kBufferSize));
    if (!buffer_) {
        close();
        return false;
    }
    return true;
}

bool InputStream::map_window(uint64_t offset) {
    unmap_window();
    size_t size = file_size_ - offset < kWindowSize ? static_cast<size_t>(file_size_ - offset) : kWindowSize;
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd_, static_cast<off_t>(offset));
    if (map == MAP_FAILED) return false;
    madvise(map, size, MADV_SEQUENTIAL);
    watch_window(map, size, &faulted_);
    buffer_ = static_cast<unsigned char*>(map);
    window_offset_ = offset;
    window_size_ = size;
    pos_ = 0;
    end_ = size;
    return true;
}

void InputStream::unmap_window() {
    if (window_size_) forget_window(buffer_);
    if (window_size_) munmap(buffer_, window_size_);
    if (window_size_) buffer_ = nullptr;
    window_size_ = 0;
}

void InputStream::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (window_size_)
        unmap_window();
    else
        std::free(buffer_);
    buffer_ = nullptr;
    file_size_ = 0;
    pos_ = end_ = 0;
}

bool InputStream::refill() {
    if (file_size_) {
        uint64_t next = window_offset_ + end_;
        if (faulted_) failed_ = true;
        if (next >= file_size_ || faulted_) return false;
        if (map_window(next)) return true;
        failed_ = true;
        return false;
    }
    pos_ = end_ = 0;
    if (fd_ < 0) return false;
    for (;;) {
        ssize_t n = ::read(fd_, buffer_, kBufferSize);
        if (n > 0) {
            end_ = static_cast<size_t>(n);
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed_ = true;
        return false;
    }
}

int InputStream::get_slow() {
    if (pos_ >= end_ && !refill()) return -1;
    unsigned char c = buffer_[pos_++];
    if (c == '\r' && text_) {
        if (pos_ >= end_ && !refill()) return '\r';
        if (buffer_[pos_] == '\n') {
            ++pos_;
            return '\n';
        }
    }
    return c;
}

size_t InputStream::read_line(char* line, size_t size) {
    size_t n = 0;
    if (size == 0) return 0;
    while (n + 1 < size) {
        if (pos_ >= end_ && !refill()) break;
        const unsigned char* p = buffer_ + pos_;
        size_t window = end_ - pos_;
        if (window > size - 1 - n) window = size - 1 - n;
        if (const void* found = std::memchr(p, '\n', window)) {
            size_t at = static_cast<size_t>(static_cast<const unsigned char*>(found) - p);
            size_t copy = (text_ && at > 0 && p[at - 1] == '\r') ? at - 1 : at;
            std::memcpy(line + n, p, copy);
            n += copy;
            line[n++] = '\n';
            pos_ += at + 1;
            break;
        }
        // A CR at the end of the window may begin a CR LF pair: get() decides.
        size_t copy = (text_ && p[window - 1] == '\r') ? window - 1 : window;
        std::memcpy(line + n, p, copy);
        n += copy;
        pos_ += copy;
        if (copy < window) {
            int c = get();
            line[n++] = static_cast<char>(c);
            if (c == '\n') break;
        }
    }
    line[n] = 0;
    return n;
}

size_t InputStream::read(void* out, size_t n) {
    unsigned char* dst = static_cast<unsigned char*>(out);
    size_t done = 0;
    while (done < n) {
        if (pos_ >= end_) {
            if (file_size_) {
                if (!refill()) break;
            } else {
                // Unmapped: large reads go straight to the caller.
                ssize_t got = fd_ >= 0 ? ::read(fd_, dst + done, n - done) : 0;
                if (got > 0) {
                    done += static_cast<size_t>(got);
                    continue;
                }
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) failed_ = true;
                break;
            }
        }
        size_t k = end_ - pos_ < n - done ? end_ - pos_ : n - done;
        std::memcpy(dst + done, buffer_ + pos_, k);
        pos_ += k;
        done += k;
    }
    return done;
}

bool InputStream::rewind() {
    if (file_size_) return map_window(0);
    pos_ = end_ = 0;
    return fd_ >= 0 && lseek(fd_, 0, SEEK_SET) == 0;
}

bool InputStream::read_at(uint64_t offset, void* out, size_t n) {
    char* dst = static_cast<char*>(out);
    while (n) {
        ssize_t got = ::pread(fd_, dst, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0) failed_ = true;
            return false;
        }
        dst += got;
        offset += static_cast<uint64_t>(got);
        n -= static_cast<size_t>(got);
    }
    return true;
}

uint64_t InputStream::length() const {
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace varqo
