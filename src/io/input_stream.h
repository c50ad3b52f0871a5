// Input in large pieces: a regular file through mapped windows of the page
// cache, anything else (a pipe, a device) read to its end into a temporary
// file first. In text mode a CR LF pair reads as one '\n' (a lone CR stays a
// character), as the record and text readers expect, and a Ctrl-Z (0x1A)
// ends the text, as it does in text files on Windows.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace varqo::detail {

// What a text reader says of a line that holds a CR with no LF after it: a
// lone CR stays a character, so such a file is one long line.
extern const char kLoneCrLines[];

class InputStream {
public:
    static constexpr size_t kBufferSize = 1 << 20;
    static constexpr size_t kWindowSize = 4 << 20;  // a multiple of the page size
    // A pipe or device is read into a temporary file up to this length.
    static constexpr uint64_t kLongestStream = 4ull << 30;

    InputStream() = default;
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;
    ~InputStream() { close(); }

    // Fails on a missing or unreadable file and on a directory. "-" is
    // standard input. What is not a regular file is read to its end first,
    // up to `longest_stream` bytes. In text mode a UTF-8 byte-order mark at
    // the start is skipped.
    bool open(const char* path, bool binary, uint64_t longest_stream = kLongestStream);
    // Reads bytes in memory, which must outlive the stream.
    void open_memory(const void* data, size_t size, bool binary);
    void close();
    // Why the last open failed, in the system's words.
    const std::string& error() const { return error_; }
    bool is_open() const { return file_ != platform::kNoFile || memory_; }

    // The next character, or -1 at the end of the file.
    int get() {
        if (pos_ < end_) {
            unsigned char c = buffer_[pos_];
            if (c != '\r' || !text_) {
                ++pos_;
                return c;
            }
        }
        return get_slow();
    }

    // The next character without taking it, or -1 at the end of the file;
    // a CR stays a CR here (get decides whether a LF follows).
    int peek() {
        if (pos_ >= end_ && !refill()) return -1;
        return buffer_[pos_];
    }

    // The bytes buffered ahead, as stored (no line-end translation), for
    // parsers that take whole records at a time; skip consumes them.
    const unsigned char* buffered(size_t& available) const {
        available = end_ - pos_;
        return buffer_ + pos_;
    }
    void skip(size_t n) { pos_ += n; }

    // The next piece of the file as stored, consumed: up to `most` bytes
    // where they lie in the window or buffer. Null at the end of the file.
    const unsigned char* next_piece(size_t most, size_t& n) {
        if (pos_ >= end_ && !refill()) {
            n = 0;
            return nullptr;
        }
        n = end_ - pos_ < most ? end_ - pos_ : most;
        const unsigned char* piece = buffer_ + pos_;
        pos_ += n;
        return piece;
    }
    bool text_mode() const { return text_; }

    // The caller's flag that stops the reading (see io/cancel.h): a refill
    // throws Cancelled once it is set; threaded readers ask cancelled().
    void set_cancel(const std::atomic<bool>* flag) { cancel_ = flag; }
    bool cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }

    // Reads like fgets: at most size - 1 characters, up to and including a
    // '\n', then a terminator. Returns the number of characters stored; 0 at
    // the end of the file.
    size_t read_line(char* line, size_t size);

    // Reads up to n bytes as stored (no line-end translation); returns the
    // count read, short only at the end of the file or on a read error.
    size_t read(void* out, size_t n);

    bool rewind();

    // Length of the open file in bytes, as it was when it was opened: one
    // size for the whole read, whatever the file does meanwhile.
    uint64_t length() const;
    // The file is no longer as it was when it was opened: its size or the
    // time it last changed differ (it grows, shrinks or is written while it
    // is read). False for bytes in memory and a stream's copy.
    bool changed() const;
    // The text begins as UTF-16 does: with its byte-order mark, or with
    // ASCII characters each followed or preceded by a NUL byte.
    bool looks_like_utf16();

    // n bytes from `offset` of the file, for formats read out of order;
    // false when they could not all be read. The stream's position stays.
    bool read_at(uint64_t offset, void* out, size_t n);

    // A read failed (other than by reaching the end of the file), or the file
    // shrank while it was read.
    bool failed() const { return failed_ || faulted_; }

    // The whole of a regular file in one view, as stored (no line-end
    // translation, no end at a Ctrl-Z), for readers that split it between
    // threads; null when the file is not mapped. A file that shrinks under
    // it reads as NUL bytes from there on and marks the stream failed. The
    // stream's own position stays; release_whole lets the view go.
    const unsigned char* whole(size_t& size);
    void release_whole();
    // The whole view for as long as a scope lasts: null when it cannot be
    // had (see whole()).
    class WholeView {
    public:
        explicit WholeView(InputStream& in) : in_(in), bytes_(in.whole(size_)) {}
        ~WholeView() { in_.release_whole(); }
        WholeView(const WholeView&) = delete;
        WholeView& operator=(const WholeView&) = delete;
        const unsigned char* bytes() const { return bytes_; }
        size_t size() const { return size_; }

    private:
        InputStream& in_;
        size_t size_ = 0;
        const unsigned char* bytes_;
    };

    // Lets the system take back pages of the view that are read through:
    // they come back from the file if touched again. Bytes in memory that
    // the stream reads but does not own are never touched.
    void drop_whole_pages(const unsigned char* start, size_t size);

    // The whole of a regular file in a view that outlives the stream, for a
    // reader that keeps the bytes where they lie; false when the file is
    // not mapped. The view stays (watched as whole() is) until `release`
    // runs; `faulted` turns nonzero if the file shrank under it.
    struct DetachedView {
        const unsigned char* bytes = nullptr;
        size_t size = 0;
        std::shared_ptr<volatile int> faulted;
        // True once the file's size is no longer its size at open.
        std::function<bool()> changed;
        std::function<void()> release;
    };
    bool detach_whole(DetachedView& view);

private:
    int get_slow();
    bool refill();
    bool map_window(uint64_t offset);
    void unmap_window();

    // In text mode: cuts the buffered bytes at a Ctrl-Z, after which the
    // text has ended.
    void end_text_at_ctrl_z();
    // In text mode, at the start of the file: steps over a UTF-8 byte-order
    // mark.
    void skip_byte_order_mark();

    platform::File file_ = platform::kNoFile;
    bool text_ended_ = false;
    bool text_ = false;
    bool failed_ = false;
    volatile int faulted_ = 0;  // set when the file shrank under a window
    const unsigned char* buffer_ = nullptr;  // a mapped window, or own_
    unsigned char* own_ = nullptr;           // our buffer, when the file is not mapped
    uint64_t file_size_ = 0;           // a regular file read through windows; 0 otherwise
    uint64_t open_size_ = 0;           // the file's size when it was opened
    uint64_t open_modified_ = 0;       // and when it last changed then
    bool spooled_ = false;             // read from a copy of our own
    uint64_t window_offset_ = 0;
    size_t window_size_ = 0;
    size_t pos_ = 0;
    size_t end_ = 0;
    const unsigned char* whole_ = nullptr;
    size_t whole_size_ = 0;
    std::string error_;
    const unsigned char* memory_ = nullptr;  // bytes in memory, read as they lie
    size_t memory_size_ = 0;
    const std::atomic<bool>* cancel_ = nullptr;
};

}  // namespace varqo::detail
