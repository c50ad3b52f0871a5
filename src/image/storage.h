// The memory behind an image's segments: a block of the image's own, which
// can grow, or a read-only view of something else (a mapped input file)
// that is let go with the last segment that uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace varqo::detail {

class Storage {
public:
    // A writable block of `capacity` bytes; null when there is no memory.
    static std::shared_ptr<Storage> allocate(size_t capacity);
    // Bytes that live elsewhere; `release` runs when the last user goes. A
    // view of a file (`file_view`) may have its pages let go once read: the
    // system gives them back from the file when they are touched again.
    static std::shared_ptr<Storage> borrow(const uint8_t* bytes, size_t size, std::function<void()> release,
                                           bool file_view = false);

    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    uint8_t* data() const { return data_; }
    size_t capacity() const { return capacity_; }
    bool writable() const { return !borrowed_; }

    // Room for `capacity` bytes, keeping the contents (which may move);
    // false when there is no memory (the block stays as it was).
    bool grow(size_t capacity);
    // Gives back the room past the first `size` bytes of a block of the heap
    // (the contents may move); false, and nothing changed, for any other.
    bool shrink(size_t size);

    // Lets the system take back the whole pages of a file view from `bytes`
    // on, n bytes; nothing for memory of any other kind.
    void drop_pages(const uint8_t* bytes, size_t n) const;

private:
    Storage() = default;
    uint8_t* data_ = nullptr;
    size_t capacity_ = 0;
    size_t mapped_ = 0;  // pages from the system, 0 for the heap
    bool borrowed_ = false;
    bool file_view_ = false;
    std::function<void()> release_;
};

}  // namespace varqo::detail
