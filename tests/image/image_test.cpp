// The image as a value: data and gaps kept apart over the whole 32-bit
// address space, filled only when bytes are asked for, and the builder that
// readers fill it with.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "image/image_builder.h"
#include "image/image_spans.h"
#include "support/workspace.h"
#include "varqo/library.h"

using namespace varqo;
using namespace varqo::detail;

namespace {

const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string read(const Image& image, uint64_t from, size_t n, uint8_t fill = '.') {
    std::string out(n, '\0');
    image.copy(from, n, reinterpret_cast<uint8_t*>(out.data()), fill);
    return out;
}

TEST(ImageBuilder, RecordsInAnyOrderGiveTheSameImage) {
    // Records in order, backwards, and overlapping: a later byte stands over
    // an earlier one at the same address.
    const std::string data = varqo_test::pattern_bytes(0x3000);
    ImageBuilder forward, backward, overlapping;
    for (size_t i = 0; i < data.size(); i += 16) forward.put(0x08000000 + i, bytes_of(data) + i, 16);
    for (size_t i = data.size(); i >= 16; i -= 16) backward.put(0x08000000 + i - 16, bytes_of(data) + i - 16, 16);
    overlapping.put(0x08000000, bytes_of(std::string(0x3000, 'x')), 0x3000);
    for (size_t i = 0; i < data.size(); i += 16) overlapping.put(0x08000000 + i, bytes_of(data) + i, 16);
    for (ImageBuilder* b : {&forward, &backward, &overlapping}) {
        const Image image = b->finish();
        EXPECT_EQ(ranges_of(image), (std::vector<Range>{{0x08000000, 0x08002FFF}}));
        EXPECT_EQ(image.size(), 0x3000u);
        EXPECT_TRUE(read(image, 0x08000000, 0x3000) == data);
    }
    ImageBuilder later;
    later.put(0x100, bytes_of("abcdef"), 6);
    later.put(0x102, bytes_of("XY"), 2);
    later.put(0xFF, bytes_of("<"), 1);
    const Image image = later.finish();
    EXPECT_EQ(read(image, 0xFE, 9), ".<abXYef.");
    EXPECT_EQ(image.segment_count(), 1u);
}

TEST(ImageBuilder, BytesPastTheTopOfTheAddressSpaceAreDropped) {
    ImageBuilder b;
    EXPECT_EQ(b.put(0xFFFFFFF8, bytes_of(std::string(16, 'Z')), 16), 8u);
    EXPECT_EQ(b.put(kAddressSpace, bytes_of("x"), 1), 0u);
    const Image image = b.finish();
    EXPECT_EQ(ranges_of(image), (std::vector<Range>{{0xFFFFFFF8, 0xFFFFFFFF}}));
}

TEST(Image, GapsHoldNoValueUntilBytesAreAskedFor) {
    Image image;
    EXPECT_TRUE(image.write(0, bytes_of("AAAA"), 4));
    EXPECT_TRUE(image.write(0xFFFFFFFC, bytes_of("ZZZZ"), 4));
    EXPECT_EQ(image.size(), 8u);
    EXPECT_EQ(image.lowest(), 0u);
    EXPECT_EQ(image.highest(), 0xFFFFFFFFu);
    EXPECT_EQ(image.at(3), 'A');
    EXPECT_FALSE(image.at(4).has_value());
    EXPECT_EQ(read(image, 2, 4, 0xFF), "AA\xFF\xFF");
    uint8_t scratch[8];
    // A run that one segment holds is given where it lies.
    EXPECT_NE(image.view(0, 4, scratch, 0), scratch);
    EXPECT_EQ(image.view(2, 4, scratch, 0), scratch);
    EXPECT_EQ(image.data_in(Range{0, 0xFFFFFFFF}), 8u);
}

TEST(Image, WritesFillsAndCuts) {
    Image image;
    EXPECT_TRUE(image.write(0x10, bytes_of("0123456789"), 10));
    EXPECT_TRUE(image.write(0x18, bytes_of("abcd"), 4));  // over the end and beyond
    EXPECT_EQ(read(image, 0x10, 12), "01234567abcd");
    EXPECT_TRUE(image.fill(Range{0x0C, 0x1F}, '-'));
    EXPECT_EQ(read(image, 0x0C, 0x14), "----01234567abcd----");
    EXPECT_TRUE(image.erase(Range{0x12, 0x13}));
    EXPECT_EQ(ranges_of(image), (std::vector<Range>{{0x0C, 0x11}, {0x14, 0x1F}}));
    EXPECT_TRUE(image.keep(Range{0x10, 0x15}));
    EXPECT_EQ(read(image, 0x0E, 10), "..01..45..");
    // Byte by byte past the end stays one segment.
    Image grown;
    for (uint32_t i = 0; i < 5000; ++i) ASSERT_TRUE(grown.write(0x1000 + i, bytes_of("q"), 1));
    EXPECT_EQ(grown.segment_count(), 1u);
}

TEST(Image, MovesDropWhatLeavesTheAddressSpace) {
    Image image;
    EXPECT_TRUE(image.write(0x10, bytes_of("abcd"), 4));
    EXPECT_TRUE(image.write(0xFFFFFFFE, bytes_of("yz"), 2));
    Image down = image;
    EXPECT_TRUE(down.move(-0x12));
    EXPECT_EQ(ranges_of(down), (std::vector<Range>{{0, 1}, {0xFFFFFFEC, 0xFFFFFFED}}));
    EXPECT_EQ(read(down, 0, 2), "cd");
    Image up = image;
    EXPECT_TRUE(up.move(1));
    EXPECT_EQ(ranges_of(up), (std::vector<Range>{{0x11, 0x14}, {0xFFFFFFFF, 0xFFFFFFFF}}));
    // The image moved from is unchanged: copies share nothing they change.
    EXPECT_EQ(read(image, 0x10, 4), "abcd");
    EXPECT_TRUE(up.write(0x11, bytes_of("!"), 1));
    EXPECT_EQ(read(image, 0x10, 1), "a");
}

// Every change against a plain map of the bytes, in random order and
// over images that share their storage: writes over gaps and data, fills of
// one range and of many, cuts, moves, merges under both rules.
class ImageModel {
public:
    std::map<uint64_t, uint8_t> bytes;

    void write(uint64_t at, const std::string& data) {
        for (size_t i = 0; i < data.size() && at + i < kAddressSpace; ++i) bytes[at + i] = static_cast<uint8_t>(data[i]);
    }
    void fill(uint64_t from, uint64_t to, uint8_t value) {
        for (uint64_t a = from; a < to && a < kAddressSpace; ++a) bytes.emplace(a, value);
    }
    void erase(uint64_t from, uint64_t to) {
        bytes.erase(bytes.lower_bound(from), bytes.lower_bound(to));
    }
    void move(int64_t offset) {
        std::map<uint64_t, uint8_t> moved;
        for (const auto& [a, v] : bytes) {
            const int64_t to = static_cast<int64_t>(a) + offset;
            if (to >= 0 && to < static_cast<int64_t>(kAddressSpace)) moved[static_cast<uint64_t>(to)] = v;
        }
        bytes = std::move(moved);
    }
};

void expect_same(const Image& image, const ImageModel& model) {
    ASSERT_EQ(image.size(), model.bytes.size());
    uint64_t count = 0;
    for (size_t i = 0; i < image.segment_count(); ++i) {
        const Image::Segment s = image.segment(i);
        ASSERT_GT(s.size, 0u);
        if (i) {
            ASSERT_LE(image.segment(i - 1).end(), s.address);
        }
        for (uint64_t k = 0; k < s.size; ++k) {
            const auto it = model.bytes.find(s.address + k);
            ASSERT_TRUE(it != model.bytes.end()) << std::hex << s.address + k;
            ASSERT_EQ(it->second, s.bytes[k]) << std::hex << s.address + k;
        }
        count += s.size;
    }
    ASSERT_EQ(count, model.bytes.size());
    std::vector<Range> ranges;
    for (const auto& [a, v] : model.bytes) {
        if (!ranges.empty() && uint64_t{ranges.back().last} + 1 == a)
            ++ranges.back().last;
        else
            ranges.push_back(Range{static_cast<uint32_t>(a), static_cast<uint32_t>(a)});
    }
    ASSERT_TRUE(ranges_of(image) == ranges);
}

TEST(Image, EveryChangeAsAMapOfItsBytesHasIt) {
    std::mt19937 random(20240601);
    auto pick = [&](uint64_t n) { return static_cast<uint64_t>(random() % n); };
    for (int round = 0; round < 150; ++round) {
        // Images near 0, near the top of the address space, or both.
        const uint64_t bases[] = {0, 0x08000000, kAddressSpace - 0x1000};
        const uint64_t base = bases[round % 3];
        auto address = [&] { return base + pick(0x1000); };
        Image image;
        ImageModel model;
        std::vector<std::pair<Image, ImageModel>> copies;
        for (int step = 0; step < 120; ++step) {
            SCOPED_TRACE(::testing::Message() << "round " << round << " step " << step);
            const uint64_t a = address(), n = 1 + pick(step % 7 == 0 ? 0x300 : 24);
            switch (pick(9)) {
            case 0:
            case 1: {
                std::string data(n, '\0');
                for (char& c : data) c = static_cast<char>(random());
                EXPECT_TRUE(image.write(a, bytes_of(data), data.size()));
                model.write(a, data);
                break;
            }
            case 2: {
                const uint8_t v = static_cast<uint8_t>(random());
                EXPECT_TRUE(image.fill(span(a, std::min(a + n, kAddressSpace)), v));
                model.fill(a, a + n, v);
                break;
            }
            case 3: {
                // Many ranges at once, in any order, some overlapping.
                std::vector<Range> ranges;
                const uint8_t v = static_cast<uint8_t>(random());
                for (uint64_t k = pick(12); k > 0; --k) {
                    const uint64_t from = address(), to = std::min(from + pick(40), kAddressSpace - 1);
                    ranges.push_back(Range{static_cast<uint32_t>(from), static_cast<uint32_t>(to)});
                    model.fill(from, to + 1, v);
                }
                EXPECT_TRUE(image.fill(ranges, v));
                break;
            }
            case 4:
                EXPECT_TRUE(image.erase(span(a, std::min(a + n, kAddressSpace))));
                model.erase(a, a + n);
                break;
            case 5:
                if (pick(4) == 0) {
                    EXPECT_TRUE(image.keep(span(a, std::min(a + 8 * n, kAddressSpace))));
                    model.erase(0, a);
                    model.erase(a + 8 * n, kAddressSpace);
                }
                break;
            case 6: {
                const int64_t offset = static_cast<int64_t>(pick(64)) - 32;
                EXPECT_TRUE(image.move(offset));
                model.move(offset);
                break;
            }
            case 7: {
                // Another image, or a copy of this one moved, merged in.
                Image other;
                ImageModel theirs;
                if (pick(2)) {
                    other = image;
                    theirs = model;
                    const int64_t offset = static_cast<int64_t>(pick(16)) - 8;
                    EXPECT_TRUE(other.move(offset));
                    theirs.move(offset);
                } else {
                    for (uint64_t k = pick(6); k > 0; --k) {
                        const uint64_t at = address();
                        std::string data(1 + pick(30), '\0');
                        for (char& c : data) c = static_cast<char>(random());
                        EXPECT_TRUE(other.write(at, bytes_of(data), data.size()));
                        theirs.write(at, data);
                    }
                }
                const bool last = pick(2);
                std::vector<Image::Difference> differences;
                EXPECT_TRUE(image.merge(other, last ? Image::Overlap::take_last : Image::Overlap::keep_first, differences));
                uint64_t differing = 0;
                for (const auto& [at, v] : theirs.bytes) {
                    const auto it = model.bytes.find(at);
                    if (it == model.bytes.end()) {
                        model.bytes[at] = v;
                    } else if (it->second != v) {
                        ++differing;
                        if (last) it->second = v;
                    }
                }
                uint64_t said = 0;
                for (const Image::Difference& d : differences) said += d.bytes;
                EXPECT_EQ(said, differing);
                break;
            }
            case 8:
                copies.emplace_back(image, model);
                break;
            }
            expect_same(image, model);
            if (HasFatalFailure()) return;
        }
        // The copies taken on the way are as they were.
        for (const auto& [copy, was] : copies) expect_same(copy, was);
    }
}

// A change that finds no memory returns false, and the image, and the copy
// that shares its bytes, are as they were: under a limit of the address
// space a little above what the process holds, a 32 MiB segment cannot be
// copied to be changed, and a gap of 4 GiB cannot be filled.
TEST(Image, NoMemoryIsFalseAndTheImageAsItWas) {
#ifdef VARQO_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit leaves";
#endif
    const std::string big = varqo_test::pattern_bytes(32u << 20);
    const pid_t pid = fork();
    if (pid == 0) {
        // The steps, each its own status when it fails.
        Image image;
        if (!image.write(0x08001000, bytes_of(big), big.size()) || !image.write(0x1FFF7800, bytes_of("opt"), 3))
            _exit(10);
        const Image copy = image;
        const std::vector<Range> ranges = ranges_of(image);
        // Memory for the checks, taken before the limit.
        std::vector<Range> now;
        now.reserve(4);
        std::string scratch(big.size(), '\0');
        auto as_it_was = [&](const Image& i) {
            const Image::RangeList walk = i.ranges();
            now.assign(walk.begin(), walk.end());
            i.copy(0x08001000, big.size(), reinterpret_cast<uint8_t*>(scratch.data()), 0);
            uint8_t opt[3];
            i.copy(0x1FFF7800, 3, opt, 0);
            return now == ranges && i.segment_count() == 2 && scratch == big && std::memcmp(opt, "opt", 3) == 0;
        };
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        if (pages <= 0) _exit(11);
        const rlimit limit{static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + (16 << 20)), RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(12);
        // Over a gap and into the shared segment: the segment's copy fails,
        // and the gap before it is not filled either.
        if (image.write(0x08000FF8, bytes_of("0123456789abcdef"), 16)) _exit(1);
        if (!as_it_was(image) || !as_it_was(copy)) _exit(2);
        if (image.fill(Range{0, 0xFFFFFFFF}, 0xFF)) _exit(3);
        if (image.fill(std::vector<Range>{{0, 0x7FFFFFFF}, {0x80000000, 0xFFFFFFFF}}, 0xFF)) _exit(4);
        if (!as_it_was(image) || !as_it_was(copy)) _exit(5);
        // What needs little memory still goes.
        if (!image.write(0x1FFF7800, bytes_of("OPT"), 3) || image.at(0x1FFF7800) != 'O') _exit(6);
        if (copy.at(0x1FFF7800) != 'o') _exit(7);
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = -1;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The peak resident memory of one run of the program, in bytes, measured in
// a child of its own, and the run's status.
long peak_of_run(const varqo_test::Workspace& ws, const std::vector<std::string>& args, const varqo_test::RunOptions& how,
                 int& status) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        const varqo_test::Run r = ws.run(args, how);
        struct rusage usage;
        getrusage(RUSAGE_CHILDREN, &usage);
        const long said[2] = {usage.ru_maxrss, r.status};
        _exit(::write(fds[1], said, sizeof said) == sizeof said ? 0 : 1);
    }
    close(fds[1]);
    long said[2] = {-1, -1};
    const bool read_all = ::read(fds[0], said, sizeof said) == static_cast<ssize_t>(sizeof said);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    status = read_all ? static_cast<int>(said[1]) : -1;
    return read_all ? said[0] * 1024 : -1;
}

// Many gaps filled at once, of every size: a few bytes, more than the first
// block that small fills share, more than a shared block takes.
TEST(Image, FillsOfManyGapsOfAnySize) {
    Image image;
    std::string expected(0x60000, 'f');
    for (uint32_t at : {0x0u, 0x100u, 0x6000u, 0x20000u, 0x5FFFFu}) {
        EXPECT_TRUE(image.write(at, bytes_of("D"), 1));
        expected[at] = 'D';
    }
    EXPECT_TRUE(image.fill(std::vector<Range>{{0x50000, 0x5FFFF}, {0, 0x1FFFF}, {0x20000, 0x4FFFF}}, 'f'));
    EXPECT_EQ(image.size(), 0x60000u);
    EXPECT_TRUE(read(image, 0, 0x60000) == expected);
    EXPECT_EQ(ranges_of(image), (std::vector<Range>{{0, 0x5FFFF}}));
}

// A segment costs its bytes and no more than 64 more: a million one-byte
// S3 records, a byte every other address, converted to sparse HEX.
TEST(ImageMemory, AMillionSegmentsOfOneByte) {
    SKIP_ON_WINDOWS("the memory measured would be Wine's");
#ifdef VARQO_SANITIZED
    GTEST_SKIP() << "the sanitizers' memory would be measured";
#endif
    constexpr uint32_t kSegments = 1000000;
    std::string text;
    text.reserve(kSegments * 17);
    for (uint32_t i = 0; i < kSegments; ++i)
        text += varqo_test::srec_record('3', 0x08000000 + 2 * i, 4, std::string(1, static_cast<char>(i)));
    varqo_test::Workspace ws;
    ws.write("many.s19", text + "S70500000000FA\n");
    int status = -1;
    const long peak = peak_of_run(ws, {"--quiet", "--sparse", "many.s19", "out.hex"}, {}, status);
    EXPECT_EQ(status, 0);
    // The program's own start-up, its buffers and what it maps of the
    // input: a few MiB.
    constexpr long kBase = 10l << 20;
    EXPECT_LT(peak, kBase + long{kSegments} * (64 + 1)) << peak / 1048576 << " MiB";
    EXPECT_GT(peak, 0);
}

// A small file merged in costs a few KiB once it is joined: three hundred
// of 256 bytes fit in 24 MiB of address space.
TEST(ImageMemory, ManySmallMergedFiles) {
    SKIP_ON_WINDOWS("Wine needs more address space than the limit leaves");
#ifdef VARQO_SANITIZED
    GTEST_SKIP() << "the sanitizers need more address space";
#endif
    varqo_test::Workspace ws;
    std::vector<std::string> args = {"--quiet", "-oA"};
    std::string expected;
    for (uint32_t i = 0; i < 300; ++i) {
        const std::string name = "part" + std::to_string(i) + ".hex";
        const std::string bytes = varqo_test::pattern_bytes(256, i + 1);
        ws.write(name, varqo_test::intel_hex(0x08000000 + 0x1000 * i, bytes));
        args.push_back(i == 0 ? name : "--merge=" + name);
        expected += bytes;
    }
    args.push_back("all.bin");
    varqo_test::RunOptions tight;
    tight.address_space_limit = 24l << 20;
    auto r = ws.run(args, tight);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string all = ws.read("all.bin");
    ASSERT_EQ(all.size(), 0x1000u * 299 + 256);
    for (uint32_t i = 0; i < 300; ++i) ASSERT_TRUE(all.substr(0x1000 * i, 256) == expected.substr(256 * i, 256)) << i;
}

TEST(Library, ReadsAndWritesInMemory) {
    const std::string hex = ":020000040800F2\n:0400000001020304F2\n:00000001FF\n";
    Image image;
    Report report;
    ASSERT_TRUE(read_image_bytes(hex.data(), hex.size(), format_letter("hex"), image, report));
    EXPECT_EQ(ranges_of(image), (std::vector<Range>{{0x08000000, 0x08000003}}));
    std::string out;
    ASSERT_TRUE(write_image_bytes(image, format_letter("srec"), out, report, {}, Range{0x08000000, 0x08000003}));
    EXPECT_EQ(out, "S00600004844521B\nS3090800000001020304E4\nS70500000000FA\n");
    // A fault: false, and the reason the command line gives.
    const std::string bad = ":0100000041BF\n";
    EXPECT_FALSE(read_image_bytes(bad.data(), bad.size(), 'H', image, report, {}, "bad.hex"));
    EXPECT_EQ(report.last_error(), "bad.hex:1: checksum BF, the record's bytes need BE");
    // A merge whose offset would carry data out of the address space is
    // refused, the image left as the inputs before it.
    Image top, base;
    EXPECT_TRUE(top.write(0xFFFFFFF0, bytes_of("0123456789abcdef"), 16));
    EXPECT_TRUE(base.write(0, bytes_of("x"), 1));
    for (const auto& [offset, said] : std::vector<std::pair<int64_t, std::string>>{
             {0, ""},
             {1, "top: its data at FFFFFFF0H-FFFFFFFFH would move past FFFFFFFFH by the offset 1H; nothing is written"},
             {-int64_t{0xFFFFFFF1},
              "top: its data at FFFFFFF0H-FFFFFFFFH would move below 0 by the offset -FFFFFFF1H; nothing is written"}}) {
        MergeResult result;
        Report merged;
        EXPECT_EQ(merge_images({{"base", base, 0}, {"top", top, offset}}, OverlapRule::error, result, merged),
                  said.empty());
        EXPECT_EQ(merged.last_error(), said);
        EXPECT_EQ(ranges_of(result.image), said.empty() ? (std::vector<Range>{{0, 0}, {0xFFFFFFF0, 0xFFFFFFFF}})
                                                      : (std::vector<Range>{{0, 0}}));
    }
    EXPECT_EQ(format_letter("S19"), 'S');
    EXPECT_EQ(format_letter("ihex"), 'H');
    EXPECT_EQ(format_letter("nothing"), 0);
}

}  // namespace
