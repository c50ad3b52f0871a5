#include "io/temporary_files.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "io/file_names.h"

namespace varqo::detail {

namespace {

// The registry: a list of entries that only grows (to the most temporary
// files that exist at once) and is never freed, so that the interrupt
// handler can walk it at any moment. Threads change it under `lock`; the
// handler takes no lock, only entries it claims from `live`, which no
// thread then changes again.
enum State { kFree, kLive, kClaimed };

struct Entry {
    Entry* next = nullptr;  // set before the entry is put at the head, then never changed
    std::atomic<int> state{kFree};
    char* path = nullptr;
    size_t capacity = 0;
    platform::FileInfo made, displaced;
    bool has_displaced = false;
};

std::atomic<Entry*> head{nullptr};
std::mutex lock;

// The handler's and the program's removal: only the file registered.
void remove_entry_file(const Entry& e) {
    platform::remove_file_if_same(e.path, e.made, e.has_displaced ? &e.displaced : nullptr);
}

}  // namespace

bool register_temporary(const char* path, const platform::FileInfo& made, const platform::FileInfo* displaced) {
    const size_t length = std::strlen(path) + 1;
    std::lock_guard<std::mutex> hold(lock);
    Entry* e = head.load(std::memory_order_relaxed);
    while (e && e->state.load(std::memory_order_acquire) != kFree) e = e->next;
    const bool fresh = e == nullptr;
    if (fresh) {
        e = new (std::nothrow) Entry;
        if (!e) return false;
    }
    // A free entry is the lock holder's alone: the handler reads live ones.
    if (e->capacity < length) {
        char* room = static_cast<char*>(std::malloc(length < 256 ? 256 : length));
        if (!room) {
            if (fresh) delete e;
            return false;
        }
        std::free(e->path);
        e->path = room;
        e->capacity = length < 256 ? 256 : length;
    }
    std::memcpy(e->path, path, length);
    e->made = made;
    e->has_displaced = displaced != nullptr;
    if (displaced) e->displaced = *displaced;
    e->state.store(kLive, std::memory_order_release);
    if (fresh) {
        e->next = head.load(std::memory_order_relaxed);
        head.store(e, std::memory_order_release);
    }
    return true;
}

void forget_temporary(const char* path) {
    std::lock_guard<std::mutex> hold(lock);
    for (Entry* e = head.load(std::memory_order_relaxed); e; e = e->next) {
        int live = kLive;
        if (e->state.load(std::memory_order_acquire) == kLive && std::strcmp(e->path, path) == 0) {
            // Claimed by the handler meanwhile: it stays claimed.
            e->state.compare_exchange_strong(live, kFree, std::memory_order_acq_rel);
            return;
        }
    }
}

void remove_temporaries() {
    std::lock_guard<std::mutex> hold(lock);
    for (Entry* e = head.load(std::memory_order_relaxed); e; e = e->next) {
        int live = kLive;
        if (!e->state.compare_exchange_strong(live, kClaimed, std::memory_order_acq_rel)) continue;
        remove_entry_file(*e);
        e->state.store(kFree, std::memory_order_release);
    }
}

void remove_temporaries_on_interrupt() {
    for (Entry* e = head.load(std::memory_order_acquire); e; e = e->next) {
        int live = kLive;
        if (e->state.compare_exchange_strong(live, kClaimed, std::memory_order_acq_rel)) remove_entry_file(*e);
    }
}

bool make_temporary_file(char* path_field) {
    std::string path;
    platform::InterruptsHeld held;
    if (!platform::create_temporary_file(platform::temporary_directory(), "varqo-", ".bin", path)) return false;
    if (path.size() > kPathChars) {
        platform::remove_file(path.c_str());
        return false;
    }
    register_temporary(path.c_str(), platform::info_of_path(path.c_str()));
    copy_path(path_field, path.c_str());
    return true;
}

void remove_temporary(const char* path) {
    platform::remove_file(path);
    forget_temporary(path);
}

bool release_open_temporary(const char* path) {
    if (platform::remove_file(path)) forget_temporary(path);
    return true;
}

}  // namespace varqo::detail
