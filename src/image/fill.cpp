/*
 * Produces fill bytes from the address and the Fill's own settings, so a range filled in several
 * calls gets the same bytes as in one call. A Fill is a single byte, a repeating pattern or a
 * seeded pseudo-random stream, and bytes() has a branch for each.
 */
#include "varqo/fill.h"

#include <algorithm>
#include <cstring>

namespace varqo {

namespace {

constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;

uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

// Zero or one byte becomes a plain byte fill, so a pattern made here has at least 2 bytes and
// bytes() does not divide by zero.
Fill Fill::pattern(std::vector<uint8_t> bytes) {
    if (bytes.size() <= 1) return Fill(bytes.empty() ? 0 : bytes[0]);
    Fill f;
    f.kind_ = Kind::pattern;
    f.pattern_ = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    return f;
}

Fill Fill::random(uint64_t seed) {
    Fill f;
    f.kind_ = Kind::random;
    f.seed_ = seed;
    return f;
}

const std::vector<uint8_t>& Fill::pattern_bytes() const {
    static const std::vector<uint8_t> none;
    return pattern_ ? *pattern_ : none;
}

void Fill::bytes(uint64_t address, uint8_t* out, size_t n) const {
    if (n == 0) return;
    switch (kind_) {
    case Kind::byte:
        std::memset(out, byte_, n);
        return;
    case Kind::pattern: {
        const std::vector<uint8_t>& p = *pattern_;
        const size_t length = p.size();
        // The first whole period, from the address's phase, then copies of
        // what is written, doubling.
        const size_t phase = static_cast<size_t>(address % length);
        // With length 4, address 6 and n = 10, phase and head are 2: two bytes, then two from the
        // pattern's start, then copies of 4 and 2.
        const size_t head = std::min(n, length - phase);
        std::memcpy(out, p.data() + phase, head);
        if (head < n) std::memcpy(out + head, p.data(), std::min(n - head, phase));
        for (size_t done = std::min(n, length); done < n;) {
            const size_t more = std::min(done, n - done);
            std::memcpy(out + done, out, more);
            done += more;
        }
        return;
    }
    case Kind::random: {
        // One 64-bit value serves 8 addresses, lowest byte first: address 11 starts at byte 3 of
        // block 1.
        uint64_t k = address / 8;
        size_t skip = static_cast<size_t>(address % 8);
        for (size_t i = 0; i < n; ++k) {
            const uint64_t z = mix(seed_ + (k + 1) * kGolden);
            for (size_t b = skip; b < 8 && i < n; ++b) out[i++] = static_cast<uint8_t>(z >> (8 * b));
            skip = 0;
        }
        return;
    }
    }
}

}  // namespace varqo
