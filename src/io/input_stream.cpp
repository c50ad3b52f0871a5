/*
 * Reads an input from one of three sources, a mapped window of a file, a buffer filled by reads or
 * the caller's memory, each seen through buffer_ between pos_ and end_. When pos_ reaches end_,
 * refill() polls the cancel flag and brings the next piece, if there is one. A nonzero file_size_
 * marks the mapped source and memory_ the caller's. In text mode a UTF-8 mark is skipped and
 * Ctrl-Z ends the input. Views of the whole file stand beside the window and leave the read
 * position alone.
 */
#include "io/input_stream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/cancel.h"
#include "io/temporary_files.h"

namespace varqo::detail {

// Text with CR alone holds no '\n' for read_line() to stop at, so it would come out as one long
// line.
const char kLoneCrLines[] =
    "the lines end in CR alone (old Mac line ends), which are not read as line ends; save the file with LF or CR LF "
    "line ends";

namespace {

constexpr unsigned char kCtrlZ = 0x1A;

// A stream that is not a regular file (a pipe, a FIFO, a terminal, a
// device) is read to its end into a temporary file, which then stands in for
// it: the readers may read their input twice, and explode takes its length.
// The file is removed at once where the system allows it while it is open;
// elsewhere it is removed with the other temporary files. `error` says why
// it could not be. A caller's cancel stops the spooling between two reads
// (`cancelled`).
platform::File spool_stream(platform::File in, uint64_t longest, std::string& error,
                            const std::atomic<bool>* cancel, bool& cancelled) {
    char path[kPathField];
    if (!make_temporary_file(path)) {
        // Taken before the next system calls, which could replace the last error.
        const std::string reason = platform::last_error_text();
        const std::string directory = platform::temporary_directory();
        error = platform::info_of_path(directory.c_str()).kind == platform::Kind::directory
                    ? "cannot make a temporary file in " + directory + " to hold it: " + reason
                    : "the temporary directory " + directory + " does not exist (a stream input is kept there while it is read)";
        return platform::kNoFile;
    }
    platform::File spool = platform::open_for_update(path);
    if (spool == platform::kNoFile || !release_open_temporary(path)) {
        // The reason is read before the clean-up can change it, and the file is closed before it
        // is removed, as some systems refuse to remove an open one.
        error = platform::last_error_text();
        if (spool != platform::kNoFile) platform::close_file(spool);
        remove_temporary(path);
        return platform::kNoFile;
    }
    constexpr size_t kPiece = 1 << 20;
    char* piece = static_cast<char*>(std::malloc(kPiece));
    bool good = piece != nullptr;
    if (!good) error = "not enough memory";
    uint64_t total = 0;
    while (good) {
        if (is_cancelled(cancel)) {
            cancelled = true;
            good = false;
            break;
        }
        long long n = platform::read_some(in, piece, kPiece);
        if (n <= 0) {
            // 0 is the end of the stream and leaves good set; a negative count is an error.
            good = n == 0;
            if (!good) error = platform::last_error_text();
            break;
        }
        total += static_cast<uint64_t>(n);
        // Tested before the write, so no more than longest bytes reach the disk. A stream of
        // exactly longest bytes passes: its next read returns 0.
        if (total > longest) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "a stream input (a pipe, a device) is read up to %llu bytes, and this one holds more; "
                          "give it as a file",
                          static_cast<unsigned long long>(longest));
            error = text;
            good = false;
        } else if (!platform::write_all(spool, piece, static_cast<size_t>(n))) {
            error = "cannot keep it in a temporary file: " + platform::last_error_text();
            good = false;
        }
    }
    std::free(piece);
    // The writes left the position at the end, where the first read would find nothing.
    if (good && !platform::seek_to_start(spool)) {
        error = platform::last_error_text();
        good = false;
    }
    if (!good) {
        platform::close_file(spool);
        return platform::kNoFile;
    }
    return spool;
}

}  // namespace

// False leaves the reason in error_; a cancel during spooling leaves by throwing Cancelled
// instead. Any earlier input is closed first, even when the new one cannot be opened.
bool InputStream::open(const char* path, bool binary, uint64_t longest_stream) {
    close();
    error_.clear();
    platform::File file = platform::open_for_reading(path);
    if (file == platform::kNoFile) {
        // Where a directory cannot be opened at all, it is named as one.
        error_ = platform::info_of_path(path).kind == platform::Kind::directory ? platform::directory_error_text()
                                                                              : platform::last_error_text();
        return false;
    }
    platform::FileInfo info = platform::info_of(file);
    // Some systems open a directory for reading and fail only at the first read, so the kind is
    // checked on the open handle too.
    if (info.kind == platform::Kind::missing || info.kind == platform::Kind::directory) {
        error_ = info.kind == platform::Kind::directory ? platform::directory_error_text()
                                                        : platform::last_error_text();
        platform::close_file(file);
        return false;
    }
    spooled_ = false;
    if (info.kind != platform::Kind::regular) {
        bool cancelled = false;
        platform::File spooled = spool_stream(file, longest_stream, error_, cancel_, cancelled);
        // The original handle is closed before the throw and the return below, so neither path
        // leaks it.
        platform::close_file(file);
        if (cancelled) throw Cancelled();
        if (spooled == platform::kNoFile) return false;
        file = spooled;
        // Size and time must be those of the copy, since the window and length() go by them.
        info = platform::info_of(file);
        spooled_ = true;
    }
    file_ = file;
    text_ = !binary;
    text_ended_ = false;
    failed_ = false;
    faulted_ = 0;
    pos_ = end_ = 0;
    open_size_ = info.size;
    open_modified_ = info.modified;
    // A regular file is read through a window of the page cache, mapped a
    // piece at a time: no copy into a buffer of our own, and no more of the
    // file resident than the window.
    if (info.size > 0) {
        // Set before map_window(), which computes the window's size from it. If mapping fails it
        // goes back to 0, and that sends refill() to plain reads into own_.
        file_size_ = info.size;
        if (map_window(0)) {
            skip_byte_order_mark();
            return true;
        }
        file_size_ = 0;
    }
    // A file whose size is 0 may still hold bytes (those of /proc): it is
    // read to its end.
    own_ = static_cast<unsigned char*>(std::malloc(kBufferSize));
    buffer_ = own_;
    if (!own_) {
        error_ = "not enough memory";
        // close() leaves error_ as it is, so the message survives.
        close();
        return false;
    }
    skip_byte_order_mark();
    return true;
}

// The bytes are not copied: they must stay in place until the stream is closed or opened on
// something else.
void InputStream::open_memory(const void* data, size_t size, bool binary) {
    close();
    error_.clear();
    text_ = !binary;
    text_ended_ = false;
    failed_ = false;
    faulted_ = 0;
    memory_ = static_cast<const unsigned char*>(data);
    memory_size_ = size;
    buffer_ = memory_;
    pos_ = 0;
    end_ = size;
    end_text_at_ctrl_z();
    skip_byte_order_mark();
}

// Runs after each open and rewind, so a second pass over a text begins at the same character as
// the first. Binary input keeps the three bytes.
void InputStream::skip_byte_order_mark() {
    if (!text_) return;
    if (pos_ >= end_ && !refill()) return;
    if (end_ - pos_ >= 3 && std::memcmp(buffer_ + pos_, "\xEF\xBB\xBF", 3) == 0) pos_ += 3;
}

// Peeks at the bytes from the current position without consuming them, so it is meant for the
// start of the input.
bool InputStream::looks_like_utf16() {
    if (pos_ >= end_ && !refill()) return false;
    const unsigned char* p = buffer_ + pos_;
    const size_t n = end_ - pos_;
    if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) return true;
    // Two characters of text, each with a NUL before or after it.
    if (n < 4) return false;
    auto text = [](unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t'; };
    // Without a mark, 41 00 42 00 passes the first test and 00 41 00 42 the second.
    return (text(p[0]) && p[1] == 0 && text(p[2]) && p[3] == 0) || (p[0] == 0 && text(p[1]) && p[2] == 0 && text(p[3]));
}

// Called for each newly filled piece. It pulls end_ back to the mark, so with the mark at index 40
// of 100 bytes only 40 are seen, and text_ended_ keeps refill() from going on to what follows.
void InputStream::end_text_at_ctrl_z() {
    if (!text_ || pos_ >= end_) return;
    if (const void* z = std::memchr(buffer_ + pos_, kCtrlZ, end_ - pos_)) {
        end_ = static_cast<size_t>(static_cast<const unsigned char*>(z) - buffer_);
        text_ended_ = true;
    }
}

namespace {

// A watched view of the file, or null.
const unsigned char* map_watched(platform::File file, uint64_t offset, size_t size, volatile int* faulted) {
    const unsigned char* view = platform::map_view(file, offset, size);
    // The flag must live as long as the watch; refill() takes a nonzero faulted_ as a read
    // failure.
    if (view) platform::watch_view(view, size, faulted);
    return view;
}

void unmap_watched(const unsigned char*& view, size_t& size) {
    // A size of 0 means nothing is mapped, which makes repeated calls harmless.
    if (!size) return;
    // The watch goes first: once unmapped, the same addresses may be handed to another mapping.
    platform::forget_view(view);
    platform::unmap_view(view, size);
    view = nullptr;
    size = 0;
}

}  // namespace

// Replaces the window with the one at offset, which must be below file_size_ or the subtraction
// wraps. A file of two and a half windows is mapped at 0, 1 and 2 windows, the last time with half
// the size. From then on pos_ and end_ count from the window's start, not the file's.
bool InputStream::map_window(uint64_t offset) {
    unmap_window();
    size_t size = file_size_ - offset < kWindowSize ? static_cast<size_t>(file_size_ - offset) : kWindowSize;
    const unsigned char* view = map_watched(file_, offset, size, &faulted_);
    if (!view) return false;
    buffer_ = view;
    window_offset_ = offset;
    window_size_ = size;
    pos_ = 0;
    end_ = size;
    end_text_at_ctrl_z();
    return true;
}

// Leaves buffer_ alone when it points at own_ or memory_, as window_size_ is 0 then.
void InputStream::unmap_window() { unmap_watched(buffer_, window_size_); }

// Gives all the bytes, a UTF-8 mark and whatever follows a Ctrl-Z included. A mapped view lasts
// until the next whole(), release_whole() or close(). Null with size 0 means that the file is not
// mapped or is too large for the address space, and the caller has to read it piece by piece.
const unsigned char* InputStream::whole(size_t& size) {
    release_whole();
    size = 0;
    if (memory_) {
        size = memory_size_;
        return memory_;
    }
    if (!file_size_ || file_size_ > SIZE_MAX) return nullptr;
    whole_ = map_watched(file_, 0, static_cast<size_t>(file_size_), &faulted_);
    if (whole_) whole_size_ = size = static_cast<size_t>(file_size_);
    return whole_;
}

// Does nothing unless the range lies in the current whole view. Rounding goes inward to spare
// neighbouring bytes: with 4096-byte pages, start at 5000 and size 10000 drop just 8192 to 12288.
void InputStream::drop_whole_pages(const unsigned char* start, size_t size) {
    if (!whole_ || start < whole_ || size > whole_size_ - static_cast<size_t>(start - whole_)) return;
    // Only the whole pages inside: the view begins on a page.
    const size_t page = platform::view_granularity();
    const size_t from = (static_cast<size_t>(start - whole_) + page - 1) / page * page;
    const size_t to = (static_cast<size_t>(start - whole_) + size) / page * page;
    if (to > from) platform::drop_view_pages(whole_ + from, to - from);
}

void InputStream::release_whole() { unmap_watched(whole_, whole_size_); }

// Makes a view that no longer depends on this stream: it has its own mapping, fault flag and file
// handle, and the caller ends it through view.release. Memory and unmapped input give false, with
// view untouched.
bool InputStream::detach_whole(DetachedView& view) {
    if (memory_ || !file_size_ || file_size_ > SIZE_MAX) return false;
    // Shared rather than faulted_, which would go away with the stream while the view is still
    // being read.
    auto faulted = std::make_shared<volatile int>(0);
    const size_t size = static_cast<size_t>(file_size_);
    const unsigned char* bytes = map_watched(file_, 0, size, faulted.get());
    if (!bytes) return false;
    // A handle of its own, to look at the file once the stream is gone. The
    // watch may outlive the view (a step that copies the bytes out lets the
    // view go, and the watch still answers for them): the handle closes
    // with the last of the two.
    const std::shared_ptr<const platform::File> own(
        new platform::File(spooled_ ? platform::kNoFile : platform::duplicate(file_)), [](const platform::File* f) {
            // A spooled input has no handle here, since its private copy is not checked for
            // changes.
            if (*f != platform::kNoFile) platform::close_file(*f);
            delete f;
        });
    view.bytes = bytes;
    view.size = size;
    view.faulted = faulted;
    // Copied into locals so that the function below captures values and not the stream.
    const uint64_t size_at_open = open_size_, modified_at_open = open_modified_;
    view.changed = [own, size_at_open, modified_at_open]() {
        if (*own == platform::kNoFile) return false;
        const platform::FileInfo now = platform::info_of(*own);
        return now.kind != platform::Kind::regular || now.size != size_at_open || now.modified != modified_at_open;
    };
    // To be called once: unmap_watched() clears only the local copies, so a second call would
    // unmap the same addresses again. Holding faulted here keeps the flag alive until the watch is
    // gone.
    view.release = [bytes, size, faulted]() {
        const unsigned char* v = bytes;
        size_t n = size;
        unmap_watched(v, n);
    };
    return true;
}

// Can be called at any time and more than once. error_ and failed_ are kept, so the outcome can
// still be asked for after closing.
void InputStream::close() {
    release_whole();
    if (file_ != platform::kNoFile) platform::close_file(file_);
    file_ = platform::kNoFile;
    // Must come before buffer_ is cleared, which holds the only address of the window.
    unmap_window();
    std::free(own_);
    own_ = nullptr;
    buffer_ = nullptr;
    memory_ = nullptr;
    memory_size_ = 0;
    file_size_ = 0;
    open_size_ = open_modified_ = 0;
    spooled_ = false;
    pos_ = end_ = 0;
}

// Call it only when pos_ has reached end_, as what is left of the piece is dropped. True means at
// least one byte is ready; false is the end or a failure, and failed_ tells them apart. Throws
// Cancelled once the flag is set.
bool InputStream::refill() {
    stop_if_cancelled(cancel_);
    if (text_ended_ || memory_) return false;
    if (file_size_) {
        uint64_t next = window_offset_ + window_size_;
        // Checked before the end of the file, so that a fault in the last window counts as well.
        if (faulted_) failed_ = true;
        if (next >= file_size_ || faulted_) return false;
        // A window that begins with Ctrl-Z is empty at once; the nested call then sees text_ended_
        // and returns false.
        if (map_window(next)) return pos_ < end_ || refill();
        failed_ = true;
        return false;
    }
    pos_ = end_ = 0;
    if (file_ == platform::kNoFile) return false;
    long long n = platform::read_some(file_, own_, kBufferSize);
    if (n > 0) {
        end_ = static_cast<size_t>(n);
        end_text_at_ctrl_z();
        return pos_ < end_ || refill();
    }
    if (n < 0) failed_ = true;
    return false;
}

// Returns a byte as 0 to 255, or -1 when there is none. In text mode CR LF becomes one '\n', while
// a CR before anything else is returned as it is.
int InputStream::get_slow() {
    if (pos_ >= end_ && !refill()) return -1;
    unsigned char c = buffer_[pos_++];
    if (c == '\r' && text_) {
        // The pair may be split between two pieces, "AB\r" and "\nCD". c already holds the CR, so
        // replacing the buffer loses nothing.
        if (pos_ >= end_ && !refill()) return '\r';
        if (buffer_[pos_] == '\n') {
            ++pos_;
            return '\n';
        }
    }
    return c;
}

// Stores at most size - 1 characters with the '\n' among them, then a terminator. A longer line
// goes on in the next call, and a last line without a line end comes without '\n'. With a size of
// at least 2, 0 means the end of the input or a failure.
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
            // For "AB\r\n" at is 3 and copy is 2: the line gets AB and '\n' while pos_ moves on by
            // 4.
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
        // The CR held back left one place in line, enough for the '\n' of a pair or the CR itself.
        // Taking it here also moves the loop on when the window was that one byte.
        if (copy < window) {
            int c = get();
            line[n++] = static_cast<char>(c);
            if (c == '\n') break;
        }
    }
    line[n] = 0;
    return n;
}

// Copies bytes as they are, without joining CR LF, and returns less than n only at the end or on a
// failure. Bytes already buffered are given out before more are read.
size_t InputStream::read(void* out, size_t n) {
    unsigned char* dst = static_cast<unsigned char*>(out);
    size_t done = 0;
    while (done < n) {
        if (pos_ >= end_) {
            // Text has to pass through refill(), where Ctrl-Z is looked for.
            if (file_size_ || text_) {
                if (!refill()) break;
            } else {
                // Unmapped: large reads go straight to the caller.
                long long got = file_ != platform::kNoFile ? platform::read_some(file_, dst + done, n - done) : 0;
                // A short read is not the end, so the loop asks again for the rest.
                if (got > 0) {
                    done += static_cast<size_t>(got);
                    continue;
                }
                if (got < 0) failed_ = true;
                break;
            }
        }
        // With 10 bytes left and 25 wanted, 10 are copied and the next round refills for the other
        // 15.
        size_t k = end_ - pos_ < n - done ? end_ - pos_ : n - done;
        std::memcpy(dst + done, buffer_ + pos_, k);
        pos_ += k;
        done += k;
    }
    return done;
}

bool InputStream::rewind() {
    // Cleared first, or refill() would go on reporting the end. failed_ and faulted_ are kept: an
    // earlier failure still counts in a second pass.
    text_ended_ = false;
    if (memory_) {
        buffer_ = memory_;
        pos_ = 0;
        // end_ may have been pulled back to a Ctrl-Z, so it is restored from the full size before
        // the search runs again.
        end_ = memory_size_;
        end_text_at_ctrl_z();
        skip_byte_order_mark();
        return true;
    }
    if (file_size_) {
        if (!map_window(0)) return false;
        skip_byte_order_mark();
        return true;
    }
    // Discards what was buffered, so that the next refill() reads from the start.
    pos_ = end_ = 0;
    if (file_ == platform::kNoFile || !platform::seek_to_start(file_)) return false;
    skip_byte_order_mark();
    return true;
}

bool InputStream::read_at(uint64_t offset, void* out, size_t n) {
    if (memory_) {
        // Written as a subtraction because offset + n could overflow: of 100 bytes, offset 90
        // leaves 10, so n of 20 is refused.
        if (offset > memory_size_ || n > memory_size_ - offset) return false;
        std::memcpy(out, memory_ + offset, n);
        return true;
    }
    if (platform::read_at(file_, offset, out, n)) return true;
    failed_ = true;
    return false;
}

// The size found at opening, in bytes and before any text rules; a spooled stream gives that of
// its copy. It can be 0 for a file that still yields bytes.
uint64_t InputStream::length() const {
    if (memory_) return memory_size_;
    return file_ == platform::kNoFile ? 0 : open_size_;
}

bool InputStream::changed() const {
    // Memory and the spooled copy have no file of the user's to compare with.
    if (memory_ || spooled_ || file_ == platform::kNoFile) return false;
    const platform::FileInfo now = platform::info_of(file_);
    // A file that can no longer be looked at is not regular either, so it counts as changed.
    return now.kind != platform::Kind::regular || now.size != open_size_ || now.modified != open_modified_;
}

}  // namespace varqo::detail
