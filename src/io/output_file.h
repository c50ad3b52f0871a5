// An output file that takes its destination's place only once it is
// complete.
//
// Every output, a new file or one that replaces an existing file, is written
// to a temporary file beside its destination (in the same directory, under a
// short name of its own) and renamed into place after the last write and
// the close succeeded, so that no partial file ever stands under the
// output's name, whatever ends the process: a kill leaves the old file, or
// none, and at most a temporary ".varqo-XXXXXXXX.tmp". A failed write
// removes the temporary; when none can be made beside an existing file, the
// output is refused and the file stays as it was (it is never truncated).
// The kernel follows symbolic links, with its own rules: a link stays a
// link, and the file it leads to is replaced. A destination that is not a
// regular file (a device, a pipe) is written directly; standard output, once
// taken for the data, is written at its position. An object destroyed
// before close() removes its temporary: library callers need no handler.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace varqo::detail {

class OutputFile {
public:
    static constexpr size_t kBufferSize = 1 << 20;
    static constexpr size_t kDirectWrite = 1 << 16;

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // False when the file cannot be created. One object can write several
    // files in turn, keeping its buffer. A text file gets the platform's
    // line ends: each '\n' written becomes CR LF where that is the rule.
    bool open(const char* path, bool text = false);
    // Writes into `sink` instead of a file (appending to what it holds);
    // false when the buffer cannot be had.
    bool open_memory(std::string& sink, bool text = false);

    void write(const void* data, size_t n);
    // n zero bytes: a hole in a file of our own, written out elsewhere.
    void write_zeros(uint64_t n);
    void put(const char* text);

    // Room for n bytes (n <= kBufferSize) to be formatted in place; commit
    // hands back the end of what was written there.
    char* reserve(size_t n) {
        if (kBufferSize - used_ < n) flush();
        return buffer_ + used_;
    }
    void commit(char* end) { used_ = static_cast<size_t>(end - buffer_); }

    // Where the next byte goes in the file.
    uint64_t position() const { return written_ + used_; }
    // Writes out what the buffer holds, so that large pieces that follow go
    // straight to the file.
    void drain() { flush(); }
    // Room for a file of `size` bytes, asked of the file system at once
    // (where it can, and only for a new file of our own).
    void preallocate(uint64_t size);

    // The threads that may format this output (WriteSettings::threads):
    // 0 for as many as the process may use.
    void set_threads(unsigned threads) { threads_ = threads; }
    unsigned threads() const { return threads_; }

    // True when every byte reached the file and it took the destination's
    // place; otherwise the destination is left as it was (when it can be).
    bool close();

    // Drops everything written so far; the destination stays as it was.
    void discard();

    // The caller's flag that stops the writing (see io/cancel.h): once it
    // is set, the next flush throws Cancelled, and the file is discarded
    // when the object goes.
    void set_cancel(const std::atomic<bool>* flag) { cancel_ = flag; }
    bool cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }

    // Why opening, writing or closing failed, in the system's words.
    const std::string& error() const { return error_; }
    // The name given to open.
    const std::string& name() const { return name_; }

private:
    bool begin(const std::string& name, bool text);
    void flush();
    void write_lines(const char* data, size_t n);
    void write_blocks(const char* data, size_t n);
    void write_through(const char* data, size_t n);
    // Marks the file failed, keeping the first reason.
    void fail();

    platform::File file_ = platform::kNoFile;
    bool crlf_ = false;       // '\n' goes out as CR LF
    bool failed_ = false;
    bool replacing_ = false;  // an existing file is to be replaced
    bool seekable_ = false;   // a regular file of our own: holes allowed
    unsigned threads_ = 0;
    std::string name_;
    std::string error_;
    std::string* memory_ = nullptr;  // the sink of open_memory
    size_t memory_start_ = 0;
    std::string destination_;  // the name finally written (where links lead)
    std::string temporary_;    // the file written; empty when writing directly
    platform::FileInfo made_;       // the temporary
    platform::FileInfo displaced_;  // the file it replaces
    char* buffer_ = nullptr;  // allocated by the first open, kept until the end
    size_t used_ = 0;
    size_t hole_ = 0;         // zeros not yet written, to skip over
    unsigned long long written_ = 0;
    const std::atomic<bool>* cancel_ = nullptr;
};

// Standard output as the destination of the data: from the call on, every
// line of the program's own goes to standard error, and an OutputFile opened
// on `name` writes through standard output's own handle.
void take_standard_output(const char* name);


}  // namespace varqo::detail
