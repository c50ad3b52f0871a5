#include "io/output_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/cancel.h"
#include "io/file_names.h"
#include "io/temporary_files.h"

namespace varqo::detail {

namespace {

platform::File taken_stdout = platform::kNoFile;
char taken_name[kPathField];

// A new handle of the taken standard output when `path` is the name it was
// taken for, else kNoFile.
platform::File standard_output_for(const char* path) {
    if (taken_stdout == platform::kNoFile || std::strcmp(path, taken_name) != 0) return platform::kNoFile;
    return platform::duplicate(taken_stdout);
}

}  // namespace

void take_standard_output(const char* name) {
    std::fflush(stdout);
    taken_stdout = platform::take_standard_output();
    if (taken_stdout != platform::kNoFile) copy_path(taken_name, name);
}

void OutputFile::fail() {
    if (!failed_ && error_.empty()) error_ = platform::last_error_text();
    failed_ = true;
}

// A new output begins: nothing written, no fault, the buffer at hand.
bool OutputFile::begin(const std::string& name, bool text) {
    discard();
    memory_ = nullptr;
    name_ = name;
    error_.clear();
    failed_ = false;
    used_ = 0;
    written_ = 0;
    hole_ = 0;
    seekable_ = false;
    crlf_ = text && platform::kCrLfLines;
    if (!buffer_) buffer_ = static_cast<char*>(std::malloc(kBufferSize));
    return buffer_ != nullptr;
}

bool OutputFile::open_memory(std::string& sink, bool text) {
    if (!begin("memory", text)) {
        error_ = "not enough memory";
        failed_ = true;
        return false;
    }
    memory_ = &sink;
    memory_start_ = sink.size();
    return true;
}

bool OutputFile::open(const char* path, bool text) {
    if (!begin(path, text)) {
        error_ = "not enough memory";
        return false;
    }

    // Standard output: written at its current position, never replaced.
    if (platform::File out = standard_output_for(path); out != platform::kNoFile) {
        destination_ = path;
        file_ = out;
        return true;
    }
    platform::OutputTarget target;
    if (!platform::find_output(path, target)) {
        error_ = platform::last_error_text();
        return false;
    }
    destination_ = target.path;
    const char* dest = destination_.c_str();
    if (target.info.kind == platform::Kind::directory) {
        error_ = platform::directory_error_text();
        return false;
    }
    if (target.direct) {
        file_ = platform::open_direct(dest);
        if (file_ == platform::kNoFile) {
            error_ = platform::last_error_text();
            return false;
        }
        return true;
    }
    replacing_ = target.info.kind != platform::Kind::missing;
    if (replacing_ && !platform::may_write(dest)) {
        error_ = platform::last_error_text();
        return false;
    }
    // No interrupt between making the temporary and registering it, so the
    // interrupt handler always finds what there is to remove.
    platform::InterruptsHeld held;
    platform::File file = platform::create_beside(destination_, target.info, temporary_, made_);
    if (file == platform::kNoFile) {
        // A new file cannot be made where its temporary cannot: the same
        // reason. An existing one is left as it is.
        const std::string why = platform::last_error_text();
        error_ = replacing_ ? "cannot make a temporary file beside it: " + why : why;
        temporary_.clear();
        return false;
    }
    displaced_ = target.info;
    register_temporary(temporary_.c_str(), made_, replacing_ ? &displaced_ : nullptr);
    file_ = file;
    seekable_ = true;
    return true;
}

void OutputFile::write_through(const char* data, size_t n) {
    if (!n || failed_) return;
    if (memory_) {
        memory_->append(data, n);
        return;
    }
    if (!platform::write_all(file_, data, n)) fail();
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
            if (hole_ && !platform::skip_forward(file_, hole_)) fail();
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

// Text where lines end with CR LF: every '\n' goes out as the pair.
void OutputFile::write_lines(const char* data, size_t n) {
    if (!crlf_) {
        write_blocks(data, n);
        return;
    }
    char out[1 << 14];
    size_t used = 0;
    for (size_t i = 0; i < n; ++i) {
        if (used + 2 > sizeof out) {
            write_blocks(out, used);
            used = 0;
        }
        if (data[i] == '\n') out[used++] = '\r';
        out[used++] = data[i];
    }
    write_blocks(out, used);
}

void OutputFile::flush() {
    stop_if_cancelled(cancel_);
    if (used_) write_lines(buffer_, used_);
    used_ = 0;
}

void OutputFile::write(const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    // Large pieces skip the buffer when it holds nothing to keep in order.
    if (n >= kBufferSize || (used_ == 0 && n >= kDirectWrite)) {
        flush();
        write_lines(p, n);
        return;
    }
    if (kBufferSize - used_ < n) flush();
    std::memcpy(buffer_ + used_, p, n);
    used_ += n;
}

// Only for a new file: over an existing one the space, allocated ahead,
// has to be written out before the rename that replaces the old file
// returns, which costs more than it saves.
void OutputFile::preallocate(uint64_t size) {
    if (!replacing_ && seekable_ && !crlf_ && size > position()) platform::preallocate(file_, size);
}

void OutputFile::write_zeros(uint64_t n) {
    if (!seekable_) {
        static const char zeros[1 << 16] = {};
        while (n) {
            const size_t piece = n < sizeof zeros ? static_cast<size_t>(n) : sizeof zeros;
            write(zeros, piece);
            n -= piece;
        }
        return;
    }
    flush();
    hole_ += n;
    written_ += n;
}

void OutputFile::put(const char* text) { write(text, std::strlen(text)); }

bool OutputFile::close() {
    if (memory_) {
        flush();
        used_ = 0;
        memory_ = nullptr;
        return !failed_;
    }
    if (file_ == platform::kNoFile) return false;
    flush();
    // A file that ends in a hole gets its length all the same.
    if (hole_ && !platform::set_length(file_, written_)) fail();
    hole_ = 0;
    if (!platform::close_file(file_)) fail();
    file_ = platform::kNoFile;
    used_ = 0;
    if (!temporary_.empty()) {
        if (!failed_ && !platform::replace_file(temporary_, destination_, replacing_)) fail();
        if (failed_) platform::remove_file_if_same(temporary_.c_str(), made_);
        forget_temporary(temporary_.c_str());
        temporary_.clear();
    }
    replacing_ = false;
    return !failed_;
}

OutputFile::~OutputFile() {
    discard();
    std::free(buffer_);
}

void OutputFile::discard() {
    if (memory_) {
        memory_->resize(memory_start_);
        memory_ = nullptr;
    }
    if (file_ != platform::kNoFile) platform::close_file(file_);
    file_ = platform::kNoFile;
    used_ = 0;
    if (!temporary_.empty()) {
        platform::remove_file_if_same(temporary_.c_str(), made_);
        forget_temporary(temporary_.c_str());
        temporary_.clear();
    }
    replacing_ = false;
}

}  // namespace varqo::detail
