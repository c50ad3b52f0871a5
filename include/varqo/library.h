// Reading and writing images in every format, for programs that use Varqo
// as a library: the same readers and writers, and the same bytes, as the
// command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "varqo/checksum.h"
#include "varqo/image.h"
#include "varqo/report.h"
#include "varqo/settings.h"

namespace varqo {

// A format of the table: its letter, its name and the extensions that
// select it.
struct FormatInfo {
    FormatCode letter;
    std::string name;
    std::vector<std::string> extensions;
    bool readable, writable;
};
std::vector<FormatInfo> list_formats();

// The letter of a format named by its letter ("H"), its name ("hex",
// "srec", "bin", "elf", ...) or an extension ("s19", "ihx"), in any letter
// case; 0 when none is.
FormatCode format_letter(const std::string& name);

// Reads a file ("-" is standard input) in a format (0: from its extension,
// raw binary when it names none). False when it cannot be read or holds a
// fault; the report's last error says why ("app.hex:3: checksum 3C, ...").
bool read_image_file(const std::string& path, FormatCode format, Image& image, Report& report,
                     const ReadSettings& settings = {});
// Reads bytes in memory in a format; `name` stands for them in messages.
bool read_image_bytes(const void* data, size_t size, FormatCode format, Image& image, Report& report,
                      const ReadSettings& settings = {}, const std::string& name = "bytes");

// The addresses an output covers: from `first` to `end` - 1. Without them,
// as the command line writes an image: from address 0 to its last data byte.
struct Span {
    std::optional<uint64_t> first, end;
};

// Writes the image in a format into a file, which takes the place of one
// that is there only once it is complete, or into memory (appended to
// `out`). False when it cannot be written; the report says why.
bool write_image_file(const Image& image, const std::string& path, FormatCode format, Report& report,
                      const WriteSettings& settings = {}, const Span& span = {});
bool write_image_bytes(const Image& image, FormatCode format, std::string& out, Report& report,
                       const WriteSettings& settings = {}, const Span& span = {});

// Joins `other` into `image`, each of its bytes moved by `offset`. Where
// both hold data of different values, `overlap` decides: "error" leaves the
// image as it was and returns false with `error` naming the runs of
// different bytes (at most eight, then how many more); "first" keeps the
// image's bytes, "last" takes the other's. Different entry points conflict
// the same way. `differences` receives the runs in any case. An offset
// that would move a data byte below 0 or past 0xFFFFFFFF is refused
// (false, the image as it was, `error` saying where the data lie).
bool merge_images(Image& image, const Image& other, int64_t offset, const std::string& overlap, std::string& error,
                  std::vector<Image::Difference>* differences = nullptr);

// The checksum of the bytes from `first` to `last`, a gap counting as
// `fill`: its value, least significant byte first (varqo/checksum.h lists
// the algorithms). With `address`, the value is stored there in `order`,
// and its own bytes, where they lie in the range, are left out of it. False
// with `error` set.
bool checksum_image(Image& image, const std::string& algorithm, uint32_t first, uint32_t last, uint8_t fill,
                    std::vector<uint8_t>& value, std::string& error, std::optional<uint32_t> address = std::nullopt,
                    ByteOrder order = ByteOrder::little);

}  // namespace varqo
