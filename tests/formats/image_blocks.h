// Images as blocks of bytes at their addresses, for the tests of the
// formats that write only the data: what the blocks are, an Intel HEX file
// of them to feed the program, and what --info says of them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/workspace.h"

namespace varqo_test {

struct Block {
    uint32_t address;
    std::string bytes;
};

// n bytes of code with a long run of 0x00 and one of 0xFF, as flash holds.
inline std::string firmware(size_t n, unsigned seed = 1) {
    std::string s = pattern_bytes(n, seed);
    if (n < 64) return s;
    s.replace(n / 4, n / 4, std::string(n / 4, '\0'));
    s.replace(n * 2 / 3, n / 4, std::string(n / 4, '\xFF'));
    return s;
}

// An Intel HEX file of the blocks, in ascending order, each after an
// extended address record of its own.
inline std::string hex_of(const std::vector<Block>& blocks) {
    std::string text;
    for (const Block& b : blocks) {
        const std::string part = intel_hex(b.address, b.bytes);
        text += ":020000040000FA\n" + part.substr(0, part.size() - 12);
    }
    return text + ":00000001FF\n";
}

inline std::string hex_text(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// Blocks in ascending order that touch become one, as an image holds them.
inline std::vector<Block> joined(const std::vector<Block>& blocks) {
    std::vector<Block> runs;
    for (const Block& b : blocks) {
        if (!runs.empty() && uint64_t{runs.back().address} + runs.back().bytes.size() == b.address)
            runs.back().bytes += b.bytes;
        else
            runs.push_back(b);
    }
    return runs;
}

// What --info says of the data of runs that do not touch.
inline std::string info_ranges(const std::vector<Block>& runs) {
    std::string out;
    uint64_t total = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        const uint64_t first = runs[i].address, size = runs[i].bytes.size();
        out += std::string(i ? "        " : "  data: ") + hex_text(first, 8) + "-" + hex_text(first + size - 1, 8) +
               " (" + std::to_string(size) + " bytes)\n";
        total += size;
    }
    return out + "  data bytes: " + std::to_string(total) + " in " + std::to_string(runs.size()) +
           (runs.size() == 1 ? " range\n" : " ranges\n");
}

// The data bytes of the blocks.
inline uint64_t data_bytes(const std::vector<Block>& blocks) {
    uint64_t n = 0;
    for (const Block& b : blocks) n += b.bytes.size();
    return n;
}

}  // namespace varqo_test
