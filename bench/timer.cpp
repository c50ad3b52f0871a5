// Times commands interleaved: every round runs each command once, in turn,
// each round from the next command on, so that a noisy machine slows them
// all alike. Prints, per command, the
// median wall time in milliseconds and the peak resident memory in KiB.
//
//   varqo_bench_timer ROUNDS 'cmd args... [> file]' 'cmd ...' ...
//
// Commands are split on blanks (no quoting); a trailing "> file" sends
// standard output there; a leading "fresh=FILE" removes FILE before every
// run, untimed, so that the command writes a new file. Commands run without
// a shell. "fresh=PREFIX*" removes every file of the current directory
// whose name begins with PREFIX.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct Command {
    std::vector<std::string> argv;
    std::string output = "/dev/null";
    std::string fresh;  // removed before each run
    std::vector<double> times;
    long peak_kib = 0;
};

Command parse(const std::string& text) {
    Command c;
    std::istringstream words(text);
    std::string w;
    while (words >> w) {
        if (c.argv.empty() && w.rfind("fresh=", 0) == 0) {
            c.fresh = w.substr(6);
            continue;
        }
        if (w == ">") {
            words >> c.output;
            break;
        }
        c.argv.push_back(w);
    }
    return c;
}

double run(Command& c) {
    if (!c.fresh.empty() && c.fresh.back() == '*') {
        const std::string prefix = c.fresh.substr(0, c.fresh.size() - 1);
        if (DIR* d = opendir(".")) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name).rfind(prefix, 0) == 0) unlink(e->d_name);
            closedir(d);
        }
    } else if (!c.fresh.empty()) {
        unlink(c.fresh.c_str());
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, c.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : c.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    timespec start, stop;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot run %s\n", argv[0]);
        std::exit(2);
    }
    int status;
    rusage usage;
    wait4(pid, &status, 0, &usage);
    clock_gettime(CLOCK_MONOTONIC, &stop);
    posix_spawn_file_actions_destroy(&actions);
    c.peak_kib = std::max(c.peak_kib, usage.ru_maxrss);
    return (stop.tv_sec - start.tv_sec) * 1e3 + (stop.tv_nsec - start.tv_nsec) / 1e6;
}

// The peak of anonymous resident memory of one run: the memory a program
// allocates, apart from the pages of files it maps (which ru_maxrss counts
// too). Sampled every half millisecond from /proc.
long anonymous_peak(Command& c) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, c.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : c.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::exit(2);
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    long peak = 0;
    for (int state; waitpid(pid, &state, WNOHANG) == 0;) {
        if (FILE* f = std::fopen(status.c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, f))
                if (std::strncmp(line, "RssAnon:", 8) == 0) peak = std::max(peak, std::atol(line + 8));
            std::fclose(f);
        }
        usleep(500);
    }
    posix_spawn_file_actions_destroy(&actions);
    return peak;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--anonymous") {
        Command c = parse(argv[2]);
        std::printf("%ld\n", anonymous_peak(c));
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ROUNDS COMMAND... | --anonymous COMMAND\n", argv[0]);
        return 2;
    }
    int rounds = std::atoi(argv[1]);
    std::vector<Command> commands;
    for (int i = 2; i < argc; ++i) commands.push_back(parse(argv[i]));
    for (auto& c : commands) run(c);  // warm-up: page cache, first-touch effects
    // Each round begins one command further on, so that no command always
    // follows the same one (and pays for the writes it left to flush).
    for (int r = 0; r < rounds; ++r)
        for (size_t k = 0; k < commands.size(); ++k) {
            Command& c = commands[(r + k) % commands.size()];
            c.times.push_back(run(c));
        }
    for (auto& c : commands) {
        std::sort(c.times.begin(), c.times.end());
        double median = c.times[c.times.size() / 2];
        if (c.times.size() % 2 == 0) median = (median + c.times[c.times.size() / 2 - 1]) / 2;
        std::printf("%.2f %ld\n", median, c.peak_kib);
    }
    return 0;
}
