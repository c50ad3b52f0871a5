#include "io/chunk_writer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "io/threads.h"

namespace varqo::detail {

namespace {

constexpr size_t kPage = 4096;

// A buffer that starts at a page boundary.
struct PageBuffer {
    void* block = nullptr;
    char* start = nullptr;
    bool allocate(size_t size) {
        block = std::malloc(size + kPage);
        if (!block) return false;
        start = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(block) + kPage - 1) & ~uintptr_t(kPage - 1));
        return true;
    }
    ~PageBuffer() { std::free(block); }
};

// Chunk i: bytes first + i * size up to `last`.
struct Chunks {
    uint64_t first, last, size;
    size_t count() const { return static_cast<size_t>((last - first + size - 1) / size); }
    uint64_t from(size_t i) const { return first + i * size; }
    uint64_t to(size_t i) const { return last - from(i) < size ? last : from(i) + size; }
};

// Writes every chunk's text in order, formatted by several threads. False
// when a buffer could not be had (nothing was written then).
bool write_chunks(OutputFile& out, const Chunks& chunks, const RangeText& text) {
    const size_t count = chunks.count();
    std::vector<size_t> lengths(count);
    std::vector<uint64_t> offsets(count);
    size_t longest = 0;
    out.drain();
    uint64_t at = out.position();
    for (size_t i = 0; i < count; ++i) {
        lengths[i] = text.length(chunks.from(i), chunks.to(i));
        offsets[i] = at;
        at += lengths[i];
        longest = std::max(longest, lengths[i]);
    }
    if (text.exact) out.preallocate(at);

    const unsigned threads = thread_count(out.threads()) - 1;
    if (threads == 0) return false;
    const size_t slots = std::min<size_t>(count, 2 * threads);
    const size_t slot_size = (longest + 2 * kPage) / kPage * kPage;
    PageBuffer spare;
    if (!text.exact && !spare.allocate(slot_size)) return false;
    char* moved = spare.start;
    std::vector<PageBuffer> blocks(slots);
    std::vector<char*> buffers(slots, nullptr);
    for (size_t k = 0; k < slots; ++k) {
        if (!blocks[k].allocate(slot_size)) return false;
        buffers[k] = blocks[k].start;
    }
    // Each worker's scratch, had here: a worker allocates nothing of its own.
    const size_t scratch_size = static_cast<size_t>(std::min<uint64_t>(chunks.size, chunks.last - chunks.first)) +
                                text.scratch_extra;
    std::vector<std::unique_ptr<uint8_t[]>> scratches(threads);
    for (auto& scratch : scratches) {
        scratch.reset(new (std::nothrow) uint8_t[scratch_size]);
        if (!scratch) return false;
    }
    std::atomic<size_t> started{0};

    // Chunk i goes to slot i % slots once chunk i - slots has been written;
    // ends[i] is set once it is formatted.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<char*> ends(count, nullptr);
    size_t next = 0, written = 0;
    bool stopped = false;  // a worker failed
    auto buffer_of = [&](size_t i) { return buffers[i % slots] + (text.exact ? offsets[i] % kPage : 0); };
    Workers workers;
    auto work = [&]() {
        uint8_t* const scratch = scratches[started.fetch_add(1)].get();
        try {
            for (;;) {
                size_t i;
                {
                    std::unique_lock<std::mutex> hold(lock);
                    changed.wait(hold, [&] { return stopped || next >= count || next < written + slots; });
                    if (stopped || next >= count) return;
                    i = next++;
                }
                char* end = text.format(buffer_of(i), chunks.from(i), chunks.to(i), scratch);
                {
                    std::lock_guard<std::mutex> hold(lock);
                    ends[i] = end;
                }
                changed.notify_all();
            }
        } catch (...) {
            workers.keep_current_exception();
            {
                std::lock_guard<std::mutex> hold(lock);
                stopped = true;
            }
            changed.notify_all();
        }
    };
    // Without a single worker this thread formats and writes alone.
    if (workers.start(threads, work) == 0) return false;
    try {
        for (size_t i = 0; i < count; ++i) {
            {
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [&] { return stopped || ends[i] != nullptr; });
                if (stopped) break;
            }
            char* start = buffer_of(i);
            const size_t n = static_cast<size_t>(ends[i] - start);
            const size_t lead = static_cast<size_t>((out.position() - reinterpret_cast<uintptr_t>(start)) % kPage);
            if (moved && lead >= 1 && lead < 32) {
                std::memcpy(moved + out.position() % kPage, start, n);
                start = moved + out.position() % kPage;
            }
            out.write(start, n);
            {
                std::lock_guard<std::mutex> hold(lock);
                written = i + 1;
            }
            changed.notify_all();
        }
    } catch (...) {
        // A write that stops (a caller's cancel) stops the formatting: the
        // workers take no further chunk and are joined on the way out.
        {
            std::lock_guard<std::mutex> hold(lock);
            stopped = true;
        }
        changed.notify_all();
        throw;
    }
    workers.join();  // throws what a worker threw
    return true;
}

}  // namespace

void write_ranges(OutputFile& out, uint64_t from, uint64_t to, uint64_t chunk, uint64_t step, const RangeText& text,
                  uint64_t parallel_from) {
    if (from >= to) return;
    if (to - from >= parallel_from && write_chunks(out, Chunks{from, to, chunk}, text)) return;
    const std::unique_ptr<uint8_t[]> scratch(
        new uint8_t[static_cast<size_t>(std::min<uint64_t>(step, to - from)) + text.scratch_extra]);
    for (uint64_t i = from; i < to; i += step) {
        const uint64_t end = to - i < step ? to : i + step;
        out.commit(text.format(out.reserve(text.length(i, end)), i, end, scratch.get()));
    }
}

}  // namespace varqo::detail
