// The platform on POSIX systems (Linux in particular).
#include "platform/platform.h"


#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varqo::detail::platform {

const bool kCrLfLines = false;
const char kDirectorySeparator = '/';

namespace {

int fd_of(File file) { return static_cast<int>(file); }

FileInfo info_from(const struct stat& st) {
    FileInfo info;
    info.kind = S_ISREG(st.st_mode) ? Kind::regular : S_ISDIR(st.st_mode) ? Kind::directory : Kind::other;
    info.size = static_cast<uint64_t>(st.st_size);
    info.mode = static_cast<uint32_t>(st.st_mode & 07777);
    info.owner = static_cast<uint32_t>(st.st_uid);
    info.group = static_cast<uint32_t>(st.st_gid);
    info.modified = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(st.st_mtim.tv_nsec);
    return info;
}

}  // namespace

// --- Reading -------------------------------------------------------------

File open_for_reading(const char* path) {
    if (std::strcmp(path, "-") == 0) return fcntl(0, F_DUPFD_CLOEXEC, 0);
    return ::open(path, O_RDONLY | O_CLOEXEC);
}

FileInfo info_of(File file) {
    struct stat st;
    return fstat(fd_of(file), &st) == 0 ? info_from(st) : FileInfo{};
}

FileInfo info_of_path(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? info_from(st) : FileInfo{};
}

long long read_some(File file, void* out, size_t n) {
    for (;;) {
        ssize_t got = ::read(fd_of(file), out, n);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

bool read_at(File file, uint64_t offset, void* out, size_t n) {
    char* dst = static_cast<char*>(out);
    while (n) {
        ssize_t got = ::pread(fd_of(file), dst, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        dst += got;
        offset += static_cast<uint64_t>(got);
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool seek_to_start(File file) { return lseek(fd_of(file), 0, SEEK_SET) == 0; }

bool close_file(File file) { return ::close(fd_of(file)) == 0; }

const unsigned char* map_view(File file, uint64_t offset, size_t size) {
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd_of(file), static_cast<off_t>(offset));
    if (map == MAP_FAILED) return nullptr;
    madvise(map, size, MADV_SEQUENTIAL);
    return static_cast<const unsigned char*>(map);
}

void unmap_view(const unsigned char* view, size_t size) { munmap(const_cast<unsigned char*>(view), size); }

void drop_view_pages(const unsigned char* start, size_t size) {
    if (size) madvise(const_cast<unsigned char*>(start), size, MADV_DONTNEED);
}

size_t view_granularity() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

namespace {

// A view whose file shrinks under it (another process truncating it) faults
// on access with SIGBUS. The handler maps zero pages over the rest of that
// view, so the read goes on and sees NUL bytes, and marks the reader, which
// then stops at the view's end and reports a read error.
struct WatchedView {
    const unsigned char* start;
    size_t size;
    volatile int* faulted;
};
constexpr int kViewSlots = 8;
WatchedView views[kViewSlots];
size_t page_size = 4096;

extern "C" void on_bus_error(int signal_number, siginfo_t* info, void*) {
    const unsigned char* address = static_cast<const unsigned char*>(info->si_addr);
    for (WatchedView& w : views) {
        if (w.start && address >= w.start && address < w.start + w.size) {
            // From the faulting page on: the pages before it still hold data.
            const unsigned char* page = w.start + ((address - w.start) & ~(page_size - 1));
            mmap(const_cast<unsigned char*>(page), static_cast<size_t>(w.start + w.size - page), PROT_READ,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            *w.faulted = 1;
            return;
        }
    }
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

}  // namespace

void watch_view(const unsigned char* view, size_t size, volatile int* faulted) {
    static bool installed = false;
    if (!installed) {
        page_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        struct sigaction action = {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, nullptr);
        installed = true;
    }
    for (WatchedView& w : views) {
        if (!w.start) {
            w.faulted = faulted;
            w.size = size;
            w.start = view;
            return;
        }
    }
}

void forget_view(const unsigned char* view) {
    for (WatchedView& w : views)
        if (w.start == view) w.start = nullptr;
}

// --- Writing -------------------------------------------------------------

namespace {

std::string directory_with_slash(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool names_a_device(const std::string& path) {
    return path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0;
}

mode_t current_umask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

bool is_device_name(const char* path) { return names_a_device(path); }

// The names of /dev and /proc (/dev/stdout among them) are kept as they
// are: replacing what they point at would detach the stream they stand for.
std::string resolve_links(const char* path, bool& device, FileInfo& info) {
    std::string p = path;
    device = false;
    info = FileInfo{};
    for (int hops = 0; hops < 40; ++hops) {
        if (names_a_device(p)) {
            device = true;
            info = info_of_path(p.c_str());
            break;
        }
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) break;
        if (!S_ISLNK(st.st_mode)) {
            info = info_from(st);
            break;
        }
        char target[PATH_MAX];
        ssize_t n = readlink(p.c_str(), target, sizeof target - 1);
        if (n <= 0) break;
        target[n] = 0;
        p = target[0] == '/' ? std::string(target) : directory_with_slash(p) + target;
    }
    return p;
}

File create_new(const char* path, bool& exists) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    exists = fd < 0 && errno == EEXIST;
    return fd;
}

// Refuses what the user could not open for writing, as a plain
// create-or-truncate would.
bool may_write(const char* path) { return faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0; }

File create_beside(const std::string& destination, const FileInfo& existing, std::string& temporary) {
    const std::string directory = directory_with_slash(destination);
    temporary = directory + "." + destination.substr(directory.size()) + ".XXXXXX";
    if (temporary.size() >= PATH_MAX) return kNoFile;
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return kNoFile;
    if (existing.kind != Kind::missing) {
        fchmod(fd, existing.mode);
        static const uid_t user = geteuid();
        static const gid_t group = getegid();
        if ((existing.owner != user || existing.group != group) &&
            fchown(fd, existing.owner, existing.group) != 0) {
            // Not allowed to give it away: it stays ours.
        }
    } else {
        fchmod(fd, 0666 & ~current_umask());
    }
    return fd;
}

File open_truncating(const char* path) { return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }

bool write_all(File file, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n) {
        ssize_t done = ::write(fd_of(file), p, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        p += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

bool skip_forward(File file, uint64_t n) { return lseek(fd_of(file), static_cast<off_t>(n), SEEK_CUR) >= 0; }

bool set_length(File file, uint64_t length) { return ftruncate(fd_of(file), static_cast<off_t>(length)) == 0; }

void preallocate(File file, uint64_t size) {
#if defined(__linux__)
    fallocate(fd_of(file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
#else
    (void)file;
    (void)size;
#endif
}

bool replace_file(const std::string& temporary, const std::string& destination) {
    return rename(temporary.c_str(), destination.c_str()) == 0;
}

bool remove_file(const char* path) { return unlink(path) == 0; }

File open_for_update(const char* path) { return ::open(path, O_RDWR | O_CLOEXEC); }

bool write_at(File file, uint64_t offset, const void* data, size_t n) {
    return pwrite(fd_of(file), data, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
}

// --- Standard output -----------------------------------------------------

bool names_standard_output(const char* path) {
    if (std::strcmp(path, "-") == 0) return true;
    struct stat named, out;
    return stat(path, &named) == 0 && fstat(1, &out) == 0 && named.st_dev == out.st_dev &&
           named.st_ino == out.st_ino;
}

File take_standard_output() {
    int kept = fcntl(1, F_DUPFD_CLOEXEC, 0);
    if (kept >= 0) dup2(2, 1);
    return kept;
}

File duplicate(File file) { return fcntl(fd_of(file), F_DUPFD_CLOEXEC, 0); }

// --- Memory --------------------------------------------------------------

namespace {
constexpr size_t kHugePage = 2u << 20;
}  // namespace

// Large blocks come straight from the kernel as zeroed pages, aligned to
// huge pages where the system allows: a 16 MiB image then costs a handful
// of page faults instead of thousands.
unsigned char* allocate_zeroed_pages(size_t size, bool huge, size_t& mapped) {
    size_t length = (size + kHugePage - 1) / kHugePage * kHugePage;
    void* p = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    // Align to a huge page and give back the rest.
    uintptr_t start = reinterpret_cast<uintptr_t>(p);
    uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) munmap(p, aligned - start);
    size_t tail = (start + length + kHugePage) - (aligned + length);
    if (tail) munmap(reinterpret_cast<void*>(aligned + length), tail);
    if (huge) madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    mapped = length;
    return reinterpret_cast<unsigned char*>(aligned);
}

// Grows by remapping the pages, not by copying them: readers that grow in
// steps stay linear.
unsigned char* grow_zeroed_pages(unsigned char* block, size_t& mapped, size_t size, bool huge) {
    size_t length = (size + kHugePage - 1) / kHugePage * kHugePage;
    if (length <= mapped) return block;
    void* p = mremap(block, mapped, length, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return nullptr;
    if (huge) madvise(p, length, MADV_HUGEPAGE);
    mapped = length;
    return static_cast<unsigned char*>(p);
}

void release_pages(unsigned char* block, size_t mapped) { munmap(block, mapped); }

// --- Errors --------------------------------------------------------------

std::string last_error_text() { return std::strerror(errno); }

std::string directory_error_text() { return std::strerror(EISDIR); }

// --- The process ---------------------------------------------------------

std::string program_path() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = 0;
    return path;
}

std::string temporary_directory() {
    const char* dir = std::getenv("TMPDIR");
    std::string d = dir && dir[0] ? dir : "/tmp";
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
}

bool create_temporary_file(const std::string& directory, const char* prefix, const char* suffix, std::string& path) {
    path = directory + "/" + prefix + "XXXXXX" + suffix;
    int fd = mkostemps(path.data(), static_cast<int>(std::strlen(suffix)), O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

namespace {

void (*interrupt_cleanup)() = nullptr;

extern "C" void clean_up_and_reraise(int signal_number) {
    if (interrupt_cleanup) interrupt_cleanup();
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

}  // namespace

void on_interrupt(void (*cleanup)()) {
    interrupt_cleanup = cleanup;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, clean_up_and_reraise);
}

void command_line(int&, char**&) {}

}  // namespace varqo::detail::platform

