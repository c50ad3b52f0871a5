// Reads an Intel HEX file held in memory, tells where its data lie, and
// writes the flash image as raw binary into memory.
#include <cstdio>
#include <string>

#include <varqo/library.h>

int main() {
    // Code at the start of flash, and a word far above it.
    const std::string hex =
        ":020000040800F2\n"
        ":1000000000500020C10100080B0300080D03000888\n"
        ":04001800AABBCCDDD6\n"
        ":020000041FFFDC\n"
        ":047800005AA5F00F86\n"
        ":00000001FF\n";
    varqo::Image image;
    varqo::Report report;
    if (!varqo::read_image_bytes(hex.data(), hex.size(), varqo::format_letter("hex"), image, report)) {
        std::fprintf(stderr, "%s\n", report.last_error().c_str());
        return 1;
    }
    for (const varqo::Range& r : image.ranges())
        std::printf("%08X-%08X %llu bytes\n", r.first, r.last, static_cast<unsigned long long>(r.size()));

    // The flash alone (below 0x10000000), from its first byte, its gap
    // filled with 0xFF.
    varqo::WriteSettings settings;
    settings.fill = 0xFF;
    uint64_t first = image.lowest(), end = first;
    for (const varqo::Range& r : image.ranges())
        if (r.last < 0x10000000) end = uint64_t{r.last} + 1;
    std::string binary;
    if (!varqo::write_image_bytes(image, 'B', binary, report, settings, {first, end})) {
        std::fprintf(stderr, "%s\n", report.last_error().c_str());
        return 1;
    }
    std::printf("flash image: %zu bytes, byte 10 %02X, last %02X\n", binary.size(),
                static_cast<unsigned char>(binary[0x10]), static_cast<unsigned char>(binary.back()));
    return 0;
}
