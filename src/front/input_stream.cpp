#include "front/input_stream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varqo {

bool InputStream::open(const char* path, bool binary) {
    close();
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    text_ = !binary;
    failed_ = false;
    pos_ = end_ = 0;
    buffer_ = static_cast<unsigned char*>(std::malloc(kBufferSize));
    if (!buffer_) {
        close();
        return false;
    }
    return true;
}

void InputStream::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::free(buffer_);
    buffer_ = nullptr;
    pos_ = end_ = 0;
}

bool InputStream::refill() {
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
    size_t buffered = end_ - pos_;
    if (buffered) {
        size_t k = buffered < n ? buffered : n;
        std::memcpy(dst, buffer_ + pos_, k);
        pos_ += k;
        done = k;
    }
    while (done < n && fd_ >= 0) {
        ssize_t got = ::read(fd_, dst + done, n - done);
        if (got > 0) {
            done += static_cast<size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failed_ = true;
        break;
    }
    return done;
}

bool InputStream::rewind() {
    pos_ = end_ = 0;
    return fd_ >= 0 && lseek(fd_, 0, SEEK_SET) == 0;
}

uint64_t InputStream::length() const {
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace varqo
