// Large plain dumps are read on several threads, anything else line by
// line: both ways must give the same image, limits and messages. Files are
// cut into small pieces here, so that piece edges fall everywhere.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pipeline/load.h"
#include "support/workspace.h"

using namespace varqo;
using namespace varqo::detail;

namespace {

struct Read {
    LoadResult result;
    std::string said;
    Loaded loaded;
};

Read load(const std::string& text, bool parallel) {
    ReadSettings settings;
    // A threshold of 0 lets every size qualify for several threads, even an empty text; UINT64_MAX
    // is out of reach, so that call reads line by line.
    settings.parallel_from = parallel ? 0 : UINT64_MAX;
    // A full line of 16 values is 49 characters, 16 * 3 and the line end. As 97 is 2 * 49 - 1,
    // each multiple of it falls one column earlier in a line than the one before, so edges move
    // through digits, blanks and line ends.
    settings.piece_size = 97;
    Read r;
    Report report;
    r.result = load_bytes(text.data(), text.size(), "in.dmp", *format_of_code('D'), settings, r.loaded, report);
    r.said = report.text();
    return r;
}

// Lines of `per_line` values as a dump writer writes them: two digits and a
// blank each.
std::string dump(const std::string& bytes, size_t per_line, const char* line_end = "\n") {
    std::string text;
    char digits[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The cast keeps a byte such as 0xFF from being sign-extended to eight digits; the buffer
        // holds two digits, the blank and the closing zero.
        std::snprintf(digits, sizeof digits, "%02X ", static_cast<unsigned char>(bytes[i]));
        text += digits;
        // One line end after a full line or after the last byte, even when both hold; no bytes
        // give an empty text.
        if (i % per_line == per_line - 1 || i + 1 == bytes.size()) text += line_end;
    }
    return text;
}

TEST(DmpReader, OnSeveralThreadsAsOnOne) {
    std::string fw = varqo_test::pattern_bytes(20000, 5);
    fw.replace(3000, 5000, std::string(5000, '\0'));
    fw.replace(12000, 3000, std::string(3000, '\xFF'));
    const std::string plain = dump(fw, 16);
    std::string lower = plain;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const struct {
        const char* title;
        std::string text;
        bool plain;  // read on several threads
    } cases[] = {
        {"lines of 16 values", plain, true},
        {"lines of 7 values", dump(fw, 7), true},
        {"CR LF line ends", dump(fw, 16, "\r\n"), true},
        {"lower-case digits", lower, true},
        {"no line end at the end", plain.substr(0, plain.size() - 1), true},
        {"blank lines and blanks", "\n  \n" + plain.substr(0, 4900) + "\n\n   " + plain.substr(4900) + "   \n", true},
        {"one-digit values", "1 2 3 A B C\n" + plain, true},
        {"a tab between values", plain.substr(0, 3000) + "\t" + plain.substr(3000), false},
        {"a lone CR", plain.substr(0, 3001) + "\r" + plain.substr(3001), false},
        {"values with 0x", plain + "0x1F 0X2e\n", false},
        {"values with leading zeros", "00FF 0001\n" + plain, false},
        {"a value that is not a number", plain.substr(0, 6000) + "G5 " + plain.substr(6000), false},
        {"a value that does not fit", plain + "1FF\n", false},
        {"Ctrl-Z in the middle", plain.substr(0, 9000) + "\x1A" + plain.substr(9000), false},
        {"the address form", "0: 01 02 03\n10: " + plain.substr(0, 47) + "\n20000: FF\n", false},
        {"nothing", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const Read one = load(c.text, false), many = load(c.text, true);
        EXPECT_EQ(many.loaded.read_in_parallel, c.plain);
        EXPECT_EQ(one.result, many.result);
        EXPECT_EQ(one.said, many.said);
        EXPECT_EQ(one.loaded.lowest, many.loaded.lowest);
        EXPECT_EQ(one.loaded.highest, many.loaded.highest);
        EXPECT_EQ(one.loaded.extent, many.loaded.extent);
        EXPECT_TRUE(one.loaded.image.ranges() == many.loaded.image.ranges());
        for (const Range& r : one.loaded.image.ranges()) {
            std::string a(r.size(), '\0'), b(r.size(), '\0');
            one.loaded.image.copy(r.first, a.size(), reinterpret_cast<uint8_t*>(a.data()), 0);
            many.loaded.image.copy(r.first, b.size(), reinterpret_cast<uint8_t*>(b.data()), 0);
            EXPECT_TRUE(a == b);
        }
    }
    // The plain file's image is the firmware's.
    const Read r = load(plain, true);
    std::string image(fw.size(), '\0');
    r.loaded.image.copy(0, image.size(), reinterpret_cast<uint8_t*>(image.data()), 0);
    // Comparing the two ways of reading cannot show a fault they share, so the image is also held
    // against the bytes the dump was made from.
    EXPECT_TRUE(image == fw);
}

}  // namespace
