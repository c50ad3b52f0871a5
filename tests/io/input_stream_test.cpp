#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "io/input_stream.h"
#include "support/workspace.h"

using namespace varqo;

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
