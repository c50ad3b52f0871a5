/*
 * Computes CRCs, byte and word sums, running sums and SHA-256 over data that arrives in pieces of
 * varying size. The constructor sets the start state, update and update_repeated advance it,
 * finish turns it into result_, and bytes then copies that out in either byte order. Bytes that do
 * not fill a word or block wait in pending_ or sha_block_, so where the data is cut does not
 * change the result. length_ counts the input, including bytes that do not enter the sum. After a
 * failed engine allocation the updates do nothing and finish reports the error.
 */
#include "varqo/checksum.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "image/checksum_families.h"

#if defined(VARQO_X86)
#include <cpuid.h>
#endif

namespace varqo::detail {

// Asked of the processor the first time a checksum needs it, not at start:
// every program start would pay for the compiler's own detection, and
// CPUID is slow under a hypervisor.
const Cpu& cpu() {
    // Initialised once, even when several threads ask at the same time.
    static const Cpu features = [] {
        Cpu c;
#if defined(VARQO_X86)
        unsigned a, b, cx, d;
        if (!__get_cpuid(1, &a, &b, &cx, &d)) return c;
        const bool ssse3 = cx & (1u << 9), sse41 = cx & (1u << 19), pclmul = cx & (1u << 1);
        // AVX registers only where the system saves them.
        bool avx = false;
        // xgetbv faults unless bit 27 says that the system has enabled it, so this test must come
        // first. Bits 1 and 2 of the register it reads (mask 6) must both be set: SSE and AVX
        // state are then both saved.
        if ((cx & (1u << 27)) && (cx & (1u << 28))) {
            unsigned xcr0_low, xcr0_high;
            __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
            avx = (xcr0_low & 6) == 6;
        }
        // Stays 0 when the processor has no leaf 7, which leaves avx2 and sha false. Reading leaf
        // 7 overwrites cx, so the leaf 1 flags are taken out before it.
        unsigned b7 = 0;
        if (__get_cpuid_max(0, nullptr) >= 7) __cpuid_count(7, 0, a, b7, cx, d);
        // The folding code also shuffles bytes, which needs SSSE3.
        c.pclmul = pclmul && ssse3;
        c.avx2 = avx && (b7 & (1u << 5));
        c.sha = (b7 & (1u << 29)) && sse41;
#endif
        return c;
    }();
    return features;
}

}  // namespace varqo::detail

namespace varqo {

using namespace detail;

namespace {

// The largest prime below 2^16, so each reduced sum fits the 16 bits that finish gives it.
constexpr uint32_t kAdlerModulus = 65521;

// lpc-vector sums the first seven words of the vector table.
constexpr uint64_t kLpcSummed = 28;

// The sum of n words of `width` bytes (2 or 4) in the byte order given,
// modulo 2^64: a word sum needs no more than its low 32 bits.
uint64_t word_sum_of(const uint8_t* p, size_t words, unsigned width, bool big) {
    // The bytes 12 34 count as 0x1234 in big-endian order and as 0x3412 in little-endian order.
    uint64_t total = 0;
    if (width == 2) {
        for (size_t i = 0; i < words; ++i, p += 2) total += big ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
    } else {
        for (size_t i = 0; i < words; ++i, p += 4) total += big ? load_be32(p) : load_le32(p);
    }
    return total;
}

}  // namespace

// An engine that the algorithm already carries is shared; otherwise one is built here. Being
// noexcept, the constructor cannot let an allocation failure out, so it records it in failed_.
Checksum::Checksum(const ChecksumAlgorithm& algorithm, bool portable) noexcept
    : kind_(algorithm.kind),
      width_bytes_(algorithm.width_bytes),
      engine_(algorithm.engine),
      portable_(portable),
      big_words_(algorithm.word_order == ByteOrder::big) {
    switch (kind_) {
    case ChecksumKind::crc:
    case ChecksumKind::stm32:
        if (!engine_) {
            try {
                engine_ = make_engine(algorithm.crc);
            } catch (const std::bad_alloc&) {
                failed_ = true;
                return;
            }
        }
        // A plain pointer for the hot paths; engine_ keeps the tables alive behind it.
        crc_ = engine_.get();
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
    if (n == 0 || failed_) return;  // p may be null then
    // Taken before length_ grows: the number of bytes that sha_block_ already holds.
    const size_t already = static_cast<size_t>(length_ % 64);
    length_ += n;
    const bool fast_crc = !portable_ && cpu().pclmul;
    const bool fast = !portable_;
    switch (kind_) {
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
            // The piece ran out before the word was whole. Going on would reset pending_count_
            // below and lose the bytes gathered so far.
            if (pending_count_ < 4) break;
            state_ = crc_by_tables(*crc_, state_, pending_, 4, true);
            pending_count_ = 0;
        }
        // With nothing pending, a piece of 7 bytes sends 4 to the CRC and leaves 3 in pending_.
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
    case ChecksumKind::word_sum:
    case ChecksumKind::negated_word_sum:
        update_words(p, n);
        break;
    case ChecksumKind::lpc_vector: {
        // The first 28 bytes alone count.
        const uint64_t before = length_ - n;
        if (before < kLpcSummed) update_words(p, static_cast<size_t>(std::min<uint64_t>(n, kLpcSummed - before)));
        break;
    }
    case ChecksumKind::sha256: {
        if (already) {
            const size_t take = std::min(64 - already, n);
            std::memcpy(sha_block_ + already, p, take);
            p += take;
            n -= take;
            // The block is still short, and the copy at the end of this case would overwrite its
            // beginning.
            if (already + take < 64) break;
            sha256_blocks(sha_state_, sha_block_, 1, fast);
        }
        // Whole blocks are hashed straight from the caller's data; only the remainder is copied.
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
    // The byte left over from the last piece is the low half of a word, and the first byte here is
    // its high half.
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
        // The bytes 01 02 03 04 are the words 513 and 1027, so sum2 must gain 2 * 513 + 1027 =
        // 2053. The low bytes have the weighted sum 4 * 1 + 2 * 3 = 10, halved to 5. The high
        // bytes have 3 * 2 + 1 * 4 = 10, plus their plain sum 6, halved to 8. 5 + 256 * 8 is 2053.
        const uint64_t weighted = s.weighted[0] / 2 + 256 * ((s.weighted[1] + s.sum[1]) / 2);
        // sum2_ goes first because it needs sum1_ as it was before this block.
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

// False for stm32 and fletcher32, although they too keep begun words in pending_.
bool Checksum::word_kind() const {
    return kind_ == ChecksumKind::word_sum || kind_ == ChecksumKind::negated_word_sum ||
           kind_ == ChecksumKind::lpc_vector;
}

// Words of the width: the start of one that the last bytes began waits for
// the rest.
void Checksum::update_words(const uint8_t* p, size_t n) {
    // A width other than 2 is read in words of 4 bytes. With 3 bytes pending and 6 new ones, the
    // first completes a word, the next four make another and the last one waits.
    const unsigned w = width_bytes_ == 2 ? 2 : 4;
    if (pending_count_) {
        const size_t take = std::min<size_t>(w - pending_count_, n);
        std::memcpy(pending_ + pending_count_, p, take);
        pending_count_ += static_cast<unsigned>(take);
        p += take;
        n -= take;
        if (pending_count_ < w) return;
        state_ += word_sum_of(pending_, 1, w, big_words_);
        pending_count_ = 0;
    }
    const size_t words = n / w;
    state_ += word_sum_of(p, words, w, big_words_);
    p += words * w;
    pending_count_ = static_cast<unsigned>(n - words * w);
    std::memcpy(pending_, p, pending_count_);
}

// Gives the same state as update over `count` copies of the byte, but for most kinds in far fewer
// steps. Runs of up to 64 bytes go through update itself, which also ends the recursion below.
void Checksum::update_repeated(uint8_t value, uint64_t count) {
    if (failed_) return;
    if (kind_ == ChecksumKind::lpc_vector && count > 64) {
        // Only what falls in the first 28 bytes counts.
        const uint64_t used = length_ < kLpcSummed ? std::min(count, kLpcSummed - length_) : 0;
        update_repeated(value, used);
        length_ += count - used;
        return;
    }
    if (count <= 64) {
        uint8_t run[64];
        std::memset(run, value, sizeof run);
        update(run, static_cast<size_t>(count));
        return;
    }
    switch (kind_) {
    case ChecksumKind::crc:
        // These short cuts bypass update, so each must advance length_ itself.
        state_ = crc_repeated(*crc_, state_, value, count);
        length_ += count;
        break;
    case ChecksumKind::word_sum:
    case ChecksumKind::negated_word_sum:
    case ChecksumKind::lpc_vector:
    case ChecksumKind::stm32:
    case ChecksumKind::fletcher32: {
        // Complete the word begun, jump over whole words, leave the rest begun.
        const unsigned word = kind_ == ChecksumKind::stm32 ? 4 : kind_ == ChecksumKind::fletcher32 ? 2 : width_bytes_;
        // With 3 of 4 bytes pending and a run of 100, head is 1, whole is 96 and 3 bytes remain.
        // The head must go first: the jump over whole words ignores pending_.
        const unsigned head = (word - pending_count_) % word;
        update_repeated(value, head);
        count -= head;
        const uint64_t whole = count - count % word;
        // All bytes of a word are equal, so its byte order does not matter: value 0x12 gives
        // 0x1212 or 0x12121212 either way.
        if (kind_ == ChecksumKind::stm32)
            state_ = crc_repeated(*crc_, state_, value, whole);
        else if (kind_ == ChecksumKind::fletcher32)
            running_sums_repeated(sum1_, sum2_, 65535, value * 0x101u, whole / 2);
        else
            state_ += uint64_t{value} * (word == 2 ? 0x101u : 0x1010101u) * (whole / word);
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
        // Equal bytes cancel in pairs, so only an odd count leaves a trace.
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
        // The buffer is a multiple of 64 bytes, and update advances length_ for each piece.
        std::memset(run, value, sizeof run);
        for (; count; count -= std::min<uint64_t>(count, sizeof run))
            update(run, static_cast<size_t>(std::min<uint64_t>(count, sizeof run)));
        break;
    }
    }
}

// Leaves the running state as it is, working on copies where padding or a last odd byte must be
// added. Returns false with a message when memory ran out or the length does not suit the
// algorithm.
bool Checksum::finish(std::vector<uint8_t>& le_bytes, Report& report) {
    if (failed_) {
        report.err("Memory allocation error!\n");
        return false;
    }
    uint64_t v = 0;
    switch (kind_) {
    case ChecksumKind::crc:
        v = crc_value(*crc_, state_);
        break;
    case ChecksumKind::stm32:
        // An unfinished word is refused, not padded.
        if (pending_count_) {
            report.err("stm32 reads 32-bit words: %llu bytes are not a multiple of 4\n",
                       static_cast<unsigned long long>(length_));
            return false;
        }
        v = crc_value(*crc_, state_);
        break;
    case ChecksumKind::sum:
        v = state_;
        break;
    case ChecksumKind::negated_sum:
        // The two's complement: adding it to the sum gives zero in the checksum's width.
        v = 0 - state_;
        break;
    case ChecksumKind::word_sum:
    case ChecksumKind::negated_word_sum:
    case ChecksumKind::lpc_vector: {
        const unsigned bits = 8 * width_bytes_;
        std::string name = (kind_ == ChecksumKind::negated_word_sum ? "neg-wsum" : "wsum") + std::to_string(bits) +
                           (big_words_ ? "be" : "le");
        if (kind_ == ChecksumKind::lpc_vector) {
            // Only a minimum length is asked for. Bytes after the 28th never reach pending_, so
            // the total need not be a multiple of 4.
            if (length_ < kLpcSummed) {
                report.err("lpc-vector sums the first seven 32-bit words: %llu bytes are fewer than 28\n",
                           static_cast<unsigned long long>(length_));
                return false;
            }
        } else if (pending_count_) {
            report.err("%s reads %u-bit words: %llu bytes are not a multiple of %u\n", name.c_str(), bits,
                       static_cast<unsigned long long>(length_), width_bytes_);
            return false;
        }
        // In 16 bits a sum of 0x1234 is negated to 0xEDCC once the mask below has cut it.
        v = kind_ == ChecksumKind::word_sum ? state_ : 0 - state_;
        break;
    }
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
        // The marker byte and the 8 length bytes need 9 places: after 55 bytes they still fit into
        // one block, after 56 they need a second.
        const size_t blocks = used < 56 ? 1 : 2;
        const uint64_t bits = length_ * 8;
        // The length in bits, big-endian, fills the last 8 bytes of the final block.
        for (int i = 0; i < 8; ++i) tail[64 * blocks - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
        sha256_blocks(h, tail, blocks, !portable_);
        // Stored last byte first, like the other results, so that bytes can treat them alike: the
        // top byte of h[0] lands in result_[31].
        for (int i = 0; i < 32; ++i) result_[31 - i] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
        // A digest does not fit into the 64-bit value.
        value_ = 0;
        return give(le_bytes, report);
    }
    }
    // The sums ran modulo 2^64; this drops the carries above the checksum's width.
    v &= low_bits(8 * width_bytes_);
    value_ = v;
    for (unsigned i = 0; i < width_bytes_; ++i) result_[i] = static_cast<uint8_t>(v >> (8 * i));
    return give(le_bytes, report);
}

// Copying into the vector may allocate, and a failure there becomes a reported error instead of an
// exception.
bool Checksum::give(std::vector<uint8_t>& le_bytes, Report& report) const {
    try {
        le_bytes.assign(result_, result_ + width_bytes_);
    } catch (const std::bad_alloc&) {
        report.err("Memory allocation error!\n");
        return false;
    }
    return true;
}

// Needs a finish that succeeded, and room for width_bytes_ bytes at `out`. A 16-bit 0x1234 is held
// as 34 12 and reversed to 12 34 for big-endian.
void Checksum::bytes(ByteOrder order, uint8_t* out) const {
    std::memcpy(out, result_, width_bytes_);
    if (order == ByteOrder::big) std::reverse(out, out + width_bytes_);
}

}  // namespace varqo
