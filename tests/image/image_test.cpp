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
#include "image/storage.h"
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

std::string read_with(const Image& image, uint64_t from, size_t n, const Fill& fill) {
    std::string out(n, '\0');
    const uint8_t* p = image.view(from, n, reinterpret_cast<uint8_t*>(out.data()), fill);
    return std::string(reinterpret_cast<const char*>(p), n);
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
// copied to be written over, and a gap of 4 GiB cannot be filled.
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
        // Over a gap and most of the shared segment: the segment's copy
        // fails, and the gap before it is not filled either.
        if (image.write(0x08000FF8, bytes_of(big), big.size())) _exit(1);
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

// Small writes into a large piece the image may not change (a mapped file,
// here borrowed bytes) go into pieces of their own: the bytes read back are
// those written over those borrowed, the borrowed bytes and a copy taken
// before stay as they were, and the data stay one range. Enough writes to
// pass the number of pieces from which a piece is copied instead.
TEST(Image, SmallWritesIntoBorrowedBytes) {
    const std::string original = varqo_test::pattern_bytes(4 << 20, 5);
    auto borrowed = Storage::borrow(bytes_of(original), original.size(), [] {});
    ImageBuilder builder;
    builder.adopt(0x08000000, borrowed, bytes_of(original), original.size());
    Image image = builder.finish();
    const Image before = image;
    std::string model = original;
    std::mt19937 random(7);
    for (int k = 0; k < 6000; ++k) {
        // Near the ends of the data now and then, and past the end.
        const uint64_t at = k % 50 == 0 ? 0 : k % 50 == 1 ? model.size() - 3 : random() % (model.size() + 16);
        std::string data(1 + random() % (k % 10 == 0 ? 4000 : 9), '\0');
        for (char& c : data) c = static_cast<char>(random());
        ASSERT_TRUE(image.write(0x08000000 + at, bytes_of(data), data.size()));
        if (at + data.size() > model.size()) model.resize(at + data.size());
        model.replace(at, data.size(), data);
        if (k % 1000 == 999 || k < 20) {
            SCOPED_TRACE(k);
            ASSERT_EQ(ranges_of(image).size(), 1u);
            ASSERT_EQ(image.size(), model.size());
            ASSERT_TRUE(read(image, 0x08000000, model.size()) == model);
        }
    }
    EXPECT_TRUE(std::memcmp(bytes_of(original), varqo_test::pattern_bytes(4 << 20, 5).data(), original.size()) == 0);
    EXPECT_TRUE(read(before, 0x08000000, original.size()) == original);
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

// A pattern laid on the addresses: the byte at A is pattern[A mod N] in
// every gap, however the gaps fall; the stated generator's bytes depend on
// the address and the seed alone.
TEST(Fill, PatternsAndRandomBytesFollowTheAddress) {
    const Fill pattern = Fill::pattern({0xDE, 0xAD, 0xBE, 0xEF, 0x01});
    EXPECT_FALSE(pattern.is_byte());
    EXPECT_TRUE(Fill::pattern({0x5A}).is_byte());
    EXPECT_EQ(Fill::pattern({0x5A}).byte(), 0x5A);
    EXPECT_TRUE(Fill::pattern({}).is_byte());
    std::mt19937 random(31);
    for (int k = 0; k < 300; ++k) {
        const uint64_t at = k < 3 ? kAddressSpace - 1 - k : random() % kAddressSpace;
        const size_t n = k % 10 == 0 ? 70000 : random() % 40;
        std::vector<uint8_t> out(n);
        pattern.bytes(at, out.data(), n);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], pattern.pattern_bytes()[(at + i) % 5]) << at << "+" << i;
        // A random fill asked for in two pieces is the same as in one.
        const Fill noise = Fill::random(random());
        std::vector<uint8_t> whole(n), halves(n);
        noise.bytes(at, whole.data(), n);
        noise.bytes(at, halves.data(), n / 3);
        noise.bytes(at + n / 3, halves.data() + n / 3, n - n / 3);
        ASSERT_EQ(whole, halves);
    }
    // SplitMix64's outputs 1 and 2 for the seeds 1 and 0x1234, as Python
    // computes them (Fill documents the rule), and the last bytes of the space.
    const struct {
        uint64_t seed, address;
        const char* hex;
    } known[] = {
        {1, 0, "c15c0289ec2d0a9167ec8e65a18debbe"},
        {1, 3, "89ec2d0a9167ec8e65a18debbe5e"},
        {0x1234, 0xFFFFFFF8, "3e5e78a2207ec588"},
    };
    for (const auto& k : known) {
        std::string hex;
        std::vector<uint8_t> out(std::strlen(k.hex) / 2);
        Fill::random(k.seed).bytes(k.address, out.data(), out.size());
        char digits[3];
        for (uint8_t b : out) {
            std::snprintf(digits, sizeof digits, "%02x", b);
            hex += digits;
        }
        EXPECT_EQ(hex, k.hex) << k.seed << " at " << k.address;
    }
}

TEST(Fill, ImagesCopyAndFillGapsWithAPattern) {
    Image image;
    EXPECT_TRUE(image.write(0x1002, bytes_of("ab"), 2));
    EXPECT_TRUE(image.write(0x1009, bytes_of("c"), 1));
    const Fill pattern = Fill::pattern({'0', '1', '2', '3'});
    // 0x1000 is a multiple of 4: the gap at 0x1004 begins with '0'.
    EXPECT_EQ(read_with(image, 0x1000, 12, pattern), "01ab01230c23");
    const uint8_t* view = image.view(0x1002, 2, nullptr, pattern);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view), 2), "ab");
    Image filled = image;
    EXPECT_TRUE(filled.fill(std::vector<Range>{{0x1001, 0x1005}, {0x1008, 0x100B}}, pattern));
    EXPECT_EQ(ranges_of(filled), (std::vector<Range>{{0x1001, 0x1005}, {0x1008, 0x100B}}));
    EXPECT_EQ(read(filled, 0x1000, 12), ".1ab01..0c23");
    EXPECT_TRUE(filled.fill(Range{0xFFFFFFFE, 0xFFFFFFFF}, Fill::pattern({'x', 'y', 'z'})));
    // 0xFFFFFFFE mod 3 is 2.
    EXPECT_EQ(read(filled, 0xFFFFFFFE, 2), "zx");
    EXPECT_EQ(read(image, 0x1000, 12), "..ab.....c..");  // the copy is untouched
}

// A few bytes written into a large piece that the image may not change in
// place (bytes another image shares, a mapped input) go over it in a piece
// of their own: the piece is not copied, and neither image sees the other's.
TEST(Image, SmallWritesOverSharedLargePieces) {
    std::mt19937 random(77);
    constexpr uint64_t kBase = 0x08000000;
    for (int round = 0; round < 12; ++round) {
        std::string data(0x40000, '\0');
        for (char& c : data) c = static_cast<char>(random());
        Image image;
        EXPECT_TRUE(image.write(kBase, bytes_of(data), data.size()));
        ImageModel model;
        model.write(kBase, data);
        const Image shared = image;
        const ImageModel was = model;
        // The first write splits the piece around itself.
        EXPECT_TRUE(image.write(kBase + 0x1000, bytes_of("first"), 5));
        model.write(kBase + 0x1000, "first");
        EXPECT_EQ(image.segment_count(), 3u);
        for (int step = 0; step < 40; ++step) {
            const uint64_t a = kBase - 0x10 + random() % (data.size() + 0x20);
            std::string bytes(1 + random() % (step % 5 == 0 ? 0x3000 : 16), '\0');
            for (char& c : bytes) c = static_cast<char>(random());
            EXPECT_TRUE(image.write(a, bytes_of(bytes), bytes.size()));
            model.write(a, bytes);
            if (step % 13 == 12) {
                // Another copy shares what the overlays made too.
                Image again = image;
                EXPECT_TRUE(again.write(kBase, bytes_of("!"), 1));
            }
        }
        expect_same(image, model);
        expect_same(shared, was);
        if (HasFatalFailure()) return;
    }
    // A mapped input (of the size from which raw files are mapped): four
    // bytes in the middle make three segments.
    varqo_test::Workspace ws;
    const std::string file = varqo_test::pattern_bytes(4 << 20);
    ws.write("big.bin", file);
    Image mapped;
    Report report;
    ASSERT_TRUE(read_image_file(ws.path("big.bin"), 'B', mapped, report));
    ASSERT_EQ(mapped.segment_count(), 1u);
    EXPECT_TRUE(mapped.write(0x80000, bytes_of("WXYZ"), 4));
    EXPECT_EQ(mapped.segment_count(), 3u);
    std::string expected = file;
    expected.replace(0x80000, 4, "WXYZ");
    EXPECT_TRUE(read(mapped, 0, file.size()) == expected);
    EXPECT_TRUE(ws.read_bytes("big.bin") == file);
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

// The steps of --put and --align for a library caller: the image changes
// only when the call returns true, and the report says why as the command
// line does.
TEST(Library, PutAndAlignSteps) {
    Image image;
    EXPECT_TRUE(image.write(0x08000000, bytes_of("0123456789"), 10));
    const Image before = image;
    Report report;
    // Into a gap, and over the same bytes: no conflict.
    ASSERT_TRUE(put_bytes(image, 0x08000010, "\x01\x02", 2, report));
    ASSERT_TRUE(put_value(image, 0x08000000, "str:012", report));
    ASSERT_TRUE(put_value(image, 0x08000020, "u32be:0x11223344", report));
    ASSERT_TRUE(put_value(image, 0x08000024, "length:8000000+100:u16le", report));
    EXPECT_EQ(read(image, 0x08000020, 6), std::string("\x11\x22\x33\x44\x24\x00", 6));
    // Other bytes there: nothing changes under the error rule.
    const Image kept = image;
    MergeResult found;
    EXPECT_FALSE(put_value(image, 0x08000008, "u32le:0", report, OverlapRule::error, &found));
    EXPECT_EQ(report.last_error(), "the image and the bytes at 08000008H hold different bytes at 08000008H-08000009H (2 of them)");
    // The caller gets the run as a merge gives it.
    ASSERT_EQ(found.conflicts.size(), 1u);
    EXPECT_EQ(found.conflicts[0].range, (Range{0x08000008, 0x08000009}));
    EXPECT_EQ(found.conflicts[0].bytes, 2u);
    EXPECT_EQ(found.names, (std::vector<std::string>{"the image", "the bytes at 08000008H"}));
    EXPECT_TRUE(found.stopped);
    EXPECT_EQ(read(image, 0x08000000, 12), read(kept, 0x08000000, 12));
    EXPECT_TRUE(put_value(image, 0x08000008, "u32le:0", report, OverlapRule::first));
    EXPECT_EQ(read(image, 0x08000008, 4), std::string("89\0\0", 4));
    EXPECT_TRUE(put_value(image, 0x08000008, "u16le:0", report, OverlapRule::last));
    EXPECT_EQ(read(image, 0x08000008, 4), std::string("\0\0\0\0", 4));
    EXPECT_FALSE(put_value(image, 0xFFFFFFFE, "u32le:1", report));
    EXPECT_EQ(report.last_error(), "the bytes at FFFFFFFEH: its 4 bytes at FFFFFFFEH would pass the top of the address space");
    EXPECT_FALSE(put_value(image, 0, "u9:1", report));
    EXPECT_EQ(report.last_error().rfind("'u9:1' is not a value", 0), 0u);
    EXPECT_FALSE(put_value(image, 0, "u8:256", report));
    EXPECT_EQ(report.last_error(), "'256' does not fit in u8");
    // Runs made whole words, with a pattern by address.
    Image aligned = before;
    ASSERT_TRUE(align_image(aligned, 4, report, Fill::pattern({'a', 'b', 'c', 'd'})));
    EXPECT_EQ(ranges_of(aligned), (std::vector<Range>{{0x08000000, 0x0800000B}}));
    EXPECT_EQ(read(aligned, 0x08000008, 4), "89cd");
    EXPECT_FALSE(align_image(aligned, 3, report));
    EXPECT_EQ(report.last_error(), "the alignment 3 is not a power of two");
    // A checksum over a gap of a pattern counts the pattern; lpc-vector is
    // stored at its place without an address.
    const ChecksumAlgorithm sum = [] {
        ChecksumAlgorithm a;
        Report r;
        find_checksum_algorithm("sum8", a, r);
        return a;
    }();
    std::vector<uint8_t> value;
    Image gap;
    EXPECT_TRUE(gap.write(0, bytes_of("\x01"), 1));
    ASSERT_TRUE(checksum_image(gap, sum, Range{0, 3}, Fill::pattern({0x10, 0x20}), value, report));
    EXPECT_EQ(value, (std::vector<uint8_t>{0x01 + 0x20 + 0x10 + 0x20}));
    ChecksumAlgorithm lpc;
    ASSERT_TRUE(find_checksum_algorithm("lpc-vector", lpc, report));
    Image table;
    EXPECT_TRUE(table.write(0, bytes_of(std::string(28, '\x01')), 28));
    ASSERT_TRUE(checksum_image(table, lpc, Range{0, 0x1F}, 0, value, report));
    EXPECT_EQ(read(table, 0x1C, 4), std::string("\xF9\xF8\xF8\xF8", 4));
    EXPECT_FALSE(checksum_image(table, lpc, Range{0, 0x1F}, 0, value, report, 0x20));
    EXPECT_EQ(report.last_error(),
              "lpc-vector stores its value at 0000001CH, the range's start + 1C; ADDRESS is that or left out");
}

// Intel HEX output of a span that begins past 64 KiB starts with its
// extended address, however short the span.
TEST(Library, HexOfASpanHighUp) {
    Image image;
    EXPECT_TRUE(image.write(0x1FFF7800, bytes_of("opts"), 4));
    std::string out;
    Report report;
    ASSERT_TRUE(write_image_bytes(image, 'H', out, report, {}, Range{0x1FFF7800, 0x1FFF7803}));
    EXPECT_EQ(out, ":020000041FFFDC\n:047800006F707473BE\n:00000001FF\n");
}

}  // namespace
