// Checksums, CRCs and SHA-256 over the bytes of an image, computed
// incrementally and at memory speed.
//
// The algorithms, by name (matched without regard to case):
//   crc-8/smbus ... crc-32/bzip2  CRCs of the CRC catalogue (checksum_catalogue()
//                  lists them with their parameters, aliases and check values).
//   crc:WIDTH,POLY,INIT,REFIN,REFOUT,XOROUT
//                  any other CRC, in the catalogue's terms: WIDTH in decimal, 8 to
//                  64; POLY, INIT and XOROUT in hexadecimal (0x optional), within
//                  WIDTH bits; REFIN and REFOUT true or false.
//   stm32          what the STM32 CRC unit computes in its reset configuration over
//                  the bytes read as little-endian 32-bit words: CRC-32/MPEG-2 over
//                  the bytes with each group of 4 reversed. The length must be a
//                  multiple of 4.
//   sum8, sum16, sum32              the sum of the bytes, cut to 8, 16 or 32 bits.
//   neg-sum8, neg-sum16, neg-sum32  minus that sum: sum + value = 0 modulo 2^width.
//   wsum16le, wsum16be, wsum32le, wsum32be
//                  the sum of the 16- or 32-bit words, little- or big-endian, cut
//                  to the width; the length must be a multiple of the width.
//   neg-wsum16le, neg-wsum16be, neg-wsum32le, neg-wsum32be
//                  minus that sum (two's complement): sum + value = 0.
//   lpc-vector     the NXP LPC rule: minus the sum of the first seven little-endian
//                  32-bit words (28 bytes; bytes after them do not count), which
//                  stored as the eighth word makes the eight sum to 0. checksum_image
//                  and --checksum store it at the range's start + 0x1C.
//   xor8           the XOR of all bytes.
//   adler-32       zlib's Adler-32.
//   fletcher-16    over bytes, modulo 255: sum2 << 8 | sum1.
//   fletcher-32    over little-endian 16-bit words (an odd last byte has a zero high
//                  byte), modulo 65535: sum2 << 16 | sum1.
//   sha-256        the SHA-256 digest (FIPS 180-4).
//
// Every value is a number of a known size in bytes (a CRC: WIDTH / 8 rounded up;
// sums as named; adler-32 and fletcher-32: 4; fletcher-16: 2; sha-256: 32), given
// in little- or big-endian byte order. The big-endian bytes of sha-256 are the
// digest as it is usually written; its little-endian bytes are those reversed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "varqo/report.h"
#include "varqo/settings.h"

namespace varqo {

// A CRC in the catalogue's terms. POLY has no x^WIDTH bit; INIT is the register
// before the first byte as the unreflected algorithm holds it; XOROUT applies
// after REFOUT.
struct CrcParameters {
    unsigned width;
    uint64_t poly, init;
    bool refin, refout;
    uint64_t xorout;
};

enum class ChecksumKind {
    crc,
    stm32,
    sum,
    negated_sum,
    xor8,
    adler32,
    fletcher16,
    fletcher32,
    sha256,
    word_sum,
    negated_word_sum,
    lpc_vector
};

// The tables and folding constants of one CRC, built once and shared by every
// Checksum of that algorithm.
namespace detail {
struct CrcEngine;
}  // namespace detail

struct ChecksumAlgorithm {
    std::string name;  // canonical: the catalogue's name, or crc:... written out in full
    ChecksumKind kind = ChecksumKind::crc;
    CrcParameters crc{};      // crc and stm32
    unsigned width_bytes = 0; // size of the value (of a word sum's words too)
    ByteOrder word_order = ByteOrder::little;  // the words of a word sum
    std::shared_ptr<const detail::CrcEngine> engine;  // crc and stm32; built on demand when empty
};

// Parses an algorithm name as listed above, once: the parsed value is what
// Checksum and checksum_image take. False with the report's last error
// naming what was wrong, such as "unknown checksum algorithm 'crc-33'".
bool find_checksum_algorithm(std::string_view text, ChecksumAlgorithm& algorithm, Report& report);

// Every name that find_checksum_algorithm takes, with a line that says
// what it computes, in the manual's order: the catalogue's CRCs and their
// aliases, crc:..., then the other families.
struct ChecksumAlgorithmName {
    std::string name;
    std::string description;
};
const std::vector<ChecksumAlgorithmName>& checksum_algorithm_names();

struct CatalogueCrc {
    std::string name;
    std::vector<std::string> aliases;
    CrcParameters parameters;
    uint64_t check;  // the CRC of the ASCII bytes "123456789"
};

// The named CRCs, in the order the manual lists them.
const std::vector<CatalogueCrc>& checksum_catalogue();

// One running checksum. Feed it the bytes in order, in pieces of any size, then
// ask for the value. finish() does not end the stream: later updates go on from
// where it stood and a later finish() covers everything fed.
class Checksum {
public:
    // `portable` keeps to plain C++ even where the processor has instructions
    // that go faster; the result is the same (the tests compare the two ways).
    explicit Checksum(const ChecksumAlgorithm& algorithm, bool portable = false) noexcept;

    void update(const uint8_t* bytes, size_t n);
    // `count` copies of one byte, as a gap filled with a fill byte: for everything
    // but sha-256 this takes microseconds whatever the count.
    void update_repeated(uint8_t value, uint64_t count);

    // The value of everything fed so far, least significant byte first. False,
    // with the reason in the report, when the bytes fed cannot make a value
    // (stm32 over a length that is not a multiple of 4).
    bool finish(std::vector<uint8_t>& le_bytes, Report& report);
    // After a successful finish(): the value's size, its bytes in either
    // byte order (width_bytes() of them into `out`), and the value as a
    // number when it has 64 bits or fewer (0 for sha-256).
    unsigned width_bytes() const { return width_bytes_; }
    void bytes(ByteOrder order, uint8_t* out) const;
    uint64_t value() const { return value_; }

private:
    void update_fletcher32(const uint8_t* bytes, size_t n);
    void update_words(const uint8_t* bytes, size_t n);
    bool word_kind() const;
    bool give(std::vector<uint8_t>& le_bytes, Report& report) const;

    ChecksumKind kind_;
    unsigned width_bytes_;
    std::shared_ptr<const detail::CrcEngine> engine_;
    const detail::CrcEngine* crc_ = nullptr;
    bool portable_;
    bool big_words_ = false;  // a word sum's words are big-endian
    bool failed_ = false;  // no memory for the CRC's tables

    uint64_t length_ = 0;  // bytes fed
    uint64_t state_ = 0;   // CRC register, byte sum or XOR
    uint32_t sum1_ = 0, sum2_ = 0;  // adler-32 and Fletcher
    uint8_t pending_[4] = {};       // the start of a word not yet complete (stm32, fletcher-32)
    unsigned pending_count_ = 0;
    uint32_t sha_state_[8] = {};
    uint8_t sha_block_[64] = {};    // the start of a block not yet complete

    uint8_t result_[32] = {};       // little-endian, after finish()
    uint64_t value_ = 0;
};

}  // namespace varqo
