/*
 * Helpers for readers of text formats: they join lines of any length, word the faults found in
 * them, and set a load's address bounds once its image is built.
 */
#include "formats/text_input.h"

#include <cstdio>

namespace varqo::detail {

// A last line without a line feed is still returned, and the call after it gives false. Bytes are
// appended by count, so a NUL stays in the line.
bool read_whole_line(InputStream& in, std::string& line) {
    char piece[kLineBufferSize];
    line.clear();
    for (;;) {
        const size_t n = in.read_line(piece, sizeof piece);
        if (n == 0) return !line.empty();
        line.append(piece, n);
        if (piece[n - 1] == '\n') return true;
    }
}

LoadResult report_text_fault(Report& report, const std::string& name, uint32_t line, const std::string& what) {
    report.err("%s:%u: %s\n", name.c_str(), static_cast<unsigned>(line), what.c_str());
    return LoadResult::fault;
}

std::string quoted(const std::string& word) {
    constexpr size_t kShown = 24;
    std::string shown = "'";
    // The limit counts the word's characters, not those printed: a CR shows as \x0D yet uses one
    // of the 24.
    for (size_t i = 0; i < word.size() && i < kShown; ++i) {
        const unsigned char c = static_cast<unsigned char>(word[i]);
        // A control character (a NUL, a CR) is shown by its code: raw, it
        // would cut the message or move the cursor.
        if (c < 0x20 || c == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", c);
            shown += code;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown + (word.size() > kShown ? "...'" : "'");
}

bool finish_addressed_load(ImageBuilder& builder, const std::string& name, const ReadSettings& settings,
                           Report& report, Loaded& loaded) {
    if (!finish_image(builder, name, settings.overlap, report, loaded.image)) return false;
    // Without data the bounds keep the values they had.
    if (loaded.image.empty()) return true;
    loaded.lowest = loaded.image.lowest();
    loaded.highest = loaded.image.highest();
    // Widened before the addition: a highest address of FFFFFFFF gives 100000000, where 32 bits
    // would wrap to 0.
    loaded.extent = uint64_t{loaded.highest} + 1;
    return true;
}

}  // namespace varqo::detail
