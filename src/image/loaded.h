// What a reader gives, and the shape every reader and writer has, so that a
// format is one row of the table of formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/input_stream.h"
#include "io/output_file.h"
#include "varqo/image.h"
#include "varqo/report.h"
#include "varqo/settings.h"

namespace varqo::detail {

// An input whose bytes the image keeps where the system maps them.
struct InputWatch {
    std::string name;
    std::shared_ptr<volatile int> faulted;  // set when it shrank under its view
    std::function<bool()> changed;          // true when its size is not the one it had at open
};

// An input's image and its loaded block as its format defines it: record
// formats from the lowest record address to the highest data byte, the
// formats laid out from address 0 from 0 to the length they give.
struct Loaded {
    Image image;
    uint32_t lowest = 0xFFFFFFFF;  // 0xFFFFFFFF when nothing was read
    uint32_t highest = 0;
    // One past the last address the input covers: the length of its image
    // from address 0 (a dump's last address line, an E2P header's size).
    uint64_t extent = 0;
    // The inputs kept mapped in the image: one that shrank while it was read
    // (a fault on its view) or whose size is no longer its size at open is
    // not to be trusted, nor is the image.
    std::vector<InputWatch> input_damaged;
    // The first such input, or null.
    const InputWatch* damaged() const {
        for (const InputWatch& d : input_damaged)
            if (*d.faulted || (d.changed && d.changed())) return &d;
        return nullptr;
    }
    // Read on several threads (a record file of plain records).
    bool read_in_parallel = false;
    // What the input's header says ("family: 0xE48BFF56 (rp2040)", "DFU
    // suffix: vendor 0x0483, ..."), as "key: value" lines for --info.
    std::vector<std::string> header;
    // The text of an S-record file's header record (S0), its bytes as they
    // stand: for --info, and for S-record output that keeps it.
    std::optional<std::string> srec_header;
    // The image is more than one input as read (inputs merged, ranges kept
    // or dropped or filled): the inputs' own limits were said as they loaded.
    bool assembled = false;

    // The block becomes the image's data, wherever they came from: after
    // a merge, the range rules or a step.
    void take_block_from_image() {
        assembled = true;
        if (image.empty()) return;
        lowest = image.lowest();
        highest = image.highest();
        extent = uint64_t{highest} + 1;
    }
};

enum class LoadResult {
    loaded,
    fault,   // the input holds a fault, which the reader has reported
    failed,  // it could not be read (the reader has said why)
};

// A reader: the input's name for messages, the settings, the result.
using ReadFunction = LoadResult (*)(InputStream& in, const std::string& name, const ReadSettings& settings,
                                    Loaded& loaded, Report& report);

// A writer: the bytes of addresses `from` to `to` - 1 of the image, with the
// fill byte in its gaps, into the open output.
using WriteFunction = void (*)(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings,
                               OutputFile& out);

// The start of a file whose extension names no format, for the formats
// that can tell their files by content.
struct ContentHead {
    const char* bytes;       // its first bytes
    size_t size;
    std::string first_line;  // its first line that is not blank, without blanks around
    InputStream* in;         // the whole file, to look at its end
};
// True when a file's content is plainly of one format.
using ContentCheck = bool (*)(const ContentHead& head);

// The records of a record file by type, as the file writes them ("00",
// "S1"), and the widths of the addresses they use (16, 20, 24, 32 bits),
// for --info.
struct RecordCensus {
    std::map<std::string, uint64_t> types;
    std::vector<unsigned> address_bits;
    bool empty() const { return types.empty(); }
};
using CensusFunction = RecordCensus (*)(InputStream& in, const ReadSettings& settings);

// Reads bytes from addresses `from` on in blocks of the writers' size and
// hands each to `on_block` (address, bytes, n), with the fill in gaps.
template <typename OnBlock>
void for_each_block(const Image& image, uint64_t from, uint64_t to, size_t block, uint8_t fill, uint8_t* scratch,
                    OnBlock on_block) {
    for (uint64_t at = from; at < to;) {
        const size_t n = static_cast<size_t>(to - at < block ? to - at : block);
        on_block(at, image.view(at, n, scratch, fill), n);
        at += n;
    }
}

}  // namespace varqo::detail
