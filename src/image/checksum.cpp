#include "varqo/checksum.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define VARQO_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace varqo {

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

namespace {

// --- Bits and bytes ---------------------------------------------------------

uint64_t reverse64(uint64_t v) {
    v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
    v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
    v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
    v = ((v >> 8) & 0x00FF00FF00FF00FFull) | ((v & 0x00FF00FF00FF00FFull) << 8);
    v = ((v >> 16) & 0x0000FFFF0000FFFFull) | ((v & 0x0000FFFF0000FFFFull) << 16);
    return (v >> 32) | (v << 32);
}

uint64_t reverse_bits(uint64_t v, unsigned width) { return reverse64(v) >> (64 - width); }

uint64_t low_bits(unsigned width) { return width >= 64 ? ~0ull : (1ull << width) - 1; }

uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t load_be32(const uint8_t* p) {
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}
uint64_t load_le64(const uint8_t* p) { return load_le32(p) | uint64_t(load_le32(p + 4)) << 32; }
uint64_t load_be64(const uint8_t* p) { return uint64_t(load_be32(p)) << 32 | load_be32(p + 4); }

struct Cpu {
    bool pclmul = false, avx2 = false, sha = false;
};

// Asked of the processor the first time a checksum needs it, not at start:
// every program start would pay for the compiler's own detection, and
// CPUID is slow under a hypervisor.
const Cpu& cpu() {
    static const Cpu features = [] {
        Cpu c;
#if defined(VARQO_X86)
        unsigned a, b, cx, d;
        if (!__get_cpuid(1, &a, &b, &cx, &d)) return c;
        const bool ssse3 = cx & (1u << 9), sse41 = cx & (1u << 19), pclmul = cx & (1u << 1);
        // AVX registers only where the system saves them.
        bool avx = false;
        if ((cx & (1u << 27)) && (cx & (1u << 28))) {
            unsigned xcr0_low, xcr0_high;
            __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
            avx = (xcr0_low & 6) == 6;
        }
        unsigned b7 = 0;
        if (__get_cpuid_max(0, nullptr) >= 7) __cpuid_count(7, 0, a, b7, cx, d);
        c.pclmul = pclmul && ssse3;
        c.avx2 = avx && (b7 & (1u << 5));
        c.sha = (b7 & (1u << 29)) && sse41;
#endif
        return c;
    }();
    return features;
}

// --- Polynomials modulo Q, unreflected --------------------------------------

uint64_t times_x(uint64_t a, uint64_t q) { return (a << 1) ^ (a >> 63 ? q : 0); }

uint64_t multiply_mod(uint64_t a, uint64_t b, uint64_t q) {
    uint64_t r = 0;
    for (int bit = 63; bit >= 0; --bit) {
        r = times_x(r, q);
        if ((b >> bit) & 1) r ^= a;
    }
    return r;
}

// x^n mod Q.
uint64_t x_power(uint64_t n, uint64_t q) {
    uint64_t result = 1, square = 2;
    for (; n; n >>= 1) {
        if (n & 1) result = multiply_mod(result, square, q);
        square = multiply_mod(square, square, q);
    }
    return result;
}

// --- Tables -----------------------------------------------------------------

// The register in its own order from 8 bytes of the stream: big-endian for the
// unreflected register, little-endian for the reflected one. `Swapped` reads
// each group of 4 bytes backwards, as stm32 does (an unreflected CRC).
template <bool Reflected, bool Swapped>
uint64_t stream_word(const uint8_t* p) {
    static_assert(!(Reflected && Swapped));
    if constexpr (Swapped) return uint64_t(load_le32(p)) << 32 | load_le32(p + 4);
    return Reflected ? load_le64(p) : load_be64(p);
}

template <bool Reflected>
uint64_t table_byte(const CrcEngine& e, uint64_t s, uint8_t b) {
    return Reflected ? e.table[0][(s ^ b) & 0xFF] ^ (s >> 8) : e.table[0][(s >> 56) ^ b] ^ (s << 8);
}

// The byte of the register that meets the k-th byte of an 8-byte word.
template <bool Reflected>
unsigned word_byte(uint64_t w, unsigned k) {
    return Reflected ? (w >> (8 * k)) & 0xFF : (w >> (56 - 8 * k)) & 0xFF;
}

// Slicing by 16: 16 table look-ups per 16 bytes, none waiting for another.
// With `Swapped`, n is a multiple of 4.
template <bool Reflected, bool Swapped>
uint64_t crc_tables(const CrcEngine& e, uint64_t s, const uint8_t* p, size_t n) {
    for (; n >= 16; p += 16, n -= 16) {
        const uint64_t a = stream_word<Reflected, Swapped>(p) ^ s;
        const uint64_t b = stream_word<Reflected, Swapped>(p + 8);
        s = 0;
        for (unsigned k = 0; k < 8; ++k)
            s ^= e.table[15 - k][word_byte<Reflected>(a, k)] ^ e.table[7 - k][word_byte<Reflected>(b, k)];
    }
    if (n >= 8) {
        const uint64_t a = stream_word<Reflected, Swapped>(p) ^ s;
        s = 0;
        for (unsigned k = 0; k < 8; ++k) s ^= e.table[7 - k][word_byte<Reflected>(a, k)];
        p += 8;
        n -= 8;
    }
    if (Swapped && n == 4) {
        for (int k = 3; k >= 0; --k) s = table_byte<Reflected>(e, s, p[k]);
        return s;
    }
    for (; n; ++p, --n) s = table_byte<Reflected>(e, s, *p);
    return s;
}

// `swapped` only with an unreflected CRC.
uint64_t crc_by_tables(const CrcEngine& e, uint64_t s, const uint8_t* p, size_t n, bool swapped) {
    if (e.reflected) return crc_tables<true, false>(e, s, p, n);
    return swapped ? crc_tables<false, true>(e, s, p, n) : crc_tables<false, false>(e, s, p, n);
}

// --- Carry-less multiplication ----------------------------------------------

#if defined(VARQO_X86)
#define VARQO_CLMUL __attribute__((target("pclmul,ssse3")))

VARQO_CLMUL inline __m128i load(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

VARQO_CLMUL inline __m128i fold_block(__m128i block, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(block, k, 0x00), _mm_clmulepi64_si128(block, k, 0x11));
}

// Blocks of 16 bytes (at least 8 of them) folded into one, which the tables
// then carry into the register. A block is held as the polynomial it is (first
// byte at the top) for the unreflected register and bit-reversed for the
// reflected one; the byte shuffle makes it so, and reverses the words of stm32.
VARQO_CLMUL uint64_t crc_by_folding(const CrcEngine& e, uint64_t s, const uint8_t* p, size_t blocks, bool swapped) {
    const __m128i order =
        e.reflected ? _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)
        : swapped   ? _mm_setr_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3)
                    : _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m128i k8 = _mm_set_epi64x(static_cast<long long>(e.fold8[1]), static_cast<long long>(e.fold8[0]));
    const __m128i k1 = _mm_set_epi64x(static_cast<long long>(e.fold1[1]), static_cast<long long>(e.fold1[0]));

    __m128i x[8];
    for (int i = 0; i < 8; ++i) x[i] = _mm_shuffle_epi8(load(p + 16 * i), order);
    // The register is added into the first bytes of the stream.
    const long long register_bits = static_cast<long long>(s);
    x[0] = _mm_xor_si128(x[0], e.reflected ? _mm_set_epi64x(0, register_bits) : _mm_set_epi64x(register_bits, 0));
    p += 128;
    blocks -= 8;
    for (; blocks >= 8; p += 128, blocks -= 8)
        for (int i = 0; i < 8; ++i) x[i] = _mm_xor_si128(fold_block(x[i], k8), _mm_shuffle_epi8(load(p + 16 * i), order));
    __m128i r = x[0];
    for (int i = 1; i < 8; ++i) r = _mm_xor_si128(fold_block(r, k1), x[i]);
    for (; blocks; p += 16, --blocks) r = _mm_xor_si128(fold_block(r, k1), _mm_shuffle_epi8(load(p), order));

    // r is congruent to the whole stream: as 16 stream bytes it ends the work.
    alignas(16) uint8_t last[16];
    if (!e.reflected) r = _mm_shuffle_epi8(r, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
    _mm_store_si128(reinterpret_cast<__m128i*>(last), r);
    return crc_by_tables(e, 0, last, 16, false);
}
#endif

// Below this the folding does not pay for its set-up.
constexpr size_t kFoldingFrom = 256;

uint64_t crc_update(const CrcEngine& e, uint64_t s, const uint8_t* p, size_t n, bool swapped, bool fast) {
#if defined(VARQO_X86)
    if (fast && n >= kFoldingFrom) {
        const size_t blocks = n / 16;
        s = crc_by_folding(e, s, p, blocks, swapped);
        p += blocks * 16;
        n -= blocks * 16;
    }
#else
    (void)fast;
#endif
    return crc_by_tables(e, s, p, n, swapped);
}

// The register after `count` more bytes `value`, by doubling: F(2n) = F(n) x^8n
// + F(n), F(n + 1) = F(n) x^8 + F(1), all modulo Q.
uint64_t crc_repeated(const CrcEngine& e, uint64_t s, uint8_t value, uint64_t count) {
    auto unreflected = [&](uint64_t v) { return e.reflected ? reverse64(v) : v; };
    const uint64_t one_byte = unreflected(e.reflected ? table_byte<true>(e, 0, value) : table_byte<false>(e, 0, value));
    const uint64_t x8 = uint64_t(1) << 8;
    uint64_t f = 0, shift = 1;  // the run's register from zero, and x^(8 length)
    for (int bit = 63; bit >= 0; --bit) {
        f = multiply_mod(f, shift, e.q) ^ f;
        shift = multiply_mod(shift, shift, e.q);
        if ((count >> bit) & 1) {
            f = multiply_mod(f, x8, e.q) ^ one_byte;
            shift = multiply_mod(shift, x8, e.q);
        }
    }
    return unreflected(multiply_mod(unreflected(s), shift, e.q) ^ f);
}

uint64_t crc_start(const CrcEngine& e) {
    const CrcParameters& c = e.parameters;
    return e.reflected ? reverse_bits(c.init, c.width) : c.init << (64 - c.width);
}

uint64_t crc_value(const CrcEngine& e, uint64_t s) {
    const CrcParameters& c = e.parameters;
    // The register as the unreflected algorithm holds it, then REFOUT.
    const uint64_t crc = e.reflected ? reverse64(s) >> (64 - c.width) : s >> (64 - c.width);
    return ((c.refout ? reverse_bits(crc, c.width) : crc) ^ c.xorout) & low_bits(c.width);
}

std::shared_ptr<const CrcEngine> make_engine(const CrcParameters& c) {
    auto e = std::make_shared<CrcEngine>();
    e->parameters = c;
    e->reflected = c.refin;
    e->q = c.poly << (64 - c.width);
    const uint64_t reflected_q = reverse64(e->q);
    for (unsigned b = 0; b < 256; ++b) {
        uint64_t v;
        if (e->reflected) {
            v = b;
            for (int i = 0; i < 8; ++i) v = (v >> 1) ^ (v & 1 ? reflected_q : 0);
        } else {
            v = uint64_t(b) << 56;
            for (int i = 0; i < 8; ++i) v = times_x(v, e->q);
        }
        e->table[0][b] = v;
    }
    for (unsigned k = 1; k < 16; ++k)
        for (unsigned b = 0; b < 256; ++b) {
            const uint64_t v = e->table[k - 1][b];
            e->table[k][b] = e->reflected ? e->table[0][v & 0xFF] ^ (v >> 8) : e->table[0][v >> 56] ^ (v << 8);
        }
    // A block's high half stands 64 bits above its low half. Reflected, the
    // product of two reversed 64-bit values comes out one bit too high, hence
    // one power of x less.
    auto multipliers = [&](uint64_t (&k)[2], uint64_t distance) {
        if (e->reflected) {
            k[0] = reverse64(x_power(distance + 63, e->q));
            k[1] = reverse64(x_power(distance - 1, e->q));
        } else {
            k[0] = x_power(distance, e->q);
            k[1] = x_power(distance + 64, e->q);
        }
    };
    multipliers(e->fold8, 8 * 128);
    multipliers(e->fold1, 128);
    return e;
}

// --- Sums -------------------------------------------------------------------

uint64_t byte_sum_portable(const uint8_t* p, size_t n) {
    uint64_t total = 0;
    constexpr uint64_t kEven = 0x00FF00FF00FF00FFull;
    while (n >= 8) {
        // Four 16-bit lanes, each gaining at most 510 a word: 128 words fit.
        uint64_t lanes = 0;
        const size_t words = std::min<size_t>(n / 8, 128);
        for (size_t i = 0; i < words; ++i) {
            const uint64_t w = load_le64(p + 8 * i);
            lanes += (w & kEven) + ((w >> 8) & kEven);
        }
        total += (lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48);
        p += 8 * words;
        n -= 8 * words;
    }
    for (; n; --n) total += *p++;
    return total;
}

#if defined(VARQO_X86)
__attribute__((target("avx2"))) uint64_t byte_sum_avx2(const uint8_t* p, size_t n) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i a = zero, b = zero;
    for (; n >= 64; p += 64, n -= 64) {
        a = _mm256_add_epi64(a, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), zero));
        b = _mm256_add_epi64(b, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), zero));
    }
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_add_epi64(a, b));
    // GCC leaves the upper halves dirty here, and SSE code after it then runs
    // at a fifth of its speed.
    _mm256_zeroupper();
    return lanes[0] + lanes[1] + lanes[2] + lanes[3] + byte_sum_portable(p, n);
}
#endif

uint64_t byte_sum(const uint8_t* p, size_t n, bool fast) {
#if defined(VARQO_X86)
    if (fast && cpu().avx2) return byte_sum_avx2(p, n);
#else
    (void)fast;
#endif
    return byte_sum_portable(p, n);
}

uint8_t byte_xor(const uint8_t* p, size_t n) {
    uint64_t a = 0, b = 0;  // the compiler turns this into vector code
    for (; n >= 16; p += 16, n -= 16) {
        a ^= load_le64(p);
        b ^= load_le64(p + 8);
    }
    a ^= b;
    for (; n; --n) a ^= *p++;
    a ^= a >> 32;
    a ^= a >> 16;
    a ^= a >> 8;
    return static_cast<uint8_t>(a);
}

// What Adler-32 and both Fletchers need from a block of n bytes: the sums of
// the bytes at even and at odd offsets, and the same sums with byte i weighted
// by n - i (the number of running sums it enters).
struct ByteSums {
    uint64_t sum[2] = {0, 0};
    uint64_t weighted[2] = {0, 0};
};

ByteSums byte_sums_portable(const uint8_t* p, size_t n) {
    // The running sums themselves: a[] gains each byte, w[] gains a[] per byte.
    uint64_t a0 = 0, a1 = 0, w0 = 0, w1 = 0;
    for (; n >= 2; p += 2, n -= 2) {
        w1 += a1;
        a0 += p[0];
        w0 += 2 * a0;
        a1 += p[1];
        w1 += a1;
    }
    if (n) {
        a0 += p[0];
        w0 += a0;
        w1 += a1;
    }
    ByteSums r;
    r.sum[0] = a0;
    r.sum[1] = a1;
    r.weighted[0] = w0;
    r.weighted[1] = w1;
    return r;
}

// At most this many bytes go to byte_sums at once, so that its 32-bit lanes
// cannot overflow.
constexpr size_t kSumsBlock = 16384;

#if defined(VARQO_X86)
__attribute__((target("avx2"))) uint64_t add_lanes64(__m256i v) {
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

// The eight 32-bit lanes as four 64-bit ones, before they are added up.
__attribute__((target("avx2"))) __m256i widened(__m256i v) {
    return _mm256_add_epi64(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(v)),
                            _mm256_cvtepu32_epi64(_mm256_extracti128_si256(v, 1)));
}

__attribute__((target("avx2"))) ByteSums byte_sums_avx2(const uint8_t* p, size_t n) {
    // In 32-byte chunks: byte t of chunk c of m weighs 32 (m - 1 - c) + (32 - t).
    // The first term is 32 times the sum over chunks of the bytes before each
    // (`before`), the second a multiply-add with fixed weights.
    const size_t chunks = n / 32;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i even_bytes = _mm256_set1_epi16(0x00FF);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i weights_even = _mm256_setr_epi8(32, 0, 30, 0, 28, 0, 26, 0, 24, 0, 22, 0, 20, 0, 18, 0, 16, 0, 14, 0,
                                                  12, 0, 10, 0, 8, 0, 6, 0, 4, 0, 2, 0);
    const __m256i weights_odd = _mm256_setr_epi8(0, 31, 0, 29, 0, 27, 0, 25, 0, 23, 0, 21, 0, 19, 0, 17, 0, 15, 0, 13,
                                                 0, 11, 0, 9, 0, 7, 0, 5, 0, 3, 0, 1);
    __m256i sum_all = zero, sum_even = zero, before_all = zero, before_even = zero;
    __m256i weighted_even = zero, weighted_odd = zero;
    for (size_t c = 0; c < chunks; ++c) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * c));
        before_all = _mm256_add_epi64(before_all, sum_all);
        before_even = _mm256_add_epi64(before_even, sum_even);
        sum_all = _mm256_add_epi64(sum_all, _mm256_sad_epu8(v, zero));
        sum_even = _mm256_add_epi64(sum_even, _mm256_sad_epu8(_mm256_and_si256(v, even_bytes), zero));
        weighted_even = _mm256_add_epi32(weighted_even, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights_even), ones));
        weighted_odd = _mm256_add_epi32(weighted_odd, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights_odd), ones));
    }
    ByteSums r;
    const uint64_t all = add_lanes64(sum_all), all_before = add_lanes64(before_all);
    r.sum[0] = add_lanes64(sum_even);
    r.sum[1] = all - r.sum[0];
    const uint64_t even_before = add_lanes64(before_even);
    r.weighted[0] = 32 * even_before + add_lanes64(widened(weighted_even));
    r.weighted[1] = 32 * (all_before - even_before) + add_lanes64(widened(weighted_odd));
    _mm256_zeroupper();  // as in byte_sum_avx2

    // The tail, its weights counted from the end: every byte before it weighs
    // `rest` more.
    const size_t rest = n - 32 * chunks;
    const ByteSums tail = byte_sums_portable(p + 32 * chunks, rest);
    for (int k = 0; k < 2; ++k) {
        r.weighted[k] += rest * r.sum[k] + tail.weighted[k];
        r.sum[k] += tail.sum[k];
    }
    return r;
}
#endif

ByteSums byte_sums(const uint8_t* p, size_t n, bool fast) {
#if defined(VARQO_X86)
    if (fast && cpu().avx2) return byte_sums_avx2(p, n);
#else
    (void)fast;
#endif
    return byte_sums_portable(p, n);
}

// a += each byte and b += a, modulo m (Adler-32 and Fletcher-16).
void running_sums(uint32_t& a, uint32_t& b, uint32_t m, const uint8_t* p, size_t n, bool fast) {
    while (n) {
        const size_t len = std::min(n, kSumsBlock);
        const ByteSums s = byte_sums(p, len, fast);
        b = static_cast<uint32_t>((b + len * a + s.weighted[0] + s.weighted[1]) % m);
        a = static_cast<uint32_t>((a + s.sum[0] + s.sum[1]) % m);
        p += len;
        n -= len;
    }
}

// The same for `count` copies of `value`: a gains count value, b gains count a
// plus value (1 + 2 + ... + count).
void running_sums_repeated(uint32_t& a, uint32_t& b, uint32_t m, uint64_t value, uint64_t count) {
    const uint64_t triangle = count % 2 == 0 ? (count / 2 % m) * ((count + 1) % m) % m
                                             : (count % m) * ((count / 2 + 1) % m) % m;
    const uint64_t c = count % m;
    value %= m;
    b = static_cast<uint32_t>((b + c * a + value * triangle) % m);
    a = static_cast<uint32_t>((a + c * value) % m);
}

// --- SHA-256 ----------------------------------------------------------------

constexpr uint32_t kSha256Rounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t kSha256Start[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

uint32_t rotate_right(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }

void sha256_portable(uint32_t h[8], const uint8_t* p, size_t blocks) {
    for (; blocks; --blocks, p += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i) w[i] = load_be32(p + 4 * i);
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotate_right(w[i - 15], 7) ^ rotate_right(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotate_right(w[i - 2], 17) ^ rotate_right(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 = hh + (rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25)) +
                                ((e & f) ^ (~e & g)) + kSha256Rounds[i] + w[i];
            const uint32_t t2 = (rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22)) +
                                ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }
}

#if defined(VARQO_X86)
// The SHA extensions keep the state as two vectors, ABEF and CDGH (A in the
// top lane), and run two rounds an instruction.
__attribute__((target("sha,sse4.1,ssse3"))) void sha256_ni(uint32_t h[8], const uint8_t* p, size_t blocks) {
    const __m128i big_endian = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
    const __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0xB1);
    const __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(dcba, hgfe, 8);
    __m128i cdgh = _mm_blend_epi16(hgfe, dcba, 0xF0);
    for (; blocks; --blocks, p += 64) {
        const __m128i abef_before = abef, cdgh_before = cdgh;
        __m128i w[4];  // w[i % 4]: message words 4i to 4i + 3
        for (int i = 0; i < 16; ++i) {
            __m128i& now = w[i % 4];
            if (i < 4) {
                now = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), big_endian);
            } else {
                const __m128i& last = w[(i + 3) % 4];
                const __m128i seven_back = _mm_alignr_epi8(last, w[(i + 2) % 4], 4);
                now = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(now, w[(i + 1) % 4]), seven_back), last);
            }
            const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha256Rounds + 4 * i));
            const __m128i wk = _mm_add_epi32(now, k);
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
        }
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(dchg, feba, 8));
}
#endif

void sha256_blocks(uint32_t h[8], const uint8_t* p, size_t blocks, bool fast) {
#if defined(VARQO_X86)
    if (fast && cpu().sha) return sha256_ni(h, p, blocks);
#else
    (void)fast;
#endif
    sha256_portable(h, p, blocks);
}

// --- Names ------------------------------------------------------------------

std::string lower(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string hex(uint64_t v) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    do {
        s.insert(s.begin(), digits[v & 15]);
        v >>= 4;
    } while (v);
    return s;
}

enum class Hex { number, not_hex, too_big };

Hex parse_hex(std::string_view field, uint64_t& v) {
    if (field.size() > 2 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X')) field.remove_prefix(2);
    if (field.empty()) return Hex::not_hex;
    v = 0;
    bool too_big = false;
    for (char c : field) {
        unsigned d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return Hex::not_hex;
        too_big = too_big || v >> 60;
        v = v << 4 | d;
    }
    return too_big ? Hex::too_big : Hex::number;
}

bool parse_crc(std::string_view text, CrcParameters& c, std::string& error) {
    std::vector<std::string_view> fields;
    for (size_t from = 0;;) {
        const size_t comma = text.find(',', from);
        fields.push_back(text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    if (fields.size() != 6) {
        error = "crc: expected WIDTH,POLY,INIT,REFIN,REFOUT,XOROUT, not '" + std::string(text) + "'";
        return false;
    }
    const std::string_view width = fields[0];
    c.width = 0;
    const bool digits = !width.empty() && width.size() <= 2 &&
                        std::all_of(width.begin(), width.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    if (digits)
        for (char ch : width) c.width = c.width * 10 + (ch - '0');
    if (!digits || c.width < 8 || c.width > 64) {
        error = "crc: WIDTH must be 8 to 64, not '" + std::string(width) + "'";
        return false;
    }
    const char* const hex_names[] = {"POLY", "INIT", "XOROUT"};
    uint64_t* const hex_values[] = {&c.poly, &c.init, &c.xorout};
    const std::string_view hex_fields[] = {fields[1], fields[2], fields[5]};
    for (int i = 0; i < 3; ++i) {
        const std::string field(hex_fields[i]);
        const Hex parsed = parse_hex(hex_fields[i], *hex_values[i]);
        if (parsed == Hex::not_hex) {
            error = std::string("crc: ") + hex_names[i] + " must be a hexadecimal number, not '" + field + "'";
            return false;
        }
        if (parsed == Hex::too_big || *hex_values[i] & ~low_bits(c.width)) {
            error = std::string("crc: ") + hex_names[i] + " '" + field + "' does not fit in " +
                    std::to_string(c.width) + " bits";
            return false;
        }
    }
    const char* const bool_names[] = {"REFIN", "REFOUT"};
    bool* const bool_values[] = {&c.refin, &c.refout};
    for (int i = 0; i < 2; ++i) {
        const std::string field = lower(fields[3 + i]);
        if (field != "true" && field != "false") {
            error = std::string("crc: ") + bool_names[i] + " must be true or false, not '" +
                    std::string(fields[3 + i]) + "'";
            return false;
        }
        *bool_values[i] = field == "true";
    }
    return true;
}

constexpr CrcParameters kStm32{32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0};

struct OtherAlgorithm {
    const char* name;
    ChecksumKind kind;
    unsigned width_bytes;
};

constexpr OtherAlgorithm kOthers[] = {
    {"stm32", ChecksumKind::stm32, 4},
    {"sum8", ChecksumKind::sum, 1},
    {"sum16", ChecksumKind::sum, 2},
    {"sum32", ChecksumKind::sum, 4},
    {"neg-sum8", ChecksumKind::negated_sum, 1},
    {"neg-sum16", ChecksumKind::negated_sum, 2},
    {"neg-sum32", ChecksumKind::negated_sum, 4},
    {"xor8", ChecksumKind::xor8, 1},
    {"adler-32", ChecksumKind::adler32, 4},
    {"fletcher-16", ChecksumKind::fletcher16, 2},
    {"fletcher-32", ChecksumKind::fletcher32, 4},
    {"sha-256", ChecksumKind::sha256, 32},
};

constexpr uint32_t kAdlerModulus = 65521;

}  // namespace

const std::vector<CatalogueCrc>& checksum_catalogue() {
    static const std::vector<CatalogueCrc> catalogue = {
        {"crc-8/smbus", {}, {8, 0x07, 0x00, false, false, 0x00}, 0xF4},
        {"crc-16/arc", {}, {16, 0x8005, 0x0000, true, true, 0x0000}, 0xBB3D},
        {"crc-16/ibm-3740", {"crc-16/ccitt-false", "ccitt-false"}, {16, 0x1021, 0xFFFF, false, false, 0x0000}, 0x29B1},
        {"crc-16/xmodem", {}, {16, 0x1021, 0x0000, false, false, 0x0000}, 0x31C3},
        {"crc-16/kermit", {}, {16, 0x1021, 0x0000, true, true, 0x0000}, 0x2189},
        {"crc-16/modbus", {}, {16, 0x8005, 0xFFFF, true, true, 0x0000}, 0x4B37},
        {"crc-32/iso-hdlc", {"crc-32"}, {32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0xFFFFFFFF}, 0xCBF43926},
        {"crc-32c", {"crc-32/iscsi"}, {32, 0x1EDC6F41, 0xFFFFFFFF, true, true, 0xFFFFFFFF}, 0xE3069283},
        {"crc-32/mpeg-2", {}, {32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0x00000000}, 0x0376E6E7},
        {"crc-32/bzip2", {}, {32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0xFFFFFFFF}, 0xFC891918},
    };
    return catalogue;
}

bool find_checksum_algorithm(std::string_view text, ChecksumAlgorithm& algorithm, std::string& error) {
    const std::string name = lower(text);
    ChecksumAlgorithm a;
    if (name.compare(0, 4, "crc:") == 0) {
        if (!parse_crc(std::string_view(text).substr(4), a.crc, error)) return false;
        const CrcParameters& c = a.crc;
        a.name = "crc:" + std::to_string(c.width) + "," + hex(c.poly) + "," + hex(c.init) + "," +
                 (c.refin ? "true," : "false,") + (c.refout ? "true," : "false,") + hex(c.xorout);
        a.kind = ChecksumKind::crc;
    } else {
        for (const CatalogueCrc& entry : checksum_catalogue())
            if (entry.name == name || std::find(entry.aliases.begin(), entry.aliases.end(), name) != entry.aliases.end()) {
                a.name = entry.name;
                a.kind = ChecksumKind::crc;
                a.crc = entry.parameters;
            }
        for (const OtherAlgorithm& other : kOthers)
            if (name == other.name) {
                a.name = other.name;
                a.kind = other.kind;
                a.width_bytes = other.width_bytes;
                if (a.kind == ChecksumKind::stm32) a.crc = kStm32;
            }
        if (a.name.empty()) {
            error = "unknown checksum algorithm '" + std::string(text) + "'";
            return false;
        }
    }
    if (a.kind == ChecksumKind::crc) a.width_bytes = (a.crc.width + 7) / 8;
    if (a.kind == ChecksumKind::crc || a.kind == ChecksumKind::stm32) a.engine = make_engine(a.crc);
    algorithm = std::move(a);
    return true;
}

Checksum::Checksum(const ChecksumAlgorithm& algorithm, bool portable) : algorithm_(algorithm), portable_(portable) {
    switch (algorithm_.kind) {
    case ChecksumKind::crc:
    case ChecksumKind::stm32:
        if (!algorithm_.engine) algorithm_.engine = make_engine(algorithm_.crc);
        crc_ = algorithm_.engine.get();
        state_ = crc_start(*crc_);
        break;
    case ChecksumKind::adler32:
        sum1_ = 1;
        break;
    case ChecksumKind::sha256:
        std::memcpy(sha_state_, kSha256Start, sizeof sha_state_);
        break;
    default:
        break;
    }
}

void Checksum::update(const uint8_t* p, size_t n) {
    if (n == 0) return;  // p may be null then
    const size_t already = static_cast<size_t>(length_ % 64);
    length_ += n;
    const bool fast_crc = !portable_ && cpu().pclmul;
    const bool fast = !portable_;
    switch (algorithm_.kind) {
    case ChecksumKind::crc:
        state_ = crc_update(*crc_, state_, p, n, false, fast_crc);
        break;
    case ChecksumKind::stm32: {
        // Whole words go backwards; the start of one waits for its other bytes.
        if (pending_count_) {
            const size_t take = std::min<size_t>(4 - pending_count_, n);
            std::memcpy(pending_ + pending_count_, p, take);
            pending_count_ += static_cast<unsigned>(take);
            p += take;
            n -= take;
            if (pending_count_ < 4) break;
            state_ = crc_by_tables(*crc_, state_, pending_, 4, true);
            pending_count_ = 0;
        }
        const size_t words = n & ~size_t(3);
        state_ = crc_update(*crc_, state_, p, words, true, fast_crc);
        pending_count_ = static_cast<unsigned>(n - words);
        std::memcpy(pending_, p + words, pending_count_);
        break;
    }
    case ChecksumKind::sum:
    case ChecksumKind::negated_sum:
        state_ += byte_sum(p, n, fast);
        break;
    case ChecksumKind::xor8:
        state_ ^= byte_xor(p, n);
        break;
    case ChecksumKind::adler32:
        running_sums(sum1_, sum2_, kAdlerModulus, p, n, fast);
        break;
    case ChecksumKind::fletcher16:
        running_sums(sum1_, sum2_, 255, p, n, fast);
        break;
    case ChecksumKind::fletcher32:
        update_fletcher32(p, n);
        break;
    case ChecksumKind::sha256: {
        if (already) {
            const size_t take = std::min(64 - already, n);
            std::memcpy(sha_block_ + already, p, take);
            p += take;
            n -= take;
            if (already + take < 64) break;
            sha256_blocks(sha_state_, sha_block_, 1, fast);
        }
        sha256_blocks(sha_state_, p, n / 64, fast);
        std::memcpy(sha_block_, p + n / 64 * 64, n % 64);
        break;
    }
    }
}

// Over little-endian 16-bit words: a block of 2k bytes adds the words to sum1
// and k sum1 + sum of (k - j) word j to sum2, which the byte sums give: the low
// bytes weigh half their byte weight, the high bytes half of one more.
void Checksum::update_fletcher32(const uint8_t* p, size_t n) {
    constexpr uint32_t m = 65535;
    if (pending_count_ && n) {
        const uint32_t word = pending_[0] | uint32_t(p[0]) << 8;
        sum1_ = (sum1_ + word) % m;
        sum2_ = (sum2_ + sum1_) % m;
        pending_count_ = 0;
        ++p;
        --n;
    }
    while (n >= 2) {
        const size_t len = std::min(n & ~size_t(1), kSumsBlock);
        const ByteSums s = byte_sums(p, len, !portable_);
        const uint64_t words = len / 2;
        const uint64_t weighted = s.weighted[0] / 2 + 256 * ((s.weighted[1] + s.sum[1]) / 2);
        sum2_ = static_cast<uint32_t>((sum2_ + words * sum1_ + weighted) % m);
        sum1_ = static_cast<uint32_t>((sum1_ + s.sum[0] + 256 * s.sum[1]) % m);
        p += len;
        n -= len;
    }
    if (n) {
        pending_[0] = p[0];
        pending_count_ = 1;
    }
}

void Checksum::update_repeated(uint8_t value, uint64_t count) {
    if (count <= 64) {
        uint8_t run[64];
        std::memset(run, value, sizeof run);
        update(run, static_cast<size_t>(count));
        return;
    }
    switch (algorithm_.kind) {
    case ChecksumKind::crc:
        state_ = crc_repeated(*crc_, state_, value, count);
        length_ += count;
        break;
    case ChecksumKind::stm32:
    case ChecksumKind::fletcher32: {
        // Complete the word begun, jump over whole words, leave the rest begun.
        const unsigned word = algorithm_.kind == ChecksumKind::stm32 ? 4 : 2;
        const unsigned head = (word - pending_count_) % word;
        update_repeated(value, head);
        count -= head;
        const uint64_t whole = count - count % word;
        if (algorithm_.kind == ChecksumKind::stm32)
            state_ = crc_repeated(*crc_, state_, value, whole);
        else
            running_sums_repeated(sum1_, sum2_, 65535, value * 0x101u, whole / 2);
        length_ += whole;
        update_repeated(value, count % word);
        break;
    }
    case ChecksumKind::sum:
    case ChecksumKind::negated_sum:
        state_ += value * count;
        length_ += count;
        break;
    case ChecksumKind::xor8:
        if (count & 1) state_ ^= value;
        length_ += count;
        break;
    case ChecksumKind::adler32:
        running_sums_repeated(sum1_, sum2_, kAdlerModulus, value, count);
        length_ += count;
        break;
    case ChecksumKind::fletcher16:
        running_sums_repeated(sum1_, sum2_, 255, value, count);
        length_ += count;
        break;
    case ChecksumKind::sha256: {
        // No short cut: every block changes the state its own way.
        uint8_t run[4096];
        std::memset(run, value, sizeof run);
        for (; count; count -= std::min<uint64_t>(count, sizeof run))
            update(run, static_cast<size_t>(std::min<uint64_t>(count, sizeof run)));
        break;
    }
    }
}

bool Checksum::finish(std::vector<uint8_t>& le_bytes, std::string& error) {
    uint64_t v = 0;
    switch (algorithm_.kind) {
    case ChecksumKind::crc:
        v = crc_value(*crc_, state_);
        break;
    case ChecksumKind::stm32:
        if (pending_count_) {
            error = "stm32 reads 32-bit words: " + std::to_string(length_) + " bytes are not a multiple of 4";
            return false;
        }
        v = crc_value(*crc_, state_);
        break;
    case ChecksumKind::sum:
        v = state_;
        break;
    case ChecksumKind::negated_sum:
        v = 0 - state_;
        break;
    case ChecksumKind::xor8:
        v = state_;
        break;
    case ChecksumKind::adler32:
        v = uint64_t(sum2_) << 16 | sum1_;
        break;
    case ChecksumKind::fletcher16:
        v = uint64_t(sum2_) << 8 | sum1_;
        break;
    case ChecksumKind::fletcher32: {
        uint32_t s1 = sum1_, s2 = sum2_;
        if (pending_count_) {  // the odd last byte, its high byte zero
            s1 = (s1 + pending_[0]) % 65535;
            s2 = (s2 + s1) % 65535;
        }
        v = uint64_t(s2) << 16 | s1;
        break;
    }
    case ChecksumKind::sha256: {
        uint32_t h[8];
        std::memcpy(h, sha_state_, sizeof h);
        uint8_t tail[128] = {};
        const size_t used = static_cast<size_t>(length_ % 64);
        std::memcpy(tail, sha_block_, used);
        tail[used] = 0x80;
        const size_t blocks = used < 56 ? 1 : 2;
        const uint64_t bits = length_ * 8;
        for (int i = 0; i < 8; ++i) tail[64 * blocks - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
        sha256_blocks(h, tail, blocks, !portable_);
        result_.assign(32, 0);
        for (int i = 0; i < 32; ++i) result_[31 - i] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
        value_ = 0;
        le_bytes = result_;
        return true;
    }
    }
    v &= low_bits(8 * algorithm_.width_bytes);
    value_ = v;
    result_.resize(algorithm_.width_bytes);
    for (unsigned i = 0; i < algorithm_.width_bytes; ++i) result_[i] = static_cast<uint8_t>(v >> (8 * i));
    le_bytes = result_;
    return true;
}

std::vector<uint8_t> Checksum::bytes(ByteOrder order) const {
    std::vector<uint8_t> b = result_;
    if (order == ByteOrder::big) std::reverse(b.begin(), b.end());
    return b;
}

}  // namespace varqo
