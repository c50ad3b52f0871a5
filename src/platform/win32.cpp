// The platform on Windows. Paths are UTF-8 outside and wide characters
// inside; handles stand in for descriptors.
#include "platform/platform.h"

#include <windows.h>

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <io.h>
#include <shellapi.h>
#include <vector>

namespace varqo::detail::platform {

const bool kCrLfLines = true;
const char kDirectorySeparator = '\\';

namespace {

HANDLE handle_of(File file) { return reinterpret_cast<HANDLE>(file); }
// Every open and duplicate below comes through here, so callers have the one failure value kNoFile
// to test, whichever call gave INVALID_HANDLE_VALUE. A null handle is not mapped: duplicate_handle
// turns it into INVALID_HANDLE_VALUE first.
File file_of(HANDLE handle) { return handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<File>(handle); }

// The first call measures and the second converts. With a length of -1 the count takes in the
// closing NUL, so "ab" gives n = 3, a buffer of 3 and, after the resize, a string of 2. A failed
// conversion gives the empty string.
std::wstring wide(const char* text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, w.data(), n);
    w.resize(static_cast<size_t>(n - 1));
    return w;
}

// The way back from wide(), with the same count that includes the NUL and is cut off again at the
// end.
std::string narrow(const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, s.data(), n, nullptr, nullptr);
    s.resize(static_cast<size_t>(n - 1));
    return s;
}

// Sharing for deletion too lets a file be renamed or deleted while one of these handles is open.
// Leaving out a flag here would make this program's own opens stand in each other's way.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE duplicate_handle(HANDLE h) {
    HANDLE copy = INVALID_HANDLE_VALUE;
    // GetStdHandle gives null when the process has no such stream. INVALID_HANDLE_VALUE must be
    // stopped as well: it has the same value as the pseudo handle of the current process, so
    // DuplicateHandle would succeed and return a handle to the process.
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return INVALID_HANDLE_VALUE;
    return copy;
}

// Splits a 64-bit offset into the two halves that Windows takes: 0x100000010 gives Offset 0x10 and
// OffsetHigh 1. On a handle opened for synchronous use, a read or write with this structure starts
// at that offset and also moves the file position.
OVERLAPPED at_offset(uint64_t offset) {
    OVERLAPPED o = {};
    o.Offset = static_cast<DWORD>(offset);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
}

// The names that Windows gives to devices in every directory: NUL, CON,
// PRN, AUX, COM1 to COM9 and LPT1 to LPT9, with any extension; and the
// \\.\ namespace.
bool names_a_device(const std::string& path) {
    // rfind with position 0 can match at the start alone, so these are prefix tests.
    if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0) return true;
    // The colon counts as a separator, so that "C:nul" is seen as the device too. A path that ends
    // in a separator leaves an empty base, which names no device.
    size_t start = path.find_last_of("\\/:");
    std::string base = path.substr(start == std::string::npos ? 0 : start + 1);
    // Cuts at the first dot, not the last: "C:\out\com1.tar.gz" comes down to "com1", which the
    // steps below turn into "COM1" and accept.
    base = base.substr(0, base.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    // Plain ASCII upper case, independent of the locale; the bytes of multi-byte UTF-8 characters
    // lie outside a to z and stay as they are.
    for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (base == "NUL" || base == "CON" || base == "PRN" || base == "AUX" || base == "CONIN$" || base == "CONOUT$")
        return true;
    // The length test keeps "COM10" and "COMPORT" ordinary names, and the digit test does so for
    // "COM0".
    return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) && base[3] >= '1' &&
           base[3] <= '9';
}

// Two handles are the same file when the volume's serial number and the file's index on it agree,
// whatever names were used to open them. A pipe or console has no such information, and the answer
// is then false.
bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x, y;
    if (!GetFileInformationByHandle(a, &x) || !GetFileInformationByHandle(b, &y)) return false;
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

// A unique part for a new file's name, of `length` letters and digits;
// tried until the name is free.
std::string unique_suffix(int length = 6) {
    // Two threads that read the same tick still get different numbers, since the atomic counter
    // gives out a new value at each call.
    static std::atomic<unsigned> counter{0};
    LARGE_INTEGER ticks;
    QueryPerformanceCounter(&ticks);
    unsigned long long x = static_cast<unsigned long long>(ticks.QuadPart) * 0x9E3779B97F4A7C15ull ^
                           (static_cast<unsigned long long>(GetCurrentProcessId()) << 20) ^
                           (static_cast<unsigned long long>(++counter) * 2654435761u);
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (int i = 0; i < length; ++i) {
        s += digits[x % 36];
        // Divides off the digit just taken and mixes in the number rotated by 29 bits, so that
        // later characters do not depend on the quotient alone.
        x = x / 36 ^ (x << 29 | x >> 35);
    }
    return s;
}

// CREATE_NEW makes the test for a free name and the creation one step, so two programs cannot both
// get the same file. On success `path` holds the name that was made, and the handle reads and
// writes.
HANDLE create_unique(const std::string& before, const std::string& after, std::string& path, int length = 6) {
    for (int tries = 0; tries < 100; ++tries) {
        path = before + unique_suffix(length) + after;
        HANDLE h = CreateFileW(wide(path.c_str()).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        // A taken name is worth another try; any other error, such as a missing directory, would
        // come back a hundred times, so it ends the loop at once.
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

// --- Reading -------------------------------------------------------------

File open_for_reading(const char* path) {
    // A duplicate is handed out, so that close_file on it leaves the process's own standard input
    // open.
    if (std::strcmp(path, "-") == 0) return file_of(duplicate_handle(GetStdHandle(STD_INPUT_HANDLE)));
    // A directory cannot be opened this way, since that takes FILE_FLAG_BACKUP_SEMANTICS: it comes
    // back as kNoFile.
    return file_of(CreateFileW(wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
}

FileInfo info_of(File file) {
    FileInfo info;
    HANDLE h = handle_of(file);
    const DWORD type = GetFileType(h);
    // FILE_TYPE_UNKNOWN is also a valid answer, so the last error tells a failed call from a file
    // of unknown type. A failure returns `info` with its defaults.
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return info;
    if (type != FILE_TYPE_DISK) {
        info.kind = Kind::other;
        return info;
    }
    BY_HANDLE_FILE_INFORMATION data;
    if (!GetFileInformationByHandle(h, &data)) return info;
    info.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::directory : Kind::regular;
    info.size = static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    info.device = data.dwVolumeSerialNumber;
    // The index together with the device identifies the file for remove_file_if_same.
    info.index = static_cast<uint64_t>(data.nFileIndexHigh) << 32 | data.nFileIndexLow;
    info.modified = static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
    return info;
}

// Works from the name without opening the file, so it fills in the kind and size but leaves
// device, index and modified at their defaults. A missing file returns the defaults throughout.
FileInfo info_of_path(const char* path) {
    FileInfo info;
    if (names_a_device(path)) {
        info.kind = Kind::other;
        return info;
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return info;
    info.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::directory : Kind::regular;
    info.size = static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    return info;
}

// Returns the bytes read, which may be fewer than asked for, 0 at the end of the stream and -1 on
// failure. One call is held to 1 GiB because Windows takes a 32-bit count.
long long read_some(File file, void* out, size_t n) {
    DWORD got = 0;
    const DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    if (ReadFile(handle_of(file), out, want, &got, nullptr)) return got;
    // The writer of a pipe closed its end: the end of the stream.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

// All or nothing: it goes on over short reads until n bytes are there, and a file that ends sooner
// is a failure. For n = 0 it is true without touching the file.
bool read_at(File file, uint64_t offset, void* out, size_t n) {
    char* dst = static_cast<char*>(out);
    while (n) {
        OVERLAPPED o = at_offset(offset);
        DWORD got = 0;
        const DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
        if (!ReadFile(handle_of(file), dst, want, &got, &o) || got == 0) return false;
        dst += got;
        offset += got;
        n -= got;
    }
    return true;
}

bool seek_to_start(File file) {
    LARGE_INTEGER zero = {};
    return SetFilePointerEx(handle_of(file), zero, nullptr, FILE_BEGIN) != 0;
}

bool close_file(File file) { return CloseHandle(handle_of(file)) != 0; }

const unsigned char* map_view(File file, uint64_t offset, size_t size) {
    // Zero for both size halves means the file's current size. An empty file cannot be mapped and
    // gives nullptr, as other failures do.
    HANDLE mapping = CreateFileMappingW(handle_of(file), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping) return nullptr;
    // Windows requires the offset to be a multiple of view_granularity(), not just of the page
    // size.
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(offset >> 32), static_cast<DWORD>(offset),
                               size);
    // The view keeps the mapping alive.
    CloseHandle(mapping);
    return static_cast<const unsigned char*>(view);
}

void unmap_view(const unsigned char* view, size_t) { UnmapViewOfFile(view); }

// Unlocking pages that were never locked takes them out of the working set.
void drop_view_pages(const unsigned char* start, size_t size) {
    if (size) VirtualUnlock(const_cast<unsigned char*>(start), size);
}

size_t view_granularity() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwAllocationGranularity;
}

// Windows refuses to cut a file that is mapped, so a view cannot lose its
// pages: there is nothing to watch.
void watch_view(const unsigned char*, size_t, volatile int*) {}
void forget_view(const unsigned char*) {}

// --- Writing -------------------------------------------------------------

// Links are left to the system: a file is replaced under the name given.
bool find_output(const char* path, OutputTarget& target) {
    target = OutputTarget{};
    target.path = path;
    // Sets the error itself because no system call has failed yet, and last_error_text() reads its
    // reason from there.
    if (!path[0]) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    target.direct = names_a_device(path);
    // A file that does not exist yet is no failure here: `info` keeps its defaults and the result
    // is true.
    target.info = info_of_path(path);
    return true;
}

// A read-only file, or one that another program holds open without sharing
// it for writing, is refused, as a plain create-or-truncate would be.
bool may_write(const char* path) {
    const std::wstring name = wide(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // OPEN_EXISTING without truncation tests the right to write and leaves the content alone. A
    // missing file fails here too, so the function answers for files that exist.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

// The temporary goes into the destination's own directory, because replace_file renames and does
// not copy across volumes. The separator is kept: "C:\out\a.bin" gives "C:\out\.varqo-" and eight
// characters; a bare "a.bin" gives an empty directory, the current one.
File create_beside(const std::string& destination, const FileInfo&, std::string& temporary, FileInfo& made) {
    const size_t cut = destination.find_last_of("\\/:");
    const std::string directory = cut == std::string::npos ? std::string() : destination.substr(0, cut + 1);
    const File file = file_of(create_unique(directory + ".varqo-", ".tmp", temporary, 8));
    if (file != kNoFile) made = info_of(file);
    return file;
}

// Devices are opened as they are.
File open_direct(const char* path) {
    const std::wstring name = wide(path);
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    return file_of(h);
}

bool write_all(File file, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n) {
        DWORD done = 0;
        const DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
        // A write that succeeds with no progress counts as a failure; otherwise the loop would not
        // end.
        if (!WriteFile(handle_of(file), p, want, &done, nullptr) || done == 0) return false;
        p += done;
        n -= done;
    }
    return true;
}

// Moves the position alone. Past the end of the file this does not lengthen it until something is
// written there or set_length is called.
bool skip_forward(File file, uint64_t n) {
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(n);
    return SetFilePointerEx(handle_of(file), distance, nullptr, FILE_CURRENT) != 0;
}

// SetEndOfFile cuts or extends at the current position, so the position must be moved first; it
// stays at `length` afterwards.
bool set_length(File file, uint64_t length) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(length);
    return SetFilePointerEx(handle_of(file), at, nullptr, FILE_BEGIN) && SetEndOfFile(handle_of(file));
}

void preallocate(File, uint64_t) {}

bool replace_file(const std::string& temporary, const std::string& destination, bool) {
    // MOVEFILE_COPY_ALLOWED is left out, so a move to another volume fails instead of becoming a
    // copy that others could see half done.
    return MoveFileExW(wide(temporary.c_str()).c_str(), wide(destination.c_str()).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool remove_file(const char* path) { return DeleteFileW(wide(path).c_str()) != 0; }

// Deletes the file under `path` when its identity is that of `expected` or, if given, of `also`. A
// name that has meanwhile come to stand for another file is left alone and gives false.
bool remove_file_if_same(const char* path, const FileInfo& expected, const FileInfo* also) {
    const std::wstring name = wide(path);
    HANDLE h = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const FileInfo there = info_of(file_of(h));
    CloseHandle(h);
    auto is = [&](const FileInfo& f) {
        if (f.device == 0 && f.index == 0) return true;  // not known: the name is all there is
        return there.device == f.device && there.index == f.index;
    };
    if (!is(expected) && !(also && is(*also))) return false;
    return DeleteFileW(name.c_str()) != 0;
}

File open_for_update(const char* path) {
    return file_of(CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
}

// One call with no loop, so a short write is reported as a failure rather than continued.
bool write_at(File file, uint64_t offset, const void* data, size_t n) {
    OVERLAPPED o = at_offset(offset);
    DWORD done = 0;
    return WriteFile(handle_of(file), data, static_cast<DWORD>(n), &done, &o) && done == n;
}

// --- Standard output -----------------------------------------------------

bool names_standard_output(const char* path) {
    if (std::strcmp(path, "-") == 0) return true;
    if (names_a_device(path)) return false;
    // An access of 0 is enough to ask for the file's identity and needs no right to read or write
    // it. A file that does not exist yet cannot be standard output.
    HANDLE named = CreateFileW(wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    const bool same = same_file(named, GetStdHandle(STD_OUTPUT_HANDLE));
    CloseHandle(named);
    return same;
}

File take_standard_output() {
    // The duplicate must come first: _dup2 below closes what the C library's stdout stood for.
    HANDLE kept = duplicate_handle(GetStdHandle(STD_OUTPUT_HANDLE));
    if (kept == INVALID_HANDLE_VALUE) return kNoFile;
    // Text still buffered has to go to the real output before the descriptor is pointed at
    // standard error.
    std::fflush(stdout);
    SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
    // The Windows handle and the C library's descriptor are kept apart, so both are redirected;
    // later prints then reach standard error and do not mix with the data.
    _dup2(_fileno(stderr), _fileno(stdout));
    return file_of(kept);
}

File duplicate(File file) { return file_of(duplicate_handle(handle_of(file))); }

// --- Memory --------------------------------------------------------------

unsigned char* allocate_zeroed_pages(size_t size, bool, size_t& mapped) {
    // Fresh pages from VirtualAlloc are zero. On failure `mapped` is left as it was.
    void* p = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!p) return nullptr;
    mapped = size;
    return static_cast<unsigned char*>(p);
}

// Takes a new block, copies and frees the old one, so pointers into the old block are dead after
// growth. When no memory is found it returns nullptr, and the old block and `mapped` remain the
// caller's as before.
unsigned char* grow_zeroed_pages(unsigned char* block, size_t& mapped, size_t size, bool huge) {
    if (size <= mapped) return block;
    size_t grown_size = 0;
    unsigned char* grown = allocate_zeroed_pages(size, huge, grown_size);
    if (!grown) return nullptr;
    std::memcpy(grown, block, mapped);
    VirtualFree(block, 0, MEM_RELEASE);
    mapped = grown_size;
    return grown;
}

void release_pages(unsigned char* block, size_t) { VirtualFree(block, 0, MEM_RELEASE); }

// --- Errors --------------------------------------------------------------

namespace {

// Drops the full stop and line end that Windows puts after its messages, so the words can follow
// "NAME: ". A code without a text becomes "error" and its number. The system allocates the buffer,
// hence LocalFree.
std::string message_of(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string words = n && text ? narrow(text) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' ||
                              words.back() == '.'))
        words.pop_back();
    return words;
}

}  // namespace

// Must be called before another Windows call overwrites the last error.
std::string last_error_text() { return message_of(GetLastError()); }

std::string directory_error_text() { return "Is a directory"; }

// --- The process ---------------------------------------------------------

std::string program_path() {
    std::vector<wchar_t> path(32768);
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A path that fills the buffer is cut at its last place; a failed call gives n = 0 and an
    // empty string.
    path[n < path.size() ? n : path.size() - 1] = 0;
    return narrow(path.data());
}

std::string temporary_directory() {
    wchar_t path[MAX_PATH + 2];
    // GetTempPathW returns the length it needs when the buffer is too small, so a larger n means
    // that nothing usable was written, and "." stands in. The loop below turns "C:\Temp\" into
    // "C:\Temp" but keeps "C:\".
    const DWORD n = GetTempPathW(MAX_PATH + 1, path);
    std::string d = n && n <= MAX_PATH + 1 ? narrow(path) : std::string(".");
    while (d.size() > 3 && (d.back() == '\\' || d.back() == '/')) d.pop_back();
    return d;
}

bool environment_variable(const char* name, std::string& value) {
    wchar_t buffer[1024];
    const std::wstring wide_name = wide(name);
    const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), buffer, 1024);
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
    if (n >= 1024) {
        // Longer than any value of ours: taken as it is, cut.
        buffer[1023] = 0;
    }
    value = narrow(buffer);
    return true;
}

int64_t seconds_since_1970() { return static_cast<int64_t>(std::time(nullptr)); }

// Creates the file and closes it, which reserves the name; deleting it is the caller's part.
bool create_temporary_file(const std::string& directory, const char* prefix, const char* suffix, std::string& path) {
    HANDLE h = create_unique(directory + "\\" + prefix, suffix, path);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

namespace {

void (*volatile interrupt_cleanup)() = nullptr;
// Held shared while a temporary file is made and registered, exclusively
// by the handler, which runs on a thread of its own while the program goes
// on: it waits for a temporary just made to be registered, and keeps the
// lock, so that none is made after the cleanup.
SRWLOCK making_temporaries = SRWLOCK_INIT;

// Ctrl-C, Ctrl-Break, a closed console, a logoff or shutdown: clean up,
// then let the next handler (the default one ends the process) have it.
BOOL WINAPI on_console_event(DWORD) {
    AcquireSRWLockExclusive(&making_temporaries);
    // Reads the pointer once into a local, so the value tested is the value called.
    if (void (*cleanup)() = interrupt_cleanup) cleanup();
    return FALSE;
}

}  // namespace

void install_interrupt_handlers(void (*cleanup)()) {
    // Set before the handler is registered, so that the first event already finds it;
    // restore_interrupt_handlers goes in the opposite order.
    interrupt_cleanup = cleanup;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void restore_interrupt_handlers() {
    SetConsoleCtrlHandler(on_console_event, FALSE);
    interrupt_cleanup = nullptr;
}

InterruptsHeld::InterruptsHeld() {
    saved_[0] = 0;
    // SRW locks are not recursive: a second InterruptsHeld in the same thread could wait behind
    // the handler for good.
    AcquireSRWLockShared(&making_temporaries);
}
InterruptsHeld::~InterruptsHeld() { ReleaseSRWLockShared(&making_temporaries); }

unsigned usable_cpus() {
    DWORD_PTR process = 0, system = 0;
    // Counts the processors this process may run on: a mask of binary 1011 gives 3. When the call
    // fails or the mask is 0, the machine's count is used, and at least 1.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process)
        return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors ? info.dwNumberOfProcessors : 1;
}

// Rebuilds the arguments from the wide command line as UTF-8. The static vectors own the strings,
// so argv stays valid after the return; a second call replaces them. If the split fails, argc and
// argv are left unchanged.
void command_line(int& argc, char**& argv) {
    static std::vector<std::string> arguments;
    static std::vector<char*> pointers;
    int n = 0;
    wchar_t** wide_argv = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!wide_argv) return;
    arguments.clear();
    for (int i = 0; i < n; ++i) arguments.push_back(narrow(wide_argv[i]));
    LocalFree(wide_argv);
    pointers.clear();
    // Pointers are taken once the vector is complete: growing it would move the strings and leave
    // earlier pointers dangling.
    for (std::string& a : arguments) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    argc = n;
    argv = pointers.data();
}

}  // namespace varqo::detail::platform
