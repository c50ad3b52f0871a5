#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "formats/raw.h"
#include "io/input_stream.h"
#include "support/workspace.h"

using namespace varqo;
using namespace varqo::detail;

namespace {

std::vector<std::string> lines_of(InputStream& in, size_t size) {
    std::vector<std::string> lines;
    char line[64];
    while (size_t n = in.read_line(line, size)) lines.emplace_back(line, n);
    return lines;
}

TEST(InputStream, LineReadsLikeFgetsWithCrLfAsOneCharacter) {
    varqo_test::Workspace ws;
    ws.write("t.txt", "abcdef\nab\r\ncd\rx\r\n\r\r\n");
    InputStream in;
    ASSERT_TRUE(in.open(ws.path("t.txt").c_str(), false));
    EXPECT_EQ(lines_of(in, 4), (std::vector<std::string>{"abc", "def", "\n", "ab\n", "cd\r", "x\n", "\r\n"}));
    ASSERT_TRUE(in.rewind());
    EXPECT_EQ(lines_of(in, 3), (std::vector<std::string>{"ab", "cd", "ef", "\n", "ab", "\n", "cd", "\rx", "\n", "\r\n"}));
    // In binary mode nothing is translated.
    ASSERT_TRUE(in.open(ws.path("t.txt").c_str(), true));
    EXPECT_EQ(lines_of(in, 64), (std::vector<std::string>{"abcdef\n", "ab\r\n", "cd\rx\r\n", "\r\r\n"}));
}

TEST(InputStream, CrLfAcrossAWindowBoundary) {
    varqo_test::Workspace ws;
    std::string text(InputStream::kWindowSize - 1, 'a');
    text += "\r\nb\r";
    ws.write("t.txt", text);
    InputStream in;
    ASSERT_TRUE(in.open(ws.path("t.txt").c_str(), false));
    size_t count = 0;
    int c;
    while ((c = in.get()) == 'a') ++count;
    EXPECT_EQ(count, InputStream::kWindowSize - 1);
    EXPECT_EQ(c, '\n');
    EXPECT_EQ(in.get(), 'b');
    EXPECT_EQ(in.get(), '\r');  // a lone CR at the end stays
    EXPECT_EQ(in.get(), -1);
    EXPECT_FALSE(in.failed());
}

// Another process truncating the file under the mapped window does not end
// the program: the rest reads as NUL bytes and the stream says it failed.
TEST(InputStream, FileTruncatedWhileReadIsAReadError) {
    varqo_test::Workspace ws;
    const std::string bytes = varqo_test::pattern_bytes(3 * InputStream::kWindowSize);
    ws.write("t.bin", bytes);
    InputStream in;
    ASSERT_TRUE(in.open(ws.path("t.bin").c_str(), true));
    ASSERT_EQ(truncate(ws.path("t.bin").c_str(), 4096), 0);
    std::string out(bytes.size(), '\x55');
    size_t n = in.read(out.data(), out.size());
    EXPECT_TRUE(in.failed());
    EXPECT_LE(n, InputStream::kWindowSize);
    EXPECT_TRUE(out.compare(0, 4096, bytes, 0, 4096) == 0);
}

}  // namespace

namespace {

// A Ctrl-Z ends a text, as in Windows text files; binary reads go on.
TEST(InputStream, CtrlZEndsATextInput) {
    varqo_test::Workspace ws;
    ws.write("t.txt", std::string("ab\ncd\x1A" "ef\n", 9));
    InputStream in;
    ASSERT_TRUE(in.open(ws.path("t.txt").c_str(), false));
    EXPECT_EQ(lines_of(in, 64), (std::vector<std::string>{"ab\n", "cd"}));
    EXPECT_EQ(in.get(), -1);
    ASSERT_TRUE(in.rewind());
    EXPECT_EQ(lines_of(in, 64).size(), 2u);
    ASSERT_TRUE(in.open(ws.path("t.txt").c_str(), true));
    EXPECT_EQ(lines_of(in, 64), (std::vector<std::string>{"ab\n", std::string("cd\x1A" "ef\n", 6)}));
}

TEST(InputStream, CtrlZEndsEveryTextFormat) {
    varqo_test::Workspace ws;
    ws.write("a.dmp", "41 42\n\x1A" "43 44\n");
    ws.write("a.ttf", "65,66\n\x1A" "67\n");
    ws.write("a.s19", "S1050000414277\nS9030000FC\n\x1A" "S1050002434471\n");
    ws.write("a.hex", ":0200000041427B\n:00000001FF\n\x1A");
    for (const char* name : {"a.dmp", "a.ttf", "a.s19", "a.hex"}) {
        auto r = ws.run({name, "out.bin"});
        EXPECT_EQ(r.status, 0) << name << r.out;
        EXPECT_EQ(ws.read("out.bin"), "AB") << name;
    }
}

}  // namespace

namespace {

// One size per open file: the length is the size at open, whatever the file
// does meanwhile, and a file that changed while it was read is said to have
// changed, never read at a size its mapping does not have.
TEST(InputStream, OneSizePerOpenFile) {
    varqo_test::Workspace ws;
    ws.write("t.bin", varqo_test::pattern_bytes(1000));
    InputStream in;
    ASSERT_TRUE(in.open(ws.path("t.bin").c_str(), true));
    EXPECT_FALSE(in.changed());
    ws.write("t.bin", varqo_test::pattern_bytes(9000));
    EXPECT_EQ(in.length(), 1000u);
    EXPECT_TRUE(in.changed());
}

Loaded read_raw(InputStream& in, LoadResult& result, std::string& said) {
    Loaded loaded;
    Report report;
    result = read_raw_binary(in, "t.bin", ReadSettings{}, loaded, report);
    said = report.text();
    return loaded;
}

TEST(RawInput, ChangedWhileItIsRead) {
    varqo_test::Workspace ws;
    // Read into memory: grown or shrunk between the open and the read.
    for (const size_t now : {size_t{2000}, size_t{500}}) {
        SCOPED_TRACE(now);
        ws.write("t.bin", varqo_test::pattern_bytes(1000));
        InputStream in;
        ASSERT_TRUE(in.open(ws.path("t.bin").c_str(), true));
        ASSERT_EQ(truncate(ws.path("t.bin").c_str(), static_cast<off_t>(now)), 0);
        LoadResult result;
        std::string said;
        read_raw(in, result, said);
        EXPECT_EQ(result, LoadResult::fault);
        EXPECT_EQ(said, "t.bin: the file changed while it was read\n");
    }
    // Kept mapped (from 4 MiB): the image says so once the file changes,
    // grown or shrunk, and its bytes stay those of the size at open.
    const std::string big = varqo_test::pattern_bytes(5 << 20);
    for (const size_t now : {big.size() + 4096, size_t{4096}}) {
        SCOPED_TRACE(now);
        ws.write("t.bin", big);
        InputStream in;
        ASSERT_TRUE(in.open(ws.path("t.bin").c_str(), true));
        LoadResult result;
        std::string said;
        Loaded loaded = read_raw(in, result, said);
        ASSERT_EQ(result, LoadResult::loaded);
        EXPECT_EQ(loaded.damaged(), nullptr);
        ASSERT_EQ(truncate(ws.path("t.bin").c_str(), static_cast<off_t>(now)), 0);
        const InputWatch* changed = loaded.damaged();
        ASSERT_NE(changed, nullptr);
        EXPECT_EQ(changed->name, "t.bin");
        EXPECT_EQ(loaded.extent, big.size());
    }
    // A step that copies the bytes out lets the view go: the watch still
    // answers for them, from the file itself.
    ws.write("t.bin", big);
    InputStream in;
    ASSERT_TRUE(in.open(ws.path("t.bin").c_str(), true));
    LoadResult result;
    std::string said;
    Loaded loaded = read_raw(in, result, said);
    ASSERT_EQ(result, LoadResult::loaded);
    in.close();
    loaded.image = Image{};
    EXPECT_EQ(loaded.damaged(), nullptr);
    ASSERT_EQ(truncate(ws.path("t.bin").c_str(), 4096), 0);
    EXPECT_NE(loaded.damaged(), nullptr);
}

// Another process rewrites the input over and over (cp truncates, then
// writes) while it is read 100 times: no crash, and every read ends with
// the bytes the file held (a part of it, while cp was writing) or with
// status 1 and why (it changed, or it was empty when it was opened).
TEST(RawInput, RewrittenWhileReadOverAndOver) {
    SKIP_ON_WINDOWS("a file mapped on Windows cannot be truncated by another process");
    varqo_test::Workspace ws;
    const std::string small = varqo_test::pattern_bytes(1 << 20, 3), large = varqo_test::pattern_bytes(5 << 20, 4);
    ws.write("small.bin", small);
    ws.write("large.bin", large);
    ws.write("shared-small.bin", small);
    ws.write("shared-large.bin", large);
    // At most 20000 copies, and none once "stop" is there.
    ASSERT_TRUE(varqo_test::shell("cd '" + ws.dir() +
                                  "' && (i=0; while [ $i -lt 20000 ] && [ ! -e stop ]; do cp small.bin shared-small.bin;"
                                  " cp large.bin shared-large.bin; i=$((i+1)); done) >/dev/null 2>&1 &"));
    int whole = 0, changed = 0;
    for (int k = 0; k < 100; ++k) {
        const bool big = k % 2;
        const std::string input = big ? "shared-large.bin" : "shared-small.bin";
        const std::string& bytes = big ? large : small;
        const auto r = ws.run({"--quiet", input, "out.bin"});
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
        if (r.status == 0) {
            const std::string out = ws.read("out.bin");
            EXPECT_TRUE(!out.empty() && out.size() <= bytes.size() && bytes.compare(0, out.size(), out) == 0)
                << out.size() << " bytes";
            whole += out.size() == bytes.size();
        } else if (r.err.find(input + ": the file changed while it was read\n") != std::string::npos) {
            ++changed;
        } else {
            EXPECT_EQ(r.out, "0 bytes loaded.\n") << r.err;
        }
    }
    ws.write("stop", "");
    varqo_test::shell("sleep 0.2");
    EXPECT_GT(whole + changed, 0);
}

// A file whose size is 0 but which holds bytes (those of /proc) is read to
// its end.
TEST(RawInput, ProcFileOfSizeZero) {
    SKIP_ON_WINDOWS("/proc is Linux's");
    varqo_test::Workspace ws;
    const auto r = ws.run({"/proc/self/status", "out.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ws.read("out.bin").rfind("Name:", 0), 0u);
}

// A stream input (a pipe, a device) is kept in a temporary file up to a
// limit: one that passes it, or one with no temporary directory to go to,
// says so.
TEST(InputStream, StreamsThatCannotBeKept) {
    SKIP_ON_WINDOWS("/dev/zero and $TMPDIR are POSIX's");
    InputStream in;
    EXPECT_FALSE(in.open("/dev/zero", true, 1 << 20));
    EXPECT_EQ(in.error(),
              "a stream input (a pipe, a device) is read up to 1048576 bytes, and this one holds more; give it as a file");
    varqo_test::Workspace ws;
    varqo_test::RunOptions how;
    how.environment = {"TMPDIR=" + ws.path("no such directory")};
    how.standard_input = "/dev/zero";
    const auto r = ws.run({"-iB", "-", "out.bin"}, how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open file!\n-: the temporary directory " + ws.path("no such directory") +
                         " does not exist (a stream input is kept there while it is read)\n");
    EXPECT_FALSE(ws.exists("out.bin"));
}

// Text in UTF-16 is said to be so, in every text format; a UTF-8
// byte-order mark is skipped.
TEST(InputStream, Utf16AndByteOrderMarks) {
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::string text;
        std::string image;
    } cases[] = {
        {"in.hex", {}, ":0100000041BE\n:00000001FF\n", "A"},
        {"in.s19", {}, "S104000041BA\nS9030000FC\n", "A"},
        {"in.dmp", {}, "41 42\n", "AB"},
        {"in.ttf", {}, "65,66\n", "AB"},
        {"in.txt", {"-iI"}, "@0\n41 42\nq\n", "AB"},
        {"in.vmem", {}, "41 42\n", "AB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        varqo_test::Workspace ws;
        std::string le = "\xFF\xFE", be = "\xFE\xFF", bare;
        for (char ch : c.text) {
            le += {ch, '\0'};
            be += {'\0', ch};
            bare += {ch, '\0'};
        }
        for (const std::string& text : {le, be, bare}) {
            ws.write(c.name, text);
            ws.write("out.bin", "old output");
            std::vector<std::string> args = c.options;
            args.insert(args.end(), {"--quiet", c.name, "out.bin"});
            const auto r = ws.run(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, std::string(c.name) + ": UTF-16 text; save it as ASCII or UTF-8\n");
            EXPECT_EQ(ws.read("out.bin"), "old output");
        }
        ws.write(c.name, "\xEF\xBB\xBF" + c.text);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--quiet", c.name, "out.bin"});
        const auto r = ws.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ws.read("out.bin"), c.image);
    }
}

}  // namespace
