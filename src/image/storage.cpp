/*
 * Owns or borrows one block of bytes, and two fields say which kind it is: borrowed_ for bytes
 * that belong elsewhere, a nonzero mapped_ for system pages, neither for the heap. Growing,
 * shrinking and destruction branch on them, so they must change together with data_. A heap block
 * that grows to 2 MiB moves to pages and stays there.
 */
#include "image/storage.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace varqo::detail {

namespace {

// Large blocks come from the system in whole pages (huge pages where it
// allows), which grow in place without a copy; small ones from the heap.
constexpr size_t kPagesFrom = 2u << 20;

}  // namespace

std::shared_ptr<Storage> Storage::allocate(size_t capacity) {
    std::shared_ptr<Storage> s(new (std::nothrow) Storage);
    if (!s) return nullptr;
    if (capacity >= kPagesFrom) {
        s->data_ = platform::allocate_zeroed_pages(capacity, true, s->mapped_);
    } else {
        // A request for 0 still takes one byte, as malloc(0) may return null and would look like a
        // failure.
        s->data_ = static_cast<uint8_t*>(std::malloc(capacity ? capacity : 1));
    }
    if (!s->data_) return nullptr;
    s->capacity_ = capacity;
    return s;
}

std::shared_ptr<Storage> Storage::borrow(const uint8_t* bytes, size_t size, std::function<void()> release,
                                         bool file_view) {
    std::shared_ptr<Storage> s(new (std::nothrow) Storage);
    if (!s) {
        // The caller hands over the bytes whatever the outcome, so release runs here when there is
        // no Storage to run it later.
        if (release) release();
        return nullptr;
    }
    s->data_ = const_cast<uint8_t*>(bytes);
    s->capacity_ = size;
    s->borrowed_ = true;
    s->file_view_ = file_view;
    s->release_ = std::move(release);
    return s;
}

void Storage::drop_pages(const uint8_t* bytes, size_t n) const {
    if (!file_view_ || bytes < data_ || n > capacity_ - static_cast<size_t>(bytes - data_)) return;
    const size_t page = platform::view_granularity();
    // Rounds inward, so a page shared with neighbouring bytes stays: with 4096-byte pages, 10000
    // bytes from 100 past a boundary give up one page, 4096 to 8192 past it.
    const uintptr_t first = (reinterpret_cast<uintptr_t>(bytes) + page - 1) / page * page;
    const uintptr_t last = (reinterpret_cast<uintptr_t>(bytes) + n) / page * page;
    if (last > first) platform::drop_view_pages(reinterpret_cast<const unsigned char*>(first), last - first);
}

Storage::~Storage() {
    if (borrowed_) {
        if (release_) release_();
    } else if (mapped_) {
        platform::release_pages(data_, mapped_);
    } else {
        std::free(data_);
    }
}

bool Storage::grow(size_t capacity) {
    if (borrowed_) return false;
    if (capacity <= capacity_) return true;
    if (mapped_) {
        uint8_t* grown = platform::grow_zeroed_pages(data_, mapped_, capacity, true);
        if (!grown) return false;
        data_ = grown;
    } else if (capacity >= kPagesFrom) {
        // A local until the copy is done: mapped_ set over a heap block would make the destructor
        // release it as pages.
        size_t mapped;
        uint8_t* pages = platform::allocate_zeroed_pages(capacity, true, mapped);
        if (!pages) return false;
        std::memcpy(pages, data_, capacity_);
        std::free(data_);
        data_ = pages;
        mapped_ = mapped;
    } else {
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(data_, capacity));
        if (!grown) return false;
        data_ = grown;
    }
    capacity_ = capacity;
    return true;
}

bool Storage::shrink(size_t size) {
    if (borrowed_ || mapped_ || size >= capacity_) return false;
    // realloc to 0 may free the block, hence at least one byte.
    uint8_t* shrunk = static_cast<uint8_t*>(std::realloc(data_, size ? size : 1));
    if (!shrunk) return false;
    data_ = shrunk;
    capacity_ = size;
    return true;
}

}  // namespace varqo::detail
