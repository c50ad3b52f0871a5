// The byte emitter of the record writers: two upper-case hexadecimal digits
// per byte, with the running sum that a record's checksum is made from.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "io/digits.h"
#include "varqo/image.h"
#include "varqo/settings.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varqo::detail {

// The longest record line either writer makes: mark, type or count, a
// 32-bit address, 255 data bytes, checksum and line end.
constexpr unsigned kMaxRecordText = 2 + 2 + 8 + 2 * 255 + 2 + 1;

// Formats one record at a time into room reserved in the output: each
// writer thread has its own.
struct RecordEmitter {
    char* cursor;
    uint8_t record_sum = 0;

    void put(char c) { *cursor++ = c; }

    // A record begins: the sum starts again.
    void begin(char mark) {
        record_sum = 0;
        put(mark);
    }

    void emit_hex_byte(unsigned value) {
        record_sum = static_cast<uint8_t>(record_sum + value);
        cursor = put_hex_byte(cursor, value);
    }

    void emit_hex_word(unsigned value) {
        emit_hex_byte((value >> 8) & 0xFF);
        emit_hex_byte(value & 0xFF);
    }

    // n bytes in a row; the sum is kept in a register and added once. A
    // full record of 16 bytes is converted 16 at a time where SSE2 is at
    // hand.
    void emit_hex_bytes(const uint8_t* bytes, unsigned n) {
#if defined(__SSE2__)
        if (n == 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
            const __m128i nibble = _mm_set1_epi8(0x0F);
            const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
            const __m128i low = _mm_and_si128(v, nibble);
            // A nibble d becomes '0' + d, and 7 more for A to F.
            auto to_ascii = [](__m128i d) {
                __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(d, _mm_set1_epi8(9)), _mm_set1_epi8(7));
                return _mm_add_epi8(_mm_add_epi8(d, _mm_set1_epi8('0')), letter);
            };
            const __m128i h = to_ascii(high), l = to_ascii(low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cursor), _mm_unpacklo_epi8(h, l));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cursor + 16), _mm_unpackhi_epi8(h, l));
            cursor += 32;
            const __m128i sums = _mm_sad_epu8(v, _mm_setzero_si128());
            const unsigned sum = static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
            record_sum = static_cast<uint8_t>(record_sum + sum);
            return;
        }
#endif
        unsigned sum = 0;
        char* p = cursor;
        for (unsigned k = 0; k < n; ++k) {
            sum += bytes[k];
            p = put_hex_byte(p, bytes[k]);
        }
        cursor = p;
        record_sum = static_cast<uint8_t>(record_sum + sum);
    }

    // The record's end: its checksum (of the sum so far) and the line end.
    void end(uint8_t checksum) {
        emit_hex_byte(checksum);
        put('\n');
    }
};

// Data bytes per record of an output.
inline unsigned record_bytes(const WriteSettings& settings) {
    return settings.record_size ? settings.record_size : 16;
}

// The stretches of addresses that an output's records cover, from `from`
// to `to` - 1: the whole span, or, for sparse output, each run of data in
// it (runs that touch are one).
inline std::vector<std::pair<uint64_t, uint64_t>> record_stretches(const Image& image, uint64_t from, uint64_t to,
                                                                   bool sparse) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    if (from >= to) return out;
    if (!sparse) {
        out.emplace_back(from, to);
        return out;
    }
    // Straight from the segments, in room for one stretch a segment: an
    // image of millions needs no list of its ranges beside this one, and
    // this one never grows by copying.
    const size_t first = image.segment_after(from);
    out.reserve(std::min(image.segment_count(), image.segment_after(static_cast<uint32_t>(to - 1)) + 1) - first);
    for (size_t i = first; i < image.segment_count(); ++i) {
        const Image::Segment s = image.segment(i);
        if (s.address >= to) break;
        const uint64_t a = std::max<uint64_t>(from, s.address), b = std::min<uint64_t>(to, s.end());
        if (!out.empty() && out.back().second == a)
            out.back().second = b;
        else
            out.emplace_back(a, b);
    }
    return out;
}

}  // namespace varqo::detail
