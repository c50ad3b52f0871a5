// The threads of the readers and writers of large files: as many as the
// process may run on (its CPUs, not the machine's) or as many as asked, and
// fewer, down to the calling thread alone, when the system will not start
// more (a process or cgroup limit, no memory for a stack). An exception of
// any thread (std::bad_alloc) reaches the caller, once every thread has
// stopped; none ends the process.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace varqo::detail {

// More threads than this gain nothing on the readers and writers.
constexpr unsigned kAutomaticThreads = 5;
// The most that may be asked for (--threads, the settings' threads).
constexpr unsigned kMostThreads = 64;

// The threads a job takes, the calling one among them: `asked` when not 0
// (at most kMostThreads), else the CPUs the process may run on, at most
// kAutomaticThreads.
unsigned thread_count(unsigned asked);

// Threads started to run a piece of work beside the calling thread. The
// first exception a worker throws is kept, and thrown again by join().
class Workers {
public:
    Workers() = default;
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    // Joins what is still running; an exception kept is dropped then.
    ~Workers();

    // Starts up to n threads, each running work(); how many started (0 when
    // none could be).
    unsigned start(unsigned n, const std::function<void()>& work);
    // True once a worker has thrown: work should stop.
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    // Keeps the exception being handled (in a catch block), as a worker's.
    void keep_current_exception();
    // Waits for every worker, then throws the first exception kept.
    void join();

private:
    std::vector<std::thread> threads_;
    std::function<void()> work_;
    std::mutex lock_;
    std::exception_ptr failure_;
    std::atomic<bool> failed_{false};
};

// Runs job(i) for i from 0 to count - 1 on up to `threads` threads (this
// one among them), each taking the next i not yet taken. When a job throws,
// no further i is handed out, and the exception is thrown here once every
// thread has stopped.
template <class Job>
void on_threads(size_t count, unsigned threads, Job job) {
    std::atomic<size_t> next{0};
    Workers workers;
    auto work = [&]() {
        try {
            for (size_t i; !workers.failed() && (i = next.fetch_add(1)) < count;) job(i);
        } catch (...) {
            workers.keep_current_exception();
        }
    };
    if (threads > 1 && count > 1) workers.start(static_cast<unsigned>(std::min<size_t>(threads, count)) - 1, work);
    work();
    workers.join();
}

}  // namespace varqo::detail
