// One rule for the exit status of every operation: 1 when the job could not
// be done, 2 when it was done but a message says the data may be incomplete
// or not what was expected, 0 otherwise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/workspace.h"

using namespace varqo_test;

namespace {

// One run of the program: its arguments and the exit status it must give. The arguments name files
// relative to the workspace, so an input must be among those the loop below writes, unless the
// case is about a missing one.
struct StatusCase {
    const char* title;
    std::vector<std::string> args;
    int status;
};

TEST(ExitStatus, EveryOperation) {
    // Nothing creates none.bin or the directory no/dir; the cases for missing inputs and
    // uncreatable outputs depend on that.
    const StatusCase cases[] = {
        {"conversion", {"fw.bin", "out.hex"}, 0},
        {"command-line error", {"-q", "fw.bin"}, 1},
        {"input that cannot be opened", {"none.bin", "out.bin"}, 1},
        {"output that cannot be created", {"fw.bin", "no/dir/fw.hex"}, 1},
        {"output device that is full", {"fw.bin", "/dev/full"}, 1},
        {"nothing loaded", {"empty.hex", "out.bin"}, 1},
        {"type that cannot be read", {"a.asm", "out.bin"}, 1},
        {"letter without a writer", {"-tz", "fw.bin", "out.bin"}, 1},
        {"checksum error", {"bad.hex", "out.bin"}, 1},
        {"S-record checksum error", {"bad.s19", "out.bin"}, 1},
        {"checksum error, ignored", {"--ignore-checksums", "bad.hex", "out.bin"}, 2},
        {"S-record checksum error, ignored", {"--ignore-checksums", "bad.s19", "out.bin"}, 2},
        {"no end record", {"open.hex", "out.bin"}, 1},
        {"no end record, accepted", {"--accept-truncated", "open.hex", "out.bin"}, 2},
        {"bytes one file gives twice", {"twice.hex", "out.bin"}, 1},
        {"bytes one file gives twice, the earlier standing", {"--overlap=first", "twice.hex", "out.bin"}, 0},
        {"data beyond 16 MiB only", {"high.hex", "out.bin"}, 1},
        {"-s beyond 16 MiB", {"-s2000000", "fw.bin", "out.bin"}, 0},
        {"-s that cuts data", {"-s4", "fw.bin", "out.bin"}, 2},
        {"E2P without signature", {"plain.e2p", "out.bin"}, 2},
        // Compare ends as cmp does: 0 same, 1 different, 2 trouble.
        {"compare, equal", {"-d", "fw.bin", "fw.hex"}, 0},
        {"compare, differences", {"-d", "fw.bin", "other.bin"}, 1},
        {"compare, different sizes", {"-d", "fw.bin", "short.bin"}, 1},
        {"compare, missing file", {"-d", "fw.bin", "none.bin"}, 2},
        {"compare, input that loads nothing", {"-d", "fw.bin", "empty.hex"}, 2},
        {"compare, checksum error", {"-d", "bad.hex", "fw.bin"}, 2},
        {"compare, unknown option", {"-d", "-q", "fw.bin", "fw.bin"}, 2},
        {"compare, input that is ELF garbage", {"-d", "fw.bin", "bad.elf"}, 2},
        {"explode", {"-e4", "fw.bin"}, 0},
        {"explode, missing input", {"-e4", "none.bin"}, 1},
        {"explode, part that cannot be created", {"-e4", "fw.bin", "no/dir/p.bin"}, 1},
        {"patch", {"-pok.txt", "target.bin"}, 0},
        {"patch, already patched", {"-pdone.txt", "target.bin"}, 0},
        {"patch, address out of range", {"-prange.txt", "target.bin"}, 1},
        {"patch, wrong data", {"-pwrong.txt", "target.bin"}, 1},
        {"patch, error at a line", {"-pbroken.txt", "target.bin"}, 1},
        {"patch, missing script", {"-pnone.txt", "target.bin"}, 1},
        {"patch, missing target", {"-pok.txt", "none.bin"}, 1},
        {"patch, empty target", {"-pok.txt", "empty.bin"}, 1},
        {"patch, text target", {"-pok.txt", "fw.hex"}, 1},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.title);
        // A new workspace for each case, because jobs change their files. If ok.txt had already
        // turned the first byte of target.bin into 41, done.txt would find its old value there and
        // patch it, instead of finding the work done.
        Workspace ws;
        ws.write("fw.bin", "abcdefgh");
        ws.write("other.bin", "abcdefgX");
        ws.write("short.bin", "abcdefg");
        // The checksum is right (01 + 41 = 42, and 42 + BE = 100), so the absent end record is the
        // one thing wrong.
        ws.write("open.hex", ":0100000041BE\n");
        // Both records are valid and give address 0, first 41, then 42.
        ws.write("twice.hex", ":0100000041BE\n:0100000042BD\n:00000001FF\n");
        // The literal is split because a hex escape takes every hex digit after it: unsplit, the E
        // would join \x7F.
        ws.write("bad.elf", "\x7F" "ELF garbage");
        ws.write("fw.hex", intel_hex(0, "abcdefgh"));
        ws.write("empty.hex", ":00000001FF\n");
        ws.write("a.asm", "  DB 01H\n");
        // BF is one more than the right checksum, BE; the end record is intact.
        ws.write("bad.hex", ":0100000041BF\n:00000001FF\n");
        // 04 + 00 + 00 + 41 = 45, whose complement is BA, so BB is wrong by one.
        ws.write("bad.s19", "S104000041BB\nS9030000FC\n");
        ws.write("high.hex", intel_hex(0x08000000, "abc"));
        std::string unsigned_e2p(152, '\0');
        // Eight characters replace eight, so the header keeps its 152 bytes and the data starts
        // right after it.
        unsigned_e2p.replace(0, 8, "E2P?Lanc");
        unsigned_e2p[14] = 4;
        ws.write("plain.e2p", unsigned_e2p + "abcd");
        // The bytes 30 31 32 33. The scripts below give an address, the old byte where there is
        // one, and the new byte, in hex.
        ws.write("target.bin", "0123");
        ws.write("empty.bin", "");
        ws.write("ok.txt", "0 30 41\n");
        // Old and new are swapped against ok.txt: address 0 already holds the new value, 30.
        ws.write("done.txt", "0 41 30\n");
        ws.write("range.txt", "10 41\n");
        // Address 0 holds 30, which is neither the old value 55 nor the new value 41.
        ws.write("wrong.txt", "0 55 41\n");
        ws.write("broken.txt", "0\n");
        auto r = ws.run(c.args);
        // EXPECT, not ASSERT, so one wrong status does not keep the later cases from running.
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
    }
}

}  // namespace
