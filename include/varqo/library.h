// Reading, merging, checking and writing images in every format, for
// programs that use Varqo as a library: the same readers, writers and
// merge, and the same bytes and messages, as the command line.
//
// Errors: every function returns false when it cannot do what it is asked
// and says why in its Report (report.last_error(): one line without the
// program's name). No exception leaves these functions, a lack of memory
// included. Ranges of addresses are a Range: first and last, both inclusive.
//
// Threads: every function here may be called from several threads at once,
// on different images. An Image is a value: one that a thread changes is
// that thread's alone, while images that only share bytes (copies) may be
// used by different threads. A copy is cheap (the bytes are shared until
// one side changes them), so a copy taken before a long write may be
// written on one thread while the original changes on another. Large
// files are read and written on a few threads of the library's own
// (ReadSettings::threads, WriteSettings::threads), which have ended when
// the call returns.
//
// The library takes nothing of its caller's process: it installs no handler
// for SIGINT, SIGTERM or SIGHUP and leaves standard output alone. An output
// is written to a temporary file beside it and renamed into place when
// complete; a failed or abandoned write removes the temporary (a program
// killed meanwhile leaves it: ".varqo-XXXXXXXX.tmp", never a part under the
// output's name). A file mapped for reading that another process cuts short
// is read as a failed read, not a crash: for that the first mapped read
// installs a SIGBUS handler that passes every other fault to the handler
// that was there.
//
// Stopping: a read or write runs until ReadSettings::cancel or
// WriteSettings::cancel, when set, holds true; it then fails with
// "interrupted" and writes nothing.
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
#include "varqo/version.h"

namespace varqo {

// A format of the table: its letter, its names, the extensions that select
// it, and what it can do.
struct FormatInfo {
    FormatCode letter;
    std::string name;   // "hex", "srec", ...
    std::string title;  // "Intel HEX", "Motorola S-record", ...
    std::vector<std::string> extensions;
    bool readable, writable;
    bool records;     // record output: sparse records, a start record, a record size
    bool data_alone;  // the writer writes the data alone, each run at its address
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

// Writes the image in a format (0: from the file's extension) into a file,
// which takes the place of one that is there only once it is complete, or
// into memory (appended to `out`). `span` is the addresses the output
// covers; without it, as the command line writes an image: from address 0
// to its last data byte. Settings that the format does not take (the
// record options of WriteSettings for a format without records) are left
// out. False when it cannot be written; the report says why.
bool write_image_file(const Image& image, const std::string& path, FormatCode format, Report& report,
                      const WriteSettings& settings = {}, std::optional<Range> span = std::nullopt);
bool write_image_bytes(const Image& image, FormatCode format, std::string& out, Report& report,
                       const WriteSettings& settings = {}, std::optional<Range> span = std::nullopt);

// One input of a merge: its name (for the messages), its image, and the
// offset added to each of its addresses.
struct MergeInput {
    std::string name;
    Image image;
    int64_t offset = 0;
};

// A run of data that an input and earlier ones both hold, where bytes
// differ: from the first differing address to the last, and how many.
struct MergeConflict {
    Range range;
    uint64_t bytes = 0;
    std::vector<size_t> earlier;  // the earlier inputs whose data lie in the run, in input order
    size_t later = 0;             // the input whose bytes meet them
};

// An entry point that a later input gave and the merge left out.
struct DroppedEntry {
    size_t input;
    uint32_t entry;
    bool segment;  // CS:IP, as Image::entry_is_segment
};

// What a merge did. The image's entry point is the first that an input
// gives, in input order.
struct MergeResult {
    OverlapRule rule = OverlapRule::error;
    std::vector<std::string> names;  // the inputs', in order (those taken)
    std::vector<int64_t> offsets;
    Image image;                          // the inputs joined, up to where the merge stopped
    std::vector<MergeConflict> conflicts;  // every run, in input order, also those a rule decided
    std::optional<size_t> entry_from;      // the input whose entry point the image holds
    std::vector<DroppedEntry> entries_dropped;
    std::optional<size_t> refused;  // the input whose offset would move data out of the address space
    Range refused_data;             // its data, before the move
    bool stopped = false;           // by a refused offset, or by different bytes under the error rule
};

// Joins the inputs in order, each byte at its address plus its input's
// offset. Where inputs give different bytes at an address, `rule` decides:
// under OverlapRule::error the merge stops there. False when it stopped;
// the report then holds the lines the command line prints (which runs of
// different bytes, eight for each input and then a count, and which files
// give them; or the offset that would move data below 0 or past
// FFFFFFFFH), without its name and its advice on options; `result` tells
// what happened, also when the merge went through.
bool merge_images(std::vector<MergeInput> inputs, OverlapRule rule, MergeResult& result, Report& report);

// The checksum of the bytes of `range`, a gap counting as `fill` (a byte,
// or a pattern's bytes at its addresses): its value, least significant byte
// first (varqo/checksum.h lists the algorithms). With `address`, the value
// is stored there in `order`, and its own bytes, where they lie in the
// range, are left out of it (in a sum of words they count as zeros).
// lpc-vector sums the range's first 28 bytes and is always stored, at the
// range's start + 0x1C (`address` is that or none). False with the reason
// in the report.
bool checksum_image(Image& image, const ChecksumAlgorithm& algorithm, Range range, const Fill& fill,
                    std::vector<uint8_t>& value, Report& report, std::optional<uint32_t> address = std::nullopt,
                    ByteOrder order = ByteOrder::little);

// The steps of the command line's --swap, --split and --join.
// Reverses the bytes of every aligned word of `width` bytes (2, 4 or 8)
// that holds data in `range`; a word that the data cover only in part gets
// `fill` in its other bytes first, so that no byte is lost.
bool swap_image_words(Image& image, unsigned width, Range range, uint8_t fill, Report& report);
// Keeps lane `lane` of every `lanes` lanes (1 to 256) of `width` bytes (1
// to 65536), packed from address 0: the byte of the lane at address A goes
// to (A - A mod lanes*width) / lanes + A mod width. The entry point stays.
bool split_image_lanes(Image& image, unsigned lanes, unsigned lane, unsigned width, Report& report);
// The reverse: lanes.size() images (1 to 256), interleaved in `width`-byte
// pieces; the first lane's entry point is the image's. False when data
// would pass 0xFFFFFFFF.
bool join_image_lanes(const std::vector<Image>& lanes, unsigned width, Image& joined, Report& report);

// The steps of the command line's --put and --align. Each changes the
// image only when it returns true.

// The n bytes become data at `address`. Where the image holds other bytes
// there, `rule` decides as between merged inputs: under OverlapRule::error
// nothing changes and the report names the run ("the image and the bytes
// at 08000200H hold different bytes at 08000200H-08000203H (4 of them)");
// under first the image's bytes stand there, under last the new ones.
// False too when they would pass the top of the address space. With
// `result`, what the merge of the bytes found, as merge_images tells it:
// the runs of different bytes between input 0 (the image) and input 1
// (the bytes); its image stays empty, the image changed is `image`.
bool put_bytes(Image& image, uint32_t address, const void* bytes, size_t n, Report& report,
               OverlapRule rule = OverlapRule::error, MergeResult* result = nullptr);
// The same for a value as --put takes it after its address: "u8:N" ...
// "u64be:N" (N decimal, or hexadecimal after 0x), "bytes:DEADBEEF",
// "str:TEXT", "strz:TEXT" (with a NUL), "file:PATH" (its bytes),
// "length:RANGE[:u32le]" (the count of bytes from the first to the last
// data byte of the image inside RANGE, in the form given, u32le when none
// is), "time[:u32le]" (seconds since 1970: SOURCE_DATE_EPOCH where it is
// set, else the clock).
bool put_value(Image& image, uint32_t address, const std::string& value, Report& report,
               OverlapRule rule = OverlapRule::error, MergeResult* result = nullptr);
// Every run of data inside `range` (all of them without one) extended
// down and up to multiples of `alignment`, a power of two, with the fill,
// never past the range; runs that then touch are one.
bool align_image(Image& image, uint32_t alignment, Report& report, const Fill& fill = Fill(),
                 std::optional<Range> range = std::nullopt);

}  // namespace varqo
