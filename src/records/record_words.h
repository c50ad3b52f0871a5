// Word-addressed record files: Intel HEX and S-record files for DSPs and
// other word machines, whose addresses count words of 2 or 4 bytes. The
// image counts bytes: a record at address A holds the bytes from A * unit
// on, each word's bytes in the records in the order --endian gives.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "varqo/settings.h"

namespace varqo::detail {

struct RecordWords {
    unsigned unit = 1;  // bytes per address
    ByteOrder order = ByteOrder::big;

    bool any() const { return unit > 1; }
};

inline RecordWords record_words(const ReadSettings& s) {
    return s.word_addresses && s.word_size > 1 ? RecordWords{s.word_size, s.byte_order} : RecordWords{};
}
inline RecordWords record_words(const WriteSettings& s) {
    return s.word_addresses && s.word_size > 1 ? RecordWords{s.word_size, s.byte_order} : RecordWords{};
}

// What --info says of them: "addresses: 2-byte words, big-endian".
inline std::string word_addresses_line(const RecordWords& words) {
    return "addresses: " + std::to_string(words.unit) + "-byte words, " +
           (words.order == ByteOrder::big ? "big-endian" : "little-endian");
}

// Between the order of the records and that of the image: in little-endian
// words the bytes of each word are reversed, both ways. n is whole words.
inline void order_words(uint8_t* bytes, size_t n, const RecordWords& words) {
    if (words.order == ByteOrder::big || words.unit < 2) return;
    for (size_t at = 0; at + words.unit <= n; at += words.unit) std::reverse(bytes + at, bytes + at + words.unit);
}

// The stretches of a word-addressed output widened to whole words (the
// bytes of a word that no data cover take the fill), those that then touch
// or overlap made one.
inline std::vector<std::pair<uint64_t, uint64_t>> whole_words(std::vector<std::pair<uint64_t, uint64_t>> stretches,
                                                              unsigned unit) {
    if (unit < 2) return stretches;
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (auto [a, b] : stretches) {
        a -= a % unit;
        b += (unit - b % unit) % unit;
        if (!out.empty() && a <= out.back().second)
            out.back().second = std::max(out.back().second, b);
        else
            out.emplace_back(a, b);
    }
    return out;
}

}  // namespace varqo::detail
