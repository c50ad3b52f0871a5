// The families of checksums, each at memory speed: CRCs (tables and
// carry-less multiplication), sums and their Adler and Fletcher forms, and
// SHA-256. Checksum (varqo/checksum.h) runs them; the names and the
// catalogue of CRCs are in checksum_names.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "varqo/checksum.h"

#if defined(__x86_64__) || defined(__i386__)
#define VARQO_X86 1
#endif

namespace varqo::detail {

// Every CRC is computed in one of two registers of 64 bits, whatever its width:
//
// - Unreflected (REFIN false): the register holds the CRC shifted to the top,
//   S = crc * x^(64 - WIDTH), and the polynomial is Q = POLY * x^(64 - WIDTH) of
//   degree 64. Feeding bytes D makes S = (S * x^(8 len) + D * x^64) mod Q, which
//   is the WIDTH-bit CRC shifted up: one code for all widths.
// - Reflected (REFIN true): the same register with its 64 bits reversed; the
//   CRC then sits in the low WIDTH bits, as the usual right-shifting table code
//   has it.
//
// Long runs go through carry-less multiplication (fold 16-byte blocks forward
// by multiplying with x^k mod Q) down to one block, which the tables finish.
// Repeated bytes and any other jump by a length use multiplication modulo Q.
struct CrcEngine {
    CrcParameters parameters;
    bool reflected;
    uint64_t q;                 // Q without its x^64 term, unreflected
    uint64_t table[16][256];    // table[k][b]: byte b followed by k zero bytes
    uint64_t fold8[2], fold1[2];  // multipliers of a block's low and high halves, 8 blocks and 1 block ahead
};

// --- Bits and bytes ---------------------------------------------------------

inline uint64_t reverse64(uint64_t v) {
    v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
    v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
    v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
    v = ((v >> 8) & 0x00FF00FF00FF00FFull) | ((v & 0x00FF00FF00FF00FFull) << 8);
    v = ((v >> 16) & 0x0000FFFF0000FFFFull) | ((v & 0x0000FFFF0000FFFFull) << 16);
    return (v >> 32) | (v << 32);
}

inline uint64_t reverse_bits(uint64_t v, unsigned width) { return reverse64(v) >> (64 - width); }

inline uint64_t low_bits(unsigned width) { return width >= 64 ? ~0ull : (1ull << width) - 1; }

inline uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t load_be32(const uint8_t* p) {
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}
inline uint64_t load_le64(const uint8_t* p) { return load_le32(p) | uint64_t(load_le32(p + 4)) << 32; }
inline uint64_t load_be64(const uint8_t* p) { return uint64_t(load_be32(p)) << 32 | load_be32(p + 4); }

struct Cpu {
    bool pclmul = false, avx2 = false, sha = false;
};

// The processor's features, asked the first time a checksum needs them.
const Cpu& cpu();

// --- CRCs -------------------------------------------------------------------

// The register before the first byte, after bytes, after `count` copies of
// one byte, and the value it gives. `swapped` reads each group of 4 bytes
// backwards (stm32; n a multiple of 4); `fast` may use carry-less
// multiplication.
uint64_t crc_start(const CrcEngine& e);
uint64_t crc_by_tables(const CrcEngine& e, uint64_t s, const uint8_t* p, size_t n, bool swapped);
uint64_t crc_update(const CrcEngine& e, uint64_t s, const uint8_t* p, size_t n, bool swapped, bool fast);
uint64_t crc_repeated(const CrcEngine& e, uint64_t s, uint8_t value, uint64_t count);
uint64_t crc_value(const CrcEngine& e, uint64_t s);
std::shared_ptr<const CrcEngine> make_engine(const CrcParameters& c);

// --- Sums -------------------------------------------------------------------

uint64_t byte_sum(const uint8_t* p, size_t n, bool fast);
uint8_t byte_xor(const uint8_t* p, size_t n);

// What Adler-32 and both Fletchers need from a block of n bytes: the sums of
// the bytes at even and at odd offsets, and the same sums with byte i weighted
// by n - i (the number of running sums it enters).
struct ByteSums {
    uint64_t sum[2] = {}, weighted[2] = {};
};

// At most this many bytes go to byte_sums at once, so that its 32-bit lanes
// cannot overflow.
constexpr size_t kSumsBlock = 16384;

ByteSums byte_sums(const uint8_t* p, size_t n, bool fast);
// a += each byte and b += a, modulo m (Adler-32 and Fletcher-16).
void running_sums(uint32_t& a, uint32_t& b, uint32_t m, const uint8_t* p, size_t n, bool fast);
// The same for `count` copies of `value`: a gains count value, b gains count a
// plus value (1 + 2 + ... + count).
void running_sums_repeated(uint32_t& a, uint32_t& b, uint32_t m, uint64_t value, uint64_t count);

// --- SHA-256 ----------------------------------------------------------------

inline constexpr uint32_t kSha256Start[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

void sha256_blocks(uint32_t h[8], const uint8_t* p, size_t blocks, bool fast);

}  // namespace varqo::detail
