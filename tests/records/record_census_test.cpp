// The records of each type that --info counts: the same whether a file is
// counted in pieces on several threads or in one pass, whatever its lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io/input_stream.h"
#include "records/record_census.h"
#include "support/workspace.h"

using namespace varqo::detail;
using namespace varqo_test;

namespace {

// Both ways of counting go through the same call and differ in parallel_from alone: 0 lets the
// smallest file be split, UINT64_MAX keeps these files in one pass. The format comes from the hex
// flag, not from the file's name.
RecordCensus census_of(const Workspace& ws, const std::string& name, bool hex, bool in_pieces) {
    InputStream in;
    EXPECT_TRUE(in.open(ws.path(name).c_str(), false));
    varqo::ReadSettings settings;
    settings.parallel_from = in_pieces ? 0 : UINT64_MAX;
    settings.piece_size = 37;  // pieces of a line or two
    settings.threads = 4;
    return hex ? count_hex_records(in, settings) : count_srec_records(in, settings);
}

// Puts a blank after each item, the last one too, so the expected strings in the cases must end in
// a blank.
std::string text_of(const RecordCensus& c) {
    std::string text;
    for (const auto& [type, n] : c.types) text += type + ":" + std::to_string(n) + " ";
    for (const unsigned bits : c.address_bits) text += std::to_string(bits) + "-bit ";
    return text;
}

TEST(RecordCensus, InPiecesAsInOnePass) {
    // 40 bytes make records of 16, 16 and 8, and 20 bytes make 16 and 4: the five 00 records
    // expected below.
    const std::string hex = intel_hex({{0, std::string(40, 'a')}, {0x08000000, std::string(20, 'b')}}, hex_record(5, 0, "abcd"));
    std::string srec = "S00600004844521B\n";
    srec += srec_record('1', 0, 2, "abc") + srec_record('2', 0x10000, 3, "de");
    srec += srec_record('3', 0x08000000, 4, std::string(40, 'f')) + "S5030003F9\n" + srec_record('7', 0, 4, "");
    std::string crlf = hex;
    // Stepping by 2 passes the inserted CR and its LF; a smaller step would find the same LF again
    // and loop without end.
    for (size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) crlf.insert(at, 1, '\r');
    struct Case {
        const char* title;
        std::string text;
        bool hex;
        std::string census;
    };
    // The first HEX line takes 44 characters with its line end, so a cut at 60 falls inside the
    // second data record: two 00 records, and no 04 record yet to make the addresses 32-bit.
    const Case cases[] = {
        {"HEX", hex, true, "00:5 01:1 04:1 05:1 32-bit "},
        {"CR LF, a byte-order mark, blanks before records", "\xEF\xBB\xBF  " + crlf, true, "00:5 01:1 04:1 05:1 32-bit "},
        // Lines after the end record, or after a Ctrl-Z, are not counted;
        // the line that a Ctrl-Z cuts is.
        {"after the end record", hex + hex, true, "00:5 01:1 04:1 05:1 32-bit "},
        {"a Ctrl-Z", hex.substr(0, 60) + "\x1A" + hex.substr(60), true, "00:2 16-bit "},
        {"segment addresses", hex_record(2, 0, "\x10\x00") + hex_record(0, 0, "xy") + ":00000001FF\n", true,
         "00:1 01:1 02:1 20-bit "},
        {"text that is no record", "a note\n" + hex_record(0, 0, "x") + ":ZZ\n:00000001FF\n", true, "00:1 01:1 16-bit "},
        {"S-records", srec, false, "S0:1 S1:1 S2:1 S3:1 S5:1 S7:1 16-bit 24-bit 32-bit "},
        {"S-records without a line end at the end", srec.substr(0, srec.size() - 1), false,
         "S0:1 S1:1 S2:1 S3:1 S5:1 S7:1 16-bit 24-bit 32-bit "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write("f.txt", c.text);
        const std::string one = text_of(census_of(ws, "f.txt", c.hex, false));
        // The one-pass result is held against the fixed text first, so that two counts wrong in
        // the same way cannot pass.
        EXPECT_EQ(one, c.census);
        EXPECT_EQ(text_of(census_of(ws, "f.txt", c.hex, true)), one);
    }
}

}  // namespace
