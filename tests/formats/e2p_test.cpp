/*
 * Checks how files with a 152-byte header and data behind it are loaded and saved as raw binary.
 * e2p_header() makes the header, the cases add data or cut the file short, and the run's status,
 * messages and output file are compared. The size in the header decides how much is read: bytes
 * beyond it are ignored, and missing ones are an error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

// The size lies at offsets 14 to 17, low byte first; apart from it and the signature the header is
// zero.
std::string e2p_header(uint32_t size, const std::string& signature = "E2P!Lanc") {
    std::string header(152, '\0');
    header.replace(0, signature.size(), signature);
    for (int i = 0; i < 4; ++i) header[14 + i] = static_cast<char>(size >> (8 * i));
    return header;
}

const std::string kNoSignature = "Warning! E2P signature not present!\n";

struct E2pCase {
    const char* title;
    std::string file;
    std::string messages;
    std::string image;  // empty: nothing written
    std::string errors = "";
    int status = 0;
};

TEST(E2pReader, SizeFromTheHeader) {
    const std::string data = pattern_bytes(0x100);
    // 98305 bytes, one more than three times 32768, so the last address is 018000H.
    const std::string odd = pattern_bytes(32768 * 3 + 1, 3);
    // A wrong signature only warns, with status 2, and the data are still saved. The 16-byte file
    // holds just the low two size bytes, 20 01; the absent upper ones count as zero, which gives
    // 288.
    const E2pCase cases[] = {
        {"with signature", e2p_header(0x100) + data + "trailing bytes", "Load limits: 00H-0FFH\n", data, "", 0},
        {"other signature", e2p_header(0x100, "E2P?Lanc") + data, kNoSignature + "Load limits: 00H-0FFH\n", data, "", 2},
        {"size 0", e2p_header(0), "0 bytes loaded.\n", "", "", 1},
        {"shorter than its size", e2p_header(0x100) + data.substr(0, 16), "", "",
         "in.e2p: the file ends after 16 of its 256 data bytes\n", 1},
        {"size across read pieces", e2p_header(static_cast<uint32_t>(odd.size())) + odd, "Load limits: 00H-018000H\n",
         odd, "", 0},
        {"file of 16 bytes", e2p_header(0x0120).substr(0, 16), "", "",
         "in.e2p: the file ends after 0 of its 288 data bytes\n", 1},
        {"file of 3 bytes", "E2P", kNoSignature + "0 bytes loaded.\n", "", "", 1},
    };
    for (const E2pCase& c : cases) {
        SCOPED_TRACE(c.title);
        Workspace ws;
        ws.write("in.e2p", c.file);
        auto r = ws.run({"-f77", "in.e2p", "out.bin"});
        EXPECT_EQ(r.status, c.status);
        std::string expected = kBanner + "Open file: in.e2p\n" + c.messages;
        if (!c.image.empty()) expected += "Save file: out.bin [" + std::to_string(c.image.size()) + " bytes]\n";
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, c.errors);
        if (c.image.empty()) {
            EXPECT_FALSE(ws.exists("out.bin"));
            continue;
        }
        EXPECT_TRUE(ws.read("out.bin") == c.image);
    }
}

TEST(E2pReader, OutputCodeE2pIsWrittenAsRawBinary) {
    Workspace ws;
    ws.write("in.e2p", e2p_header(4) + "abcd");
    auto r = ws.run({"in.e2p"});
    EXPECT_EQ(r.out, kBanner + "Unknown output file type, save as bin\nOpen file: in.e2p\n"
                               "Load limits: 00H-03H\nSave file: in.bin [4 bytes]\n");
    EXPECT_EQ(ws.read("in.bin"), "abcd");
}

}  // namespace
