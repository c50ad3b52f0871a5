/*
 * Checks the helpers that split a path into extension, file part and directory or edit it in
 * place, and then how the program reports an input it cannot open. One table drives the name
 * helpers over the same paths; each edit overwrites its buffer, so the name is copied in afresh
 * before the next. Smaller tests cover appended extensions, the length limit, format codes and the
 * removal of characters and quotes. The last two run the program itself in a workspace and compare
 * its exit status and messages.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include <cstring>
#include <string>

#include "io/file_names.h"
#include "pipeline/formats.h"
#include "support/workspace.h"

using namespace varqo;
using namespace varqo::detail;

namespace {

// One input name with the results expected of it: with_bin after the extension is replaced by
// ".bin", without after it is removed. In "dir.x\\file" the dot belongs to the directory, so there
// is no extension. A leading ".bin" reads as extension "bin" yet is kept whole on replacement,
// which gives ".bin.bin".
struct NameCase {
    const char* name;
    const char* extension;
    const char* with_bin;
    const char* without;
    const char* file_part;
    const char* directory;
};

// Every name operation on the same names, backslash and slash alike.
const NameCase kNames[] = {
    {"a.hex", "hex", "a.bin", "a", "a.hex", ""},
    {"a", "", "a.bin", "a", "a", ""},
    {"", "", "", "", "", ""},
    {"a.", "", "a.bin", "a", "a.", ""},
    {".bin", "bin", ".bin.bin", ".bin", ".bin", ""},
    {"a.b.c", "c", "a.b.bin", "a.b", "a.b.c", ""},
    {"dir.x\\file", "", "dir.x\\file.bin", "dir.x\\file", "file", "dir.x"},
    {"dir.x\\file.hex", "hex", "dir.x\\file.bin", "dir.x\\file", "file.hex", "dir.x"},
    {"x\\.bin", "bin", "x\\.bin", "x\\", ".bin", "x"},
    {"dir\\", "", "dir\\.bin", "dir\\", "", "dir"},
    {"C:file.hex", "hex", "C:file.bin", "C:file", "file.hex", ""},
    {"C:", "", "C:.bin", "C:", "", ""},
    {"\\x", "", "\\x.bin", "\\x", "\\x", ""},
    {"dir.x/file", "", "dir.x/file.bin", "dir.x/file", "file", "dir.x"},
    {"dir.x/file.hex", "hex", "dir.x/file.bin", "dir.x/file", "file.hex", "dir.x"},
    {"x/.bin", "bin", "x/.bin", "x/", ".bin", "x"},
    {"/home/me/fw.hex", "hex", "/home/me/fw.bin", "/home/me/fw", "fw.hex", "/home/me"},
    {"/x", "", "/x.bin", "/x", "/x", ""},
    {"a\\b/c.d", "d", "a\\b/c.bin", "a\\b/c", "c.d", "a\\b"},
};

TEST(NameOperations, EdgeTable) {
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(extension_of(c.name), c.extension);
        EXPECT_STREQ(file_name_part(c.name), c.file_part);

        char name[kPathField];
        std::strcpy(name, c.name);
        // Only the empty name returns 1, and it stays empty instead of becoming ".bin".
        EXPECT_EQ(replace_extension(name, ".bin"), c.name[0] ? 0 : 1);
        EXPECT_STREQ(name, c.with_bin);

        std::strcpy(name, c.name);
        replace_extension(name, "");
        EXPECT_STREQ(name, c.without);

        std::strcpy(name, c.name);
        EXPECT_EQ(strip_extension(name), c.name[0] ? 0 : 1);
        EXPECT_STREQ(name, c.without);

        std::strcpy(name, c.name);
        directory_part(name);
        EXPECT_STREQ(name, c.directory);
    }
}

TEST(NameOperations, ExtensionWithoutDotIsAppendedAsItComes) {
    char name[kPathField] = "a";
    replace_extension(name, "bin");
    EXPECT_STREQ(name, "abin");
    std::strcpy(name, "a.hex");
    replace_extension(name, "bin");
    EXPECT_STREQ(name, "a.bin");
}

// With kPathChars - 2 letters already in the field, two of the four characters of ".bin" fit, so
// the name ends at exactly kPathChars characters.
TEST(NameOperations, ExtensionIsCutAtTheEndOfTheField) {
    char name[kPathField];
    std::string long_name(kPathChars - 2, 'n');
    std::strcpy(name, long_name.c_str());
    replace_extension(name, ".bin");
    EXPECT_EQ(std::strlen(name), kPathChars);
}

// An extension matches as a whole and in either case: "x.HEX" gives H, while "x.hex2" and "x.he"
// give 0. So does "dir.hex/x", whose dot lies in the directory.
TEST(NameOperations, FormatCodes) {
    const std::pair<const char*, FormatCode> cases[] = {
        {"FILE.BIN", 'B'}, {"x.Exe", 'B'}, {"x.rom", 'B'}, {"x.eep", 'B'}, {"x.EEP", 'B'},
        {"x.e2p", 'E'},    {"x.E2P", 'E'}, {"x.dmp", 'D'}, {"x.hex", 'H'}, {"x.HEX", 'H'},
        {"x.s19", 'S'},    {"x.mhx", 'S'}, {"x.ttf", 'T'}, {"x.asm", 'A'}, {"x.cpp", 'C'},
        {"x.csv", 'V'},    {"x.s28", 'S'}, {"x.ihx", 'H'}, {"x", 0},       {"dir.hex\\x", 0},
        {"x.IHEX", 'H'},   {"x.srec", 'S'}, {"x.s37", 'S'}, {"x.mot", 'S'}, {"x.ihex2", 0},
        {"dir.hex/x", 0},  {"x.hex2", 0},  {"x.he", 0},    {"", 0},
    };
    for (const auto& [name, code] : cases) EXPECT_EQ(format_from_extension(name), code) << name;
}

// A replacement of 0 drops the character and closes the gap; another value takes its place, so the
// length stays.
TEST(NameOperations, RemoveCharAndQuotes) {
    char text[kPathField] = "my file";
    remove_char(text, ' ', 0);
    EXPECT_STREQ(text, "myfile");
    std::strcpy(text, "my file");
    remove_char(text, ' ', '_');
    EXPECT_STREQ(text, "my_file");
    std::strcpy(text, "\"my script.txt\"");
    remove_quotes(text);
    EXPECT_STREQ(text, "my script.txt");
    text[0] = 0;
    remove_quotes(text);
    EXPECT_STREQ(text, "");
}

TEST(OpenInput, MissingFileSaysSoOnStandardErrorOnly) {
    varqo_test::Workspace ws;
    auto r = ws.run({"missing.bin", "out.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open file!\n" + varqo_test::reason_line("missing.bin", ENOENT));
    EXPECT_EQ(r.out, varqo_test::kBanner + "Error load Input file\n");
}

TEST(OpenInput, DirectoryCannotBeOpened) {
    varqo_test::Workspace ws;
    varqo_test::shell("mkdir '" + ws.path("d.bin") + "'");
    auto r = ws.run({"d.bin", "out.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open file!\n" + varqo_test::reason_line("d.bin", EISDIR));
    EXPECT_FALSE(ws.exists("out.bin"));
}

}  // namespace
