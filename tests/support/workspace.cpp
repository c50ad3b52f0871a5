/*
 * Gives each test a directory of its own, runs the converter in it as a child process, and builds
 * the bytes and record texts the tests feed it. A test writes its inputs, then calls run, which is
 * start followed by finish: start forks and sends the program's output to two hidden files in the
 * directory, finish waits, reads them back and deletes them. As those two files are shared, one
 * run must be finished before the next starts in the same workspace. When the Windows program is
 * tested, texts lose their CRs here, so both builds can be compared with the same expected text.
 */
#include "support/workspace.h"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace varqo_test {

const std::string kBanner = "Varqo WIN32 v2.7 - memory image converter\n";

Workspace::Workspace() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the six X's in place, so it needs this
    // string's own buffer, which then holds the directory's real name.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/varqo-test-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
}

Workspace::~Workspace() { shell("rm -rf '" + dir_ + "'"); }

// The stream closes on return, so the bytes have left its buffer before a run starts. Binary mode
// keeps line ends as given.
void Workspace::write(const std::string& name, const std::string& bytes) const {
    std::ofstream f(path(name), std::ios::binary);
    f << bytes;
}

// With Windows the path is shown through Wine's Z: drive, which stands for the Unix root: /opt/v
// becomes Z:\opt\v\.
std::string program_directory_shown() {
    std::string dir = VARQO_PROGRAM_DIR;
    if (!kTestingWindows) return dir + "/";
    for (char& c : dir)
        if (c == '/') c = '\\';
    return "Z:" + dir + "\\";
}

// kNoDirectory is the tests' own code beside the errno values: Windows words a missing directory
// differently from a missing file, while elsewhere both read as ENOENT.
std::string reason_line(const std::string& name, int error) {
    if (!kTestingWindows) return name + ": " + std::strerror(error == kNoDirectory ? ENOENT : error) + "\n";
    // Windows' own words, as Wine gives them.
    const char* words = "unknown error";
    switch (error) {
    case kNoDirectory: words = "Path not found"; break;
    case ENOENT: words = "File not found"; break;
    case EISDIR: words = "Is a directory"; break;
    case EACCES: words = "Access denied"; break;
    case ENOSPC: words = "Disk full"; break;
    case EFBIG: words = "General failure"; break;  // the size limit of the test
    }
    return name + ": " + words + "\n";
}

// Drops a CR only where an LF follows directly: "a\r\r\n" becomes "a\r\n", and a lone CR stays, so
// a stray one still shows up in a comparison.
std::string without_cr(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

namespace {

// Goes by the last extension, in either case. A name without a dot, or with an extension not
// listed such as .bin, counts as binary, and read then leaves its bytes alone.
bool is_text_name(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* t : {"hex", "ihx", "ihex", "s19", "srec", "s28", "s37", "mot", "mhx", "dmp", "ttf", "csv", "asm",
                          "cpp", "c", "txt", "vmem", "v", "mif", "coe", "mem", "svg", "html"})
        if (ext == t) return true;
    return false;
}

}  // namespace

std::string Workspace::read(const std::string& name) const {
    const std::string bytes = read_bytes(name);
    return kTestingWindows && is_text_name(name) ? without_cr(bytes) : bytes;
}

// A file that cannot be opened gives an empty string, just as an empty file does; exists tells the
// two apart.
std::string Workspace::read_bytes(const std::string& name) const {
    std::ifstream f(path(name), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
bool Workspace::exists(const std::string& name) const {
    struct stat st;
    return lstat(path(name).c_str(), &st) == 0;
}

std::vector<std::string> Workspace::files() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir_.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != ".." && n != ".stdout" && n != ".stderr") names.push_back(n);
        }
        closedir(d);
    }
    // readdir promises no order; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

Run Workspace::run(const std::vector<std::string>& args, const RunOptions& how) const {
    return finish(start(args, how));
}

// Returns the child's process id at once, so a test can act on the running program before it calls
// finish. A failed fork returns -1, which finish accepts.
int Workspace::start(const std::vector<std::string>& args, const RunOptions& how) const {
    const std::string program = how.program.empty() ? VARQO_BINARY : how.program;
    const std::string out_path = dir_ + "/.stdout", err_path = dir_ + "/.stderr";
    pid_t pid = fork();
    if (pid == 0) {
        // The child leaves by _exit, not exit, which would flush its copy of the test runner's
        // buffers a second time. The directory changes first, so a relative standard_input is
        // looked up in the workspace.
        if (chdir(dir_.c_str()) != 0) _exit(127);
        // Opened before any change of user: the files are private to the test's user, but the
        // program can write through descriptors it inherits.
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open(how.standard_input.empty() ? "/dev/null" : how.standard_input.c_str(), O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (how.file_size_limit >= 0) {
            // Past the limit the kernel sends SIGXFSZ, which would kill the program. Ignored, a
            // state that survives execv, it lets the write fail with EFBIG instead, so the program
            // can report it.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {static_cast<rlim_t>(how.file_size_limit),
                                   static_cast<rlim_t>(how.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (how.address_space_limit >= 0) {
            struct rlimit limit = {static_cast<rlim_t>(how.address_space_limit),
                                   static_cast<rlim_t>(how.address_space_limit)};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (how.process_limit >= 0) {
            // The kernel counts all processes of the user, not just this child's, against this
            // limit.
            struct rlimit limit = {static_cast<rlim_t>(how.process_limit), static_cast<rlim_t>(how.process_limit)};
            setrlimit(RLIMIT_NPROC, &limit);
        }
        // Another user: its group alone, then its id, for good.
        if (how.user >= 0 && static_cast<uid_t>(how.user) != geteuid()) {
            const gid_t group = static_cast<gid_t>(how.user);
            // The order matters: once setresuid has given up root, the process may no longer
            // change its groups. Status 126 sets this failure apart from the 127 of a program that
            // did not start.
            if (setgroups(0, nullptr) != 0 || setresgid(group, group, group) != 0 ||
                setresuid(static_cast<uid_t>(how.user), static_cast<uid_t>(how.user),
                          static_cast<uid_t>(how.user)) != 0)
                _exit(126);
        }
        // The program gets the signals of an interrupt as a shell would
        // give them to it, whatever the test runner ignores or blocks.
        sigset_t interrupts;
        // Ignored signals and the blocked mask both pass through execv, so each has to be undone
        // here.
        sigemptyset(&interrupts);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) {
            signal(s, SIG_DFL);
            sigaddset(&interrupts, s);
        }
        sigprocmask(SIG_UNBLOCK, &interrupts, nullptr);
        // putenv keeps the pointer and does not copy; the strings belong to the caller's options
        // and last until execv.
        for (const auto& entry : how.environment) putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails, since on success it does not return.
        _exit(127);
    }
    return pid;
}

Run Workspace::finish(int pid) const {
    const std::string out_path = dir_ + "/.stdout", err_path = dir_ + "/.stderr";
    Run result;
    if (pid <= 0) return result;  // it could not be started
    int status = 0;
    // The wait comes before the reads: the output is complete only when the program has ended.
    waitpid(pid, &status, 0);
    // A death by signal is reported as a shell does it: SIGTERM, 15, gives 143.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_bytes(".stdout");
    result.err = read_bytes(".stderr");
    if (kTestingWindows) {
        result.out = without_cr(result.out);
        result.err = without_cr(result.err);
    }
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return result;
}

// A xorshift generator, so the same seed gives the same bytes on each run, and a shorter result is
// the beginning of a longer one. A state of 0 would stay 0 for good; the added constant keeps seed
// 0 clear of that.
std::string pattern_bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

// Files in /proc report no useful size, so this reads until the end. A process already gone gives
// an empty text.
std::string proc_text(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

// Under Wine the started process is not the converter itself, so its children are searched for one
// whose command line names varqo.exe. -1 means that none is there at this moment.
int program_process(int started) {
    if (!kTestingWindows) return started;
    const std::string task = "/proc/" + std::to_string(started) + "/task/" + std::to_string(started);
    std::istringstream children(proc_text(task + "/children"));
    for (int child; children >> child;)
        if (proc_text("/proc/" + std::to_string(child) + "/cmdline").find("varqo.exe") != std::string::npos)
            return child;
    return -1;
}

bool can_run_as_other_user() { return !kTestingWindows && geteuid() == 0; }

// mkdtemp makes the directory for its owner alone, so it is opened up for the other user to create
// files in it. Where users cannot be switched, the options come back unchanged.
RunOptions as_unprivileged_user(const Workspace& ws, RunOptions how) {
    if (!can_run_as_other_user()) return how;
    how.user = kOtherUser;
    chmod(ws.dir().c_str(), 0777);
    return how;
}

bool runs_unprivileged(const RunOptions& how) {
    if (kTestingWindows) return false;
    return how.user >= 0 ? how.user != 0 : geteuid() != 0;
}

// The variable goes into the options and so reaches only the child; workspaces made later by the
// test still use the runner's own TMPDIR.
RunOptions private_temporary_directory(const Workspace& ws) {
    mkdir(ws.path("tmp").c_str(), 0700);
    RunOptions how;
    how.environment = {"TMPDIR=" + ws.path("tmp")};
    return how;
}

bool temporary_directory_is_empty(const Workspace& ws) {
    DIR* d = opendir(ws.path("tmp").c_str());
    // A directory that is missing counts as a failure, not as empty, so a check cannot pass for
    // want of the directory.
    if (!d) return false;
    bool empty = true;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") empty = false;
    }
    closedir(d);
    return empty;
}

// Works out the expected exit status from the messages: 1 when nothing was saved, whatever else
// was said, 2 when a file was saved with a complaint in either stream, 0 otherwise.
int conversion_status(const std::string& out, const std::string& err) {
    if (out.find("Save file") == std::string::npos) return 1;
    for (const char* message : {"may be cut short", "no end line", "more records whose checksum", "checksum",
                                "taken as it stands"})
        if (err.find(message) != std::string::npos) return 2;
    for (const char* message : {"checksum error!", "File too big, trunkated!", "Error: too big file!",
                                "Memory allocation error!", "E2P signature not present!"})
        if (out.find(message) != std::string::npos) return 2;
    return 0;
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// The redirection is appended to the command, so in a pipeline it silences only the last program.
std::string in_dir(const Workspace& ws, const std::string& command) {
    return "cd '" + ws.dir() + "' && " + command + " 2>/dev/null";
}

bool have_program(const std::string& name) {
    return shell("command -v '" + name + "' >/dev/null 2>&1");
}

}  // namespace varqo_test

namespace varqo_test {

// The checksum makes all bytes of the record add up to 0 modulo 256. Type 4 with data 00 3D sums
// to 02+04+3D = 43, so the record ends in BD. The widths in the format are minimums: data must
// stay within 255 bytes and the address within FFFF.
std::string hex_record(unsigned type, unsigned address, const std::string& data) {
    char text[16];
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    std::string line = ":";
    std::snprintf(text, sizeof text, "%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
    line += text;
    // Taken as unsigned char, since a negative char would print as eight digits and spoil the sum.
    for (unsigned char c : data) {
        std::snprintf(text, sizeof text, "%02X", c);
        line += text;
        sum += c;
    }
    std::snprintf(text, sizeof text, "%02X\n", (256 - (sum & 0xFF)) & 0xFF);
    return line + text;
}

void expect_reads(const std::string& input_name, const std::vector<ReadCase>& cases,
                  const std::vector<std::string>& options) {
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write(input_name, c.text);
        ws.write("out.bin", "old output");
        std::vector<std::string> args = options;
        args.insert(args.end(), {input_name, "out.bin"});
        auto r = ws.run(args);
        // Without a status of its own, a case expects 1 when it has no image, 2 when it has an
        // image and errors, 0 when it has an image alone. Without an image the old output must
        // also survive untouched.
        EXPECT_EQ(r.status, c.status >= 0 ? c.status : c.image.empty() ? 1 : !c.errors.empty() ? 2 : 0);
        std::string expected = kBanner + "Open file: " + input_name + "\n" + c.messages;
        if (!c.image.empty()) expected += "Save file: out.bin [" + std::to_string(c.image.size()) + " bytes]\n";
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, c.errors);
        EXPECT_EQ(ws.read("out.bin"), c.image.empty() ? "old output" : c.image);
    }
}

std::string intel_hex(uint32_t address, const std::string& bytes) { return intel_hex({{address, bytes}}); }

// Records are cut every 16 bytes from the block's start, not at 64 KiB boundaries, so a block that
// crosses one should start at a multiple of 16. 80 hex bytes at FFC0 give four records, an
// extended address record for 0001, then four more from 0000.
std::string intel_hex(const std::vector<DataBlock>& blocks, const std::string& before_end) {
    std::string out;
    // Starting from 0 means that data below 64 KiB gets no extended address record; a later block
    // back below it does get one.
    unsigned upper = 0;
    for (const DataBlock& b : blocks) {
        for (size_t i = 0; i < b.bytes.size(); i += 16) {
            uint32_t a = b.address + static_cast<uint32_t>(i);
            if (a >> 16 != upper) {
                upper = a >> 16;
                out += hex_record(4, 0, std::string{static_cast<char>(upper >> 8), static_cast<char>(upper)});
            }
            out += hex_record(0, a & 0xFFFF, b.bytes.substr(i, 16));
        }
    }
    return out + before_end + ":00000001FF\n";
}

std::string srec_record(char type, uint32_t address, unsigned address_bytes, const std::string& data) {
    std::string body;
    // The count covers address, data and the checksum byte: 8 data bytes with a 2-byte address
    // give 0B.
    body += static_cast<char>(data.size() + address_bytes + 1);
    // Writes the address from its highest byte down: 1234 in two bytes gives 12, then 34.
    for (unsigned k = address_bytes; k-- > 0;) body += static_cast<char>(address >> (8 * k));
    body += data;
    std::string line = std::string("S") + type;
    unsigned sum = 0;
    char text[8];
    for (unsigned char c : body) {
        std::snprintf(text, sizeof text, "%02X", c);
        line += text;
        sum += c;
    }
    // The ones' complement of the sum, unlike the HEX checksum: an S9 record with bytes 03 00 00
    // ends in FC.
    std::snprintf(text, sizeof text, "%02X\n", 0xFF - (sum & 0xFF));
    return line + text;
}

// An eighth of zeros starts at a quarter and an eighth of FF at the half: for 1000 hex bytes,
// 400-5FF and 800-9FF. Below 8 bytes n / 8 is 0 and the pattern stays whole.
std::string firmware_bytes(size_t n, unsigned seed) {
    std::string bytes = pattern_bytes(n, seed);
    bytes.replace(n / 4, n / 8, n / 8, '\0');
    bytes.replace(n / 2, n / 8, n / 8, '\xFF');
    return bytes;
}

const std::string kPython = "/usr/bin/python3";

bool have_python_intelhex() { return shell(kPython + " -c 'import intelhex' >/dev/null 2>&1"); }

bool have_python_crcmod() { return shell(kPython + " -c 'import crcmod.predefined' >/dev/null 2>&1"); }

// A failing script yields a text that says so, with what it had printed, so the caller's
// comparison fails and shows it. Both files stay in the workspace and appear in files().
std::string python_output(const Workspace& ws, const std::string& script) {
    ws.write("facts.py", script);
    if (!shell(in_dir(ws, kPython + " facts.py > facts.txt")))
        return "python failed: " + ws.read_bytes("facts.txt");
    return ws.read_bytes("facts.txt");
}

}  // namespace varqo_test
