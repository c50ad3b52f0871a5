#include "formats/raw.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/image_builder.h"
#include "image/storage.h"

namespace varqo::detail {

namespace {

// Files from this size on are kept where the system maps them, not copied:
// a raw image of gigabytes costs no memory of its own.
constexpr uint64_t kMapFrom = 4u << 20;
constexpr size_t kReadPiece = 1u << 20;

}  // namespace

LoadResult read_raw_binary(InputStream& in, const std::string& name, const ReadSettings&, Loaded& loaded,
                           Report& report) {
    uint64_t length = in.length();
    if (length > kAddressSpace) {
        report.out("File too big, trunkated!\n");
        report.note_incomplete();
        length = kAddressSpace;
    }
    ImageBuilder builder;
    InputStream::DetachedView view;
    if (length >= kMapFrom && in.detach_whole(view)) {
        loaded.input_damaged.push_back(InputWatch{name, view.faulted, view.changed});
        builder.adopt(0, Storage::borrow(view.bytes, view.size, std::move(view.release), true), view.bytes, length);
    } else if (length) {
        uint8_t* room = builder.room(0, length);
        uint64_t done = 0;
        while (done < length) {
            const size_t n = in.read(room + done, static_cast<size_t>(std::min<uint64_t>(kReadPiece, length - done)));
            if (n == 0) break;
            done += n;
        }
        if (in.failed() && !in.changed()) {
            report.err("Cannot read file!\n");
            return LoadResult::failed;
        }
        if (done < length || in.changed()) {
            report.err("%s: the file changed while it was read\n", name.c_str());
            return LoadResult::fault;
        }
    } else {
        // A file whose size is 0 may still hold bytes (one in /proc): they
        // are read to its end.
        std::vector<uint8_t> piece(kReadPiece);
        for (size_t n; (n = in.read(piece.data(), piece.size())) > 0;) {
            if (length + n > kAddressSpace) {
                report.out("File too big, trunkated!\n");
                report.note_incomplete();
                builder.put(length, piece.data(), static_cast<size_t>(kAddressSpace - length));
                length = kAddressSpace;
                break;
            }
            builder.put(length, piece.data(), n);
            length += n;
        }
        if (in.changed()) {
            report.err("%s: the file changed while it was read\n", name.c_str());
            return LoadResult::fault;
        }
        if (in.failed()) {
            report.err("Cannot read file!\n");
            return LoadResult::failed;
        }
    }
    loaded.image = builder.finish();
    loaded.lowest = 0;
    loaded.extent = length;
    loaded.highest = static_cast<uint32_t>(length - 1);
    return LoadResult::loaded;
}

namespace {

// A hole costs a flush of what is written before it: gaps below this are
// written as bytes.
constexpr uint64_t kSmallestHole = 4096;

}  // namespace

void write_raw_binary(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out) {
    // Runs of data where they lie; gaps of fill 0 become holes, any other
    // fill (and a gap too short to be a hole of its own) is written as it is.
    std::vector<char> fill;
    const Fill pattern = settings.gap_fill();
    uint64_t at = from;
    auto put_fill = [&](uint64_t n) {
        if (!pattern.is_byte()) {
            // A pattern's bytes follow their addresses.
            if (fill.empty()) fill.resize(1u << 16);
            for (uint64_t k, a = at; n; n -= k, a += k) {
                k = std::min<uint64_t>(n, fill.size());
                pattern.bytes(a, reinterpret_cast<uint8_t*>(fill.data()), static_cast<size_t>(k));
                out.write(fill.data(), static_cast<size_t>(k));
            }
            return;
        }
        if (settings.fill == 0 && n >= kSmallestHole) {
            out.write_zeros(n);
            return;
        }
        if (fill.empty()) fill.assign(1u << 16, static_cast<char>(settings.fill));
        for (; n; n -= std::min<uint64_t>(n, fill.size())) out.write(fill.data(), static_cast<size_t>(std::min<uint64_t>(n, fill.size())));
    };
    for (size_t i = image.segment_after(from); i < image.segment_count() && at < to; ++i) {
        const Image::Segment s = image.segment(i);
        if (s.address >= to) break;
        if (s.address > at) {
            put_fill(s.address - at);
            at = s.address;
        }
        const uint64_t stop = std::min<uint64_t>(to, s.end());
        const uint8_t* bytes = s.bytes + (at - s.address);
        for (uint64_t n = stop - at; n;) {
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(n, 1u << 30));
            out.write(bytes, piece);
            bytes += piece;
            n -= piece;
        }
        at = stop;
    }
    if (at < to) put_fill(to - at);
}

}  // namespace varqo::detail
