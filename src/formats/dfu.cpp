/*
 * Reads and writes firmware images that end in a suffix with a CRC, either as plain bytes or as a
 * DfuSe container of addressed elements. Reading starts from the end: the suffix gives the length
 * of the body and the stored CRC, the file is checked against it, and only then are a container's
 * targets and elements walked. Writing sends its bytes through CrcWriter, which builds up the CRC
 * in file order, so the suffix has to be written last. Sizes that stand ahead of the data are
 * worked out before the first byte goes out.
 */
#include "formats/dfu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/image_builder.h"
#include "varqo/checksum.h"

namespace varqo::detail {

namespace {

constexpr size_t kSuffix = 16;
// Signature 5 bytes, version 1, image size 4, number of targets 1.
constexpr size_t kPrefix = 11;
// Signature 6 bytes, alternate setting 1, named flag 4, name 255, size 4, number of elements 4.
constexpr size_t kTargetPrefix = 274;
constexpr size_t kElementHeader = 8;
constexpr uint16_t kDfuVersion = 0x0100;
constexpr uint16_t kDfuseVersion = 0x011A;
// An element's size is 32 bits: longer runs are cut into elements of this
// size.
constexpr uint64_t kLongestElement = 0x80000000;
constexpr size_t kReadPiece = 1u << 20;

uint32_t le32(const uint8_t* p) {
    // The top byte is widened before its shift, since 80H << 24 does not fit an int. Bytes 78 56
    // 34 12 give 12345678H.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
unsigned le16(const uint8_t* p) { return p[0] | p[1] << 8; }

void put_le32(uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}
void put_le16(uint8_t* p, unsigned v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// `digits` is the least width: hex(0x11A, 4) gives "0x011A".
std::string hex(uint32_t v, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(v));
    return text;
}

// The CRC of the suffix, as dfu-util computes it: CRC-32 (reflected,
// polynomial 04C11DB7, initial FFFFFFFF) without its final inversion.
Checksum suffix_crc() {
    ChecksumAlgorithm algorithm;
    Report unused;
    find_checksum_algorithm("crc:32,04C11DB7,FFFFFFFF,true,true,0", algorithm, unused);
    return Checksum(algorithm);
}

// To be called once, after the last byte has been fed in. The result is taken low byte first, the
// order in which the suffix stores it, so that computed and stored values compare as numbers.
uint32_t crc_value(Checksum& crc) {
    std::vector<uint8_t> value;
    Report unused;
    crc.finish(value, unused);
    return le32(value.data());
}

// Writes bytes and feeds them to the CRC.
class CrcWriter {
public:
    explicit CrcWriter(OutputFile& out) : out_(out), crc_(suffix_crc()) {}
    void write(const uint8_t* p, size_t n) {
        crc_.update(p, n);
        out_.write(p, n);
    }
    // The fill of addresses `at` to `at` + n - 1.
    void fill(const Fill& pattern, uint64_t at, uint64_t n) {
        // A longer pattern is asked for by address, block by block, so that it keeps its phase
        // from one block to the next and across separate gaps.
        if (!pattern.is_byte()) {
            if (pattern_block_.empty()) pattern_block_.resize(1u << 16);
            for (uint64_t k; n; n -= k, at += k) {
                k = std::min<uint64_t>(n, pattern_block_.size());
                pattern.bytes(at, pattern_block_.data(), static_cast<size_t>(k));
                write(pattern_block_.data(), static_cast<size_t>(k));
            }
            return;
        }
        const uint8_t value = pattern.byte();
        // The CRC takes the run in one call, while the output below goes in blocks of 64 KiB:
        // 150000 bytes make two full blocks and one of 18928.
        crc_.update_repeated(value, n);
        if (value == 0) {
            out_.write_zeros(n);
            return;
        }
        // Filled once, with the first value met, so one writer must be given the same byte fill
        // throughout; write_dfu passes settings.gap_fill() each time.
        if (block_.empty()) block_.assign(1u << 16, value);
        for (; n; n -= std::min<uint64_t>(n, block_.size()))
            out_.write(block_.data(), static_cast<size_t>(std::min<uint64_t>(n, block_.size())));
    }
    // The image bytes of addresses a to b - 1, with the fill in their gaps.
    void span(const Image& image, uint64_t a, uint64_t b, const Fill& fill_value) {
        // `a` moves up as bytes go out, so what lies below it is done. With a = 100H, b = 200H and
        // a segment from 120H to 17FH, this writes 20H bytes of fill, 60H of data and, after the
        // loop, 80H of fill.
        for (size_t i = image.segment_after(a); i < image.segment_count() && a < b; ++i) {
            const Image::Segment s = image.segment(i);
            if (s.address >= b) break;
            if (s.address > a) {
                fill(fill_value, a, s.address - a);
                a = s.address;
            }
            const uint64_t stop = std::min<uint64_t>(b, s.end());
            // A gap before the segment has been filled by now, so a is not below s.address; it is
            // above it when the span begins inside the segment.
            const uint8_t* bytes = s.bytes + (a - s.address);
            for (uint64_t n = stop - a; n;) {
                // Pieces of at most 1 GiB keep the count within size_t even where that has 32
                // bits.
                const size_t piece = static_cast<size_t>(std::min<uint64_t>(n, 1u << 30));
                write(bytes, piece);
                bytes += piece;
                n -= piece;
            }
            a = stop;
        }
        if (a < b) fill(fill_value, a, b - a);
    }
    // The suffix, its CRC over everything written before it.
    void suffix(const WriteSettings& settings, uint16_t version) {
        uint8_t s[kSuffix];
        put_le16(s, settings.dfu_device);
        put_le16(s + 2, settings.dfu_product);
        put_le16(s + 4, settings.dfu_vendor);
        put_le16(s + 6, version);
        std::memcpy(s + 8, "UFD", 3);
        s[11] = kSuffix;
        // The first 12 bytes count towards the CRC and its own 4 do not, the same split that
        // read_dfu uses to check it.
        crc_.update(s, 12);
        put_le32(s + 12, crc_value(crc_));
        out_.write(s, sizeof s);
    }

private:
    OutputFile& out_;
    Checksum crc_;
    std::vector<uint8_t> block_, pattern_block_;
};

}  // namespace

LoadResult read_dfu(InputStream& in, const std::string& name, const ReadSettings& settings, Loaded& loaded,
                    Report& report) {
    auto fault = [&](const std::string& what) {
        report.err("%s: %s\n", name.c_str(), what.c_str());
        return LoadResult::fault;
    };
    auto cannot_read = [&] {
        report.err("Cannot read file!\n");
        return LoadResult::failed;
    };
    const uint64_t length = in.length();
    if (length < kSuffix)
        return fault("the file holds " + std::to_string(length) + " bytes, too few for the 16-byte DFU suffix");
    // With a suffix of at least 16 bytes, this bound keeps body within the 32-bit address space,
    // so body - 1 fits loaded.highest.
    if (length > kAddressSpace + kSuffix) return fault("the file is larger than a DFU image can be");
    uint8_t suffix[kSuffix];
    if (!in.read_at(length - kSuffix, suffix, kSuffix)) return cannot_read();
    if (std::memcmp(suffix + 8, "UFD", 3) != 0)
        return fault("the file does not end in a DFU suffix (its signature 'UFD' is missing)");
    const unsigned suffix_length = suffix[11];
    // A suffix longer than 16 bytes is accepted: the known fields are still the file's last 16
    // bytes, and the extra ones count towards the CRC. The upper bound keeps length -
    // suffix_length from wrapping.
    if (suffix_length < kSuffix || suffix_length > length)
        return fault("the DFU suffix says it is " + std::to_string(suffix_length) + " bytes long; it is at least 16");
    const unsigned version = le16(suffix + 6);
    const uint32_t stored_crc = le32(suffix + 12);
    const uint64_t body = length - suffix_length;
    loaded.header.push_back("DFU suffix: vendor " + hex(le16(suffix + 4), 4) + ", product " + hex(le16(suffix + 2), 4) +
                            ", device " + hex(le16(suffix), 4) + ", DFU version " + hex(version, 4));
    uint8_t head[5] = {};
    if (!in.read_at(0, head, static_cast<size_t>(std::min<uint64_t>(5, length)))) return cannot_read();
    // The prefix must fit before the suffix; a shorter body is read as a plain image even if it
    // begins with "DfuSe".
    const bool dfuse = body >= kPrefix && std::memcmp(head, "DfuSe", 5) == 0;
    Checksum crc = suffix_crc();
    ImageBuilder builder;
    // Everything but the CRC's own 4 bytes counts.
    std::vector<uint8_t> whole;
    // A container is held whole, because its elements are copied out by offset after the CRC
    // check. The read begins at the file's first byte, although read_at was used before it.
    if (dfuse) {
        whole.resize(static_cast<size_t>(length));
        if (in.read(whole.data(), whole.size()) != whole.size() || in.failed()) return cannot_read();
        crc.update(whole.data(), whole.size() - 4);
    } else {
        if (version == kDfuseVersion)
            return fault("the DFU suffix is a DfuSe suffix (version 0x011A), but the file has no DfuSe prefix");
        // A plain body is read straight into the builder's memory, with no second copy. For an
        // empty body `room` is null and the loop does not run.
        uint8_t* room = body ? builder.room(0, body) : nullptr;
        for (uint64_t done = 0; done < body;) {
            const size_t n = in.read(room + done, static_cast<size_t>(std::min<uint64_t>(kReadPiece, body - done)));
            // Without this return, a file that ends early would leave `done` unchanged and the
            // loop would not end.
            if (n == 0) return cannot_read();
            done += n;
        }
        std::vector<uint8_t> rest(suffix_length - 4);
        if (in.read(rest.data(), rest.size()) != rest.size() || in.failed()) return cannot_read();
        // Body and suffix are added in file order, without the last 4 bytes: a file of 1040 bytes
        // with a 16-byte suffix gives 1024 + 12.
        if (body) crc.update(room, static_cast<size_t>(body));
        crc.update(rest.data(), rest.size());
    }
    const uint32_t computed = crc_value(crc);
    if (computed != stored_crc) {
        // With the option a mismatch only warns and marks the load incomplete; the container's
        // sizes and signatures are still checked below.
        if (!settings.ignore_checksums)
            return fault("the DFU suffix's CRC is " + hex(stored_crc, 8) + ", the file's is " + hex(computed, 8) +
                         ": the file is damaged (--ignore-checksums takes it as it stands)");
        report.err("Warning: %s: the DFU suffix's CRC is %s, the file's is %s; taken as it stands\n", name.c_str(),
                   hex(stored_crc, 8).c_str(), hex(computed, 8).c_str());
        report.note_incomplete();
    }
    if (dfuse) {
        const uint8_t* v = whole.data();
        if (version != kDfuseVersion)
            return fault("a DfuSe file's suffix gives DFU version 0x011A, not " + hex(version, 4));
        if (v[5] != 1) return fault("DfuSe prefix version " + std::to_string(v[5]) + "; only version 1 is known");
        // DfuSe writers differ on whether the image size counts the suffix:
        // both are taken.
        const uint32_t image_size = le32(v + 6);
        if (image_size != length && image_size != body)
            return fault("the DfuSe prefix says the file holds " + std::to_string(image_size) + " bytes; it holds " +
                         std::to_string(length) + " (" + std::to_string(body) + " before the suffix)");
        const unsigned targets = v[10];
        // `at` stays at or below body: each step is first compared with what is left, so the
        // unsigned differences cannot wrap.
        uint64_t at = kPrefix;
        for (unsigned t = 0; t < targets; ++t) {
            const std::string which = "DfuSe target " + std::to_string(t);
            if (body - at < kTargetPrefix) return fault(which + ": its prefix runs into the suffix");
            if (std::memcmp(v + at, "Target", 6) != 0) return fault(which + ": its signature 'Target' is missing");
            const unsigned alternate = v[at + 6];
            const bool named = le32(v + at + 7) != 0;
            const char* text = reinterpret_cast<const char*>(v + at + 11);
            // The search stops after 255 bytes, so a name without a terminating zero takes the
            // whole field and no more.
            const std::string target_name(text, std::find(text, text + 255, '\0'));
            const uint32_t target_size = le32(v + at + 266), elements = le32(v + at + 270);
            at += kTargetPrefix;
            if (target_size > body - at)
                return fault(which + " says it holds " + std::to_string(target_size) + " bytes; only " +
                             std::to_string(body - at) + " are left before the suffix");
            const uint64_t target_end = at + target_size;
            loaded.header.push_back(which + ": alternate setting " + std::to_string(alternate) +
                                    (named ? ", name '" + target_name + "'" : std::string()) + ", " +
                                    std::to_string(elements) + (elements == 1 ? " element" : " elements"));
            for (uint32_t e = 0; e < elements; ++e) {
                const std::string element = which + ", element " + std::to_string(e);
                if (target_end - at < kElementHeader) return fault(element + ": it runs past the target's end");
                const uint32_t address = le32(v + at), size = le32(v + at + 4);
                at += kElementHeader;
                if (size > target_end - at)
                    return fault(element + " at " + hex(address, 8) + " says it holds " + std::to_string(size) +
                                 " bytes; only " + std::to_string(target_end - at) + " are left in the target");
                // Added in 64 bits: 10H bytes at FFFFFFF0H end exactly at the limit and are taken,
                // 11H bytes are refused.
                if (uint64_t{address} + size > kAddressSpace)
                    return fault(element + " at " + hex(address, 8) + " runs past address FFFFFFFF");
                if (size) builder.put(address, v + at, size);
                loaded.header.push_back("element: " + hex(address, 8) + ", " + std::to_string(size) + " bytes");
                at += size;
            }
            // Headers and data together must fill the target exactly: two elements of 16 bytes
            // each use 48.
            if (at != target_end)
                return fault(which + " says it holds " + std::to_string(target_size) + " bytes; its elements hold " +
                             std::to_string(target_size - (target_end - at)));
        }
        if (at != body)
            return fault(std::to_string(body - at) + " bytes lie after the last DfuSe target, before the suffix");
    }
    loaded.image = builder.finish();
    if (dfuse) {
        // A container without data leaves lowest, highest and extent untouched. The extent is one
        // past the last address, in 64 bits because that address may be FFFFFFFF.
        if (!loaded.image.empty()) {
            loaded.lowest = loaded.image.lowest();
            loaded.highest = loaded.image.highest();
            loaded.extent = uint64_t{loaded.highest} + 1;
        }
    } else if (body) {
        // A plain image from address 0, as raw binary is laid out.
        loaded.lowest = 0;
        loaded.extent = body;
        loaded.highest = static_cast<uint32_t>(body - 1);
    }
    return LoadResult::loaded;
}

void write_dfu(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out) {
    CrcWriter writer(out);
    if (!settings.dfuse) {
        writer.span(image, from, to, settings.gap_fill());
        writer.suffix(settings, kDfuVersion);
        return;
    }
    // One element for every run of data in the span.
    struct Element {
        uint64_t address, size;
    };
    std::vector<Element> elements;
    for (const Range& r : image.ranges()) {
        // Clips the run to the span. r.last is inclusive, so the 1 is added in 64 bits; a run
        // outside the span gives a >= b and no element.
        uint64_t a = std::max<uint64_t>(from, r.first);
        const uint64_t b = std::min<uint64_t>(to, uint64_t{r.last} + 1);
        // A run of 80000010H bytes becomes elements of 80000000H and 10H bytes, so each size fits
        // its 32-bit field.
        for (; a < b; a += kLongestElement) elements.push_back(Element{a, std::min(kLongestElement, b - a)});
    }
    uint64_t target_size = 0;
    // The element headers count too: runs of 100 and 20 bytes give 136.
    for (const Element& e : elements) target_size += kElementHeader + e.size;
    uint8_t prefix[kPrefix];
    std::memcpy(prefix, "DfuSe", 5);
    prefix[5] = 1;
    // The whole file, its suffix included, as dfu-util's dfuse-pack counts it.
    put_le32(prefix + 6, static_cast<uint32_t>(kPrefix + kTargetPrefix + target_size + kSuffix));
    prefix[10] = 1;
    writer.write(prefix, sizeof prefix);
    uint8_t target[kTargetPrefix] = {};
    std::memcpy(target, "Target", 6);
    // Alternate setting 0, no name.
    put_le32(target + 266, static_cast<uint32_t>(target_size));
    put_le32(target + 270, static_cast<uint32_t>(elements.size()));
    writer.write(target, sizeof target);
    for (const Element& e : elements) {
        uint8_t header[kElementHeader];
        put_le32(header, static_cast<uint32_t>(e.address));
        put_le32(header + 4, static_cast<uint32_t>(e.size));
        writer.write(header, sizeof header);
        writer.span(image, e.address, e.address + e.size, settings.gap_fill());
    }
    writer.suffix(settings, kDfuseVersion);
}

}  // namespace varqo::detail
