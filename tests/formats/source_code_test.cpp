/*
 * The tests give the program small binary or Intel HEX inputs in a fresh workspace and compare the
 * assembler listing or C array it writes with the expected text, character by character where
 * layout matters. The rule that turns a path into an array name is called directly, without
 * running the program. Where g++ or xxd is needed, the written array is also compiled or set
 * against what xxd -i prints for the same bytes.
 */
#include <gtest/gtest.h>


#include <cctype>
#include <cstring>
#include <string>

#include "formats/source_code.h"
#include "io/file_names.h"
#include "support/workspace.h"

using namespace varqo::detail;

using namespace varqo_test;

namespace {

// Bytes are appended one at a time, so a 0x00 stays in the string where a literal would end at it.
std::string bytes_from(int first, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += static_cast<char>(first + i);
    return s;
}

TEST(AsmWriter, SixteenValuesALine) {
    Workspace ws;
    struct Case {
        std::string bytes;
        std::string text;
    };
    // An extra blank splits the line after the eighth value, and the line end belongs to the full
    // line.
    const std::string line16 =
        "  DB 000H, 001H, 002H, 003H, 004H, 005H, 006H, 007H,  008H, 009H, 00AH, 00BH, 00CH, 00DH, 00EH, 00FH\n";
    // A line end follows a full line even when it is the last: 16 bytes end with one, 17 bytes end
    // in "010H" without one. Eight bytes stop before the extra blank, which is written only when a
    // ninth value follows.
    const Case cases[] = {
        {"\x07", "  DB 007H"},
        {bytes_from(0, 17), line16 + "  DB 010H"},
        {bytes_from(0, 16), line16},
        {bytes_from(0, 8), "  DB 000H, 001H, 002H, 003H, 004H, 005H, 006H, 007H"},
        {"\xFF", "  DB 0FFH"},
    };
    for (const Case& c : cases) {
        ws.write("in.bin", c.bytes);
        // -L does not reach the listing.
        ws.run({"-L4", "in.bin", "out.asm"});
        EXPECT_EQ(ws.read("out.asm"), c.text);
    }
}

// No output is named, so both names come from the input: rom.hex gives the file rom.cpp and the
// array rom.
TEST(CppWriter, ArrayText) {
    Workspace ws;
    struct Case {
        std::string bytes;
        std::string line_length;
        std::string body;
    };
    // A full line ends itself, and "\n};" adds another line end. Two bytes with -L2 therefore
    // leave an empty line before the brace, while a third byte on a short line leaves none.
    const Case cases[] = {
        {"\x01\x02", "16", "0x01, 0x02\n};"},
        {"\x01\x02\x03", "2", "0x01, 0x02, \n0x03\n};"},
        {"\x01\x02", "2", "0x01, 0x02\n\n};"},
        {"\x07", "1", "0x07\n\n};"},
        {"\xAB", "16", "0xAB\n};"},
    };
    for (const Case& c : cases) {
        ws.write("rom.hex", intel_hex(0, c.bytes));
        auto r = ws.run({"-tC", "-L" + c.line_length, "rom.hex"});
        EXPECT_NE(r.out.find("Save file: rom.cpp ["), std::string::npos) << r.out;
        EXPECT_EQ(ws.read("rom.cpp"), "unsigned char rom[] = {\n" + c.body);
    }
}

// The array is named after the output file, not the input, and the extension .c stays.
TEST(CppWriter, NamedOutputKeepsItsName) {
    Workspace ws;
    ws.write("in.bin", "\x01");
    ws.run({"-tC", "in.bin", "out.c"});
    EXPECT_EQ(ws.read("out.c"), "unsigned char out[] = {\n0x01\n};");
}

// The directory goes, with '/' or '\' as separator, then the part from the last dot. Blanks are
// dropped and other unusable characters become '_', so "a.b.c" gives "a_b". A leading digit, '-',
// '+' or ',' puts a 'd' in front, and each byte of a UTF-8 character counts as one.
TEST(CppWriter, ArrayNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"my rom.bin", "myrom"}, {"1k.hex", "d1k"},       {"-x.bin", "d_x"},  {"a.b.c", "a_b"},
        {"dir/fw.bin", "fw"},    {"dir\\+p.bin", "d_p"}, {"x@y.bin", "x_y"}, {",a", "d_a"},
        {"logo-data.bin", "logo_data"}, {"fw_v1.2.bin", "fw_v1_2"}, {"\xC2\xB5.bin", "__"},
        // Keywords of C and C++ get a trailing '_'.
        {"int.bin", "int_"}, {"class.bin", "class_"}, {"dir/for.c", "for_"}, {"and.hex", "and_"},
        {"_Bool.bin", "_Bool_"}, {"integer.bin", "integer"}, {"Int.bin", "Int"},
    };
    for (const auto& [path, name] : cases) {
        char made[varqo::detail::kPathField + 1];
        varqo::detail::make_array_name(made, path);
        EXPECT_STREQ(made, name) << path;
    }
}

TEST(CppWriter, ArrayFromAnyFileNameCompiles) {
    if (!have_program("g++")) GTEST_SKIP() << "g++ not found";
    Workspace ws;
    ws.write("in.bin", std::string(300, '\0') + "\xFF\x01");
    ASSERT_TRUE(shell("mkdir '" + ws.path("sub-dir") + "'"));
    for (const char* name : {"logo-data.cpp", "1k.cpp", "fw v1.2.cpp", "sub-dir/-x.cpp", "int.cpp", "class.cpp"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(ws.run({"-tC", "in.bin", name}).status, 0);
        EXPECT_TRUE(shell("cd '" + ws.dir() + "' && g++ -fsyntax-only -x c++ './" + name + "'"));
    }
}

// --c-const and --c-length declare the array as xxd -i does: the same
// first and last lines, the same values; and the file compiles.
TEST(CppWriter, ConstAndLengthAsXxdDeclaresThem) {
    REQUIRE_TOOL("xxd");
    Workspace ws;
    const std::string bytes = std::string(100, '\0') + firmware_bytes(101, 7) + std::string(100, '\xFF');
    ws.write("rom", bytes);
    ASSERT_TRUE(shell(in_dir(ws, "xxd -i rom > xxd.c")));
    const std::string xxd = ws.read("xxd.c");
    // With -L12 the lines break where xxd breaks them. The 301 values fill 25 lines and leave one
    // over, so no empty line comes before the brace.
    ASSERT_EQ(ws.run({"--quiet", "-iB", "-L12", "--c-length", "rom", "rom.cpp"}).status, 0);
    const std::string ours = without_cr(ws.read("rom.cpp"));
    // Line by line: the declaration, the values (xxd indents them and
    // writes lower case), the closing brace and the length.
    auto squeezed = [](const std::string& text) {
        // Line ends are kept, so the comparison still checks where each line breaks.
        std::string s;
        for (char c : text)
            if (c != ' ') s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    EXPECT_EQ(squeezed(ours), squeezed(xxd));
    EXPECT_EQ(ours.rfind("unsigned char rom[] = {\n", 0), 0u) << ours;
    EXPECT_NE(ours.find("\n};\nunsigned int rom_len = 301;\n"), std::string::npos) << ours;
    // Compared unsqueezed, so the blanks in the length line must match too.
    EXPECT_EQ(ours.substr(ours.size() - 27), xxd.substr(xxd.size() - 27));

    // Only the array becomes const; the length stays a plain unsigned int.
    ASSERT_EQ(ws.run({"--quiet", "-iB", "--c-const", "--c-length", "rom", "rom.cpp"}).status, 0);
    const std::string both = without_cr(ws.read("rom.cpp"));
    EXPECT_EQ(both.rfind("const unsigned char rom[] = {\n", 0), 0u) << both;
    EXPECT_NE(both.find("\n};\nunsigned int rom_len = 301;\n"), std::string::npos) << both;
    // Without them the array is as before: no const, nothing after "};".
    ASSERT_EQ(ws.run({"--quiet", "-iB", "rom", "plain.cpp"}).status, 0);
    const std::string plain = without_cr(ws.read("plain.cpp"));
    EXPECT_EQ(plain.rfind("unsigned char plain[] = {\n", 0), 0u);
    EXPECT_EQ(plain.substr(plain.size() - 3), "\n};");
    if (have_program("g++")) {
        // The array's size is checked while compiling, the value of rom_len by the exit status.
        ws.write("main.cpp", "#include \"rom.cpp\"\nstatic_assert(sizeof rom == 301);\nint main() { return rom_len == 301 ? 0 : 1; }\n");
        EXPECT_TRUE(shell(in_dir(ws, "g++ -std=c++17 -o main main.cpp && ./main")));
    }
}

}  // namespace
