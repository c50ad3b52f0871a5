// The output file writes exactly the concatenation of what it was given,
// whatever the sizes and contents of the pieces: long zero runs (which it
// turns into holes), 0xFF fill, data, and zero runs that begin and end
// anywhere. Each piece is followed in memory by zeros, so a scan that reads
// past its piece would find a "zero block" there and write a wrong file; and
// some pieces sit at the very end of their allocation, so that the sanitizer
// build catches a read past them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "io/output_file.h"
#include "support/workspace.h"

using namespace varqo;
using namespace varqo::detail;

namespace {

// Sizes around the boundaries the output file cares about: its 4 KiB hole
// blocks, the direct-write threshold and the size of its buffer.
const size_t kEdgeSizes[] = {1,       2,        4095,     4096,     4097,     8191,     8192,
                             8193,    0xFFFF,   0x10000,  0x10001,  0x1FFFF,  0x20001,  0xFFFFF,
                             0x100000, 0x100001, 0x180003, 0x2FFFFF, 0x300001};

#if defined(VARQO_SANITIZED)
constexpr int kSequences = 60;
#else
constexpr int kSequences = 160;
#endif

size_t random_size(std::mt19937& rng) {
    switch (rng() % 3) {
    case 0: return kEdgeSizes[rng() % std::size(kEdgeSizes)];
    case 1: return 1 + rng() % 200;
    default: {
        // Spread evenly over the orders of magnitude up to 3 MiB.
        std::uniform_real_distribution<double> exponent(0.0, 21.5);
        return std::max<size_t>(1, static_cast<size_t>(std::exp2(exponent(rng))));
    }
    }
}

void fill_piece(std::mt19937& rng, char* p, size_t n) {
    switch (rng() % 5) {
    case 0: std::memset(p, 0, n); break;
    case 1: std::memset(p, 0xFF, n); break;
    case 2:
        for (size_t i = 0; i < n; ++i) p[i] = static_cast<char>(rng());
        break;
    default: {
        // Data with zero runs that start and end at unaligned places.
        for (size_t i = 0; i < n; ++i) p[i] = static_cast<char>(rng() | 1);
        for (int runs = 1 + rng() % 4; runs; --runs) {
            size_t from = rng() % n, len = random_size(rng);
            std::memset(p + from, 0, std::min(len, n - from));
        }
        if (rng() % 2) p[n - 1] = 0;
        if (rng() % 2) p[0] = 0;
    }
    }
}

TEST(OutputFileProperty, FileIsTheConcatenationOfThePieces) {
    varqo_test::Workspace ws;
    std::mt19937 rng(20261222);
    OutputFile out;
    for (int sequence = 0; sequence < kSequences; ++sequence) {
        const std::string name = ws.path("out" + std::to_string(sequence % 3) + ".bin");
        // Every third sequence replaces an existing file, the others make
        // a new one.
        if (sequence % 3 == 0) ws.write("out0.bin", "old contents");
        ASSERT_TRUE(out.open(name.c_str()));
        std::string expected;
        const int writes = 1 + static_cast<int>(rng() % 10);
        for (int w = 0; w < writes; ++w) {
            const size_t n = random_size(rng);
            const bool zeros_after = rng() % 2;
            std::vector<char> storage(n + (zeros_after ? 2 * 4096 : 0), 0);
            char* piece = storage.data();
            fill_piece(rng, piece, n);
            expected.append(piece, n);
            if (n <= 4096 && rng() % 3 == 0) {
                // The way the text writers format: in place, in the buffer.
                char* room = out.reserve(n);
                std::memcpy(room, piece, n);
                out.commit(room + n);
            } else {
                out.write(piece, n);
            }
        }
        ASSERT_TRUE(out.close());
        const std::string got = ws.read(name.substr(ws.dir().size() + 1));
        ASSERT_EQ(got.size(), expected.size()) << "sequence " << sequence;
        ASSERT_TRUE(got == expected) << "sequence " << sequence;
    }
}

}  // namespace
