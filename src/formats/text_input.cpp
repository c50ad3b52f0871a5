#include "formats/text_input.h"

namespace varqo::detail {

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
    return "'" + (word.size() > kShown ? word.substr(0, kShown) + "..." : word) + "'";
}

void finish_addressed_load(ImageBuilder& builder, Loaded& loaded) {
    loaded.image = builder.finish();
    if (loaded.image.empty()) return;
    loaded.lowest = loaded.image.lowest();
    loaded.highest = loaded.image.highest();
    loaded.extent = uint64_t{loaded.highest} + 1;
}

}  // namespace varqo::detail
