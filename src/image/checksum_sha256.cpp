/*
 * Runs the SHA-256 compression over whole 64-byte blocks and updates the eight state words in
 * place. sha256_blocks chooses between the processor's SHA instructions and plain C++; both take
 * and leave the state in the same order, so successive calls may use either. The state must hold
 * the start values or the result of the preceding blocks, and zero blocks leave it unchanged.
 * Nothing here adds the final padding and length, so they must already be in the blocks passed.
 */
#include <cstring>

#include "image/checksum_families.h"

#if defined(VARQO_X86)
#include <immintrin.h>
#endif

namespace varqo::detail {

// --- SHA-256 ----------------------------------------------------------------

namespace {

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


// n must be 1 to 31: for 0 the left shift would be by 32, which is undefined.
uint32_t rotate_right(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }

void sha256_portable(uint32_t h[8], const uint8_t* p, size_t blocks) {
    for (; blocks; --blocks, p += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i) w[i] = load_be32(p + 4 * i);
        // Each word needs those 16, 15, 7 and 2 places back, so they are made in ascending order;
        // sums wrap modulo 2^32.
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
            // The shift runs from the last variable to the first, so that each value is read
            // before it is overwritten; t1 and t2 were taken from the old ones.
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
    // Reverses the bytes within each 32-bit lane, as load_be32 does for one word.
    const __m128i big_endian = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
    // From the lowest lane up, the shuffles give b a d c and h g f e; joining their halves gives f
    // e b a and h g d c, the order the round instruction wants.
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
                // `now` still holds the words 16 back. For i = 4 it has words 0 to 3, seven_back
                // is words 9 to 12, and the result is words 16 to 19. The second message
                // instruction comes last because words 18 and 19 depend on 16 and 17.
                const __m128i& last = w[(i + 3) % 4];
                const __m128i seven_back = _mm_alignr_epi8(last, w[(i + 2) % 4], 4);
                now = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(now, w[(i + 1) % 4]), seven_back), last);
            }
            const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha256Rounds + 4 * i));
            const __m128i wk = _mm_add_epi32(now, k);
            // Two rounds return the new ABEF, while the old ABEF becomes the new CDGH. The
            // variables thus swap roles here and swap back in the next line, which uses the upper
            // two words of wk.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
        }
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }
    // Undoes the shuffles made on entry, so h is again a to h in memory order.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(dchg, feba, 8));
}
#endif

}  // namespace

void sha256_blocks(uint32_t h[8], const uint8_t* p, size_t blocks, bool fast) {
#if defined(VARQO_X86)
    // `fast` only permits the instructions; the processor must have them too, or they would fault.
    if (fast && cpu().sha) return sha256_ni(h, p, blocks);
#else
    (void)fast;
#endif
    sha256_portable(h, p, blocks);
}

}  // namespace varqo::detail
