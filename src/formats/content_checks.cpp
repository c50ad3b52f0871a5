/*
 * Recognises formats by their first bytes or, for the two text formats that both open with an
 * address line, by how the file ends. looks_like_vmem and looks_like_ti_txt make the same two
 * tests and differ only in the answer they want from the second.
 */
#include "formats/content_checks.h"

#include <cstring>

#include "io/digits.h"

namespace varqo::detail {

namespace {

// "@ADDRESS" alone on a line: hexadecimal digits after the '@', then blanks.
bool is_address_line(const std::string& line) {
    // Counting starts after the '@'; the first character is tested in the return, which also
    // guards the empty line.
    size_t i = 1, digits = 0;
    for (; i < line.size() && hex_digit_value(line[i]) <= 15; ++i) ++digits;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return !line.empty() && line[0] == '@' && digits >= 1 && digits <= 16 && i == line.size();
}

// The last line of the file, blanks aside, is "q": the end of TI-TXT.
bool ends_with_q(InputStream& in) {
    const uint64_t length = in.length();
    // Only the last 64 bytes are searched, so a q with 64 or more blanks after it is not found.
    char tail[64];
    const size_t n = static_cast<size_t>(length < sizeof tail ? length : sizeof tail);
    if (n == 0 || !in.read_at(length - n, tail, n)) return false;
    size_t end = n;
    while (end && (tail[end - 1] == ' ' || tail[end - 1] == '\t' || tail[end - 1] == '\r' || tail[end - 1] == '\n' ||
                   tail[end - 1] == 0x1A))
        --end;
    // The q must begin its line: a line end stands before it, or it is the first byte of a file
    // that fits the tail whole.
    return end && (tail[end - 1] == 'q' || tail[end - 1] == 'Q') &&
           (end == 1 ? length == n : tail[end - 2] == '\n' || tail[end - 2] == '\r');
}

}  // namespace

bool looks_like_elf(const ContentHead& head) {
    // The literal is split because a hexadecimal escape takes in every hex digit that follows, and
    // 'E' is one.
    return head.size >= 4 && std::memcmp(head.bytes, "\x7F" "ELF", 4) == 0;
}

bool looks_like_vmem(const ContentHead& head) { return is_address_line(head.first_line) && !ends_with_q(*head.in); }

bool looks_like_ti_txt(const ContentHead& head) { return is_address_line(head.first_line) && ends_with_q(*head.in); }

bool looks_like_uf2(const ContentHead& head) {
    return head.size >= 8 && std::memcmp(head.bytes, "UF2\nWQ]\x9E", 8) == 0;
}

bool looks_like_dfuse(const ContentHead& head) {
    return head.size >= 6 && std::memcmp(head.bytes, "DfuSe\x01", 6) == 0;
}

}  // namespace varqo::detail
