// SIGKILL at random moments (under Wine: the end of varqo.exe's process, as
// TerminateProcess ends it) to jobs that write 16 to 256 MiB: a conversion
// onto a new output and onto an existing one, explode and patch. After each
// kill every output name holds its old bytes, nothing (when it was new), or
// its complete new bytes, and at most one temporary file is left beside it,
// which the next run takes for nothing: the runs that follow, with the
// leftovers still there, write the right bytes. Bounded in count and time:
// a few kills a job (fewer for the largest), with the delay drawn up to the
// time an uninterrupted run takes.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

using Clock = std::chrono::steady_clock;

struct KillJob {
    const char* title;
    size_t mib;                        // the input's size
    int kills;
    std::vector<std::string> args;     // in.bin is the input
    std::vector<std::string> outputs;  // the names written
    bool existing;                     // old files stand under the names before each run
};

bool is_temporary(const std::string& name) { return name.rfind(".varqo-", 0) == 0; }

// The bytes of a file, or nullopt-like: `present` false when there is none.
struct Seen {
    bool present;
    std::string bytes;
};

// Read in one piece: files of 256 MiB are read several times.
Seen seen(const Workspace& ws, const std::string& name) {
    Seen s{false, {}};
    const int fd = open(ws.path(name).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0) return s;
    s.present = true;
    if (fstat(fd, &st) == 0) {
        s.bytes.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        for (ssize_t n; got < s.bytes.size() && (n = read(fd, s.bytes.data() + got, s.bytes.size() - got)) > 0;)
            got += static_cast<size_t>(n);
        s.bytes.resize(got);
    }
    close(fd);
    return s;
}

TEST(KillAtAnyMoment, EveryNameHoldsOldNothingOrAllNew) {
    const bool wine = kTestingWindows;
    // Under Wine the same jobs, smaller: it starts and writes slower.
    const std::vector<KillJob> jobs = {
        {"a conversion onto a new output", 16, 6, {"-tH", "in.bin", "out.hex"}, {"out.hex"}, false},
        {"a conversion onto an existing output", wine ? 32u : 256u, 2, {"in.bin", "out.bin"}, {"out.bin"}, true},
        {"explode into new parts", 16, 6, {"-e0x400000", "in.bin", "part"},
         {"part_001.bin", "part_002.bin", "part_003.bin", "part_004.bin"}, false},
        {"a patch", wine ? 16u : 64u, 4, {"-pfix.txt", "in.bin"}, {"in.bin"}, true},
    };
    std::mt19937 random(20261226);
    for (const KillJob& job : jobs) {
        SCOPED_TRACE(job.title);
        Workspace ws;
        const std::string input = firmware_bytes(job.mib << 20, static_cast<unsigned>(job.mib));
        ws.write("fix.txt", "10 41\n" + std::string(job.mib >= 64 ? "3FFFFFF 42\n" : ""));
        // The old files back (the input only where the job replaced it).
        const bool patching = job.outputs[0] == "in.bin";
        auto reset = [&] {
            if (patching || !ws.exists("in.bin")) {
                if (seen(ws, "in.bin").bytes != input) ws.write("in.bin", input);
            }
            if (job.existing && !patching)
                for (const std::string& name : job.outputs) ws.write(name, "old " + name);
        };
        // The old bytes, then the new ones from an uninterrupted run, and
        // the time it takes.
        reset();
        std::vector<Seen> old, done;
        for (const std::string& name : job.outputs) old.push_back(seen(ws, name));
        const auto start = Clock::now();
        const varqo_test::Run whole = ws.run(job.args);
        const auto took = Clock::now() - start;
        ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
        for (const std::string& name : job.outputs) done.push_back(seen(ws, name));
        for (size_t k = 0; k < job.outputs.size(); ++k) ASSERT_TRUE(done[k].present) << job.outputs[k];

        std::uniform_int_distribution<long long> delay(
            0, std::chrono::duration_cast<std::chrono::microseconds>(took).count() * 11 / 10);
        int leftovers = 0;
        for (int kill_number = 0; kill_number < job.kills; ++kill_number) {
            reset();
            for (const std::string& name : job.outputs)
                if (!job.existing) unlink(ws.path(name).c_str());
            const long long wait = delay(random);
            SCOPED_TRACE("killed after " + std::to_string(wait) + " us");
            const int started = ws.start(job.args);
            ASSERT_GT(started, 0);
            std::this_thread::sleep_for(std::chrono::microseconds(wait));
            int pid = program_process(started);
            if (pid > 0) kill(pid, SIGKILL);
            ws.finish(started);
            for (size_t k = 0; k < job.outputs.size(); ++k) {
                const Seen now = seen(ws, job.outputs[k]);
                const bool as_before = now.present == old[k].present && now.bytes == old[k].bytes;
                const bool complete = now.present && now.bytes == done[k].bytes;
                EXPECT_TRUE(as_before || complete)
                    << job.outputs[k] << ": " << (now.present ? std::to_string(now.bytes.size()) + " bytes" : "none")
                    << ", neither the old bytes nor the new";
            }
            int temporaries = 0;
            for (const std::string& name : ws.files()) {
                if (is_temporary(name)) {
                    ++temporaries;
                } else {
                    EXPECT_TRUE(name == "in.bin" || name == "fix.txt" ||
                                std::find(job.outputs.begin(), job.outputs.end(), name) != job.outputs.end())
                        << name;
                }
            }
            EXPECT_LE(temporaries - leftovers, 1);
            leftovers = temporaries;
        }
        // With the leftovers beside it, a run writes what it always writes.
        reset();
        const varqo_test::Run again = ws.run(job.args);
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        for (size_t k = 0; k < job.outputs.size(); ++k) EXPECT_TRUE(seen(ws, job.outputs[k]).bytes == done[k].bytes);
    }
}

}  // namespace
