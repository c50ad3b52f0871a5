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
// NUL bytes and then reports a read error; other faults stay faults.
void watch_view(const unsigned char* view, size_t size, volatile int* faulted);
void forget_view(const unsigned char* view);

// --- Writing -------------------------------------------------------------

// Follows symbolic links to the file finally written. Names of devices (on
// POSIX under /dev and /proc, on Windows NUL, CON and the like) are kept as
// they are and set `device`.
// True for a name that stands for a device (see resolve_links).
bool is_device_name(const char* path);
// `info` receives what the final name is (missing when nothing is there).
std::string resolve_links(const char* path, bool& device, FileInfo& info);

// Creates a new file under its own name; kNoFile with `exists` set when the
// name is taken.
File create_new(const char* path, bool& exists);
// True when the current user may write the existing file.
bool may_write(const char* path);
// Creates a temporary file beside `destination` ("." and the name and a
// unique suffix) and fills `temporary` with its name. When the destination
// exists (`existing` is what resolve_links found), the new file gets its
// permissions (and owner, where allowed).
File create_beside(const std::string& destination, const FileInfo& existing, std::string& temporary);
// Creates or truncates a file (a device, or where nothing else worked).
File open_truncating(const char* path);

bool write_all(File file, const void* data, size_t n);
// Moves the position n bytes on, leaving a hole that reads as zeros.
bool skip_forward(File file, uint64_t n);
bool set_length(File file, uint64_t length);
// Asks the file system for room for `size` bytes without changing the
// file's length; a hint, so failure is no error.
void preallocate(File file, uint64_t size);
// Puts the finished temporary in place of the destination, atomically where
// the system allows.
bool replace_file(const std::string& temporary, const std::string& destination);
bool remove_file(const char* path);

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
// Creates a new, empty file with a unique name from `prefix`, ending in
// `suffix`, in `directory`; its name in `path`. False when none can be made.
bool create_temporary_file(const std::string& directory, const char* prefix, const char* suffix, std::string& path);
// `cleanup` runs when the process is interrupted (Ctrl-C, a termination
// request, a closed terminal), before it ends as the signal would end it.
// It must only remove files.
void on_interrupt(void (*cleanup)());

// The command line as UTF-8 (on Windows from the wide-character command
// line), for main to hand on.
void command_line(int& argc, char**& argv);

}  // namespace varqo::detail::platform
