// The builder against a model of its own, byte by byte: random runs of
// lines, some over others, with the same bytes or others; the rule decides
// which byte stands, and every byte given differently from the one standing
// is counted in a conflict that names two lines that gave that address.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "image/image_builder.h"

using namespace varqo;
using namespace varqo::detail;

namespace {

struct Given {
    uint32_t line;
    uint8_t value;
};

// Records of any size, or of one size with a line skipped now and then (an
// extended address record between them), whose lines the builder counts.
// `calm` makes the jumps rarer: long runs, that outgrow the shared blocks
// of small runs and move to blocks of their own.
void check_rule(OverlapRule rule, unsigned seed, bool one_size, uint32_t lines = 400, unsigned calm = 1) {
    std::mt19937 random(seed);
    ImageBuilder builder;
    // What each address was given, in order.
    std::map<uint32_t, std::vector<Given>> model;
    uint32_t address = 0x1000;
    for (uint32_t line = 1; line <= lines; ++line) {
        // Mostly on from the last run, sometimes back over earlier data.
        const unsigned jump = random() % ((one_size ? 30 : 8) * calm);
        if (jump == 0) address -= random() % 40;
        else if (jump == 1) address += random() % 40;
        else if (jump == 2 && one_size) ++line;
        const size_t n = one_size ? 16 : 1 + random() % 16;
        std::vector<uint8_t> bytes(n);
        for (size_t i = 0; i < n; ++i) {
            // Few values, so that a byte given again is often the same.
            bytes[i] = static_cast<uint8_t>(random() % 3);
            model[address + static_cast<uint32_t>(i)].push_back(Given{line, bytes[i]});
        }
        builder.put(address, bytes.data(), n, line);
        address += static_cast<uint32_t>(n);
    }
    std::vector<ImageBuilder::Conflict> conflicts;
    const Image image = builder.finish(rule, conflicts);

    uint64_t differing = 0;
    for (const auto& [at, given] : model) {
        uint8_t standing = given.front().value;
        for (size_t k = 1; k < given.size(); ++k) {
            if (given[k].value != standing) ++differing;
            if (rule == OverlapRule::last) standing = given[k].value;
        }
        ASSERT_EQ(image.at(at), standing) << std::hex << at;
    }
    EXPECT_EQ(image.size(), model.size());
    uint64_t counted = 0;
    for (size_t k = 0; k < conflicts.size(); ++k) {
        const ImageBuilder::Conflict& c = conflicts[k];
        counted += c.bytes;
        EXPECT_LE(c.bytes, c.range.size());
        if (k > 0) {
            EXPECT_LE(conflicts[k - 1].range.first, c.range.first);
        }
        // Both lines gave the first byte of the run, different values.
        const std::vector<Given>& given = model[c.range.first];
        int earlier = -1, later = -1;
        for (const Given& g : given) {
            if (g.line == c.earlier_line) earlier = g.value;
            if (g.line == c.later_line) later = g.value;
        }
        EXPECT_LT(c.earlier_line, c.later_line);
        EXPECT_GE(earlier, 0);
        EXPECT_GE(later, 0);
        EXPECT_NE(earlier, later);
    }
    EXPECT_EQ(counted, differing);
}

TEST(ImageBuilder, LinesGivenTwiceUnderEachRule) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        for (const bool one_size : {false, true}) {
            check_rule(OverlapRule::first, seed, one_size);
            check_rule(OverlapRule::last, seed, one_size);
            check_rule(OverlapRule::error, seed, one_size);
        }
    }
}

TEST(ImageBuilder, LongRunsGivenTwiceUnderEachRule) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        for (const OverlapRule rule : {OverlapRule::first, OverlapRule::last, OverlapRule::error})
            check_rule(rule, seed, seed % 2 == 0, 40000, 2000);
    }
}

// A file without a byte given twice: one piece per run, in the order given,
// and no conflict; the same image as the plain finish.
TEST(ImageBuilder, NoConflictWithoutOverlap) {
    ImageBuilder a, b;
    const uint8_t bytes[4] = {1, 2, 3, 4};
    for (uint32_t line = 1; line <= 10; ++line) {
        const uint32_t at = line % 2 ? 0x100 * line : 0x2000 - 0x100 * line;
        a.put(at, bytes, 4, line);
        b.put(at, bytes, 4);
    }
    std::vector<ImageBuilder::Conflict> conflicts;
    const Image x = a.finish(OverlapRule::error, conflicts), y = b.finish();
    EXPECT_TRUE(conflicts.empty());
    EXPECT_EQ(x.ranges(), y.ranges());
    EXPECT_EQ(x.size(), 40u);
}

}  // namespace
