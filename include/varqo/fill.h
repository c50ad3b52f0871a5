// What stands in a gap where an output, or a step that turns gaps into data,
// needs bytes there: one value (the fill byte), a pattern laid on the
// addresses, or the bytes of a stated generator. A fill byte is a Fill, so
// that every place that takes a fill byte takes a pattern as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace varqo {

class Fill {
public:
    // The byte everywhere.
    Fill(uint8_t byte = 0) noexcept : byte_(byte) {}  // NOLINT: a fill byte is a Fill

    // The byte at address A is bytes[A mod bytes.size()], whatever gap A
    // lies in: the phase follows the address, it does not start again at
    // each gap. One byte is that byte; none is the byte 0.
    static Fill pattern(std::vector<uint8_t> bytes);
    // Bytes of the SplitMix64 generator seeded with `seed`: the eight bytes
    // at addresses 8k to 8k + 7 are its output number k + 1, least
    // significant byte first, where output number n is mix(seed + n *
    // 0x9E3779B97F4A7C15) and mix(z) is z ^= z >> 30, z *= 0xBF58476D1CE4E5B9,
    // z ^= z >> 27, z *= 0x94D049BB133111EB, z ^= z >> 31 (modulo 2^64).
    // The same bytes on every platform and in every run.
    static Fill random(uint64_t seed);

    bool is_byte() const { return kind_ == Kind::byte; }
    uint8_t byte() const { return byte_; }
    bool is_random() const { return kind_ == Kind::random; }
    uint64_t seed() const { return seed_; }
    // The pattern's bytes (empty unless a pattern).
    const std::vector<uint8_t>& pattern_bytes() const;

    // The fill of the n addresses from `address` on, into `out`.
    void bytes(uint64_t address, uint8_t* out, size_t n) const;

private:
    enum class Kind : uint8_t { byte, pattern, random };
    Kind kind_ = Kind::byte;
    uint8_t byte_ = 0;
    uint64_t seed_ = 0;
    std::shared_ptr<const std::vector<uint8_t>> pattern_;
};

}  // namespace varqo
