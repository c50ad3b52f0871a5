// --help, -h and -?: the help text made from the tables of options and
// formats, as the program prints it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/option_table.h"
#include "formats/uf2.h"
#include "pipeline/formats.h"
#include "support/workspace.h"
#include "varqo/checksum.h"

using namespace varqo;
using namespace varqo::detail;
using namespace varqo_test;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(without_cr(text));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Help, NamesEveryOptionAndFormatWithinEightyColumns) {
    Workspace ws;
    const auto r = ws.run({"--help"});
    ASSERT_EQ(r.status, 0);
    const std::string help = without_cr(r.out);
    // The program's own name, in the GNU form.
    EXPECT_EQ(help.rfind("Usage: varqo [OPTION]... INPUT [OUTPUT]\n", 0), 0u) << help;
    for (const std::string& line : lines_of(help)) EXPECT_LE(line.size(), 80u) << line;
    for (const ShortOption& option : short_options()) EXPECT_TRUE(has(help, "\n  " + std::string(option.syntax) + " ")) << option.syntax;
    for (const LongOption& option : long_options())
        EXPECT_TRUE(has(help, "\n  " + option_syntax(option))) << option.name;
    for (const char* general : {"@FILE", "--"}) EXPECT_TRUE(has(help, std::string("\n  ") + general + " ")) << general;
    // Each job's group, in the order of the table.
    size_t at = 0;
    for (OptionGroup group : {OptionGroup::convert, OptionGroup::merge, OptionGroup::steps, OptionGroup::records,
                              OptionGroup::bootloaders, OptionGroup::compare, OptionGroup::explode,
                              OptionGroup::patch, OptionGroup::info}) {
        const size_t found = help.find(std::string("\n") + group_title(group) + ":\n");
        ASSERT_NE(found, std::string::npos) << group_title(group);
        EXPECT_GT(found, at) << group_title(group);
        at = found;
    }
    // Each format with its letter, title and extensions on its line.
    for (const Format& f : formats()) {
        std::string line;
        for (const std::string& l : lines_of(help))
            if (l.rfind(std::string("  ") + f.code + "  " + f.title, 0) == 0) line = l;
        ASSERT_NE(line, "") << f.title;
        for (const char* e : f.extensions) EXPECT_TRUE(has(line, std::string(".") + e)) << line;
        EXPECT_TRUE(has(line, f.read ? "in" : "out")) << line;
    }
    for (const ChecksumAlgorithmName& a : checksum_algorithm_names()) EXPECT_TRUE(has(help, a.name)) << a.name;
    // The names --uf2-family takes, each a word of the list after its title.
    const size_t families_at = help.find("\nUF2 families (--uf2-family):\n");
    ASSERT_NE(families_at, std::string::npos);
    const std::string families = help.substr(families_at);
    for (const Uf2Family& f : uf2_families()) {
        EXPECT_TRUE(has(families, std::string(" ") + f.name + " ") || has(families, std::string(" ") + f.name + "\n"))
            << f.name;
    }
    // The usage text's old words are not in the help.
    for (const char* old : {"Varqo.exe", "ouput", "lenght", "(8..16)"}) EXPECT_FALSE(has(help, old)) << old;
    EXPECT_EQ(r.err, "");
}

// The help comes from the tables: what the program prints is the text
// they make, and -h and -? print the same.
TEST(Help, IsTheTablesText) {
    Workspace ws;
    const std::string expected = help_text("varqo");
    for (const char* ask : {"--help", "-h", "-?", "/?"}) EXPECT_EQ(without_cr(ws.run({ask}).out), expected) << ask;
}

}  // namespace
