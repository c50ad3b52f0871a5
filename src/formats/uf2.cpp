/*
 * Loads UF2 blocks into an image and writes an image as such blocks, with a table that turns
 * family names into IDs and back. Reading goes through the file once, checking blocks, counting
 * them by family and passing flash data to the ImageBuilder. Missing blocks can be told only after
 * that pass, and data are then read a second time where blocks share addresses. Writing takes two
 * steps because the headers carry the total: it collects the payload-sized windows that hold data,
 * then fills one block for each.
 */
#include "formats/uf2.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "image/image_builder.h"

namespace varqo::detail {

namespace {

constexpr size_t kBlock = 512;
// What is left of 512 bytes after the 32-byte header and the 4-byte final magic number.
constexpr uint32_t kMaxPayload = 476;
constexpr uint32_t kMagicStart0 = 0x0A324655;  // "UF2\n"
constexpr uint32_t kMagicStart1 = 0x9E5D5157;
constexpr uint32_t kMagicEnd = 0x0AB16F30;
constexpr uint32_t kNotMainFlash = 0x00000001;
constexpr uint32_t kFileContainer = 0x00001000;
constexpr uint32_t kFamilyPresent = 0x00002000;
// Blocks read or written at a time.
constexpr size_t kBlocksAtOnce = 128;

// Put together byte by byte, so neither the host's byte order nor the alignment of p matters. The
// top byte is cast first because a value of 0x80 or more shifted by 24 does not fit in an int.
uint32_t le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void put_le32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

std::string hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
    return text;
}

// A family's ID with its name, as messages and --info show it.
std::string family_text(uint32_t id) {
    const char* name = uf2_family_name(id);
    return hex32(id) + (name ? std::string(" (") + name + ")" : "");
}

// The blocks of one family (or of none): the count they give and the
// numbers seen.
struct Sequence {
    uint32_t count = 0;
    uint32_t first_block = 0;  // the file's block that gave the count
    std::vector<bool> seen;    // by block number, up to the file's block count
    // Zero marks a sequence just created by the map lookup: read_uf2 then takes count, payload and
    // size of `seen` from the block at hand.
    uint64_t blocks = 0;
    uint32_t payload = 0;      // the first block's payload size
    // Changes the wording of the header line; differing payload sizes are no fault.
    bool mixed_payload = false;
};

// Where a block's data went, to find blocks that disagree on an address.
struct Placed {
    uint32_t address;
    uint32_t size;
    // The data bytes are not kept: this index is enough to read them from the file again when two
    // blocks overlap.
    uint64_t index;  // the block's place in the file
};

}  // namespace

// A new entry must be in lower case with '-', because uf2_family_id converts the name it is given
// but not the names in the table. The table is built on the first call and lives on, so the
// reference stays valid.
const std::vector<Uf2Family>& uf2_families() {
    // The names of the UF2 family list, in lower case with '-' for '_'.
    static const std::vector<Uf2Family> table = {
        {"rp2040", 0xE48BFF56},       {"rp2350-arm-s", 0xE48BFF59}, {"rp2350-arm-ns", 0xE48BFF5B},
        {"rp2350-riscv", 0xE48BFF5A}, {"rp2xxx-absolute", 0xE48BFF57}, {"rp2xxx-data", 0xE48BFF58},
        {"nrf52840", 0xADA52840},     {"nrf52833", 0x621E937A},     {"nrf52", 0x1B57745F},
        {"samd21", 0x68ED2B88},       {"samd51", 0x55114460},       {"saml21", 0x1851780A},
        {"stm32f0", 0x647824B6},      {"stm32f1", 0x5EE21072},      {"stm32f2", 0x5D1A0A2E},
        {"stm32f3", 0x6B846188},      {"stm32f4", 0x57755A57},      {"stm32f407", 0x6D0922FA},
        {"stm32f407vg", 0x8FB060FE},  {"stm32f7", 0x53B80F00},      {"stm32g0", 0x300F5633},
        {"stm32g4", 0x4C71240A},      {"stm32h7", 0x6DB66082},      {"stm32l0", 0x202E3A91},
        {"stm32l1", 0x1E1F432D},      {"stm32l4", 0x00FF6919},      {"stm32l5", 0x04240BDF},
        {"stm32wb", 0x70D16653},      {"stm32wl", 0x21460FF0},      {"esp32", 0x1C5F21B0},
        {"esp32s2", 0xBFDD4EEE},      {"esp32s3", 0xC47E5767},      {"esp32c2", 0x2B88D29C},
        {"esp32c3", 0xD42BA06C},      {"esp32c5", 0xF71C0343},      {"esp32c6", 0x540DDF62},
        {"esp32c61", 0x77D850C4},     {"esp32h2", 0x332726F6},      {"esp32p4", 0x3D308E94},
        {"esp8266", 0x7EAB61ED},      {"atmega32", 0x16573617},     {"fx2", 0x5A18069B},
        {"gd32f350", 0x31D228C6},     {"gd32vf103", 0x9AF03E33},    {"kl32l2", 0x7F83E793},
        {"lpc55", 0x2ABC77EC},        {"mimxrt10xx", 0x4FB2D5BD},
    };
    return table;
}

// Brings the name to the table's spelling before comparing: "RP2350_ARM_S" becomes "rp2350-arm-s".
// `id` is left as it was when nothing matches.
bool uf2_family_id(std::string_view name, uint32_t& id) {
    std::string key(name);
    for (char& c : key) {
        if (c == '_') c = '-';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    for (const Uf2Family& f : uf2_families()) {
        if (key != f.name) continue;
        id = f.id;
        return true;
    }
    return false;
}

const char* uf2_family_name(uint32_t id) {
    for (const Uf2Family& f : uf2_families())
        if (f.id == id) return f.name;
    return nullptr;
}

// Works in three stages: the pass over all blocks, the search for missing ones, and the comparison
// of blocks that overlap. The settings are not used, so overlapping blocks that differ are a fault
// whatever overlap rule is set.
LoadResult read_uf2(InputStream& in, const std::string& name, const ReadSettings&, Loaded& loaded, Report& report) {
    auto fault = [&](const std::string& what) {
        report.err("%s: %s\n", name.c_str(), what.c_str());
        return LoadResult::fault;
    };
    // The most blocks the file can hold; it bounds the memory for `seen`.
    const uint64_t file_blocks = in.length() / kBlock;
    // By family ID; UINT64_MAX for blocks without one.
    std::map<uint64_t, Sequence> sequences;
    std::vector<Placed> placed;
    ImageBuilder builder;
    uint64_t skipped = 0, skipped_files = 0, index = 0;
    std::vector<uint8_t> buffer(kBlock * kBlocksAtOnce);
    for (;;) {
        const size_t got = in.read(buffer.data(), buffer.size());
        // With 1300 bytes read, this gives 276 bytes into block 2, counted from the blocks read
        // before.
        if (got % kBlock)
            return fault("the file ends " + std::to_string(got % kBlock) + " bytes into block " +
                         std::to_string(index + got / kBlock) + "; UF2 files are whole blocks of 512 bytes");
        for (size_t at = 0; at < got; at += kBlock, ++index) {
            const uint8_t* b = buffer.data() + at;
            auto which = [&] { return "the block at offset " + hex32(static_cast<uint32_t>(index * kBlock)); };
            if (le32(b) != kMagicStart0 || le32(b + 4) != kMagicStart1 || le32(b + 508) != kMagicEnd)
                return fault(which() + " is no UF2 block: its magic numbers are wrong");
            const uint32_t flags = le32(b + 8), address = le32(b + 12), size = le32(b + 16);
            const uint32_t number = le32(b + 20), count = le32(b + 24), family = le32(b + 28);
            const bool has_family = (flags & kFamilyPresent) != 0;
            auto of = [&] {
                return " of " + std::to_string(count) +
                       (has_family ? " of family " + family_text(family) : std::string());
            };
            // Must come before the data are used: it keeps the builder from reading beyond the
            // data area, and the two comparison buffers further down rely on the same limit.
            if (size > kMaxPayload)
                return fault("block " + std::to_string(number) + of() + " says it holds " + std::to_string(size) +
                             " data bytes; a block holds at most 476");
            if (count == 0 || number >= count) return fault(which() + " says it is block " + std::to_string(number) + of());
            // The key has 64 bits, so blocks without a family cannot be mixed up with any 32-bit
            // ID, 0xFFFFFFFF included.
            Sequence& s = sequences[has_family ? family : UINT64_MAX];
            if (s.blocks == 0) {
                s.count = count;
                s.first_block = number;
                s.payload = size;
                // The count comes from the file and may be far too large: 4000000000 in a file of
                // 8 blocks makes 8 flags, not 4000000000.
                s.seen.assign(static_cast<size_t>(std::min<uint64_t>(count, file_blocks)), false);
            } else if (count != s.count) {
                return fault("block " + std::to_string(number) + of() + " disagrees with block " +
                             std::to_string(s.first_block) + ", which says the file has " + std::to_string(s.count) +
                             " blocks");
            }
            if (size != s.payload) s.mixed_payload = true;
            ++s.blocks;
            // A number beyond the flags occurs only when the count exceeds the blocks in the file.
            // Such a sequence cannot be complete, so the search for missing blocks reports it.
            if (number < s.seen.size()) {
                if (s.seen[number]) return fault("block " + std::to_string(number) + of() + " appears twice");
                s.seen[number] = true;
            }
            // Comments and the files of a file container are no flash data.
            if (flags & kFileContainer) {
                // Skipped blocks have been numbered and marked above, so they do not count as
                // missing. A block with both flags is counted here and not as "not main flash".
                ++skipped_files;
                continue;
            }
            if (flags & kNotMainFlash) {
                ++skipped;
                continue;
            }
            // Added in 64 bits: 256 bytes at 0xFFFFFF00 end at 2^32 and are accepted, while 257
            // would be a fault.
            if (uint64_t{address} + size > kAddressSpace)
                return fault("block " + std::to_string(number) + of() + " at " + hex32(address) +
                             " runs past address FFFFFFFF");
            // An empty block takes part in the numbering but has no bytes to place or compare.
            if (size == 0) continue;
            builder.put(address, b + 32, size);
            placed.push_back(Placed{address, size, index});
        }
        // A read that does not fill the buffer is taken as the last one; in.failed() then tells an
        // error from the end of the file.
        if (got < buffer.size()) break;
    }
    // Comes before the checks for an empty file and for missing blocks, which a broken read would
    // otherwise set off with a misleading message.
    if (in.failed()) {
        report.err("Cannot read file!\n");
        return LoadResult::failed;
    }
    if (index == 0) return fault("the file holds no UF2 block");
    for (const auto& [key, s] : sequences) {
        const std::string family =
            key == UINT64_MAX ? std::string() : " of family " + family_text(static_cast<uint32_t>(key));
        // Ends at the latest at the first number beyond the flags, so a huge false count does not
        // make this loop long.
        for (uint32_t k = 0; k < s.count; ++k)
            if (k >= s.seen.size() || !s.seen[k])
                return fault("block " + std::to_string(k) + " of " + std::to_string(s.count) + family + " is missing");
    }
    // Blocks that share addresses must agree on their bytes.
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.address < b.address; });
    uint8_t mine[kMaxPayload], theirs[kMaxPayload];
    // `placed` holds the blocks of all families together, so blocks of two families at one address
    // must agree as well. After the sort, a block needs comparing only with those before it.
    for (size_t k = 1; k < placed.size(); ++k) {
        const Placed& b = placed[k];
        // No block holds more than 476 bytes: those that begin further
        // below cannot reach this one.
        for (size_t j = k; j-- > 0 && uint64_t{placed[j].address} + kMaxPayload > b.address;) {
            const Placed& a = placed[j];
            // The shared bytes run from b.address up to here. With 256 bytes at 0x1000 and 256 at
            // 0x1080 the end is 0x1100, and mine[0x80] is compared with theirs[0] first.
            const uint64_t end = std::min<uint64_t>(uint64_t{a.address} + a.size, uint64_t{b.address} + b.size);
            if (end <= b.address) continue;
            if (!in.read_at(a.index * kBlock + 32, mine, a.size) || !in.read_at(b.index * kBlock + 32, theirs, b.size)) {
                report.err("Cannot read file!\n");
                return LoadResult::failed;
            }
            for (uint64_t x = b.address; x < end; ++x)
                if (mine[x - a.address] != theirs[x - b.address])
                    return fault("the blocks at offsets " + hex32(static_cast<uint32_t>(a.index * kBlock)) + " and " +
                                 hex32(static_cast<uint32_t>(b.index * kBlock)) + " hold different bytes for address " +
                                 hex32(static_cast<uint32_t>(x)));
        }
    }
    loaded.header.push_back("blocks: " + std::to_string(index));
    // The map is in key order: families by rising ID, then the blocks without one.
    for (const auto& [key, s] : sequences) {
        std::string line = key == UINT64_MAX ? "no family ID" : "family: " + family_text(static_cast<uint32_t>(key));
        line += ", " + std::to_string(s.blocks) + " blocks of " +
                (s.mixed_payload ? std::string("several payload sizes") : std::to_string(s.payload) + " bytes");
        loaded.header.push_back(line);
    }
    if (skipped) {
        loaded.header.push_back("not main flash: " + std::to_string(skipped) + " blocks, skipped");
        report.progress("%s: %llu blocks marked not main flash are skipped\n", name.c_str(),
                        static_cast<unsigned long long>(skipped));
    }
    if (skipped_files) {
        loaded.header.push_back("file container: " + std::to_string(skipped_files) + " blocks, skipped");
        report.progress("%s: %llu blocks of files in a file container are skipped\n", name.c_str(),
                        static_cast<unsigned long long>(skipped_files));
    }
    loaded.image = builder.finish();
    // The image may be empty without a fault, when every block was skipped or held no bytes; there
    // is then no lowest or highest address to take.
    if (!loaded.image.empty()) {
        loaded.lowest = loaded.image.lowest();
        loaded.highest = loaded.image.highest();
        // One past the highest address; widened first, so that FFFFFFFF gives 2^32.
        loaded.extent = uint64_t{loaded.highest} + 1;
    }
    return LoadResult::loaded;
}

void write_uf2(const Image& image, uint64_t from, uint64_t to, const WriteSettings& settings, OutputFile& out) {
    // A payload that is not a multiple of 4 from 4 to 476 is replaced without a message: 250 and
    // 480 both become 256.
    const uint32_t payload =
        settings.uf2_payload >= 4 && settings.uf2_payload <= kMaxPayload && settings.uf2_payload % 4 == 0
            ? settings.uf2_payload
            : 256;
    // Erased flash unless -f or a pattern says otherwise.
    const Fill fill = settings.fill_given || !settings.fill_pattern.is_byte() ? settings.gap_fill() : Fill(0xFF);
    // The windows that hold data, as runs of consecutive windows.
    std::vector<std::pair<uint64_t, uint64_t>> windows;  // first window, one past the last
    for (const Range& r : image.ranges()) {
        const uint64_t a = std::max<uint64_t>(from, r.first), b = std::min<uint64_t>(to, uint64_t{r.last} + 1);
        if (a >= b) continue;
        // Windows are counted from address 0, not from the span. With a payload of 256, data from
        // 0x1010 up to but not including 0x1210 take windows 16 to 18. Dividing b - 1 keeps data
        // that end at 0x1200 from claiming window 18.
        const uint64_t first = a / payload, end = (b - 1) / payload + 1;
        // Two ranges may share a window, which must be written once. Looking at the last run alone
        // relies on the ranges coming in ascending order.
        if (!windows.empty() && first < windows.back().second)
            windows.back().second = std::max(windows.back().second, end);
        else
            windows.emplace_back(first, end);
    }
    uint64_t count = 0;
    for (const auto& [first, end] : windows) count += end - first;
    // A block count beyond 32 bits cannot be: windows of 4 bytes and more
    // over 2^32 addresses.
    uint8_t header[32];
    // The fields that are the same in all blocks are set once. The address at 12 and the number at
    // 20 are filled in for each block after the copy.
    put_le32(header, kMagicStart0);
    put_le32(header + 4, kMagicStart1);
    put_le32(header + 8, settings.uf2_family ? kFamilyPresent : 0);
    put_le32(header + 16, payload);
    put_le32(header + 24, static_cast<uint32_t>(count));
    put_le32(header + 28, settings.uf2_family.value_or(0));
    uint8_t tail[4];
    put_le32(tail, kMagicEnd);
    std::vector<uint8_t> scratch(payload);
    // Runs on across the runs of windows, from 0 to count - 1, as the reader demands of a
    // sequence.
    uint32_t number = 0;
    for (const auto& [first, end] : windows) {
        for (uint64_t w = first; w < end; ++w, ++number) {
            const uint64_t at = w * payload;
            auto* p = reinterpret_cast<uint8_t*>(out.reserve(kBlock));
            std::memcpy(p, header, sizeof header);
            put_le32(p + 12, static_cast<uint32_t>(at));
            put_le32(p + 20, number);
            // With a payload of 476 the top window starts at 0xFFFFFF00 and has 256 bytes left, so
            // its size field is corrected below.
            const uint64_t stop = std::min<uint64_t>(at + payload, kAddressSpace);
            // The top window of a payload that does not divide 2^32 holds
            // only the bytes below it.
            const size_t n = static_cast<size_t>(stop - at);
            if (n < payload) put_le32(p + 16, static_cast<uint32_t>(n));
            // May also bring in image bytes outside the span, so the two fills below have to
            // follow it. With `from` at 0x1010 and a window at 0x1000, the first 16 bytes are
            // overwritten.
            image.copy(at, n, p + 32, fill);
            // A window that reaches past the span gets the fill there.
            if (at < from) fill.bytes(at, p + 32, static_cast<size_t>(from - at));
            if (stop > to) fill.bytes(to, p + 32 + (to - at), static_cast<size_t>(stop - to));
            // Clears the rest of the data area up to offset 508, so nothing left in the output
            // buffer gets into the file.
            std::memset(p + 32 + n, 0, kMaxPayload - n);
            std::memcpy(p + 508, tail, sizeof tail);
            out.commit(reinterpret_cast<char*>(p + kBlock));
        }
    }
}

}  // namespace varqo::detail
