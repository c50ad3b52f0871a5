// The speed of every checksum: MB/s (10^6 bytes a second) over pseudo-random
// data of 16 and 256 MiB, with the processor's own instructions and in plain
// C++, and the time of update_repeated over 4 GiB.
//
//   varqo_bench_checksum [MIB ...]     # 16 256 by default
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "varqo/checksum.h"

using namespace varqo;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best of a few runs, at least a third of a second of them in all.
double megabytes_per_second(const ChecksumAlgorithm& a, const std::vector<uint8_t>& data, bool portable) {
    // Starts above any real time, so the first run replaces it; the fastest run counts because
    // other work on the machine can only lengthen one.
    double best = 1e30, total = 0;
    // Two runs at least, then more until 0.3 s have been timed or 20 runs are done: runs of 0.2 s
    // stop after two, runs of 1 ms at the limit of 20.
    for (int run = 0; run < 20 && (run < 2 || total < 0.3); ++run) {
        const Clock::time_point start = Clock::now();
        // Made anew for each run and inside the timed span, so the setup and finish() count as
        // well as update().
        Checksum c(a, portable);
        c.update(data.data(), data.size());
        std::vector<uint8_t> value;
        varqo::Report error;
        c.finish(value, error);
        const double t = seconds_since(start);
        best = std::min(best, t);
        total += t;
    }
    // Bytes by seconds by 10^6: 16 MiB are 16777216 bytes, and in 0.01 s that gives about 1678
    // MB/s.
    return data.size() / best / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {16, 256};

    std::vector<std::string> names;
    for (const CatalogueCrc& entry : checksum_catalogue()) names.push_back(entry.name);
    for (const char* name : {"crc:64,42F0E1EBA9EA3693,FFFFFFFFFFFFFFFF,true,true,FFFFFFFFFFFFFFFF",
                             "crc:24,864CFB,B704CE,false,false,0", "crc:12,80F,0,false,true,0", "stm32", "sum8",
                             "sum32", "neg-sum16", "xor8", "adler-32", "fletcher-16", "fletcher-32", "sha-256"})
        names.push_back(name);

    for (size_t mib : sizes) {
        std::vector<uint8_t> data(mib << 20);
        // The state of an xorshift generator must not be zero, or it would stay zero; a fixed
        // start gives the same bytes on every run.
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (uint8_t& b : data) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            b = static_cast<uint8_t>(x >> 24);
        }
        std::printf("%zu MiB            %12s %12s\n", mib, "MB/s", "portable");
        for (const std::string& name : names) {
            ChecksumAlgorithm a;
            varqo::Report error;
            if (!find_checksum_algorithm(name, a, error)) {
                std::fprintf(stderr, "%s\n", error.last_error().c_str());
                return 1;
            }
            // A long name becomes 17 characters and three dots, the 20 of its column.
            const std::string shown = name.size() > 20 ? name.substr(0, 17) + "..." : name;
            std::printf("%-20s %12.0f %12.0f\n", shown.c_str(), megabytes_per_second(a, data, false),
                        megabytes_per_second(a, data, true));
        }
        std::printf("\n");
    }

    std::printf("update_repeated(0xFF, 4 GiB)\n");
    for (const std::string& name : names) {
        if (name == "sha-256") continue;  // as slow as the bytes themselves
        ChecksumAlgorithm a;
        varqo::Report error;
        // The result needs no test here: there is at least one size, so the first table has looked
        // up every name already and ended the program on a failure.
        find_checksum_algorithm(name, a, error);
        const Clock::time_point start = Clock::now();
        Checksum c(a);
        // Widened before the shift, since 4 << 30 is 2^32 and does not fit an int.
        c.update_repeated(0xFF, uint64_t(4) << 30);
        std::vector<uint8_t> value;
        c.finish(value, error);
        const std::string shown = name.size() > 20 ? name.substr(0, 17) + "..." : name;
        std::printf("%-20s %9.1f us\n", shown.c_str(), seconds_since(start) * 1e6);
    }
    return 0;
}
