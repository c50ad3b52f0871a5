// A comparison's runs: bytes that differ and data that only one file holds,
// as lines (--report=ranges), as JSON and as a dump of both files side by
// side; --quiet, --erased, --max-lines; the runs checked against srec_cmp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

// Returns the image with `bytes` laid over it from offset `at`. A short image first grows with
// 0xFF, so the replaced span lies wholly inside it and the length stays fixed during the
// replacement. The gap case puts 0x100 bytes at 0x100 into a 0x300-byte image, which therefore
// stays 0x300 long.
std::string placed(std::string image, size_t at, const std::string& bytes) {
    if (image.size() < at + bytes.size()) image.resize(at + bytes.size(), '\xFF');
    return image.replace(at, bytes.size(), bytes);
}

// Two files and what a comparison of them finds, as --report=ranges lines
// (after the "Compare" line, before the total), the total, and whether
// srec_cmp (which knows no erased value) finds the same.
struct Case {
    const char* title;
    std::string first_name, first, second_name, second;
    // Passed before the file names on every run of the case, whichever form of report is asked
    // for.
    std::vector<std::string> options;
    // Complete lines in address order, each ending in a newline. Empty means that the files count
    // as equal, and the tests derive the expected exit status from that: 0 when empty, 1
    // otherwise.
    std::string runs;
    std::string total;
    // Set to false for the cases with --erased, where a 0xFF byte and a gap are alike to us but
    // not to srec_cmp.
    bool srec_cmp_agrees = true;
};

// An STM32 application at 0x08000000 with its option bytes, a Nordic UICR
// word, erased flash, data that ends the address space.
std::vector<Case> cases() {
    const std::string app = firmware_bytes(0x1000, 31);
    std::string changed = app;
    // The complement differs from any byte value, so all 16 bytes are sure to differ and form one
    // unbroken run. With the single bit flipped at 0x800 that makes the 17 differing bytes of the
    // expected total.
    for (size_t i = 0x10; i < 0x20; ++i) changed[i] = static_cast<char>(~changed[i]);
    changed[0x800] = static_cast<char>(changed[0x800] ^ 1);
    const std::string option_bytes = firmware_bytes(16, 32);
    const std::string top = firmware_bytes(16, 33);
    std::string top_changed = top;
    // Offset 15 from 0xFFFFFFF0 is 0xFFFFFFFF, the last 32-bit address, where an end computed as
    // last + 1 would no longer fit in 32 bits.
    top_changed[15] = static_cast<char>(top_changed[15] ^ 0x80);
    // A read-back of 8 KiB of flash: the application, then erased bytes.
    const std::string readback = app + std::string(0x1000, '\xFF');
    std::string readback_bad = readback;
    readback_bad[0x1800] = 0;  // a byte written where none should be
    // Under --erased=FF this byte counts as absent from the read-back, so it is expected as "only
    // in release.hex" and not as "differ". That needs app[0x20] itself to be something other than
    // 0xFF, as does the 4095 in that case's total: 4096 bytes, less this one, less the 0xFF bytes
    // of the application.
    readback_bad[0x20] = '\xFF';  // a byte the programmer missed
    // Each row must agree with itself, since the tests compare the texts literally: the sizes in
    // `runs` add up to the counts in `total`, and the names in both are the row's own file names.
    // "compared" counts the addresses where both files hold data, so the gap case has 512, not
    // 768.
    return {
        {"the same", "a.hex", intel_hex(0x08000000, app), "b.hex", intel_hex(0x08000000, app), {}, "",
         "total: 4096 bytes compared, 0 differ, 0 only in a.hex, 0 only in b.hex\n"},
        {"bytes that differ", "a.hex", intel_hex(0x08000000, app), "b.hex", intel_hex(0x08000000, changed), {},
         "differ 08000010-0800001F (16 bytes)\ndiffer 08000800 (1 byte)\n",
         "total: 4096 bytes compared, 17 differ, 0 only in a.hex, 0 only in b.hex\n"},
        {"option bytes only in the first", "a.hex", intel_hex({{0x08000000, app}, {0x1FFF7800, option_bytes}}),
         "b.hex", intel_hex(0x08000000, app), {}, "only in a.hex 1FFF7800-1FFF780F (16 bytes)\n",
         "total: 4096 bytes compared, 0 differ, 16 only in a.hex, 0 only in b.hex\n"},
        {"a UICR word only in the second", "a.hex", intel_hex(0, app), "b.hex",
         intel_hex({{0, app}, {0x10001000, std::string("\xFE\xFF\xFF\xFF", 4)}}), {},
         "only in b.hex 10001000-10001003 (4 bytes)\n",
         "total: 4096 bytes compared, 0 differ, 0 only in a.hex, 4 only in b.hex\n"},
        // A gap in the HEX file is no data, whatever the fill: the raw
        // file's bytes there are its own.
        {"a gap against the fill", "a.hex", intel_hex({{0, app.substr(0, 0x100)}, {0x200, app.substr(0x200, 0x100)}}),
         "b.bin", placed(app.substr(0, 0x300), 0x100, std::string(0x100, '\xFF')), {"-fFF"},
         "only in b.bin 00000100-000001FF (256 bytes)\n",
         "total: 512 bytes compared, 0 differ, 0 only in a.hex, 256 only in b.bin\n"},
        {"a read-back of erased flash", "readback.bin", readback, "release.hex", intel_hex(0, app), {},
         "only in readback.bin 00001000-00001FFF (4096 bytes)\n",
         "total: 4096 bytes compared, 0 differ, 4096 only in readback.bin, 0 only in release.hex\n"},
        {"erased bytes count as none", "readback.bin", readback, "release.hex", intel_hex(0, app), {"--erased=FF"}, "",
         "total: " + std::to_string(4096 - std::count(app.begin(), app.end(), '\xFF')) +
             " bytes compared, 0 differ, 0 only in readback.bin, 0 only in release.hex\n",
         false},
        {"erased, with real differences", "readback.bin", readback_bad, "release.hex", intel_hex(0, app),
         {"--erased=FF"}, "only in release.hex 00000020 (1 byte)\nonly in readback.bin 00001800 (1 byte)\n",
         "total: " + std::to_string(4095 - std::count(app.begin(), app.end(), '\xFF')) +
             " bytes compared, 0 differ, 1 only in readback.bin, 1 only in release.hex\n",
         false},
        {"the top of the address space", "a.hex", intel_hex(0xFFFFFFF0, top), "b.hex", intel_hex(0xFFFFFFF0, top_changed),
         {}, "differ FFFFFFFF (1 byte)\n", "total: 16 bytes compared, 1 differ, 0 only in a.hex, 0 only in b.hex\n"},
        {"past the other's end at the top", "a.hex", intel_hex(0xFFFFFFF0, top), "b.hex",
         intel_hex(0xFFFFFFF0, top.substr(0, 8)), {}, "only in a.hex FFFFFFF8-FFFFFFFF (8 bytes)\n",
         "total: 8 bytes compared, 0 differ, 8 only in a.hex, 0 only in b.hex\n"},
    };
}

// Runs the comparison in the given form of report. The case's options come first, then those of
// the calling test, then the two files in order, because "first" and "second" in the results
// follow that order. Both files must already be written to the workspace.
varqo_test::Run compare(const Workspace& ws, const Case& c, const std::string& form, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-d", "--report=" + form};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(c.first_name);
    args.push_back(c.second_name);
    return ws.run(args);
}

TEST(CompareReport, Ranges) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write(c.first_name, c.first);
        ws.write(c.second_name, c.second);
        const auto r = compare(ws, c, "ranges");
        // The whole output is compared, so a stray line or a changed order of runs fails here too.
        EXPECT_EQ(r.out, kBanner + "Compare " + c.first_name + " with " + c.second_name + ":\n" + c.runs + c.total);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, c.runs.empty() ? 0 : 1);
        // --quiet: the total alone.
        const auto quiet = compare(ws, c, "ranges", {"--quiet"});
        // The banner, the "Compare" line and the runs all go, while the status must still tell
        // whether the files differ.
        EXPECT_EQ(quiet.out, c.total);
        EXPECT_EQ(quiet.status, r.status);
    }
}

// The runs as srec_cmp gives them ("Different:", "Left only:", "Right
// only:", each a list of addresses and ranges), joined where they touch:
// "differ 08000010-0800001F" and so on, in address order.
std::vector<std::string> srec_cmp_runs(const std::string& text) {
    struct Item {
        unsigned long long first, last;
        std::string kind;
    };
    std::vector<Item> items;
    const std::pair<const char*, const char*> labels[] = {
        {"Different:", "differ"}, {"Left only:", "first"}, {"Right only:", "second"}};
    for (const auto& [label, kind] : labels) {
        const size_t at = text.find(label);
        if (at == std::string::npos) continue;
        // A label's list ends at the nearest label after it, or at the end of the text. Taking the
        // minimum over all labels makes this independent of the order in which they appear and of
        // which ones are missing.
        size_t end = text.size();
        for (const auto& other : labels) {
            const size_t o = text.find(other.first, at + 1);
            if (o != std::string::npos && o > at) end = std::min(end, o);
        }
        std::string list = text.substr(at + std::string(label).size(), end - at - std::string(label).size());
        // Done before the splitting, so that a list wrapped over several lines still shows " - "
        // between the two ends of a range, and a part made of line breaks alone counts as blank
        // below.
        for (char& ch : list)
            if (ch == '(' || ch == ')' || ch == '\n' || ch == '\t') ch = ' ';
        std::istringstream parts(list);
        for (std::string part; std::getline(parts, part, ',');) {
            const size_t dash = part.find(" - ");
            // Base 0 takes the radix from the prefix, so hexadecimal addresses must carry 0x.
            // Leading spaces are skipped, and parsing stops at the first character that is no
            // digit, such as the space before the dash.
            const unsigned long long first = std::strtoull(part.c_str(), nullptr, 0);
            // A part without a dash is a single address, kept as a range whose two ends are equal.
            const unsigned long long last = dash == std::string::npos ? first : std::strtoull(part.c_str() + dash + 3, nullptr, 0);
            // A blank part parses as 0, so without this check it would add a false run at address
            // 0.
            if (part.find_first_not_of(' ') == std::string::npos) continue;
            items.push_back(Item{first, last, kind});
        }
    }
    // The items arrive grouped by kind; joining looks at the previous item alone, so they must be
    // in address order first.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.first < b.first; });
    std::vector<Item> joined;
    for (const Item& i : items) {
        // Runs of different kinds stay apart even where they touch. The addresses are 64 bits
        // wide, so 0xFFFFFFFF + 1 is 0x100000000 and cannot wrap round to match a run at 0.
        if (!joined.empty() && joined.back().kind == i.kind && joined.back().last + 1 == i.first)
            joined.back().last = i.last;
        else
            joined.push_back(i);
    }
    std::vector<std::string> runs;
    char line[64];
    for (const Item& i : joined) {
        // Both ends are printed even for one byte, the form that our_runs gives its lines. The
        // longest kind with two 16-digit numbers takes 41 characters with the terminator, well
        // within the buffer.
        std::snprintf(line, sizeof line, "%s %08llX-%08llX", i.kind.c_str(), i.first, i.last);
        runs.push_back(line);
    }
    return runs;
}

// Our lines in the same words.
std::vector<std::string> our_runs(const std::string& runs, const Case& c) {
    std::vector<std::string> out;
    std::istringstream lines(runs);
    for (std::string line; std::getline(lines, line);) {
        std::string kind = "differ";
        // Skips the 7 characters of "differ "; an "only in" line gets its own value below.
        std::string rest = line.substr(7);
        if (line.rfind("only in ", 0) == 0) {
            // The space after the name is part of the match, so a name that merely begins with the
            // first file's name does not pass for it.
            const bool first = line.rfind("only in " + c.first_name + " ", 0) == 0;
            kind = first ? "first" : "second";
            // 8 is the length of "only in ", and the 1 is the space after the file name.
            rest = line.substr(8 + (first ? c.first_name : c.second_name).size() + 1);
        }
        std::string range = rest.substr(0, rest.find(' '));
        // "08000800" becomes "08000800-08000800", as srec_cmp_runs writes a single address.
        if (range.find('-') == std::string::npos) range += "-" + range;
        out.push_back(kind + " " + range);
    }
    return out;
}

TEST(CompareReport, RunsAsSrecCmpFindsThem) {
    REQUIRE_TOOL("srec_cmp");
    if (kTestingWindows) GTEST_SKIP() << "srec_cmp runs beside the Linux build";
    for (const Case& c : cases()) {
        if (!c.srec_cmp_agrees) continue;
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write(c.first_name, c.first);
        ws.write(c.second_name, c.second);
        // srec_cmp takes the format as an option after each file name, so it is chosen per file:
        // one case compares a HEX file with a raw one.
        auto format = [](const std::string& name) { return name.find(".hex") != std::string::npos ? " -intel" : " -binary"; };
        // srec_cmp exits with a failure when the files differ, which is the expected result in
        // most of these cases. The closing "true" hides that status, so the assertion covers the
        // shell call and the findings are judged from peer.txt, which also holds the error output.
        ASSERT_TRUE(shell("cd '" + ws.dir() + "' && srec_cmp " + c.first_name + format(c.first_name) + " " +
                          c.second_name + format(c.second_name) + " -v > peer.txt 2>&1; true"));
        // What it prints, between the "Compare" line and the total.
        const std::string out = compare(ws, c, "ranges").out;
        // The first ":\n" must be the end of the "Compare" line, so the banner may not contain
        // one. With no runs the two positions are equal and the text between them is empty.
        const size_t from = out.find(":\n") + 2, to = out.rfind("total: ");
        EXPECT_EQ(srec_cmp_runs(ws.read_bytes("peer.txt")), our_runs(out.substr(from, to - from), c))
            << ws.read_bytes("peer.txt");
    }
}

TEST(CompareReport, Json) {
    REQUIRE_TOOL("/usr/bin/python3");
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write(c.first_name, c.first);
        ws.write(c.second_name, c.second);
        const auto r = compare(ws, c, "json");
        EXPECT_EQ(r.status, c.runs.empty() ? 0 : 1);
        EXPECT_EQ(r.err, "");
        // The document alone, --quiet or not; its runs are the lines'.
        EXPECT_EQ(compare(ws, c, "json", {"--quiet"}).out, r.out);
        ws.write("report.json", r.out);
        // The script rebuilds the ranges report from the JSON, so one expected text serves both
        // forms. Addresses are plain numbers there and are formatted again as eight hexadecimal
        // digits. The comparison with 'only_second' gives False or True, which indexes `names` as
        // 0 or 1. The assertions cover what the text does not show: sizes against ends, `same`,
        // `schema` and the number of differing runs.
        const std::string facts = python_output(ws,
            "import json\n"
            "d = json.load(open('report.json'))\n"
            "names = [f['file'] for f in d['files']]\n"
            "for r in d['runs']:\n"
            "    where = '%08X' % r['first'] if r['first'] == r['last'] else '%08X-%08X' % (r['first'], r['last'])\n"
            "    kind = 'differ' if r['kind'] == 'differ' else 'only in ' + names[r['kind'] == 'only_second']\n"
            "    assert r['size'] == r['last'] - r['first'] + 1\n"
            "    print('%s %s (%d byte%s)' % (kind, where, r['size'], '' if r['size'] == 1 else 's'))\n"
            "t = d['totals']\n"
            "print('total: %d bytes compared, %d differ, %d only in %s, %d only in %s' % (t['compared'], t['differ'],"
            " t['only_first'], names[0], t['only_second'], names[1]))\n"
            "assert d['same'] == (not d['runs']) and d['schema'] == 1\n"
            "assert t['differ_runs'] == sum(r['kind'] == 'differ' for r in d['runs'])\n");
        EXPECT_EQ(facts, c.runs + c.total);
    }
}

TEST(CompareReport, DumpSideBySide) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write(c.first_name, c.first);
        ws.write(c.second_name, c.second);
        // 0 lifts the limit on lines, which the count of marked bytes below depends on: a
        // 4096-byte run needs 256 lines of 16 bytes, more than the default shows.
        const auto r = compare(ws, c, "dump", {"--max-lines=0"});
        EXPECT_EQ(r.status, c.runs.empty() ? 0 : 1);
        // The heading, each run's line before the bytes that hold it, the
        // total.
        std::istringstream lines(r.out);
        std::string line, runs;
        std::vector<std::string> dumped;
        while (std::getline(lines, line)) {
            if (line.rfind("differ ", 0) == 0 || line.rfind("only in ", 0) == 0) runs += line + "\n";
            else if (line.size() == 107 && line[8] == ' ' && line.substr(57, 2) == " |") dumped.push_back(line);
        }
        EXPECT_EQ(runs, c.runs);
        EXPECT_NE(r.out.find("address   " + c.first_name), std::string::npos);
        // The total must be the very end of the output, with nothing after it.
        EXPECT_EQ(r.out.substr(r.out.size() - c.total.size()), c.total);
        // Every marked byte is one the runs hold, and each run's bytes are
        // marked on both sides.
        size_t marked = 0;
        for (const std::string& d : dumped)
            for (size_t k = 0; k < 16; ++k) {
                // The first of a byte's three columns holds the mark. For k = 15 these are columns
                // 54 and 104.
                const bool left = d[9 + 3 * k] == '*', right = d[59 + 3 * k] == '*';
                // Both sides carry the mark even where only one file has the byte, so a line can
                // be read from either side.
                EXPECT_EQ(left, right) << d;
                marked += left;
            }
        size_t in_runs = 0;
        std::istringstream each(c.runs);
        // The number after the last bracket is the run's size; std::stoul stops at the space
        // before "bytes". The "bytes that differ" case gives 16 + 1 = 17 marks to find.
        for (std::string run; std::getline(each, run);) in_runs += std::stoul(run.substr(run.rfind('(') + 1));
        EXPECT_EQ(marked, in_runs);
    }
}

TEST(CompareReport, DumpOfManyRunsStopsAtMaxLines) {
    Workspace ws;
    std::string a = pattern_bytes(0x10000, 7), b = a;
    // One byte in every 64 differs, which makes 0x10000 / 64 = 1024 runs of one byte. They lie
    // four dump lines apart, so each run has one dump line to itself and lines and runs can be
    // counted alike.
    for (size_t i = 0; i < b.size(); i += 64) b[i] = static_cast<char>(~b[i]);
    ws.write("a.bin", a);
    ws.write("b.bin", b);
    auto r = ws.run({"-d", "--report=dump", "--max-lines=10", "a.bin", "b.bin"});
    EXPECT_EQ(r.status, 1);
    size_t dumped = 0, runs = 0;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // The length alone tells dump lines apart here, as the "differ" lines of single bytes are
        // much shorter.
        dumped += line.size() == 107;
        runs += line.rfind("differ ", 0) == 0;
    }
    // The limit counts dump lines, not the heading of each run: 10 of each appear, and 1024 - 10 =
    // 1014 of each are left out. The total still covers the whole files.
    EXPECT_EQ(dumped, 10u);
    EXPECT_EQ(runs, 10u);
    EXPECT_NE(r.out.find("left out: 1014 more lines, 1014 more runs (--max-lines=10)\n"
                         "total: 65536 bytes compared, 1024 differ, 0 only in a.bin, 0 only in b.bin\n"),
              std::string::npos)
        << r.out;
    // The default shows 200 lines; 0 every line.
    r = ws.run({"-d", "--report=dump", "a.bin", "b.bin"});
    EXPECT_NE(r.out.find("left out: 824 more lines, 824 more runs (--max-lines=200)\n"), std::string::npos);
    r = ws.run({"-d", "--report=dump", "--max-lines=0", "a.bin", "b.bin"});
    EXPECT_EQ(r.out.find("left out"), std::string::npos);
}

// Files of several MiB are compared on threads, a MiB at a time: runs that
// cross from one MiB to the next are one run, as on one thread.
TEST(CompareReport, LargeFilesOnThreadsAsOnOne) {
    Workspace ws;
    const size_t size = 5u << 20;
    std::string a = pattern_bytes(size, 8), b = a;
    // Complements the bytes from `from` up to but not including `to`. The ranges must not overlap,
    // because a second flip would restore the byte.
    auto flip = [&b](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) b[i] = static_cast<char>(~b[i]);
    };
    flip(0xFFFF0, 0x100010);    // across the first MiB's end
    flip(0x1FFFFF, 0x200000);   // the last byte of a MiB
    flip(0x200000, 0x200001);   // and the first of the next: one run
    // Starts and ends in the middle of a MiB with one whole MiB between them, so the run has to be
    // joined over two boundaries.
    flip(0x280000, 0x480000);   // two MiB and more
    // The last 100 bytes are then in the first file alone, from 0x500000 - 100 = 0x4FFF9C.
    // Compared are 5242880 - 100 = 5242780 bytes, of which 32 + 2 + 2097152 = 2097186 differ.
    b.resize(size - 100);
    ws.write("a.bin", a);
    ws.write("b.bin", b);
    const std::string runs =
        "differ 000FFFF0-0010000F (32 bytes)\n"
        "differ 001FFFFF-00200000 (2 bytes)\n"
        "differ 00280000-0047FFFF (2097152 bytes)\n"
        "only in a.bin 004FFF9C-004FFFFF (100 bytes)\n"
        "total: 5242780 bytes compared, 2097186 differ, 100 only in a.bin, 0 only in b.bin\n";
    // The expected text is the same for each setting, so neither the order nor the joining of runs
    // may depend on the number of threads.
    for (const char* threads : {"--threads=1", "--threads=4", "--threads=0"}) {
        SCOPED_TRACE(threads);
        auto r = ws.run({"-d", "--report=ranges", threads, "a.bin", "b.bin"});
        EXPECT_EQ(r.out, kBanner + "Compare a.bin with b.bin:\n" + runs);
        r = ws.run({"-d", "--report=json", threads, "a.bin", "b.bin"});
        // The same first run in decimal: 0xFFFF0 is 1048560 and 0x10000F is 1048591.
        EXPECT_NE(r.out.find("\"runs\": [\n  {\"kind\": \"differ\", \"first\": 1048560, \"last\": 1048591, \"size\": 32},\n"),
                  std::string::npos);
        EXPECT_NE(r.out.find("\"differ_runs\": 3, \"only_first_runs\": 1,"), std::string::npos);
    }
}

// The byte listing stays the default; --quiet keeps its totals alone, and
// --erased makes a gap and an erased byte alike there too.
TEST(CompareReport, ByteListingQuietAndErased) {
    Workspace ws;
    const std::string app = firmware_bytes(0x100, 34);
    ws.write("readback.bin", app + std::string(0x100, '\xFF'));
    ws.write("release.hex", intel_hex(0, app));
    auto r = ws.run({"-d", "readback.bin", "release.hex"});
    EXPECT_EQ(r.status, 1);
    // In this listing the bytes that one file alone holds count as differences too, hence 256
    // although the shared part is equal.
    EXPECT_EQ(r.out, kBanner + "Compare readback.bin with release.hex:\nFile 1 large!\n"
                               "Only file 1 holds 256 bytes, from 000100 to 0001FF.\nFound 256 differents.\n");
    r = ws.run({"-d", "--erased=FF", "readback.bin", "release.hex"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + "Compare readback.bin with release.hex:\nNo differents found.\n");
    // A byte written past the release's end, and one that the release has
    // and the flash lacks.
    std::string bad = app + std::string(0x100, '\xFF');
    bad[0x180] = 0x12;
    // Needs app[0x10] to be other than 0xFF, or there would be no difference to list.
    bad[0x10] = '\xFF';
    ws.write("readback.bin", bad);
    r = ws.run({"-d", "--erased=FF", "readback.bin", "release.hex"});
    char line[32];
    // The cast keeps a byte of 0x80 or more from being sign-extended and printed with eight digits
    // where char is signed. Where ranges would say "only in release.hex", this listing shows the
    // missing byte as FF beside the release's value.
    std::snprintf(line, sizeof line, "000010: FF %02X\n", static_cast<unsigned char>(app[0x10]));
    EXPECT_EQ(r.out, kBanner + "Compare readback.bin with release.hex:\n" + line +
                         "File 1 large!\nOnly file 1 holds 1 bytes, from 000180 to 000180.\nFound 2 differents.\n");
    // The listed byte at 000010 disappears with the banner and the heading, but it still counts
    // among the 2 differences and in the status.
    r = ws.run({"-d", "--quiet", "--erased=FF", "readback.bin", "release.hex"});
    EXPECT_EQ(r.out, "File 1 large!\nOnly file 1 holds 1 bytes, from 000180 to 000180.\nFound 2 differents.\n");
    EXPECT_EQ(r.status, 1);
}

TEST(CompareReport, OptionsAreChecked) {
    Workspace ws;
    ws.write("a.bin", "abc");
    struct Bad {
        std::vector<std::string> args;
        std::string err;
    };
    // The rows with -d compare a.bin with itself, which would succeed with valid options, so the
    // failure must come from the option. The last two rows give valid values without -d.
    const Bad bad[] = {
        {{"-d", "--report=lines", "a.bin", "a.bin"},
         "--report=lines: 'lines' is not a form of report (bytes, ranges, json or dump)\n"},
        {{"-d", "--erased=100", "a.bin", "a.bin"}, "--erased=100: '100' is not a byte (hexadecimal, 00 to FF)\n"},
        {{"-d", "--erased=", "a.bin", "a.bin"}, "--erased=: a byte is missing\n"},
        {{"-d", "--max-lines=x", "a.bin", "a.bin"}, "--max-lines=x: 'x' is not a decimal number of lines\n"},
        {{"--report=ranges", "a.bin", "b.bin"}, "varqo: --report is an option of a comparison; it goes with -d\n"},
        {{"--erased=FF", "--info", "a.bin"}, "varqo: --erased is an option of a comparison; it goes with -d\n"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.args[1]);
        const auto r = ws.run(b.args);
        EXPECT_EQ(r.err, b.err);
        // With -d, status 1 already means that the files differ, so a bad option has to return 2;
        // without -d it returns 1.
        EXPECT_EQ(r.status, b.args[0] == "-d" ? 2 : 1);
        // One row names b.bin, which is not there beforehand; the options must be refused before
        // any such file is created.
        EXPECT_FALSE(ws.exists("b.bin"));
    }
}

}  // namespace
