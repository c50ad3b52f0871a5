// The operating system, in the program's own terms: files to read, write
// and replace safely, mapped views of files, zeroed memory that grows, the
// running program's directory, the temporary directory, and the ways out of
// the process. One implementation for POSIX systems and one for Windows;
// nothing outside this folder includes a system header or asks which system
// it runs on. Paths are UTF-8 throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace varqo::detail::platform {

// An open file: a descriptor or a handle.
using File = intptr_t;
constexpr File kNoFile = -1;

// True where text files end their lines with CR LF.
extern const bool kCrLfLines;
// What joins a directory and a name in the paths the program makes.
extern const char kDirectorySeparator;

enum class Kind { missing, regular, directory, other };

struct FileInfo {
    Kind kind = Kind::missing;
    uint64_t size = 0;
    // Permissions and owner where the system has them (POSIX), else 0.
    uint32_t mode = 0, owner = 0, group = 0;
    // Which file it is: its device and index (inode) number where the
    // system has them, else 0.
    uint64_t device = 0, index = 0;
    // When its contents last changed, in the system's units (0 if unknown):
    // a file that changes while it is read is told by this and its size.
    uint64_t modified = 0;
};

// --- Reading -------------------------------------------------------------

// Opens a file for reading; "-" is a new handle of standard input.
File open_for_reading(const char* path);
FileInfo info_of(File file);
FileInfo info_of_path(const char* path);

// Up to n bytes at the file's position: the count, 0 at its end, -1 on an
// error (interrupted calls are resumed).
long long read_some(File file, void* out, size_t n);
// Exactly n bytes from `offset`, without moving the position.
bool read_at(File file, uint64_t offset, void* out, size_t n);
bool seek_to_start(File file);
bool close_file(File file);

// A read-only view of `size` bytes of the file from `offset` (a multiple of
// the view granularity), or null. The view is private: a file that shrinks
// under it faults on access (see watch_view).
const unsigned char* map_view(File file, uint64_t offset, size_t size);
void unmap_view(const unsigned char* view, size_t size);
// The pages of a view from `start` (within a view, on a page boundary) for
// `size` bytes are let go: they no longer count against the process, and a
// later read of them reads the file again.
void drop_view_pages(const unsigned char* start, size_t size);
// Offsets of views are multiples of this.
size_t view_granularity();

// While a view is watched, a fault on it (the file shrank under it) maps
// zero pages over the rest of the view and sets *faulted, so the reader sees
// NUL bytes and then reports a read error; other faults stay faults. Any
// number of views, watched and forgotten from any thread. On POSIX the first
// watch installs a SIGBUS handler, which hands every fault outside a watched
// view to the handler that was there before.
void watch_view(const unsigned char* view, size_t size, volatile int* faulted);
void forget_view(const unsigned char* view);

// --- Writing -------------------------------------------------------------

// Where an output goes, as the system resolves its name: on POSIX the
// kernel follows symbolic links with its own rules (a loop is ELOOP; in a
// sticky world-writable directory a link of another user is not followed
// when fs.protected_symlinks says so), and `path` is the name finally
// written, the file a link leads to (the link itself stays). A dangling
// link leads to the file the kernel would create. Names under /dev and
// /proc that are links (/dev/stdout, /dev/fd/3), and every name that is not
// a regular file or a directory (a device, a pipe; on Windows NUL, CON and
// the like), are `direct`: they are written as they are. False, with the
// reason in last_error_text(), when the name cannot be resolved.
struct OutputTarget {
    std::string path;
    FileInfo info;  // what stands there: missing for a new file
    bool direct = false;
};
bool find_output(const char* path, OutputTarget& target);

// Opens a device, a pipe or another file that is not replaced, for
// writing it as it is.
File open_direct(const char* path);
// True when the current user may write the existing file.
bool may_write(const char* path);
// Creates a new temporary file in the directory of `destination`, under a
// short name of its own (".varqo-", a random part and ".tmp"), which fits
// whatever the destination's name; `temporary` receives its name and
// `made` what it is. When the destination exists (`existing`), the new file
// gets its permissions (and owner, where allowed); a new one gets what a
// new file gets (0666 less the umask on POSIX). kNoFile, with the reason in
// last_error_text(), when none can be made.
File create_beside(const std::string& destination, const FileInfo& existing, std::string& temporary,
                   FileInfo& made);

bool write_all(File file, const void* data, size_t n);
// Moves the position n bytes on, leaving a hole that reads as zeros.
bool skip_forward(File file, uint64_t n);
bool set_length(File file, uint64_t length);
// Asks the file system for room for `size` bytes without changing the
// file's length; a hint, so failure is no error.
void preallocate(File file, uint64_t size);
// Puts the finished temporary in place of the destination, atomically: the
// name holds the old file until it holds the new one. Over an existing file
// (`existing`) the two names are exchanged where the system can (Linux's
// renameat2), and the old file, now under the temporary's name, is removed:
// some file systems (ext4) write out the new file's data before a rename
// over a file returns, not before an exchange.
bool replace_file(const std::string& temporary, const std::string& destination, bool existing);
bool remove_file(const char* path);
// Removes the file only when `path` still names the file `expected` (its
// device and index; both 0 when not known, and then any file), or `also`
// when that is given: never a file that another process has put there
// since. Safe in a signal handler on POSIX.
bool remove_file_if_same(const char* path, const FileInfo& expected, const FileInfo* also = nullptr);

// Opens an existing file for reading and writing in place.
File open_for_update(const char* path);
bool write_at(File file, uint64_t offset, const void* data, size_t n);

// --- Standard output -----------------------------------------------------

// True for "-" and for any name of the file that standard output is open on.
bool names_standard_output(const char* path);
// Keeps a handle of standard output for the data and points standard output
// at standard error, so that every message goes there. kNoFile on failure.
File take_standard_output();
// A new handle of `file`, or kNoFile.
File duplicate(File file);

// --- Memory --------------------------------------------------------------

// Zeroed memory from the system in whole pages (huge pages where asked and
// allowed); `mapped` receives the size to release. Null on failure.
unsigned char* allocate_zeroed_pages(size_t size, bool huge, size_t& mapped);
// Grows a block from allocate_zeroed_pages to at least `size` bytes,
// keeping its contents; the new bytes are zero. Null on failure (the block
// stays as it was).
unsigned char* grow_zeroed_pages(unsigned char* block, size_t& mapped, size_t size, bool huge);
void release_pages(unsigned char* block, size_t mapped);

// --- Errors --------------------------------------------------------------

// The system's own words for why the last call of this layer failed (for
// example "No such file or directory"), without a trailing period or line
// end. Read it right after the call that failed.
std::string last_error_text();
// The words for a directory where a file was wanted.
std::string directory_error_text();

// --- The process ---------------------------------------------------------

// The full path of the running executable.
std::string program_path();
// The directory for temporary files, without a trailing separator.
std::string temporary_directory();
// The value of an environment variable; false when it is not set.
bool environment_variable(const char* name, std::string& value);
// The time: seconds since 1970-01-01 00:00 UTC.
int64_t seconds_since_1970();
// Creates a new, empty file with a unique name from `prefix`, ending in
// `suffix`, in `directory`; its name in `path`. False when none can be made.
bool create_temporary_file(const std::string& directory, const char* prefix, const char* suffix, std::string& path);
// `cleanup` runs when the process is interrupted (Ctrl-C, a termination
// request, a closed terminal: SIGINT, SIGTERM, SIGHUP on POSIX, the console
// events on Windows), before it ends as the signal would end it; it must
// only remove files (in a signal handler). For the program's main alone: a
// library leaves its caller's handlers as they are. The handlers that were
// there are kept (a signal ignored at the start stays ignored) and come back
// with restore_interrupt_handlers.
void install_interrupt_handlers(void (*cleanup)());
void restore_interrupt_handlers();
// Holds back the interrupts in the calling thread while it lives (on
// Windows, where the handler runs on a thread of its own, makes the handler
// wait), so that a temporary file is never made without being registered
// for removal.
class InterruptsHeld {
public:
    InterruptsHeld();
    ~InterruptsHeld();
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

private:
    alignas(8) unsigned char saved_[128];  // the thread's signal mask before
};

// The CPUs the process may run on (its affinity mask), at least 1.
unsigned usable_cpus();

// The command line as UTF-8 (on Windows from the wide-character command
// line), for main to hand on.
void command_line(int& argc, char**& argv);

}  // namespace varqo::detail::platform
