#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/workspace.h"

#include <algorithm>
#include <memory>

using namespace varqo_test;

namespace {

const std::string kOld = "old contents that must survive";

// Every writer, every way a file cannot be written: the writer's message,
// the name and the system's reason, no "Save file", status 1, and nothing
// left behind or changed.
TEST(WriteFailures, EveryWriterEveryWay) {
    struct Writer {
        const char* extension;
        const char* message;
    };
    const Writer writers[] = {
        {"bin", "Cannot write file\n"}, {"hex", "Can't write file\n"},  {"s19", "Can't write file\n"},
        {"dmp", "Cannot write file\n"}, {"ttf", "Cannot write file\n"}, {"csv", "Cannot write file\n"},
        {"asm", "Cannot write file\n"}, {"cpp", "Can't write file\n"},
    };
    enum Way { missing_directory, full_disk, size_limit, read_only, directory };
    const bool root = geteuid() == 0 && !kTestingWindows;
    for (const Writer& w : writers) {
        for (Way way : {missing_directory, full_disk, size_limit, read_only, directory}) {
            if (kTestingWindows && (way == full_disk || way == size_limit)) continue;  // /dev/full, rlimits
            if (root && way == read_only) continue;  // root may write any file
            Workspace ws;
            ws.write("in.bin", pattern_bytes(0x3000));
            const std::string out = std::string("out.") + w.extension;
            std::string name = out;
            int error = 0;
            RunOptions how;
            std::vector<std::string> args = {"-t" + std::string(1, static_cast<char>(std::toupper(w.extension[0]))),
                                             "in.bin"};
            if (w.extension == std::string("bin")) args[0] = "-tB";
            if (w.extension == std::string("csv")) args[0] = "-tV";
            switch (way) {
            case missing_directory:
                name = "missing/" + out;
                error = kNoDirectory;
                break;
            case full_disk:
                name = "/dev/full";
                error = ENOSPC;
                break;
            case size_limit:
                how.file_size_limit = 0x1000;
                error = EFBIG;
                break;
            case read_only:
                ws.write(out, kOld);
                chmod(ws.path(out).c_str(), 0444);
                error = EACCES;
                break;
            case directory:
                mkdir(ws.path(out).c_str(), 0755);
                error = EISDIR;
                break;
            }
            SCOPED_TRACE(name + " way " + std::to_string(way));
            args.push_back(name);
            auto r = ws.run(args, how);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, w.message + reason_line(name, error));
            EXPECT_EQ(r.out.find("Save file"), std::string::npos);
            if (way == read_only) {
                EXPECT_EQ(ws.read(out), kOld);
            }
            std::vector<std::string> left = {"in.bin"};
            if (way == read_only || way == directory) left.push_back(out);
            EXPECT_EQ(ws.files(), left);
        }
    }
}

// A write that fails half-way (the file size limit stops it at 4 KiB)
// leaves an existing destination, the input converted onto itself too, as
// it was, and removes a new one; it reports the failure without a "Save
// file" line, with status 1.
TEST(OutputSafety, FailedWriteLeavesEveryFileAsItWas) {
    struct Case {
        const char* title;
        std::vector<std::pair<std::string, std::string>> files;  // there before, and after
        std::vector<std::string> args;
        std::string output;
    };
    const std::string input = pattern_bytes(0x4000);
    const Case cases[] = {
        {"an existing destination", {{"in.bin", input}, {"out.bin", kOld}}, {"in.bin", "out.bin"}, "out.bin"},
        {"the input as its own output", {{"fw.bin", input}}, {"-s8000", "fw.bin"}, "fw.bin"},
        {"a new file", {{"in.bin", input}}, {"in.bin", "new.bin"}, "new.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        std::vector<std::string> names;
        for (const auto& [name, bytes] : c.files) {
            ws.write(name, bytes);
            names.push_back(name);
        }
        RunOptions small_disk;
        small_disk.file_size_limit = 0x1000;
        auto r = ws.run(c.args, small_disk);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Cannot write file\n" + reason_line(c.output, EFBIG));
        EXPECT_EQ(r.out.find("Save file"), std::string::npos) << r.out;
        EXPECT_EQ(ws.files(), names);  // no temporary file, no new file
        for (const auto& [name, bytes] : c.files) EXPECT_TRUE(ws.read(name) == bytes) << name;
    }
}

TEST(OutputSafety, ZeroFilledImageReadsBackWhole) {
    Workspace ws;
    // 1 MiB of fill with a byte at each end: written with holes, read whole.
    ws.write("in.hex", intel_hex(0, "A") + "");
    std::string text = intel_hex(0, "A");
    text.resize(text.size() - 12);
    ws.write("in.hex", text + intel_hex(0xFFFFF, "Z"));
    auto r = ws.run({"in.hex", "out.bin"});
    EXPECT_EQ(r.status, 0);
    const std::string out = ws.read("out.bin");
    ASSERT_EQ(out.size(), 0x100000u);
    EXPECT_TRUE(out == "A" + std::string(0xFFFFE, '\0') + "Z");
    r = ws.run({"-s180000", "in.hex", "tail.bin"});
    EXPECT_EQ(ws.read("tail.bin"), out + std::string(0x80000, '\0'));  // -s grows the image
}

TEST(OutputSafety, DeviceIsWrittenDirectly) {
    SKIP_ON_WINDOWS("/dev/stderr is a POSIX device; NUL is tested instead");
    Workspace ws;
    ws.write("in.bin", "abc");
    auto r = ws.run({"-tH", "in.bin", "/dev/stderr"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, ":03000000616263D7\n:00000001FF\n");
    EXPECT_NE(r.out.find("Save file: /dev/stderr [3 bytes]\n"), std::string::npos);
}

TEST(OutputSafety, SymbolicLinkIsFollowedAndKept) {
    SKIP_ON_WINDOWS("symbolic links are POSIX");
    Workspace ws;
    ws.write("in.bin", "new");
    ws.write("target.bin", kOld);
    ASSERT_EQ(symlink("target.bin", ws.path("link.bin").c_str()), 0);
    auto r = ws.run({"in.bin", "link.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(lstat(ws.path("link.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ws.read("target.bin"), "new");
}

TEST(OutputSafety, ReplacedFileKeepsItsPermissions) {
    SKIP_ON_WINDOWS("POSIX permission bits");
    Workspace ws;
    ws.write("in.bin", "new");
    ws.write("out.bin", kOld);
    ASSERT_EQ(chmod(ws.path("out.bin").c_str(), 0640), 0);
    ws.run({"in.bin", "out.bin"});
    struct stat st;
    ASSERT_EQ(stat(ws.path("out.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ws.read("out.bin"), "new");
}

TEST(OutputSafety, ReadOnlyFileIsRefused) {
    // Root may write any file: the program runs as another user then. Wine
    // shows a file without write permission as read-only, even to root.
    Workspace ws;
    const RunOptions how = as_unprivileged_user(ws);
    ASSERT_TRUE(kTestingWindows || runs_unprivileged(how));
    ws.write("in.bin", "new");
    ws.write("out.bin", kOld);
    ASSERT_EQ(chmod(ws.path("out.bin").c_str(), 0444), 0);
    auto r = ws.run({"in.bin", "out.bin"}, how);
    EXPECT_EQ(r.err, "Cannot write file\n" + reason_line("out.bin", EACCES));
    EXPECT_EQ(ws.read("out.bin"), kOld);
}

// The names in a directory, dot files too (the temporaries are).
std::vector<std::string> names_in(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* d = opendir(directory.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A small tmpfs on a directory of the workspace, in a mount namespace of
// this test's own (the mount goes with the process). Root, as CI runs the
// suite, may mount; other users skip.
class SmallFileSystem {
public:
    SmallFileSystem(const std::string& directory, const std::string& options) : directory_(directory) {
        mkdir(directory.c_str(), 0777);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why_ = std::string("no mount namespace: ") + std::strerror(errno);
            return;
        }
        if (mount("tmpfs", directory.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            why_ = std::string("tmpfs cannot be mounted: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
        chmod(directory.c_str(), 0777);
    }
    ~SmallFileSystem() {
        if (mounted_) umount2(directory_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_; }

private:
    std::string directory_, why_;
    bool mounted_ = false;
};

#define REQUIRE_SMALL_FILE_SYSTEM(fs)                                                                    \
    SKIP_ON_WINDOWS("the small file system is mounted for the Linux build");                           \
    if (!(fs).mounted()) GTEST_SKIP() << (fs).why_not() << " (the suite runs as root in CI, where it can)"

// When no temporary can be made beside an existing output, the output is
// refused with the reason and the old file stays as it is: never truncated,
// whichever job writes it (a conversion, the input converted onto itself,
// a patch, an explode part).
TEST(OutputSafety, NoTemporaryBesideMeansTheOldFileStays) {
    SKIP_ON_WINDOWS("POSIX directory permissions and tmpfs");
    const std::string input = firmware_bytes(0x2000);
    struct Job {
        const char* title;
        std::vector<std::string> args;  // in DIR
        std::string output;             // the file that must stay
        std::string out, err;           // the ending of standard output, and standard error
    };
    auto jobs = [&](const std::string& dir) {
        return std::vector<Job>{
            {"a conversion", {"in.bin", dir + "/out.bin"}, dir + "/out.bin", "Load limits: 00H-01FFFH\n",
             "Cannot write file\n" + dir + "/out.bin: cannot make a temporary file beside it: "},
            {"the input onto itself", {"-s3000", dir + "/out.bin"}, dir + "/out.bin", "Load limits: 00H-01FFFH\n",
             "Cannot write file\n" + dir + "/out.bin: cannot make a temporary file beside it: "},
            {"a patch", {"-pfix.txt", dir + "/out.bin"}, dir + "/out.bin", "Error Write at address 0000H!\n",
             dir + "/out.bin: cannot make a temporary file beside it: "},
            {"an explode part", {"-e0x4000", "in.bin", dir + "/out"}, dir + "/out_001.bin", "Explode file in.bin\n",
             "Can't open file " + dir + "/out_001.bin\n" + dir +
                 "/out_001.bin: cannot make a temporary file beside it: "},
        };
    };
    enum Way { read_only_directory, no_inode };
    for (Way way : {read_only_directory, no_inode}) {
        for (const Job& job : jobs("d")) {
            SCOPED_TRACE(std::string(job.title) + (way == no_inode ? ", no inode left" : ", read-only directory"));
            Workspace ws;
            RunOptions how;
            std::unique_ptr<SmallFileSystem> fs;
            ws.write("in.bin", input);
            ws.write("fix.txt", "0 41\n");
            std::string reason;
            if (way == read_only_directory) {
                // The user may write the file, not its directory.
                how = as_unprivileged_user(ws);
                ASSERT_EQ(mkdir(ws.path("d").c_str(), 0755), 0);
                ws.write(job.output, kOld);
                ASSERT_EQ(chmod(ws.path(job.output).c_str(), 0666), 0);
                ASSERT_EQ(chmod(ws.path("d").c_str(), 0555), 0);
                ASSERT_TRUE(runs_unprivileged(how));
                reason = std::strerror(EACCES);
            } else {
                // Three inodes: the root directory's, the output's and one
                // taken by another file.
                fs = std::make_unique<SmallFileSystem>(ws.path("d"), "size=24m,nr_inodes=3");
                REQUIRE_SMALL_FILE_SYSTEM(*fs);
                ws.write(job.output, kOld);
                ws.write("d/other", "x");
                reason = std::strerror(ENOSPC);
            }
            if (job.output == "d/out.bin" && job.args[0] == "-s3000") ws.write(job.output, input);
            const std::string old = ws.read(job.output);
            const std::vector<std::string> before = names_in(ws.path("d"));
            auto r = ws.run(job.args, how);
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_EQ(r.err, job.err + reason + "\n");
            EXPECT_TRUE(r.out.size() >= job.out.size() && r.out.substr(r.out.size() - job.out.size()) == job.out)
                << r.out;
            EXPECT_TRUE(ws.read(job.output) == old);
            EXPECT_EQ(names_in(ws.path("d")), before);
        }
    }
}

// A name of 250 bytes: its temporary's name is short, so it is replaced
// through one like any other, and a write that fails leaves it whole (the
// input converted onto itself too).
TEST(OutputSafety, LongNameIsReplacedWholeOrNotAtAll) {
    SKIP_ON_WINDOWS("Windows paths end at 260 characters");
    const std::string name = std::string(246, 'n') + ".bin";
    ASSERT_EQ(name.size(), 250u);
    const std::string input = pattern_bytes(0x4000, 3);
    for (bool onto_itself : {false, true}) {
        SCOPED_TRACE(onto_itself ? "the input onto itself" : "another input");
        Workspace ws;
        ws.write("in.bin", input);
        ws.write(name, onto_itself ? input : kOld);
        const std::vector<std::string> args =
            onto_itself ? std::vector<std::string>{"-s8000", name} : std::vector<std::string>{"in.bin", name};
        RunOptions small_disk;
        small_disk.file_size_limit = 0x1000;
        auto r = ws.run(args, small_disk);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Cannot write file\n" + reason_line(name, EFBIG));
        EXPECT_TRUE(ws.read(name) == (onto_itself ? input : kOld));
        r = ws.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(ws.read(name) == (onto_itself ? input + std::string(0x4000, '\0') : input));
        EXPECT_EQ(names_in(ws.dir()), (std::vector<std::string>{"in.bin", name}));
    }
}

// A full disk: the temporary is made, its writing fails, and the old file
// stays as it was.
TEST(OutputSafety, FullDiskLeavesTheOldFile) {
    Workspace ws;
    SmallFileSystem fs(ws.path("d"), "size=24m");
    REQUIRE_SMALL_FILE_SYSTEM(fs);
    const std::string old = pattern_bytes(10 << 20, 5);
    ws.write("d/out.bin", old);
    ws.write("in.bin", pattern_bytes(16 << 20, 6));  // no zeros: no holes
    auto r = ws.run({"in.bin", "d/out.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write file\n" + reason_line("d/out.bin", ENOSPC));
    EXPECT_TRUE(ws.read("d/out.bin") == old);
    EXPECT_EQ(names_in(ws.path("d")), std::vector<std::string>{"out.bin"});
}

// Output links are followed by the kernel, with its rules: a link that
// another user planted in a sticky world-writable directory is followed
// only when the kernel follows it (fs.protected_symlinks), a loop is
// refused, a dangling link leads to a new file as the kernel would make it,
// and a link stays a link while the file it leads to is replaced.
TEST(OutputLinks, KernelRulesDecide) {
    SKIP_ON_WINDOWS("symbolic links are POSIX");
    Workspace ws;
    ws.write("in.bin", "new");
    ASSERT_EQ(mkdir(ws.path("shared").c_str(), 01777), 0);
    ASSERT_EQ(chmod(ws.path("shared").c_str(), 01777), 0);
    ASSERT_EQ(mkdir(ws.path("private").c_str(), 0755), 0);
    ws.write("private/target.bin", kOld);

    // Planted by another user: followed when the kernel follows it for us.
    ASSERT_EQ(symlink("../private/target.bin", ws.path("shared/planted.bin").c_str()), 0);
    const bool other_owner = can_run_as_other_user();
    if (other_owner) {
        ASSERT_EQ(lchown(ws.path("shared/planted.bin").c_str(), kOtherUser, kOtherUser), 0);
    }
    struct stat st;
    const bool kernel_follows = stat(ws.path("shared/planted.bin").c_str(), &st) == 0;
    const int refusal = errno;
    auto r = ws.run({"in.bin", "shared/planted.bin"});
    if (kernel_follows) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ws.read("private/target.bin"), "new");
    } else {
        EXPECT_EQ(refusal, EACCES);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Cannot write file\n" + reason_line("shared/planted.bin", EACCES));
        EXPECT_EQ(ws.read("private/target.bin"), kOld);
    }
    ASSERT_EQ(lstat(ws.path("shared/planted.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    if (!other_owner) std::printf("not run as root: the planted link is the suite's own, which is followed\n");

    // A loop: refused, and the links stay links.
    ASSERT_EQ(symlink("loop2.bin", ws.path("loop1.bin").c_str()), 0);
    ASSERT_EQ(symlink("loop1.bin", ws.path("loop2.bin").c_str()), 0);
    r = ws.run({"in.bin", "loop1.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write file\n" + reason_line("loop1.bin", ELOOP));
    ASSERT_EQ(lstat(ws.path("loop1.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // Dangling, through a chain of two links: the file at its end is made,
    // the links stay.
    ASSERT_EQ(symlink("private/second.bin", ws.path("first.bin").c_str()), 0);
    ASSERT_EQ(symlink("made.bin", ws.path("private/second.bin").c_str()), 0);
    r = ws.run({"in.bin", "first.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ws.read("private/made.bin"), "new");
    ASSERT_EQ(lstat(ws.path("first.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat(ws.path("private/second.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Written again through the chain: replaced where it leads.
    ws.write("in.bin", "newer");
    r = ws.run({"in.bin", "first.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ws.read("private/made.bin"), "newer");
    // No temporary left anywhere.
    EXPECT_EQ(names_in(ws.path("private")), (std::vector<std::string>{"made.bin", "second.bin", "target.bin"}));
    EXPECT_EQ(names_in(ws.path("shared")), std::vector<std::string>{"planted.bin"});
}

}  // namespace
