// Runs the built program in a temporary directory and collects what it did.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varqo_test {

// The program under test is the Windows build, run under Wine: its text
// files and messages end their lines with CR LF, and what only POSIX has
// (permission bits, /dev, symbolic links, FIFOs, rlimits) is not there.
#if defined(VARQO_TESTING_WINDOWS)
constexpr bool kTestingWindows = true;
#else
constexpr bool kTestingWindows = false;
#endif
#define SKIP_ON_WINDOWS(why) \
    if (varqo_test::kTestingWindows) GTEST_SKIP() << "skipped for the Windows build: " why

// The directory of the program under test as it prints it.
std::string program_directory_shown();

// The line that follows a failure's message: the file's name and the
// system's reason for the error (an errno value, or kNoDirectory for a
// name in a directory that does not exist), in the words of the build under
// test.
constexpr int kNoDirectory = -1;
std::string reason_line(const std::string& name, int error);

// CR LF to LF, as text written on Windows reads on Linux.
std::string without_cr(const std::string& text);

struct Run {
    int status = -1;
    std::string out;
    std::string err;
};

struct RunOptions {
    long file_size_limit = -1;      // RLIMIT_FSIZE for the child, -1 for none
    long address_space_limit = -1;  // RLIMIT_AS for the child, -1 for none
    long process_limit = -1;        // RLIMIT_NPROC (processes and threads of its user), -1 for none
    int user = -1;                  // the user (and group) id to run as, -1 for the test's own
    std::vector<std::string> environment;  // extra NAME=value entries
    std::string program;                   // another executable to run
    std::string standard_input;            // a file opened as standard input, else /dev/null
};

class Workspace {
public:
    Workspace();
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    void write(const std::string& name, const std::string& bytes) const;
    // The file's bytes; for the Windows build, a text file (by its
    // extension) with its CR LF line ends read as LF.
    std::string read(const std::string& name) const;
    std::string read_bytes(const std::string& name) const;
    bool exists(const std::string& name) const;
    std::vector<std::string> files() const;  // names in the directory, sorted

    // Runs varqo with the arguments, in this directory.
    Run run(const std::vector<std::string>& args, const RunOptions& how = {}) const;
    // The same in two steps: start() returns as soon as the program is
    // started, with its process id, so that a test can act on it while it
    // runs; finish() waits for it and collects what it did (a status of
    // 128 + the signal when a signal ended it).
    int start(const std::vector<std::string>& args, const RunOptions& how = {}) const;
    Run finish(int pid) const;

private:
    std::string dir_;
};

// The banner line that every run begins with.
extern const std::string kBanner;

// n bytes of a fixed pseudo-random pattern.
std::string pattern_bytes(size_t n, unsigned seed = 1);

// Another user to run the program as, for what root is not refused (a file
// without write permission) or not limited in (RLIMIT_NPROC): nobody.
// CI runs the suite as root, so such tests drop to this user instead of
// skipping; a suite run by another user runs the program as that user.
constexpr int kOtherUser = 65534;
// True when the suite can run the program as kOtherUser (it runs as root,
// and tests the Linux build).
bool can_run_as_other_user();
// Options that run the program as kOtherUser when the suite runs as root
// (the workspace's directory is opened to that user: read, write and
// search), else as the user it is.
RunOptions as_unprivileged_user(const Workspace& ws, RunOptions how = {});
// True when the Linux program runs without root's rights under these options.
bool runs_unprivileged(const RunOptions& how);

// The text of a file of /proc, empty when the process has gone.
std::string proc_text(const std::string& path);
// The process that runs the program started as `started`: that one, or under
// Wine the Unix process of varqo.exe, a child of the wrapper script (-1 when
// it is not there yet).
int program_process(int started);

// Run options that give the program the directory tmp of the workspace as
// $TMPDIR (made here), so that its temporary files can be watched.
RunOptions private_temporary_directory(const Workspace& ws);
bool temporary_directory_is_empty(const Workspace& ws);

// The status a conversion ends with, from what it printed: 1 when it wrote
// no file, 2 when a message said the data may be incomplete, else 0.
int conversion_status(const std::string& out, const std::string& err = "");

// Runs a shell command; true when it exited with 0.
bool shell(const std::string& command);
bool have_program(const std::string& name);

// A peer tool that a test needs: the test says it is skipped without it.
#define REQUIRE_TOOL(name) \
    if (!varqo_test::have_program(name)) GTEST_SKIP() << name " is not installed; skipped"

// A shell command run in the workspace, its errors dropped.
std::string in_dir(const Workspace& ws, const std::string& command);

}  // namespace varqo_test

namespace varqo_test {

// A file converted to out.bin, and what the conversion must say and write.
struct ReadCase {
    const char* title;
    std::string text;
    std::string messages;  // stdout between "Open file" and "Save file" (or the end)
    std::string image;     // bytes written to out.bin; empty: nothing written
    std::string errors = "";  // standard error
    // The exit status; -1: 1 when nothing is written, else 2 when something
    // is said on standard error, else 0.
    int status = -1;
};

// Converts each case's text, saved as input_name, with the options, and
// checks status, standard output and error, and the bytes written (an
// output that was there before stays as it was when nothing is written).
void expect_reads(const std::string& input_name, const std::vector<ReadCase>& cases,
                  const std::vector<std::string>& options = {});

// An Intel HEX file holding bytes from address on, 16 a record, with
// extended linear address records, written independently of the program.
std::string intel_hex(uint32_t address, const std::string& bytes);

// Blocks of bytes at their addresses.
struct DataBlock {
    uint32_t address;
    std::string bytes;
};

// One Intel HEX file holding the blocks in the order given, 16 bytes a
// record, an extended linear address record wherever the upper 16 bits
// change; `before_end` (start records) goes before the end record.
std::string intel_hex(const std::vector<DataBlock>& blocks, const std::string& before_end = "");

// One record of an Intel HEX file (its line end LF) or of an S-record file,
// whose address takes `address_bytes` bytes.
std::string hex_record(unsigned type, unsigned address, const std::string& data);
std::string srec_record(char type, uint32_t address, unsigned address_bytes, const std::string& data);

// Bytes shaped like a flash image: a fixed pattern broken by a long run of
// 0x00 and a long run of 0xFF, erased flash as it is left between code.
std::string firmware_bytes(size_t n, unsigned seed = 1);

// The Python that has the intelhex module; tests that need it say they are
// skipped without it.
extern const std::string kPython;
bool have_python_intelhex();
#define REQUIRE_PYTHON_INTELHEX() \
    if (!varqo_test::have_python_intelhex()) GTEST_SKIP() << "python3 with intelhex is not installed; skipped"
// The same Python with crcmod (python3-crcmod), whose CRCs owe nothing to
// Varqo's; zlib and hashlib come with Python itself.
bool have_python_crcmod();
#define REQUIRE_PYTHON_CRCMOD() \
    if (!varqo_test::have_python_crcmod()) GTEST_SKIP() << "python3 with crcmod is not installed; skipped"

// What a Python script run in the workspace prints (its errors dropped),
// or "python failed: ..." when it ends with another status than 0.
std::string python_output(const Workspace& ws, const std::string& script);

}  // namespace varqo_test
