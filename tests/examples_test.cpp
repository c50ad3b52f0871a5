// The sample files in examples/ do what the README says of them.
#include <gtest/gtest.h>

#include <string>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

// Runs the converter on the sample files in one workspace, in an order that matters: blink.bin is
// created first, serves as the reference for the S19 result, and is patched last.
const std::string kExamples = VARQO_EXAMPLES;

TEST(Examples, SamplesConvertAndPatch) {
    Workspace ws;
    auto r = ws.run({kExamples + "/blink.hex", "blink.bin"});
    EXPECT_EQ(r.status, 0);
    // Limits are inclusive: 0x412 is 1042, so the file holds 1043 bytes.
    EXPECT_NE(r.out.find("Load limits: 00H-0412H\nSave file: blink.bin [1043 bytes]\n"), std::string::npos) << r.out;
    const std::string image = ws.read("blink.bin");
    EXPECT_EQ(image.substr(0x400, 18), "Varqo example data");

    // The S19 sample holds the same image at 0x8000.
    r = ws.run({"-oA", kExamples + "/blink.s19", "from_s19.bin"});
    EXPECT_NE(r.out.find("Load limits: 08000H-08412H\n"), std::string::npos) << r.out;
    // Equality also proves that no 0x8000 bytes of padding precede the data.
    EXPECT_EQ(ws.read("from_s19.bin"), image);

    r = ws.run({kExamples + "/eeprom.dmp", "eeprom.bin"});
    const std::string eeprom = ws.read("eeprom.bin");
    // Fatal check, because substr(0x40) below throws if the string is shorter than 0x40.
    ASSERT_EQ(eeprom.size(), 0x44u);
    EXPECT_EQ(eeprom.substr(0, 12), "Varqo EEPROM");
    EXPECT_EQ(eeprom.substr(0x40), "\xDE\xAD\xBE\xEF");

    r = ws.run({"-p" + kExamples + "/serial.txt", "blink.bin"});
    // Five matches the bytes checked below: four at 0x400 and one at 0x412, the image's last
    // offset.
    EXPECT_EQ(r.out, kBanner + "Patch file 'blink.bin' by 'serial.txt'\nPatch 5 bytes.\n");
    const std::string patched = ws.read("blink.bin");
    EXPECT_EQ(patched.substr(0x400, 4), "SN01");
    EXPECT_EQ(patched[0x412], '\x7F');
    EXPECT_EQ(patched.size(), image.size());
}

}  // namespace
