// The threads of the readers and writers: as many as the process may run
// on, or as many as asked; fewer, down to one, when the system starts no
// more, with the same bytes; an exception on any thread reaches the caller,
// so that an allocation that fails anywhere ends the job with "Memory
// allocation error!" and status 1, never an abort. The registry of
// temporary files and the watch of mapped inputs hold any number, from
// several threads; a library program writing from several threads is run
// under ThreadSanitizer in CI (LibraryThreads.*).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "io/input_stream.h"
#include "io/output_file.h"
#include "io/temporary_files.h"
#include "io/threads.h"
#include "platform/platform.h"
#include "support/workspace.h"
#include "varqo/library.h"

using namespace varqo;
using namespace varqo::detail;
using namespace varqo_test;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(VARQO_SANITIZED)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(Threads, CountFollowsTheCpusTheProcessMayUse) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) cpus.push_back(c);
    for (size_t n : {size_t{1}, size_t{2}, size_t{3}, cpus.size()}) {
        if (n > cpus.size()) continue;
        cpu_set_t some;
        CPU_ZERO(&some);
        for (size_t k = 0; k < n; ++k) CPU_SET(cpus[k], &some);
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        EXPECT_EQ(platform::usable_cpus(), n);
        EXPECT_EQ(thread_count(0), std::min<unsigned>(static_cast<unsigned>(n), kAutomaticThreads)) << n << " CPUs";
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(thread_count(1), 1u);
    EXPECT_EQ(thread_count(7), 7u);
    EXPECT_EQ(thread_count(1000), kMostThreads);
}

// Every index once, and a job's exception (std::bad_alloc among them)
// thrown to the caller once all threads have stopped, from whichever thread
// threw it.
TEST(Threads, EveryJobOnceAndExceptionsReachTheCaller) {
    for (unsigned threads : {1u, 2u, 5u, 16u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::vector<std::atomic<int>> done(1000);
        on_threads(done.size(), threads, [&](size_t i) { ++done[i]; });
        for (auto& d : done) EXPECT_EQ(d.load(), 1);

        std::atomic<int> running{0}, after{0};
        EXPECT_THROW(on_threads(1000, threads,
                                [&](size_t i) {
                                    ++running;
                                    if (i == 500) throw std::bad_alloc();
                                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                                    --running;
                                    ++after;
                                }),
                     std::bad_alloc);
        EXPECT_EQ(running.load(), 1);  // only the job that threw did not finish: all joined
        EXPECT_LT(after.load(), 999);  // no more jobs once one threw
        EXPECT_THROW(on_threads(8, threads, [](size_t i) {
                         if (i % 2) throw std::runtime_error("odd");
                     }),
                     std::runtime_error);
    }
}

// A library caller writes images of 5 MiB (formatted on several threads)
// to files of one directory, and reads them back (on several threads), from
// eight threads at once.
TEST(LibraryThreads, WriteAndReadFromSeveralThreads) {
    Workspace ws;
    const std::string bytes = firmware_bytes(5 << 20, 3);
    Image image;
    ASSERT_TRUE(image.write(0x08000000, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    ws.write("raw.bin", bytes);
    std::vector<std::thread> callers;
    std::atomic<int> good{0};
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&, t] {
            const std::string name = ws.path("out" + std::to_string(t) + (t % 2 ? ".hex" : ".s19"));
            Report report;
            WriteSettings settings;
            settings.threads = static_cast<unsigned>(t % 3);
            if (!write_image_file(image, name, t % 2 ? 'H' : 'S', report, settings,
                                  Range{0x08000000, static_cast<uint32_t>(0x08000000 + bytes.size() - 1)})) return;
            Image back, raw;
            if (!read_image_file(name, 0, back, report) || !read_image_file(ws.path("raw.bin"), 'B', raw, report)) return;
            std::string again(bytes.size(), '\0'), raw_back(bytes.size(), '\0');
            back.copy(0x08000000, again.size(), reinterpret_cast<uint8_t*>(again.data()), 0);
            raw.copy(0, raw_back.size(), reinterpret_cast<uint8_t*>(raw_back.data()), 0);
            if (again == bytes && raw_back == bytes && back.size() == bytes.size()) ++good;
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(good.load(), 8);
    for (const std::string& name : ws.files()) EXPECT_NE(name.rfind(".varqo-", 0), 0u) << name;
}

// Any number of outputs open at once: all are registered, from several
// threads, and an interrupt's cleanup removes every temporary while no
// output has appeared under its name.
TEST(LibraryThreads, AnyNumberOfTemporariesAreRemovedOnInterrupt) {
    Workspace ws;
    constexpr int kOutputs = 40;
    std::vector<std::unique_ptr<OutputFile>> outputs(kOutputs);
    std::vector<std::thread> openers;
    for (int t = 0; t < 4; ++t) {
        openers.emplace_back([&, t] {
            for (int k = t; k < kOutputs; k += 4) {
                outputs[k] = std::make_unique<OutputFile>();
                const std::string name = ws.path("out" + std::to_string(k) + ".bin");
                if (k % 5 == 0) ws.write("out" + std::to_string(k) + ".bin", "old");
                if (outputs[k]->open(name.c_str())) outputs[k]->write("new bytes", 9);
            }
        });
    }
    for (std::thread& t : openers) t.join();
    int temporaries = 0;
    for (const std::string& name : ws.files()) temporaries += name.rfind(".varqo-", 0) == 0;
    EXPECT_EQ(temporaries, kOutputs);
    remove_temporaries_on_interrupt();
    for (const std::string& name : ws.files()) {
        EXPECT_NE(name.rfind(".varqo-", 0), 0u) << name;
        EXPECT_EQ(ws.read(name), "old") << name;  // the old outputs stay, no new one came
    }
    EXPECT_EQ(ws.files().size(), static_cast<size_t>(kOutputs / 5));
}

// The cleanup removes a temporary only while it is the file this process
// made: what another process renamed onto its name stays.
TEST(LibraryThreads, CleanupLeavesAFileThatReplacedATemporary) {
    Workspace ws;
    OutputFile out;
    ASSERT_TRUE(out.open(ws.path("out.bin").c_str()));
    std::string temporary;
    for (const std::string& name : ws.files())
        if (name.rfind(".varqo-", 0) == 0) temporary = name;
    ASSERT_FALSE(temporary.empty());
    ws.write("other.bin", "another process's file");
    ASSERT_EQ(rename(ws.path("other.bin").c_str(), ws.path(temporary).c_str()), 0);
    remove_temporaries_on_interrupt();
    remove_temporaries();
    EXPECT_EQ(ws.read(temporary), "another process's file");
    out.discard();
    EXPECT_EQ(ws.read(temporary), "another process's file");
}

// More mapped inputs than a fixed table would hold, each cut under its view
// by another process: every read sees the fault as a failed read, none
// ends the process with SIGBUS.
TEST(LibraryThreads, AnyNumberOfMappedInputsAreWatched) {
    Workspace ws;
    constexpr int kInputs = 24;
    std::vector<std::unique_ptr<InputStream>> inputs;
    std::vector<std::unique_ptr<InputStream::WholeView>> views;
    for (int k = 0; k < kInputs; ++k) {
        const std::string name = "in" + std::to_string(k) + ".bin";
        ws.write(name, pattern_bytes(0x10000, static_cast<unsigned>(k)));
        inputs.push_back(std::make_unique<InputStream>());
        ASSERT_TRUE(inputs.back()->open(ws.path(name).c_str(), true));
        views.push_back(std::make_unique<InputStream::WholeView>(*inputs.back()));
        ASSERT_NE(views.back()->bytes(), nullptr);
    }
    for (int k = 0; k < kInputs; ++k) ASSERT_EQ(truncate(ws.path("in" + std::to_string(k) + ".bin").c_str(), 0), 0);
    std::vector<std::thread> readers;
    std::atomic<int> faulted{0};
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            for (int k = t; k < kInputs; k += 4) {
                unsigned sum = 0;
                const unsigned char* p = views[k]->bytes();
                for (size_t i = 0; i < views[k]->size(); i += 4096) sum += p[i];
                if (sum == 0 && inputs[k]->failed()) ++faulted;
            }
        });
    }
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(faulted.load(), kInputs);
}

// --- The program ---------------------------------------------------------

// A large input of each threaded path: raw to HEX (formatting threads),
// HEX to raw (reading threads), DMP to raw.
struct ThreadedJob {
    const char* title;
    std::vector<std::string> args;
    const char* output;
};

const std::vector<ThreadedJob> kThreadedJobs = {
    {"bin to hex", {"-tH", "fw.bin", "out.hex"}, "out.hex"},
    {"hex to bin", {"fw.hex", "out.bin"}, "out.bin"},
    {"dmp to bin", {"fw.dmp", "out.bin"}, "out.bin"},
};

void write_threaded_inputs(const Workspace& ws) {
    ws.write("fw.bin", firmware_bytes(6 << 20, 4));
    ASSERT_EQ(ws.run({"-tH", "fw.bin", "fw.hex"}).status, 0);
    ASSERT_EQ(ws.run({"-tD", "fw.bin", "fw.dmp"}).status, 0);
}

// With one thread, any number asked, and when the system will start no
// thread at all (RLIMIT_NPROC, which root is not held to: the program runs
// as a user of its own, so that no other process counts), the same bytes.
TEST(ThreadedJobs, SameBytesWhateverTheThreads) {
    SKIP_ON_WINDOWS("RLIMIT_NPROC and other users are POSIX's");
    Workspace ws;
    write_threaded_inputs(ws);
    RunOptions no_threads = as_unprivileged_user(ws);
    if (can_run_as_other_user()) no_threads.user = 40000 + getpid() % 20000;
    no_threads.process_limit = 1;
    // LeakSanitizer starts a thread of its own at the end, which it cannot.
    no_threads.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    for (const ThreadedJob& job : kThreadedJobs) {
        SCOPED_TRACE(job.title);
        auto r = ws.run(job.args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string expected = ws.read_bytes(job.output);
        for (const char* threads : {"--threads=1", "--threads=2", "--threads=64", "--threads=0"}) {
            std::vector<std::string> args = job.args;
            args.insert(args.begin(), threads);
            r = ws.run(args);
            EXPECT_EQ(r.status, 0) << threads << r.err;
            EXPECT_TRUE(ws.read_bytes(job.output) == expected) << threads;
        }
        unlink(ws.path(job.output).c_str());
        r = ws.run(job.args, no_threads);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(ws.read_bytes(job.output) == expected) << "without threads";
    }
}

TEST(ThreadedJobs, ThreadCountIsChecked) {
    Workspace ws;
    ws.write("in.bin", "abc");
    const std::pair<const char*, const char*> cases[] = {
        {"--threads=x", "--threads=x: 'x' is not a decimal number of threads\n"},
        {"--threads=-1", "--threads=-1: '-1' is not a decimal number of threads\n"},
        {"--threads=65", "--threads=65: the number of threads is 0 to 64\n"},
        {"--threads=", "--threads=: the number of threads is missing\n"},
        {"--threads", "--threads: a value is missing: --threads=VALUE\n"},
    };
    for (const auto& [option, message] : cases) {
        auto r = ws.run({option, "in.bin", "out.bin"});
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.err, message);
        EXPECT_FALSE(ws.exists("out.bin"));
    }
}

// A sparse HEX file of about 14 MiB, far from what one thread's reading
// would need in memory: 16-byte records every 32 bytes, so that each piece
// the threads read holds thousands of runs.
std::string sparse_hex(unsigned first_segment, unsigned segments) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    auto record = [&](unsigned type, unsigned address, const unsigned char* data, unsigned n) {
        unsigned char head[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(address >> 8),
                                 static_cast<unsigned char>(address), static_cast<unsigned char>(type)};
        unsigned sum = 0;
        text += ':';
        auto put = [&](unsigned char c) {
            text += digits[c >> 4];
            text += digits[c & 15];
            sum += c;
        };
        for (unsigned char c : head) put(c);
        for (unsigned i = 0; i < n; ++i) put(data[i]);
        put(static_cast<unsigned char>(-sum));
        text += '\n';
    };
    unsigned char data[16];
    for (unsigned s = first_segment; s < first_segment + segments; ++s) {
        const unsigned char upper[2] = {static_cast<unsigned char>(s >> 8), static_cast<unsigned char>(s)};
        record(4, 0, upper, 2);
        for (unsigned a = 0; a < 0x10000; a += 32) {
            for (unsigned i = 0; i < 16; ++i) data[i] = static_cast<unsigned char>(a * 7 + i + s);
            record(0, a, data, 16);
        }
    }
    text += ":00000001FF\n";
    return text;
}

// Under an address-space limit, --info, a threaded HEX read and a merge
// either do their job or end with "Memory allocation error!" and status 1,
// whichever thread's allocation failed; never an abort (134). Several
// limits, so that the allocation fails at different moments, on worker
// threads too.
TEST(ThreadedJobs, AllocationFailuresOnEveryThreadEndTheJobCleanly) {
    SKIP_ON_WINDOWS("RLIMIT_AS is POSIX's");
    if (kSanitized) GTEST_SKIP() << "the sanitizers' runtimes need more address space than the limits leave";
    Workspace ws;
    ws.write("a.hex", sparse_hex(0, 160));
    ws.write("b.hex", sparse_hex(0x100, 160));
    const std::vector<std::pair<const char*, std::vector<std::string>>> jobs = {
        {"--info", {"--info", "a.hex", "b.hex"}},
        {"a threaded HEX read", {"a.hex", "out.bin"}},
        {"a merge", {"--sparse", "a.hex", "--merge=b.hex", "out.hex"}},
    };
    for (const auto& [title, args] : jobs) {
        SCOPED_TRACE(title);
        int failures = 0;
        for (long mib : {32, 48, 96, 160, 192}) {
            RunOptions how;
            how.address_space_limit = mib << 20;
            auto r = ws.run(args, how);
            EXPECT_TRUE(r.status == 0 || r.status == 1) << mib << " MiB: status " << r.status << "\n" << r.err;
            if (r.status == 1) {
                EXPECT_NE(r.out.find("Memory allocation error!\n"), std::string::npos)
                    << mib << " MiB\n" << r.out << r.err;
                ++failures;
            }
            EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
        }
        EXPECT_GT(failures, 0) << "no limit was tight enough to test anything";
    }
}

}  // namespace
