#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/workspace.h"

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
    // Wine shows a file without write permission as read-only, even to root.
    if (geteuid() == 0 && !kTestingWindows) GTEST_SKIP() << "root may write any file";
    Workspace ws;
    ws.write("in.bin", "new");
    ws.write("out.bin", kOld);
    ASSERT_EQ(chmod(ws.path("out.bin").c_str(), 0444), 0);
    auto r = ws.run({"in.bin", "out.bin"});
    EXPECT_EQ(r.err, "Cannot write file\n" + reason_line("out.bin", EACCES));
    EXPECT_EQ(ws.read("out.bin"), kOld);
}

}  // namespace
