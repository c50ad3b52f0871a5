// An interrupt (SIGINT, as Ctrl-C sends it, SIGTERM or SIGHUP) while the
// program waits for its input, or while it writes its output: it ends as the
// signal ends a program (status 128 + the signal), its temporary files are
// gone, and the destination is as it was, or absent when it was not there.
// Under Wine, SIGINT to the Unix process of varqo.exe is a Ctrl-C event for
// it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sstream>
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
constexpr auto kPatience = std::chrono::seconds(20);

bool wait_until(const std::function<bool()>& done) {
    for (const auto end = Clock::now() + kPatience; Clock::now() < end;) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// The writer's end of a FIFO, opened as soon as the program has opened its
// reader's end, so that the program is known to be reading it; -1 when it
// does not come to that in time.
int open_writer_when_read(const std::string& fifo) {
    int fd = -1;
    wait_until([&] {
        fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0 || errno != ENXIO;
    });
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The sizes of the files in the directory that the process holds open (the
// copy it makes of a pipe or FIFO in $TMPDIR, which it may already have
// unlinked), and of the files in it by name.
std::vector<long long> sizes_of_files_in(int pid, const std::string& directory) {
    std::vector<long long> sizes;
    char real[PATH_MAX];
    if (!realpath(directory.c_str(), real)) return sizes;
    const std::string prefix = std::string(real) + "/";
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* d = opendir(fds.c_str())) {
        while (dirent* e = readdir(d)) {
            char target[PATH_MAX];
            const std::string fd = fds + "/" + e->d_name;
            const ssize_t n = readlink(fd.c_str(), target, sizeof target - 1);
            struct stat st;
            if (n <= 0 || stat(fd.c_str(), &st) != 0) continue;
            target[n] = 0;
            if (std::string(target).rfind(prefix, 0) == 0) sizes.push_back(st.st_size);
        }
        closedir(d);
    }
    if (DIR* d = opendir(directory.c_str())) {
        while (dirent* e = readdir(d)) {
            struct stat st;
            if (stat((directory + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                sizes.push_back(st.st_size);
        }
        closedir(d);
    }
    return sizes;
}

// A HEX file of 12 KiB shaped like firmware: code, a run of 0xFF, code, a
// run of zeros.
std::string firmware_hex() {
    const std::string image = pattern_bytes(0x1000, 4) + std::string(0x1000, '\xFF') + pattern_bytes(0x800, 5) +
                              std::string(0x800, '\0');
    return intel_hex(0, image);
}

struct InterruptCase {
    const char* title;
    std::vector<std::string> args;
    bool from_standard_input;  // the FIFO is standard input, not a named input
    const char* old_output;    // an output that is there before, else nullptr
    const char* new_output;    // an output that is not there before, else nullptr
};

// Each operation, blocked on a FIFO that holds a part of a valid HEX file
// and is held open, is ended by the signal.
void expect_interrupts_leave_nothing_behind(int signal_number) {
    const InterruptCase cases[] = {
        {"compare", {"-d", "a.hex", "fifo.hex"}, false, nullptr, nullptr},
        {"explode of a converted input", {"-e4", "fifo.hex"}, false, nullptr, "fifo_001.bin"},
        {"conversion onto an existing output", {"fifo.hex", "out.bin"}, false, "out.bin", nullptr},
        {"conversion from standard input", {"-iH", "-", "out.bin"}, true, nullptr, "out.bin"},
    };
    const std::string hex = firmware_hex();
    const long long part = 0x1000;
    const std::string old_output = std::string(0x1000, '\xFF') + pattern_bytes(0x1000, 6);
    for (const InterruptCase& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        RunOptions how = private_temporary_directory(ws);
        ws.write("a.hex", hex);
        if (c.old_output) ws.write(c.old_output, old_output);
        const std::string fifo = ws.path("fifo.hex");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        if (c.from_standard_input) how.standard_input = fifo;
        const std::vector<std::string> before = ws.files();

        // The writer comes after the program has opened the FIFO, so that
        // the program never sees a writer come and go. Wine does not wait
        // for a writer when it opens a FIFO (it would read an empty file),
        // so there the FIFO is held open for reading and writing first.
        int writer = kTestingWindows ? open(fifo.c_str(), O_RDWR | O_CLOEXEC) : -1;
        const int started = ws.start(c.args, how);
        ASSERT_GT(started, 0);
        if (!kTestingWindows) writer = open_writer_when_read(fifo);
        // A part of the file: the program copies it to $TMPDIR and waits
        // for the rest.
        int pid = -1;
        const bool blocked = writer >= 0 && write(writer, hex.data(), part) == part && wait_until([&] {
            pid = program_process(started);
            for (long long size : sizes_of_files_in(pid, ws.path("tmp")))
                if (size == part) return true;
            return false;
        });
        if (!blocked) {
            kill(pid > 0 ? pid : started, SIGKILL);
            const auto r = ws.finish(started);
            if (writer >= 0) close(writer);
            ADD_FAILURE() << "the program did not come to wait for its input\n" << r.out << r.err;
            continue;
        }
        kill(pid, signal_number);
        const auto r = ws.finish(started);
        close(writer);

        // Wine turns SIGINT into a Ctrl-C event; its default handler then
        // ends the process with status 0, where Windows gives
        // STATUS_CONTROL_C_EXIT, so the status is the Linux build's only.
        if (!kTestingWindows) {
            EXPECT_EQ(r.status, 128 + signal_number) << r.out << r.err;
        }
        EXPECT_EQ(r.out.find("Save file"), std::string::npos) << r.out;
        EXPECT_TRUE(temporary_directory_is_empty(ws));
        EXPECT_EQ(ws.files(), before);  // no temporary beside the output, no part
        if (c.old_output) {
            EXPECT_TRUE(ws.read_bytes(c.old_output) == old_output);
        }
        if (c.new_output) {
            EXPECT_FALSE(ws.exists(c.new_output));
        }
    }
}

// Ctrl-C: SIGINT, which Wine delivers to varqo.exe as a Ctrl-C event.
TEST(Interrupts, CtrlCLeavesNothingBehind) { expect_interrupts_leave_nothing_behind(SIGINT); }

TEST(Interrupts, TerminationLeavesNothingBehind) {
    SKIP_ON_WINDOWS("Windows has no SIGTERM: Wine ends varqo.exe on it at once, and no handler of a Windows "
                    "program can run then");
    expect_interrupts_leave_nothing_behind(SIGTERM);
}

TEST(Interrupts, HangupLeavesNothingBehind) {
    SKIP_ON_WINDOWS("Windows has no SIGHUP: Wine ends varqo.exe on it at once");
    expect_interrupts_leave_nothing_behind(SIGHUP);
}

// The state letter of a process (R, S, T for stopped, Z once it has ended),
// 0 when it is gone.
char process_state(int pid) {
    const std::string stat = proc_text("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// The index number of the file under the name, 0 when there is none.
ino_t index_of(const Workspace& ws, const std::string& name) {
    struct stat st;
    return lstat(ws.path(name).c_str(), &st) == 0 ? st.st_ino : 0;
}

// A job writing a large output, the output it writes, and whether a file
// stands under that name before.
struct WritingCase {
    const char* title;
    std::vector<std::string> args;
    std::string output;
    bool existing;
};

std::vector<WritingCase> writing_cases() {
    return {
        {"a conversion onto a new output", {"-tH", "big.bin", "out.hex"}, "out.hex", false},
        {"a conversion onto an existing output", {"-tH", "big.bin", "out.hex"}, "out.hex", true},
        {"explode into a new part", {"-e0x8000000", "big.bin", "part"}, "part_001.bin", false},
        {"explode onto an existing part", {"-e0x8000000", "big.bin", "part"}, "part_001.bin", true},
        {"a patch", {"-pfix.txt", "big.bin"}, "big.bin", true},
    };
}

enum class Attempt { done, too_late, failed };

// Runs the job, waits for its temporary to appear beside the output, stops
// the process there (SIGSTOP), sends it the signal and lets it go on
// (SIGCONT). Too late when the output had already taken its place (or the
// job ended) by the time the process stopped: the caller tries again.
Attempt interrupt_while_writing(const Workspace& ws, const WritingCase& c, int signal_number,
                                const std::string& old_output) {
    const std::vector<std::string> before = ws.files();
    const ino_t old_index = index_of(ws, c.output);
    const int started = ws.start(c.args);
    if (started <= 0) return Attempt::failed;
    int pid = -1;
    std::string temporary;
    wait_until([&] {
        pid = program_process(started);
        const char state = pid > 0 ? process_state(pid) : 0;
        if (pid > 0 && (state == 0 || state == 'Z')) return true;
        for (const std::string& name : ws.files())
            if (std::find(before.begin(), before.end(), name) == before.end() && name != c.output) {
                temporary = name;
                return true;
            }
        return false;
    });
    if (temporary.empty() || pid <= 0) {
        if (pid > 0) kill(pid, SIGKILL);
        const Run r = ws.finish(started);
        if (r.status == 0) return Attempt::too_late;  // it was faster than the look
        ADD_FAILURE() << "no temporary file appeared beside the output\n" << r.out << r.err;
        return Attempt::failed;
    }
    kill(pid, SIGSTOP);
    wait_until([&] {
        const char state = process_state(pid);
        return state == 'T' || state == 't' || state == 'Z' || state == 0;
    });
    // Stopped while the temporary was still being written?
    const bool in_time = ws.exists(temporary) && index_of(ws, c.output) == old_index;
    kill(pid, in_time ? signal_number : SIGKILL);
    kill(pid, SIGCONT);
    const Run r = ws.finish(started);
    if (!in_time) {
        for (const std::string& name : ws.files())
            if (std::find(before.begin(), before.end(), name) == before.end()) unlink(ws.path(name).c_str());
        if (c.existing) ws.write(c.output, old_output);
        return Attempt::too_late;
    }
    if (!kTestingWindows) {
        EXPECT_EQ(r.status, 128 + signal_number) << r.out << r.err;
    } else {
        // The handler deletes the temporary while the program holds it
        // open; Windows removes its name when the last handle closes, which
        // wineserver does for a process that has ended a moment later.
        wait_until([&] { return !ws.exists(temporary); });
    }
    EXPECT_EQ(ws.files(), before);  // no temporary left, no new output
    if (c.existing) {
        EXPECT_TRUE(ws.read_bytes(c.output) == old_output);
    } else {
        EXPECT_FALSE(ws.exists(c.output));
    }
    return Attempt::done;
}

void expect_interrupted_writes_leave_nothing_behind(int signal_number) {
    const std::string big = firmware_bytes(64 << 20);
    const std::string old_output = pattern_bytes(0x1000, 8);
    for (const WritingCase& c : writing_cases()) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write("big.bin", big);
        ws.write("fix.txt", "100 41\n");
        if (c.existing && c.output != "big.bin") ws.write(c.output, old_output);
        const std::string old = c.existing ? ws.read_bytes(c.output) : std::string();
        Attempt a = Attempt::too_late;
        for (int tries = 0; tries < 5 && a == Attempt::too_late; ++tries)
            a = interrupt_while_writing(ws, c, signal_number, old);
        EXPECT_EQ(a, Attempt::done) << "the job always ended before it could be stopped while it wrote";
    }
}

// While the output is written, a new one or over an old one, for
// conversions, explode and patch: the temporary goes, the old file stays,
// and no new file appears.
TEST(Interrupts, CtrlCWhileWritingLeavesNothingBehind) { expect_interrupted_writes_leave_nothing_behind(SIGINT); }

TEST(Interrupts, TerminationWhileWritingLeavesNothingBehind) {
    SKIP_ON_WINDOWS("Windows has no SIGTERM: Wine ends varqo.exe on it at once");
    expect_interrupted_writes_leave_nothing_behind(SIGTERM);
}

TEST(Interrupts, HangupWhileWritingLeavesNothingBehind) {
    SKIP_ON_WINDOWS("Windows has no SIGHUP: Wine ends varqo.exe on it at once");
    expect_interrupted_writes_leave_nothing_behind(SIGHUP);
}

// The cleanup of an interrupt removes only the temporaries of its own
// process: a file that another run put under the output's name meanwhile
// stays.
TEST(Interrupts, CleanupLeavesWhatAnotherRunWrote) {
    SKIP_ON_WINDOWS("Windows has no SIGTERM: Wine ends varqo.exe on it at once");
    Workspace ws;
    ws.write("big.bin", firmware_bytes(64 << 20));
    ws.write("small.bin", "second run");
    for (int tries = 0; tries < 5; ++tries) {
        const int pid = ws.start({"-tH", "big.bin", "race.hex"});
        ASSERT_GT(pid, 0);
        // It writes (its temporary, or whatever it writes, is there) and
        // has not said that it saved the file.
        const bool writing = wait_until([&] {
            for (const std::string& name : ws.files())
                if (name.rfind(".varqo-", 0) == 0 || name == "race.hex") return true;
            return process_state(pid) == 'Z';
        });
        kill(pid, SIGSTOP);
        wait_until([&] { return process_state(pid) == 'T' || process_state(pid) == 'Z'; });
        if (!writing || process_state(pid) != 'T' || ws.read_bytes(".stdout").find("Save file") != std::string::npos) {
            kill(pid, SIGKILL);
            kill(pid, SIGCONT);
            ws.finish(pid);
            for (const std::string& name : ws.files())
                if (name.rfind(".varqo-", 0) == 0 || name == "race.hex") unlink(ws.path(name).c_str());
            continue;
        }
        // Another run writes race.hex to its end while the first is stopped.
        const varqo_test::Run second = ws.run({"-tH", "small.bin", "race.hex"});
        ASSERT_EQ(second.status, 0) << second.err;
        const std::string written = ws.read_bytes("race.hex");
        kill(pid, SIGTERM);
        kill(pid, SIGCONT);
        const varqo_test::Run first = ws.finish(pid);
        EXPECT_EQ(first.status, 128 + SIGTERM);
        EXPECT_TRUE(ws.read_bytes("race.hex") == written);
        EXPECT_EQ(ws.files(), (std::vector<std::string>{"big.bin", "race.hex", "small.bin"}));
        return;
    }
    FAIL() << "the conversion always ended before it could be stopped while it wrote";
}

}  // namespace
