/*
 * Turns a linked ELF file into pieces, each a stretch of the file with a load address, and those
 * into an image. parse_elf reads the header, then the program headers, then the section table,
 * because sections take their load addresses from the segments; without a section table the
 * segments themselves become the pieces. The pieces come out sorted and free of overlap, which
 * say_sections_apart and read_elf rely on. Tables and names pass through one scratch buffer in
 * ElfFile, so values needed later are copied out before the next load.
 */
#include "formats/elf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "image/image_builder.h"
#include "io/glob.h"

namespace varqo::detail {

namespace {

constexpr uint16_t kRelocatable = 1, kExecutable = 2, kShared = 3;
constexpr uint32_t kLoadSegment = 1;       // PT_LOAD
constexpr uint32_t kNoBits = 8;            // SHT_NOBITS
constexpr uint64_t kAllocated = 2;         // SHF_ALLOC
constexpr uint16_t kExtendedNumber = 0xFFFF;  // PN_XNUM, SHN_XINDEX
constexpr uint64_t kMostEntries = 1 << 20;  // more sections or segments than any linker makes

// Fields of an ELF file in its own byte order and width.
class ElfFile {
public:
    ElfFile(InputStream& in, uint64_t size) : size_(size), in_(in) {}

    bool fail(std::string& error, const std::string& what) {
        error = what;
        return false;
    }

    // Reads `n` bytes at `offset` into the scratch buffer, if they lie in the file.
    bool load(uint64_t offset, size_t n) {
        // Testing the offset first keeps size_ - offset from wrapping, where offset + n could
        // overflow. In a file of 100 bytes, 20 bytes at offset 90 are refused, as only 10 are
        // left.
        if (offset > size_ || n > size_ - offset) return false;
        scratch_.resize(n);
        return in_.read_at(offset, scratch_.data(), n);
    }

    uint64_t field(size_t at, size_t width) const {
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i) {
            const uint64_t byte = scratch_[at + i];
            // Bytes 12 34 give 1234H in a big-endian file and 3412H in a little-endian one.
            v |= big_ ? byte << (8 * (width - 1 - i)) : byte << (8 * i);
        }
        return v;
    }
    uint64_t half(size_t at) const { return field(at, 2); }
    uint64_t word(size_t at) const { return field(at, 4); }
    // An address, offset or size: 4 bytes in ELF32, 8 in ELF64.
    uint64_t wide(size_t at32, size_t at64) const { return wide_ ? field(at64, 8) : field(at32, 4); }

    bool wide_ = false;
    bool big_ = false;
    uint64_t size_;
    std::vector<uint8_t> scratch_;

private:
    InputStream& in_;
};

struct Segment {
    uint64_t offset, paddr, filesz;
};

// A copy of the header fields in use, needed because section_label loads names over the table in
// the scratch buffer.
struct Section {
    uint32_t name, type;
    uint64_t flags, addr, offset, size;
};

// Bytes `offset` to `offset + size` lie within the file.
bool inside_file(const ElfFile& f, uint64_t offset, uint64_t size) {
    return offset <= f.size_ && size <= f.size_ - offset;
}

// Falls back to "section N" when there is no name table, the name's offset lies outside it, the
// bytes cannot be read or the name is empty. At most 64 bytes are read and the name ends at the
// first zero byte, so a longer one is cut; --section and --no-section then match the cut name.
std::string section_label(ElfFile& f, const Section& s, uint64_t strtab_offset, uint64_t strtab_size, size_t index) {
    std::string label = "section " + std::to_string(index);
    if (strtab_size && s.name < strtab_size) {
        const uint64_t most = std::min<uint64_t>(strtab_size - s.name, 64);
        if (f.load(strtab_offset + s.name, static_cast<size_t>(most))) {
            std::string name(reinterpret_cast<const char*>(f.scratch_.data()), static_cast<size_t>(most));
            name = name.substr(0, name.find('\0'));
            if (!name.empty()) label = name;
        }
    }
    return label;
}

// Pads to 8 digits, while a longer 64-bit value keeps all of its own: 1000H gives "00001000".
std::string hex8(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(v));
    return text;
}

// A section's flags as readelf writes them.
std::string section_flags(uint64_t flags) {
    // Letters come in the order of the table, so flags 6 give "AX". Bits without a letter are
    // dropped, and if no letter is left the text is "none".
    std::string text;
    const std::pair<uint64_t, char> letters[] = {{1, 'W'}, {2, 'A'}, {4, 'X'}, {0x10, 'M'}, {0x20, 'S'}, {0x400, 'T'}};
    for (const auto& [bit, letter] : letters)
        if (flags & bit) text += letter;
    return text.empty() ? "none" : text;
}

std::string segment_type(uint64_t type) {
    switch (type) {
    case 1:
        return "LOAD";
    case 2:
        return "DYNAMIC";
    case 3:
        return "INTERP";
    case 4:
        return "NOTE";
    case 6:
        return "PHDR";
    case 7:
        return "TLS";
    case 0x6474E550:
        return "GNU_EH_FRAME";
    case 0x6474E551:
        return "GNU_STACK";
    case 0x6474E552:
        return "GNU_RELRO";
    case 0x70000001:
        return "ARM_EXIDX";
    default:
        return "type " + hex8(type);
    }
}

// The sections that --section and --no-section choose.
bool chosen(const ReadSettings& settings, const std::string& name) {
    auto any = [&name](const std::vector<std::string>& globs) {
        for (const std::string& g : globs)
            if (glob_matches(g, name)) return true;
        return false;
    };
    // An empty --section list lets every name in, and --no-section wins over it: with .text*
    // chosen and .text.boot excluded, .text is taken and .text.boot is not.
    return (settings.sections.empty() || any(settings.sections)) && !any(settings.no_sections);
}

}  // namespace

// settings, left_out and layout may each be null; without settings, sections are not filtered by
// name. On false, `error` says why and `pieces` may hold part of the result.
bool parse_elf(InputStream& in, std::vector<ElfPiece>& pieces, uint64_t& entry, std::string& error,
               const ReadSettings* settings, std::vector<std::string>* left_out, ElfLayout* layout) {
    ElfFile f(in, in.length());
    pieces.clear();
    entry = 0;
    // These 16 bytes have the same layout in both classes and byte orders, and tell how long the
    // rest of the header is and how to read it.
    if (!f.load(0, 16)) return f.fail(error, "the file is too short for an ELF header");
    if (std::memcmp(f.scratch_.data(), "\x7F" "ELF", 4) != 0) return f.fail(error, "no ELF magic number");
    const uint8_t elf_class = f.scratch_[4], encoding = f.scratch_[5];
    if (elf_class != 1 && elf_class != 2) return f.fail(error, "unknown ELF class " + std::to_string(elf_class));
    if (encoding != 1 && encoding != 2) return f.fail(error, "unknown ELF data encoding " + std::to_string(encoding));
    f.wide_ = elf_class == 2;
    f.big_ = encoding == 2;
    const size_t header_size = f.wide_ ? 64 : 52;
    if (!f.load(0, header_size)) return f.fail(error, "the file is too short for an ELF header");
    const uint64_t type = f.half(16);
    if (type == kRelocatable) return f.fail(error, "a relocatable object, not linked: link it first");
    if (type != kExecutable && type != kShared) return f.fail(error, "neither an executable nor a shared object");
    entry = f.wide(24, 24);
    const uint64_t phoff = f.wide(28, 32), shoff = f.wide(32, 40);
    // The offset of the program header entry size. In both classes the segment count, section
    // entry size, section count and name table index follow it at +2, +4, +6 and +8.
    const size_t at = f.wide_ ? 54 : 42;
    const uint64_t phentsize = f.half(at), shentsize = f.half(at + 4);
    uint64_t phnum = f.half(at + 2), shnum = f.half(at + 6), shstrndx = f.half(at + 8);
    const uint64_t want_ph = f.wide_ ? 56 : 32, want_sh = f.wide_ ? 64 : 40;

    // Section 0 holds the counts that do not fit in the header.
    if (shoff != 0 && (shnum == 0 || phnum == kExtendedNumber || shstrndx == kExtendedNumber)) {
        // This load replaces the file header in the scratch buffer; the values still needed were
        // taken out above.
        if (shentsize != want_sh || !f.load(shoff, static_cast<size_t>(want_sh)))
            return f.fail(error, "the section table lies outside the file");
        if (shnum == 0) shnum = f.wide(20, 32);
        if (phnum == kExtendedNumber) phnum = f.word(f.wide_ ? 44 : 28);
        if (shstrndx == kExtendedNumber) shstrndx = f.word(f.wide_ ? 40 : 24);
    }
    // Has to come before the products below, as the section count may be a 64-bit value here. With
    // 2^20 entries of at most 64 bytes a table stays within 64 MiB and the multiplication cannot
    // overflow.
    if (phnum > kMostEntries || shnum > kMostEntries) return f.fail(error, "impossible numbers of segments or sections");

    std::vector<Segment> segments;
    if (phnum) {
        if (phentsize != want_ph) return f.fail(error, "program headers of an unknown size");
        if (!inside_file(f, phoff, phnum * phentsize) || !f.load(phoff, static_cast<size_t>(phnum * phentsize)))
            return f.fail(error, "the program header table lies outside the file");
        for (uint64_t i = 0; i < phnum; ++i) {
            const size_t b = static_cast<size_t>(i * phentsize);
            const uint64_t p_type = f.word(b);
            // offset, virtual and physical address, size in the file and in memory, flags
            uint64_t fields[6];
            // ELF64 keeps the flags right after the type, ELF32 after the sizes; `fields` has one
            // order for both.
            if (f.wide_) {
                fields[0] = f.field(b + 8, 8), fields[1] = f.field(b + 16, 8), fields[2] = f.field(b + 24, 8);
                fields[3] = f.field(b + 32, 8), fields[4] = f.field(b + 40, 8), fields[5] = f.word(b + 4);
            } else {
                fields[0] = f.word(b + 4), fields[1] = f.word(b + 8), fields[2] = f.word(b + 12);
                fields[3] = f.word(b + 16), fields[4] = f.word(b + 20), fields[5] = f.word(b + 24);
            }
            if (layout) {
                const uint64_t flags = fields[5];
                std::string rwe = std::string(flags & 4 ? "R" : "") + (flags & 2 ? "W" : "") + (flags & 1 ? "E" : "");
                layout->lines.push_back("segment: " + segment_type(p_type) + ", offset " + hex8(fields[0]) +
                                        ", virtual " + hex8(fields[1]) + ", physical " + hex8(fields[2]) + ", " +
                                        std::to_string(fields[3]) + " bytes in the file, " + std::to_string(fields[4]) +
                                        " in memory, flags " + (rwe.empty() ? "none" : rwe));
            }
            // The layout lists segments of every type, but only loadable ones place bytes, so only
            // they are checked against the file and kept.
            if (p_type != kLoadSegment) continue;
            const Segment s{fields[0], fields[2], fields[3]};
            if (!inside_file(f, s.offset, s.filesz))
                return f.fail(error, "segment " + std::to_string(i) + " lies outside the file");
            segments.push_back(s);
        }
    }

    if (shoff != 0 && shnum != 0) {
        if (shentsize != want_sh) return f.fail(error, "section headers of an unknown size");
        if (!inside_file(f, shoff, shnum * shentsize) || !f.load(shoff, static_cast<size_t>(shnum * shentsize)))
            return f.fail(error, "the section table lies outside the file");
        std::vector<Section> sections(static_cast<size_t>(shnum));
        for (uint64_t i = 0; i < shnum; ++i) {
            const size_t b = static_cast<size_t>(i * shentsize);
            Section& s = sections[static_cast<size_t>(i)];
            s.name = static_cast<uint32_t>(f.word(b));
            s.type = static_cast<uint32_t>(f.word(b + 4));
            s.flags = f.wide(b + 8, b + 8);
            s.addr = f.wide(b + 12, b + 16);
            s.offset = f.wide(b + 16, b + 24);
            s.size = f.wide(b + 20, b + 32);
        }
        uint64_t strtab_offset = 0, strtab_size = 0;
        // A name table that is absent or outside the file is no error: its size stays 0 and the
        // labels become section numbers.
        if (shstrndx < shnum && inside_file(f, sections[shstrndx].offset, sections[shstrndx].size)) {
            strtab_offset = sections[shstrndx].offset;
            strtab_size = sections[shstrndx].size;
        }
        std::vector<std::string> section_lines;
        for (size_t i = 0; i < sections.size(); ++i) {
            const Section& s = sections[i];
            // Sections not allocated in memory, such as debug information, and empty ones go into
            // neither the pieces nor the layout.
            if (!(s.flags & kAllocated) || s.size == 0) continue;
            const std::string label = section_label(f, s, strtab_offset, strtab_size, i);
            // A section like .bss has no bytes in the file, so its offset and size are not held
            // against the file's length.
            const bool contents = s.type != kNoBits;
            if (contents && !inside_file(f, s.offset, s.size)) return f.fail(error, label + " lies outside the file");
            // In a loaded segment the section loads at the segment's physical
            // address plus its place in the segment: initialised data go to
            // flash, not to the RAM they run in.
            uint64_t address = s.addr;
            for (const Segment& g : segments) {
                // The order of the tests keeps the differences from wrapping. With a segment at
                // offset 1000H, 200H bytes long, at physical address 08004000H, a section of 40H
                // bytes at offset 1040H loads at 08004040H. The first segment that holds the whole
                // section decides; without one, the section's own address stands.
                if (s.offset >= g.offset && s.offset - g.offset < g.filesz && s.size <= g.filesz - (s.offset - g.offset)) {
                    address = g.paddr + (s.offset - g.offset);
                    break;
                }
            }
            const bool taken = contents && (!settings || chosen(*settings, label));
            if (layout) {
                // The partition near the end of parse_elf tells section lines from segment lines
                // by this prefix.
                std::string line = "section: " + label + ", ";
                if (contents) line += "load " + hex8(address) + ", ";
                // The run address is shown where it differs from the load address, or where there
                // is no load address to show.
                if (!contents || address != s.addr) line += "run " + hex8(s.addr) + ", ";
                line += std::to_string(s.size) + " bytes, flags " + section_flags(s.flags);
                if (!contents) line += ", no contents";
                if (contents && !taken) line += ", left out";
                layout->lines.push_back(line);
            }
            if (!contents) continue;
            if (!taken) {
                // Sections without contents have been passed over already, so this names only
                // those that could have been loaded.
                if (left_out) left_out->push_back(label);
                continue;
            }
            pieces.push_back({address, s.offset, s.size, label});
        }
    } else {
        // The choice by --section and --no-section does not apply to segments.
        for (size_t i = 0; i < segments.size(); ++i)
            if (segments[i].filesz)
                pieces.push_back({segments[i].paddr, segments[i].offset, segments[i].filesz,
                                  "segment " + std::to_string(i)});
    }
    // The sections first, then the program headers, as readelf lists them.
    if (layout) std::stable_partition(layout->lines.begin(), layout->lines.end(),
                                      [](const std::string& line) { return line.rfind("section: ", 0) == 0; });

    // Once the pieces are in order of address, comparing neighbours is enough to find an overlap.
    std::sort(pieces.begin(), pieces.end(), [](const ElfPiece& a, const ElfPiece& b) { return a.address < b.address; });
    for (size_t i = 0; i < pieces.size(); ++i) {
        const ElfPiece& p = pieces[i];
        // Each piece passes this before it serves as the left neighbour, so the sum in the next
        // test cannot wrap. 20H bytes at 100H end at 120H: a next piece at 120H is accepted, one
        // at 110H overlaps.
        if (p.address >= kAddressSpace || p.size > kAddressSpace - p.address)
            return f.fail(error, p.name + " lies beyond the 32-bit address space");
        if (i && pieces[i - 1].address + pieces[i - 1].size > p.address)
            return f.fail(error, pieces[i - 1].name + " and " + p.name + " overlap");
    }
    return true;
}

namespace {

// The AVR toolchain's sections beside the flash, at 0x810000 and above.
bool avr_memory(const std::string& name) {
    return name == ".eeprom" || name == ".fuse" || name == ".lock" || name == ".signature";
}

// Sections that lie apart from the program: the AVR ones beside others,
// and those more than 16 MiB from the largest group of sections. One line
// names them and how to leave them out.
void say_sections_apart(const std::string& name, const std::vector<ElfPiece>& pieces, Report& report) {
    constexpr uint64_t kApart = 16u << 20;
    // Groups of sections with no more than 16 MiB between two.
    std::vector<size_t> group(pieces.size());
    std::vector<uint64_t> group_bytes;
    for (size_t i = 0; i < pieces.size(); ++i) {
        // Needs the pieces sorted and free of overlap, or the difference would wrap. 1000H bytes
        // at 08000000H followed by a section at 20000000H leave a gap of 17FFF000H, more than
        // 1000000H, so a new group begins.
        if (i == 0 || pieces[i].address - (pieces[i - 1].address + pieces[i - 1].size) > kApart) group_bytes.push_back(0);
        group[i] = group_bytes.size() - 1;
        group_bytes.back() += pieces[i].size;
    }
    // The group with the most bytes counts as the program, and on a tie the one at the lower
    // address. Without pieces the index is 0 and the loop below does not run.
    const size_t main = static_cast<size_t>(std::max_element(group_bytes.begin(), group_bytes.end()) - group_bytes.begin());
    // An AVR section is named even within the main group, but only beside other kinds: a file
    // whose one section is .eeprom gets no message.
    const bool others = std::any_of(pieces.begin(), pieces.end(), [](const ElfPiece& p) { return !avr_memory(p.name); });
    std::vector<std::string> named;
    std::string options;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const ElfPiece& p = pieces[i];
        if (group[i] == main && !(others && avr_memory(p.name))) continue;
        char where[48];
        std::snprintf(where, sizeof where, " (%08llXH, %llu bytes)", static_cast<unsigned long long>(p.address),
                      static_cast<unsigned long long>(p.size));
        named.push_back(p.name + where);
        options += " --no-section=" + p.name;
    }
    if (named.empty()) return;
    std::string list;
    // Joins the names as "a", "a and b" or "a, b and c".
    for (size_t k = 0; k < named.size(); ++k)
        list += (k == 0 ? "" : k + 1 == named.size() ? " and " : ", ") + named[k];
    const bool several = named.size() > 1;
    report.note("%s: %s %s apart from the program;%s leaves %s out\n", name.c_str(), list.c_str(),
                several ? "lie" : "lies", options.c_str(), several ? "them" : "it");
}

}  // namespace

LoadResult read_elf(InputStream& in, const std::string& name, const ReadSettings& settings, Loaded& loaded,
                    Report& report) {
    std::vector<ElfPiece> pieces;
    uint64_t entry;
    std::string error;
    std::vector<std::string> left_out;
    ElfLayout layout;
    if (!parse_elf(in, pieces, entry, error, &settings, &left_out, &layout)) {
        report.out("ELF file: %s\n", error.c_str());
        return LoadResult::failed;
    }
    loaded.header = std::move(layout.lines);
    // The options excluded every section that had contents, so the load stops and names them
    // instead of giving an empty image. A file that had none to begin with goes on and loads
    // without data.
    if (pieces.empty() && !left_out.empty()) {
        std::string names;
        for (const std::string& s : left_out) names += (names.empty() ? "" : ", ") + s;
        report.fail("%s: --section and --no-section leave no section; its sections with contents: %s\n", name.c_str(),
                    names.c_str());
        return LoadResult::fault;
    }
    say_sections_apart(name, pieces, report);
    ImageBuilder builder;
    for (const ElfPiece& p : pieces) {
        // The cast loses nothing, because parse_elf refuses pieces beyond the 32-bit address
        // space.
        uint8_t* room = builder.room(static_cast<uint32_t>(p.address), p.size);
        if (!in.read_at(p.offset, room, static_cast<size_t>(p.size))) {
            report.err("Cannot read file!\n");
            return LoadResult::failed;
        }
    }
    loaded.image = builder.finish();
    // Set after the line above, which replaces the whole image. An entry point beyond 32 bits is
    // not kept.
    if (entry < kAddressSpace) loaded.image.entry = static_cast<uint32_t>(entry);
    if (!pieces.empty()) {
        // The pieces are sorted, so the first one has the lowest address.
        loaded.lowest = static_cast<uint32_t>(pieces.front().address);
        loaded.highest = loaded.image.highest();
        loaded.extent = uint64_t{loaded.highest} + 1;
    }
    return LoadResult::loaded;
}

}  // namespace varqo::detail
