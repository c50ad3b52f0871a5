// A job that its caller stops while it runs: the caller's flag
// (ReadSettings::cancel, WriteSettings::cancel), polled where a read
// refills its buffer, where a write flushes its own, and in the threaded
// loops. Once it is set, the job ends by throwing Cancelled from the
// thread that reads or writes; an output then leaves nothing behind (its
// OutputFile is discarded on the way out).
#pragma once

#include <atomic>
#include <exception>

namespace varqo::detail {

struct Cancelled : std::exception {
    const char* what() const noexcept override { return "interrupted"; }
};

inline bool is_cancelled(const std::atomic<bool>* flag) {
    return flag && flag->load(std::memory_order_relaxed);
}

inline void stop_if_cancelled(const std::atomic<bool>* flag) {
    if (is_cancelled(flag)) throw Cancelled();
}

}  // namespace varqo::detail
