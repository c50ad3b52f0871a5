#include <algorithm>
#include <cstring>

#include "image/checksum_families.h"

#if defined(VARQO_X86)
#include <immintrin.h>
#endif

namespace varqo::detail {

// --- Sums -------------------------------------------------------------------

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

}  // namespace varqo::detail
