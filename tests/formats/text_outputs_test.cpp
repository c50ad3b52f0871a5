// The text outputs (CSV, assembler DB listing, C array, DMP, TTF) of an
// image that crosses the 32 KiB blocks the text writers format at a time,
// read back by a parser of this test's own, line by line and value by
// value, and the C array compiled and run.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

// 64 KiB and 3 bytes shaped like firmware: code at the start, a run of
// zeros, a run of 0xFF, code across the 32 KiB mark, 0xFF again, and code
// across the 64 KiB mark to the end. With 7 values a line, neither mark
// begins a line.
std::string firmware() {
    std::string s(0x10003, '\xFF');
    s.replace(0, 0x400, pattern_bytes(0x400, 11));
    s.replace(0x400, 0x2C00, std::string(0x2C00, '\0'));
    s.replace(0x7F00, 0x200, pattern_bytes(0x200, 12));
    s.replace(0xFF80, 0x83, pattern_bytes(0x83, 13));
    return s;
}

// Reads one value at `at` of the line, moving past it; -1 when there is no
// value of the format there.
using ValueReader = std::function<int(const std::string& line, size_t& at)>;

int hex_digit(char c) {
    const std::string digits = "0123456789ABCDEF";
    const size_t value = digits.find(c);
    return c && value != std::string::npos ? static_cast<int>(value) : -1;
}

// Two upper-case hexadecimal digits between a prefix and a suffix.
ValueReader hex_value(const std::string& prefix, const std::string& suffix) {
    return [=](const std::string& line, size_t& at) {
        if (line.compare(at, prefix.size(), prefix) != 0) return -1;
        const size_t digits = at + prefix.size();
        if (digits + 2 > line.size() || line.compare(digits + 2, suffix.size(), suffix) != 0) return -1;
        const int high = hex_digit(line[digits]), low = hex_digit(line[digits + 1]);
        if (high < 0 || low < 0) return -1;
        at = digits + 2 + suffix.size();
        return high * 16 + low;
    };
}

// A decimal byte without leading zeros, right-aligned in `width` columns
// when width is not 0.
ValueReader decimal_value(size_t width) {
    return [=](const std::string& line, size_t& at) {
        size_t end = at;
        if (width) {
            if (at + width > line.size()) return -1;
            while (end < at + width && line[end] == ' ') ++end;
        }
        const size_t digits = end;
        while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
        if (end == digits || end - digits > 3 || (width && end != at + width)) return -1;
        const std::string number = line.substr(digits, end - digits);
        const int value = std::stoi(number);
        if (value > 255 || std::to_string(value) != number) return -1;
        at = end;
        return value;
    };
}

struct Layout {
    size_t per_line;
    std::string line_start;
    std::function<std::string(size_t)> between;  // after the i-th value of a line when another follows
    std::string after_full;   // after the last value of a full line that is not the file's last
    std::string after_last;   // after the file's last value
    bool line_end_after_last;  // a line end follows the last value always, not only when its line is full
    ValueReader value;
};

std::function<std::string(size_t)> always(const char* separator) {
    return [separator](size_t) { return std::string(separator); };
}

// The bytes of the text laid out as described: every line but the last
// holds per_line values, the last 1 to per_line; an error says where the
// text leaves the layout.
std::string parse(const std::string& text, const Layout& layout, std::string& error) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    lines.push_back(text.substr(start));
    // The piece after the last line end is empty when the text ends with one.
    bool ends_with_line_end = lines.back().empty() && lines.size() > 1;
    if (ends_with_line_end) lines.pop_back();
    if (layout.line_end_after_last && !ends_with_line_end) {
        error = "no line end after the last value";
        return "";
    }
    std::string bytes;
    for (size_t k = 0; k < lines.size(); ++k) {
        const std::string& line = lines[k];
        const bool last = k + 1 == lines.size();
        const std::string where = "line " + std::to_string(k + 1) + " '" + line.substr(0, 60) + "': ";
        if (line.compare(0, layout.line_start.size(), layout.line_start) != 0) {
            error = where + "does not begin with '" + layout.line_start + "'";
            return "";
        }
        size_t at = layout.line_start.size();
        const std::string& after = last ? layout.after_last : layout.after_full;
        size_t count = 0;
        for (;;) {
            const int value = layout.value(line, at);
            if (value < 0) {
                error = where + "no value at column " + std::to_string(at + 1);
                return "";
            }
            bytes += static_cast<char>(value);
            ++count;
            if (line.compare(at, std::string::npos, after) == 0) break;
            const std::string between = layout.between(count - 1);
            if (line.compare(at, between.size(), between) != 0) {
                error = where + "no '" + between + "' at column " + std::to_string(at + 1);
                return "";
            }
            at += between.size();
        }
        if (last ? count > layout.per_line : count != layout.per_line) {
            error = where + std::to_string(count) + " values";
            return "";
        }
        if (last && !layout.line_end_after_last && ends_with_line_end != (count == layout.per_line)) {
            error = where + (ends_with_line_end ? "a line end after a last line that is not full"
                                                : "no line end after the last line, which is full");
            return "";
        }
    }
    return bytes;
}

Layout csv(size_t per_line) {
    return {per_line, "", always(";"), ";", ";;", true, decimal_value(0)};
}
Layout ttf(size_t per_line) {
    return {per_line, "", always(","), ",", "", true, decimal_value(3)};
}
Layout dmp(size_t per_line) {
    return {per_line, "", always(" "), " ", " ", false, hex_value("", "")};
}
// Sixteen values a line whatever -L says, one more blank after the 8th.
Layout assembler() {
    return {16, "  DB ", [](size_t i) { return std::string(i == 7 ? ",  " : ", "); }, "", "", false,
            hex_value("0", "H")};
}
// The array's body, between its head and "\n};".
Layout c_array(size_t per_line) {
    return {per_line, "", always(", "), ", ", "", false, hex_value("0x", "")};
}

struct LineLength {
    const char* option;  // nullptr: the default
    size_t per_line;
};
const LineLength kLineLengths[] = {{"-L7", 7}, {nullptr, 16}};

std::vector<std::string> arguments(const LineLength& length, const std::string& output) {
    std::vector<std::string> args;
    if (length.option) args.push_back(length.option);
    args.insert(args.end(), {"fw.bin", output});
    return args;
}

TEST(TextOutputs, ReadBackByAnIndependentParser) {
    Workspace ws;
    const std::string image = firmware();
    ASSERT_EQ(image.size(), 0x10003u);
    ws.write("fw.bin", image);
    for (const LineLength& length : kLineLengths) {
        const std::string stem = length.option ? "fw7" : "fw";
        struct Output {
            const char* extension;
            Layout layout;
        };
        const Output outputs[] = {
            {"csv", csv(length.per_line)}, {"asm", assembler()},        {"cpp", c_array(length.per_line)},
            {"dmp", dmp(length.per_line)}, {"ttf", ttf(length.per_line)},
        };
        for (const Output& output : outputs) {
            const std::string name = stem + "." + output.extension;
            SCOPED_TRACE(name + (length.option ? " with -L7" : " with the default -L"));
            const auto r = ws.run(arguments(length, name));
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_NE(r.out.find("Save file: " + name + " [65539 bytes]\n"), std::string::npos) << r.out;
            std::string text = ws.read(name);
            if (output.extension == std::string("cpp")) {
                const std::string head = "unsigned char " + stem + "[] = {\n", tail = "\n};";
                ASSERT_EQ(text.substr(0, head.size()), head);
                ASSERT_GE(text.size(), head.size() + tail.size());
                ASSERT_EQ(text.substr(text.size() - tail.size()), tail);
                text = text.substr(head.size(), text.size() - head.size() - tail.size());
            }
            std::string error;
            const std::string bytes = parse(text, output.layout, error);
            EXPECT_EQ(error, "");
            EXPECT_TRUE(bytes == image) << bytes.size() << " bytes read back";
        }
    }
}

TEST(TextOutputs, CArrayCompilesToTheImage) {
    REQUIRE_TOOL("g++");
    Workspace ws;
    const std::string image = firmware();
    ws.write("fw.bin", image);
    for (const LineLength& length : kLineLengths) {
        SCOPED_TRACE(length.option ? "-L7" : "the default -L");
        ASSERT_EQ(ws.run(arguments(length, "rom.cpp")).status, 0);
        ws.write("main.cpp",
                 "#include <cstdio>\n"
                 "#include \"rom.cpp\"\n"
                 "int main(int, char** argv) {\n"
                 "    std::FILE* f = std::fopen(argv[1], \"wb\");\n"
                 "    return f && std::fwrite(rom, 1, sizeof rom, f) == sizeof rom && std::fclose(f) == 0 ? 0 : 1;\n"
                 "}\n");
        ASSERT_TRUE(shell(in_dir(ws, "g++ -o rom main.cpp && ./rom compiled.bin")));
        EXPECT_TRUE(ws.read_bytes("compiled.bin") == image);
    }
}

}  // namespace
