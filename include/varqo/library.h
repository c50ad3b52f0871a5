// Reading and writing images in every format, for programs that use Varqo
// as a library: the same readers and writers, and the same bytes, as the
// command line.
//
// Threads: every function here may be called from several threads at once,
// on different images; an Image is a value, which one thread changes at a
// time (several may read one that none changes). Large files are read and written on a few threads of the
// library's own (ReadSettings::threads, WriteSettings::threads), which
// have ended when the call returns. The library takes nothing of its
// caller's process: it installs no handler for SIGINT, SIGTERM or SIGHUP
// and leaves standard output alone. An output is written to a temporary
// file beside it and renamed into place when complete; a failed or
// abandoned write removes the temporary (a program killed meanwhile leaves
// it: ".varqo-XXXXXXXX.tmp", never a part under the output's name). A file
// mapped for reading that another process cuts short is read as a failed
// read, not a crash: for that the first mapped read installs a SIGBUS
// handler that passes every other fault to the handler that was there.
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
// the same way. `differences` receives the runs in any case.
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
