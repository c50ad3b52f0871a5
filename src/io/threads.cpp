/*
 * Runs one piece of work on several std::threads and carries the first exception among them back
 * to the caller: start launches the threads, keep_current_exception stores the failure under the
 * lock, and join rethrows it.
 */
#include "io/threads.h"

#include <algorithm>

#include "platform/platform.h"

namespace varqo::detail {

unsigned thread_count(unsigned asked) {
    if (asked) return std::min(asked, kMostThreads);
    // On 12 usable CPUs this gives 5, and a count of 0 still gives 1.
    return std::clamp(platform::usable_cpus(), 1u, kAutomaticThreads);
}

Workers::~Workers() {
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
}

unsigned Workers::start(unsigned n, const std::function<void()>& work) {
    try {
        // The threads call work_ without taking the lock, so it is set before the first one starts
        // and must not change until they are joined.
        work_ = work;
        threads_.reserve(threads_.size() + n);
    } catch (...) {
        return 0;
    }
    unsigned started = 0;
    for (; started < n; ++started) {
        try {
            threads_.emplace_back([this] {
                try {
                    work_();
                } catch (...) {
                    keep_current_exception();
                }
            });
        } catch (...) {
            break;  // no more threads (std::system_error, std::bad_alloc): those running do the work
        }
    }
    return started;
}

void Workers::keep_current_exception() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!failure_) failure_ = std::current_exception();
    failed_.store(true, std::memory_order_release);
}

void Workers::join() {
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
    std::exception_ptr failure;
    {
        std::lock_guard<std::mutex> hold(lock_);
        std::swap(failure, failure_);
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace varqo::detail
