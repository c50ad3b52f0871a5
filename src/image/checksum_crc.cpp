#include <cstring>

#include "image/checksum_families.h"

#if defined(VARQO_X86)
#include <immintrin.h>
#endif

namespace varqo::detail {

namespace {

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

}  // namespace

// `swapped` only with an unreflected CRC.
uint64_t crc_by_tables(const CrcEngine& e, uint64_t s, const uint8_t* p, size_t n, bool swapped) {
    if (e.reflected) return crc_tables<true, false>(e, s, p, n);
    return swapped ? crc_tables<false, true>(e, s, p, n) : crc_tables<false, false>(e, s, p, n);
}

// --- Carry-less multiplication ----------------------------------------------

namespace {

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

}  // namespace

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

}  // namespace varqo::detail
