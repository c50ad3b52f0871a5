// The platform on POSIX systems (Linux in particular).
#include "platform/platform.h"


#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/random.h>
#include <sys/syscall.h>
#endif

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
    info.device = static_cast<uint64_t>(st.st_dev);
    info.index = static_cast<uint64_t>(st.st_ino);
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
//
// The watched views are a list of slots that only grows (to the most views
// watched at once) and is never freed, so the handler can walk it at any
// moment without a lock. A slot is taken and given back with its `state`;
// `sequence` is odd while a slot's fields change, so the handler, which may
// run on any thread, reads a slot's fields as one whole or not at all.
struct WatchSlot {
    std::atomic<WatchSlot*> next{nullptr};
    std::atomic<int> state{0};  // 0 free, 1 taken
    std::atomic<unsigned> sequence{0};
    std::atomic<const unsigned char*> start{nullptr};
    std::atomic<size_t> size{0};
    std::atomic<volatile int*> faulted{nullptr};
};
std::atomic<WatchSlot*> watched{nullptr};
size_t page_size = 4096;
struct sigaction previous_bus_action;
pthread_once_t bus_handler_once = PTHREAD_ONCE_INIT;

// The fault goes where it would have gone without us.
void pass_bus_error_on(int signal_number, siginfo_t* info, void* context) {
    const struct sigaction& before = previous_bus_action;
    if (before.sa_flags & SA_SIGINFO) {
        if (before.sa_sigaction) {
            before.sa_sigaction(signal_number, info, context);
            return;
        }
    } else if (before.sa_handler == SIG_IGN) {
        return;
    } else if (before.sa_handler != SIG_DFL) {
        before.sa_handler(signal_number);
        return;
    }
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
    raise(signal_number);
}

// The slots' fields are read and written in one order for all threads
// (sequentially consistent), which is what makes the sequence check sound;
// watching is rare next to reading what is watched.
extern "C" void on_bus_error(int signal_number, siginfo_t* info, void* context) {
    const unsigned char* address = static_cast<const unsigned char*>(info->si_addr);
    for (WatchSlot* w = watched.load(); w; w = w->next.load()) {
        const unsigned before = w->sequence.load();
        if (before & 1) continue;
        const unsigned char* start = w->start.load();
        const size_t size = w->size.load();
        volatile int* faulted = w->faulted.load();
        if (w->sequence.load() != before) continue;
        if (start && address >= start && address < start + size) {
            // From the faulting page on: the pages before it still hold data.
            const unsigned char* page = start + ((address - start) & ~(page_size - 1));
            mmap(const_cast<unsigned char*>(page), static_cast<size_t>(start + size - page), PROT_READ,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            *faulted = 1;
            return;
        }
    }
    pass_bus_error_on(signal_number, info, context);
}

void install_bus_handler() {
    page_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action = {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &previous_bus_action);
}

// Writes a slot's fields between two changes of its sequence.
void set_slot(WatchSlot* w, const unsigned char* view, size_t size, volatile int* faulted) {
    w->sequence.fetch_add(1);
    w->start.store(view);
    w->size.store(size);
    w->faulted.store(faulted);
    w->sequence.fetch_add(1);
}

}  // namespace

void watch_view(const unsigned char* view, size_t size, volatile int* faulted) {
    pthread_once(&bus_handler_once, install_bus_handler);
    for (WatchSlot* w = watched.load(); w; w = w->next.load()) {
        int free_slot = 0;
        if (w->state.compare_exchange_strong(free_slot, 1)) {
            set_slot(w, view, size, faulted);
            return;
        }
    }
    WatchSlot* w = new (std::nothrow) WatchSlot;
    if (!w) return;  // not watched: a file cut under the reader ends it as the fault would
    w->state.store(1);
    set_slot(w, view, size, faulted);
    WatchSlot* head = watched.load();
    do {
        w->next.store(head);
    } while (!watched.compare_exchange_weak(head, w));
}

void forget_view(const unsigned char* view) {
    for (WatchSlot* w = watched.load(); w; w = w->next.load()) {
        if (w->state.load() == 1 && w->start.load() == view) {
            set_slot(w, nullptr, 0, nullptr);
            w->state.store(0);
            return;
        }
    }
}

// --- Writing -------------------------------------------------------------

namespace {

std::string directory_with_slash(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Names that stand for a stream the caller holds (/dev/stdout, /dev/fd/3,
// /proc/self/fd/1): replacing what they lead to would detach the stream.
bool names_a_stream(const char* path) {
    return std::strncmp(path, "/dev/", 5) == 0 || std::strncmp(path, "/proc/", 6) == 0;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The name a chain of symbolic links leads to, link by link: the text of
// each joined to the directory of the link, as the kernel joins it (the
// kernel walks the joined name itself, so ".." and linked directories mean
// what they mean to it). Only after the kernel has followed the same chain
// (it said where it ends, or that its end is missing): its rules decide
// which links are followed, this only names the end. Stops at the first
// name that is not a link or is missing; false on other errors.
bool end_of_links(const char* path, std::string& end) {
    end = path;
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st;
        if (lstat(end.c_str(), &st) != 0) return errno == ENOENT;
        if (!S_ISLNK(st.st_mode)) return true;
        // The size lstat gives is not to be trusted (links of /proc say 64).
        std::string target(PATH_MAX + 1, '\0');
        const ssize_t n = readlink(end.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<size_t>(n) >= target.size()) {
            if (n >= 0) errno = ENAMETOOLONG;
            return false;
        }
        target.resize(static_cast<size_t>(n));
        end = target[0] == '/' ? target : directory_with_slash(end) + target;
    }
    errno = ELOOP;
    return false;
}

// A random part for a name, in letters and digits.
std::string random_name_part(size_t length) {
    static std::atomic<uint64_t> counter{0};
    uint64_t x = 0;
#if defined(__linux__)
    if (getrandom(&x, sizeof x, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof x)) x = 0;
#endif
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    x ^= static_cast<uint64_t>(t.tv_nsec) * 0x9E3779B97F4A7C15u ^ static_cast<uint64_t>(getpid()) << 32 ^
         counter.fetch_add(1) * 0xBF58476D1CE4E5B9u;
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string part;
    for (size_t i = 0; i < length; ++i) {
        part += digits[x % 36];
        x = x / 36 ^ (x << 29 | x >> 35);
    }
    return part;
}

}  // namespace

bool find_output(const char* path, OutputTarget& target) {
    target = OutputTarget{};
    target.path = path;
    if (!path[0]) {
        errno = ENOENT;
        return false;
    }
    // The kernel follows the links, with its rules: a loop, a link it will
    // not follow (protected_symlinks) or a name too long stop here.
    struct stat followed;
    if (stat(path, &followed) == 0) {
        target.info = info_from(followed);
        if (!S_ISREG(followed.st_mode)) {
            target.direct = !S_ISDIR(followed.st_mode);
            return true;
        }
        struct stat own;
        if (lstat(path, &own) != 0) return false;
        if (!S_ISLNK(own.st_mode)) return true;
        if (names_a_stream(path)) {
            target.direct = true;
            return true;
        }
        // Replaced where the link leads; the link stays.
        std::string end;
        struct stat there;
        if (!end_of_links(path, end) || stat(end.c_str(), &there) != 0) return false;
        if (!same_file(there, followed)) {
            errno = EAGAIN;  // the links changed while they were followed
            return false;
        }
        target.path = end;
        return true;
    }
    if (errno != ENOENT) return false;
    // Nothing there, or a link to nothing, which the kernel would follow
    // (else stat had said why not): the file it leads to is new.
    std::string end;
    if (!end_of_links(path, end)) return false;
    target.path = end;
    return true;
}

File open_direct(const char* path) { return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }

// Refuses what the user could not open for writing, as a plain
// create-or-truncate would.
bool may_write(const char* path) { return faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0; }

File create_beside(const std::string& destination, const FileInfo& existing, std::string& temporary,
                   FileInfo& made) {
    const std::string directory = directory_with_slash(destination);
    const bool replacing = existing.kind != Kind::missing;
    int fd = -1;
    for (int tries = 0; tries < 100 && fd < 0; ++tries) {
        temporary = directory + ".varqo-" + random_name_part(8) + ".tmp";
        // A new output gets what any new file gets (the kernel applies the
        // umask and a default ACL); a replacement starts private and then
        // takes the old file's permissions.
        fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) return kNoFile;
    }
    if (fd < 0) return kNoFile;
    if (replacing) {
        static const uid_t user = geteuid();
        static const gid_t group = getegid();
        if ((existing.owner != user || existing.group != group) &&
            fchown(fd, existing.owner, existing.group) != 0) {
            // Not allowed to give it away: it stays ours.
        }
        fchmod(fd, existing.mode);
    }
    made = info_of(fd);
    return fd;
}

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

bool replace_file(const std::string& temporary, const std::string& destination, bool existing) {
#if defined(__linux__) && defined(SYS_renameat2)
    if (existing) {
        constexpr unsigned kExchange = 1u << 1;  // RENAME_EXCHANGE
        if (syscall(SYS_renameat2, AT_FDCWD, temporary.c_str(), AT_FDCWD, destination.c_str(), kExchange) == 0) {
            // The old file has the temporary's name now.
            unlink(temporary.c_str());
            return true;
        }
        // Where the file system cannot exchange (or the old file is gone),
        // a plain rename does the same in one step.
    }
#else
    (void)existing;
#endif
    return rename(temporary.c_str(), destination.c_str()) == 0;
}

bool remove_file(const char* path) { return unlink(path) == 0; }

bool remove_file_if_same(const char* path, const FileInfo& expected, const FileInfo* also) {
    struct stat st;
    if (lstat(path, &st) != 0) return false;
    auto is = [&](const FileInfo& f) {
        if (f.device == 0 && f.index == 0) return true;  // not known: the name is all there is
        return static_cast<uint64_t>(st.st_dev) == f.device && static_cast<uint64_t>(st.st_ino) == f.index;
    };
    if (!is(expected) && !(also && is(*also))) return false;
    return unlink(path) == 0;
}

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

bool environment_variable(const char* name, std::string& value) {
    const char* v = std::getenv(name);
    if (!v) return false;
    value = v;
    return true;
}

int64_t seconds_since_1970() { return static_cast<int64_t>(std::time(nullptr)); }

bool create_temporary_file(const std::string& directory, const char* prefix, const char* suffix, std::string& path) {
    path = directory + "/" + prefix + "XXXXXX" + suffix;
    int fd = mkostemps(path.data(), static_cast<int>(std::strlen(suffix)), O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
void (*interrupt_cleanup)() = nullptr;
struct sigaction previous_interrupt_actions[3];
bool interrupt_handled[3] = {false, false, false};

int interrupt_slot(int signal_number) {
    for (int k = 0; k < 3; ++k)
        if (kInterrupts[k] == signal_number) return k;
    return -1;
}

// Cleans up, then ends the process as the signal would have ended it: the
// action that was there before comes back and the signal is raised again
// (it is blocked while this runs, and is delivered once this returns).
extern "C" void clean_up_and_reraise(int signal_number) {
    const int saved_errno = errno;
    if (interrupt_cleanup) interrupt_cleanup();
    const int k = interrupt_slot(signal_number);
    if (k >= 0) sigaction(signal_number, &previous_interrupt_actions[k], nullptr);
    raise(signal_number);
    errno = saved_errno;
}

sigset_t interrupt_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kInterrupts) sigaddset(&set, s);
    return set;
}

}  // namespace

void install_interrupt_handlers(void (*cleanup)()) {
    interrupt_cleanup = cleanup;
    for (int k = 0; k < 3; ++k) {
        struct sigaction before;
        if (sigaction(kInterrupts[k], nullptr, &before) != 0) continue;
        // A signal that was ignored when the program started (nohup, a
        // shell's background job) stays ignored.
        if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_IGN) continue;
        struct sigaction action = {};
        action.sa_handler = clean_up_and_reraise;
        action.sa_mask = interrupt_set();  // one cleanup at a time
        if (sigaction(kInterrupts[k], &action, &previous_interrupt_actions[k]) == 0) interrupt_handled[k] = true;
    }
}

void restore_interrupt_handlers() {
    for (int k = 0; k < 3; ++k) {
        if (interrupt_handled[k]) sigaction(kInterrupts[k], &previous_interrupt_actions[k], nullptr);
        interrupt_handled[k] = false;
    }
    interrupt_cleanup = nullptr;
}

InterruptsHeld::InterruptsHeld() {
    static_assert(sizeof(sigset_t) <= 128, "a signal mask fits");
    const sigset_t set = interrupt_set();
    pthread_sigmask(SIG_BLOCK, &set, reinterpret_cast<sigset_t*>(saved_));
}

InterruptsHeld::~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(saved_), nullptr); }

unsigned usable_cpus() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
#endif
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

void command_line(int&, char**&) {}

}  // namespace varqo::detail::platform

