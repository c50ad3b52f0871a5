// Section names matched against shell globs, as a shell matches names.
#include <gtest/gtest.h>

#include "io/glob.h"

using namespace varqo::detail;

namespace {

// Runs a table of globs and names through glob_matches, then asks glob_is_whole whether a glob's
// sets are closed. A match must cover the entire name, so .text does not match .text.startup,
// while a star may stand for nothing.
TEST(Glob, MatchesAsAShellDoes) {
    const struct {
        const char* glob;
        const char* name;
        bool matches;
    } cases[] = {
        {".text", ".text", true},
        {".text", ".text.startup", false},
        {".text*", ".text.startup", true},
        {".text*", ".text", true},
        {".text*", ".rodata", false},
        {"*", "", true},
        {"*", ".data", true},
        {"", "", true},
        {"", ".data", false},
        {".?ata", ".data", true},
        {".?ata", ".ata", false},
        {"*.eeprom", ".eeprom", true},
        {"*e*e*", ".eeprom", true},
        {"*ee*x", ".eeprom", false},
        {".[bd]ss", ".bss", true},
        {".[bd]ss", ".css", false},
        {".[!b]ss", ".bss", false},
        {".[^b]ss", ".dss", true},
        {".[a-c]ss", ".bss", true},
        {".[a-c]ss", ".dss", false},
        {"[]]", "]", true},
        {"[!]]", "a", true},
        {"a[", "a[", true},  // an open set is itself
        {".fuse", ".FUSE", false},
        {"**.data*", "x.data.y", true},
    };
    // A failed row does not stop the loop, so the glob and name are printed to tell which one it
    // was.
    for (const auto& c : cases) EXPECT_EQ(glob_matches(c.glob, c.name), c.matches) << c.glob << " " << c.name;
    EXPECT_TRUE(glob_is_whole(".[dt]*"));
    // A ] straight after the opening [ is a member of the set, so the second ] closes it.
    EXPECT_TRUE(glob_is_whole("[]]"));
    EXPECT_FALSE(glob_is_whole(".[dt"));
    // By the same rule the only ] here is a member, and the set stays open.
    EXPECT_FALSE(glob_is_whole("[]"));
}

}  // namespace
