// A release image as a build step makes it, with Varqo as a library: a
// bootloader (Intel HEX) and an application (raw binary) merged into the
// flash of an STM32, a CRC-32 stored in the last word of the flash, and the
// image written as Intel HEX.
#include <cstdio>
#include <string>
#include <vector>

#include <varqo/library.h>

namespace {

int fail(const varqo::Report& report) {
    std::fprintf(stderr, "%s\n", report.last_error().c_str());
    return 1;
}

}  // namespace

int main() {
    std::printf("varqo %s\n", VARQO_VERSION);
    varqo::Report report;

    // The bootloader at the start of flash, with its entry point.
    const std::string boot_hex =
        ":020000040800F2\n"
        ":1000000000500020C10100080B0300080D03000888\n"
        ":0400000508000101ED\n"
        ":00000001FF\n";
    varqo::Image boot;
    if (!varqo::read_image_bytes(boot_hex.data(), boot_hex.size(), varqo::format_letter("hex"), boot, report))
        return fail(report);
    // The application, as the linker's objcopy -O binary gives it.
    const std::string app_bin = "application code";
    varqo::Image app;
    if (!varqo::read_image_bytes(app_bin.data(), app_bin.size(), varqo::format_letter("bin"), app, report))
        return fail(report);

    // Merged as varqo --merge=app.bin@8000040 boot.hex merges them: a byte
    // that both give differently would stop it, naming both.
    std::vector<varqo::MergeInput> inputs;
    inputs.push_back({"boot.hex", boot, 0});
    inputs.push_back({"app.bin", app, 0x08000040});
    varqo::MergeResult merged;
    if (!varqo::merge_images(std::move(inputs), varqo::OverlapRule::error, merged, report)) return fail(report);
    varqo::Image image = std::move(merged.image);
    for (const varqo::Range& r : image.ranges())
        std::printf("%08X-%08X %llu bytes\n", r.first, r.last, static_cast<unsigned long long>(r.size()));

    // A flash of 256 bytes, erased (FF) where no input gives data, as a
    // programmer leaves it: a change of an image says false when it finds
    // no memory, and the image is then as it was.
    const varqo::Range flash{0x08000000, 0x080000FF};
    if (!image.fill(flash, 0xFF)) {
        std::fprintf(stderr, "out of memory\n");
        return 1;
    }
    // A CRC-32 (zlib's) of all but its last word, stored there,
    // little-endian.
    varqo::ChecksumAlgorithm crc32;
    if (!varqo::find_checksum_algorithm("crc-32", crc32, report)) return fail(report);
    std::vector<uint8_t> value;
    if (!varqo::checksum_image(image, crc32, {flash.first, flash.last - 4}, 0xFF, value, report, flash.last - 3))
        return fail(report);
    std::printf("CRC-32 %02X%02X%02X%02X\n", value[3], value[2], value[1], value[0]);

    // Intel HEX, records for the data alone, 32 bytes each, with the entry
    // point: the last records.
    varqo::WriteSettings settings;
    settings.sparse = true;
    settings.record_size = 32;
    settings.entry = image.entry;
    std::string hex;
    if (!varqo::write_image_bytes(image, varqo::format_letter("hex"), hex, report, settings)) return fail(report);
    const size_t tail = hex.rfind('\n', hex.size() - 2);
    std::printf("%zu bytes of HEX, ending %s", hex.size(), hex.substr(hex.rfind('\n', tail - 1) + 1).c_str());
    return 0;
}
