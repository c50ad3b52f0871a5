// Images shaped like real firmware (mostly fill: long runs of 0x00 and 0xFF,
// data at both ends, odd lengths around the sizes the code cares about),
// through every writer and back through every reader that reads the result,
// through the size and move options, explode, compare and patch. Every run
// must give the right bytes, status 0, no signal, and leave nothing behind
// in its temporary directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

const size_t kLengths[] = {1, 4095, 4096, 4097, 8191, 65537, 0x1FFFF, 0x20001, 0x300005};

enum class Shape { Zeros, Ones, Mixed };
const Shape kShapes[] = {Shape::Zeros, Shape::Ones, Shape::Mixed};

const char* shape_name(Shape s) {
    return s == Shape::Zeros ? "zeros" : s == Shape::Ones ? "0xFF" : "mixed";
}

// Data at both ends (up to 100 bytes each), fill in between; the mixed
// shape has a zero run and a 0xFF run that start and end off any block
// boundary, with a stretch of data between them.
std::string firmware(size_t n, Shape shape) {
    std::string s(n, shape == Shape::Ones ? '\xFF' : '\0');
    const std::string data = pattern_bytes(n < 200 ? n : 200, static_cast<unsigned>(n));
    const size_t edge = n < 200 ? n / 2 : 100;
    s.replace(0, edge, data.substr(0, edge));
    s.replace(n - edge, edge, data.substr(edge, edge));
    if (shape == Shape::Mixed && n > 6000) {
        s.replace(n / 3, 777, pattern_bytes(777, 3));
        for (size_t i = n / 2 + 13; i < n - edge; ++i) s[i] = '\xFF';
    }
    if (n == 1) s = shape == Shape::Zeros ? std::string(1, '\0') : std::string(1, '\xA5');
    return s;
}

std::string trace(size_t n, Shape shape) { return std::to_string(n) + " bytes, " + shape_name(shape); }

void expect_clean(const Run& r, const Workspace& ws, int status = 0) {
    EXPECT_EQ(r.status, status) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(temporary_directory_is_empty(ws));
}

struct WriterCase {
    const char* letter;
    const char* extension;
    bool readable;  // read back by the reader of that extension
};

class EveryWriter : public testing::TestWithParam<WriterCase> {};

// bin -> writer -> reader -> bin gives back the image.
TEST_P(EveryWriter, StructuredImagesRoundTrip) {
    const WriterCase& w = GetParam();
    for (size_t n : kLengths) {
        for (Shape shape : kShapes) {
            SCOPED_TRACE(trace(n, shape));
            Workspace ws;
            const RunOptions how = private_temporary_directory(ws);
            const std::string image = firmware(n, shape);
            ws.write("in.bin", image);
            const std::string text = std::string("out.") + w.extension;
            auto r = ws.run({std::string("-t") + w.letter, "in.bin", text}, how);
            expect_clean(r, ws);
            ASSERT_TRUE(ws.exists(text));
            if (!w.readable) {
                EXPECT_FALSE(ws.read(text).empty());
                continue;
            }
            r = ws.run({text, "back.bin"}, how);
            expect_clean(r, ws);
            const std::string back = ws.read("back.bin");
            ASSERT_EQ(back.size(), image.size());
            EXPECT_TRUE(back == image);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, EveryWriter,
                         testing::Values(WriterCase{"B", "bin", true}, WriterCase{"H", "hex", true},
                                         WriterCase{"S", "s19", true}, WriterCase{"D", "dmp", true},
                                         WriterCase{"T", "ttf", true}, WriterCase{"V", "csv", false},
                                         WriterCase{"A", "asm", false}, WriterCase{"C", "cpp", false}),
                         [](const testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.letter); });

// The size and move rules on a HEX file of a structured image at 0x1000.
TEST(StructuredImages, SizeMoveAndRemapRules) {
    for (size_t n : {size_t(4097), size_t(0x10001), size_t(0x1E000)}) {
        for (Shape shape : kShapes) {
            SCOPED_TRACE(trace(n, shape));
            Workspace ws;
            const RunOptions how = private_temporary_directory(ws);
            const std::string image = firmware(n, shape);
            ws.write("in.hex", intel_hex(0x1000, image));
            const std::string below(0x1000, '\0'), below_ff(0x1000, '\xFF');
            struct Case {
                std::vector<std::string> options;
                std::string expected;
            };
            // -s1800 cuts the data from 0x1800 on, with a warning.
            char cut[80];
            std::snprintf(cut, sizeof cut, "Warning: -s cuts %zu data bytes, from address 00001800H on\n",
                          static_cast<size_t>(n - 0x800));
            const Case cases[] = {
                {{}, below + image},
                {{"-fFF"}, below_ff + image},
                {{"-fFF", "-s1800"}, (below_ff + image).substr(0, 0x1800)},
                {{"-fFF", "-s1F000"}, below_ff + image + std::string(0x1F000 - 0x1000 - n, '\xFF')},
                {{"-oA"}, image},
                {{"-o-800"}, below.substr(0x800) + image},
                {{"-o800"}, std::string(0x1800, '\0') + image},
            };
            for (const Case& c : cases) {
                std::vector<std::string> args = c.options;
                args.insert(args.end(), {"in.hex", "out.bin"});
                auto r = ws.run(args, how);
                const bool cuts = c.options.size() == 2 && c.options[1] == "-s1800";
                if (cuts) {
                    EXPECT_EQ(r.status, 2);
                    EXPECT_EQ(r.err, cut);
                } else {
                    expect_clean(r, ws);
                }
                const std::string out = ws.read("out.bin");
                ASSERT_EQ(out.size(), c.expected.size()) << testing::PrintToString(c.options);
                EXPECT_TRUE(out == c.expected) << testing::PrintToString(c.options);
            }
            // A remapped HEX and S19 file read back at the remapped address.
            for (const char* ext : {"hex", "s19"}) {
                auto r = ws.run({"-r8000", "-oA", "in.hex", std::string("high.") + ext}, how);
                expect_clean(r, ws);
                r = ws.run({"-oA", std::string("high.") + ext, "low.bin"}, how);
                expect_clean(r, ws);
                EXPECT_TRUE(ws.read("low.bin") == image) << ext;
                EXPECT_NE(r.out.find("Load limits: 08000H-0"), std::string::npos) << r.out;
            }
        }
    }
}

// Explode into parts whose size is and is not a multiple of 4096.
TEST(StructuredImages, ExplodeGivesBackTheImage) {
    for (size_t n : {size_t(4095), size_t(65537), size_t(0x20001), size_t(0x300005)}) {
        for (Shape shape : kShapes) {
            for (size_t part : {size_t(4096), size_t(5000), size_t(65536), size_t(0x10001)}) {
                SCOPED_TRACE(trace(n, shape) + ", parts of " + std::to_string(part));
                Workspace ws;
                const RunOptions how = private_temporary_directory(ws);
                const std::string image = firmware(n, shape);
                ws.write("fw.bin", image);
                auto r = ws.run({"-e" + std::to_string(part), "fw.bin"}, how);
                expect_clean(r, ws);
                const size_t parts = (n + part - 1) / part;
                std::string joined;
                for (size_t k = 1; k <= parts; ++k) {
                    char name[32];
                    std::snprintf(name, sizeof name, "fw_%03zu.bin", k);
                    const std::string piece = ws.read(name);
                    EXPECT_EQ(piece.size(), k < parts ? part : n - (parts - 1) * part) << name;
                    joined += piece;
                }
                EXPECT_TRUE(joined == image);
                EXPECT_EQ(ws.files().size(), parts + 2);  // the parts, fw.bin and tmp
            }
        }
    }
}

// Differences at the compare's stride and block boundaries, in images that
// are mostly fill, as raw files and as HEX files.
TEST(StructuredImages, CompareFindsEveryDifference) {
    const size_t n = 0x300005;
    const size_t at[] = {0, 7, 8, 15, 4095, 4096, 0xFFFFF, 0x100000, 0x100007, 0x200008, n - 1};
    for (Shape shape : kShapes) {
        SCOPED_TRACE(shape_name(shape));
        Workspace ws;
        const RunOptions how = private_temporary_directory(ws);
        const std::string a = firmware(n, shape);
        std::string b = a, report;
        for (size_t p : at) {
            b[p] = static_cast<char>(b[p] ^ 0x5A);
            char line[32];
            std::snprintf(line, sizeof line, "%06zX: %02X %02X\n", p, static_cast<unsigned char>(a[p]),
                          static_cast<unsigned char>(b[p]));
            report += line;
        }
        report += "Found " + std::to_string(std::size(at)) + " differents.\n";
        ws.write("a.bin", a);
        ws.write("b.bin", b);
        auto r = ws.run({"-d", "a.bin", "b.bin"}, how);
        expect_clean(r, ws, 1);
        EXPECT_EQ(r.out, kBanner + "Compare a.bin with b.bin:\n" + report);
        ws.write("a.hex", intel_hex(0, a));
        ws.write("b.hex", intel_hex(0, b));
        r = ws.run({"-d", "a.hex", "b.hex"}, how);
        expect_clean(r, ws, 1);
        EXPECT_EQ(r.out, kBanner + "Compare a.hex with b.hex:\n" + report);
        r = ws.run({"-d", "a.bin", "a.hex"}, how);
        expect_clean(r, ws);
        EXPECT_EQ(r.out, kBanner + "Compare a.bin with a.hex:\nNo differents found.\n");
    }
}

TEST(StructuredImages, PatchAtTheFirstAndLastByte) {
    for (size_t n : {size_t(1), size_t(4097), size_t(0x20001)}) {
        for (Shape shape : kShapes) {
            SCOPED_TRACE(trace(n, shape));
            Workspace ws;
            const RunOptions how = private_temporary_directory(ws);
            std::string image = firmware(n, shape);
            ws.write("fw.bin", image);
            char script[64];
            std::snprintf(script, sizeof script, "0 %02X 5A\n%zX 7E\n", static_cast<unsigned char>(image[0]), n - 1);
            ws.write("fix.txt", script);
            auto r = ws.run({"-pfix.txt", "fw.bin"}, how);
            expect_clean(r, ws);
            image[0] = '\x5A';
            image[n - 1] = '\x7E';
            EXPECT_NE(r.out.find("Patch 2 bytes."), std::string::npos) << r.out;
            EXPECT_TRUE(ws.read("fw.bin") == image);
        }
    }
}

}  // namespace
