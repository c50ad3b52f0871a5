// The names of the checksum algorithms: the catalogue of CRCs, the other
// families, and crc:WIDTH,POLY,INIT,REFIN,REFOUT,XOROUT for any CRC.
#include <algorithm>
#include <new>

#include "image/checksum_families.h"

namespace varqo {

using namespace detail;

namespace {

// Only ASCII A to Z change, whatever the locale. The tables below hold their names in lower case,
// so lowering the input makes the lookups ignore case.
std::string lower(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Digits come out lowest first, so each goes in at the front. The loop runs once even for zero,
// which gives "0" rather than an empty string, and there are no leading zeros: 0x0007 becomes "7".
std::string hex(uint64_t v) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    do {
        s.insert(s.begin(), digits[v & 15]);
        v >>= 4;
    } while (v);
    return s;
}

// not_hex and too_big stay apart so that parse_crc can say whether a field is malformed or merely
// too wide.
enum class Hex { number, not_hex, too_big };

Hex parse_hex(std::string_view field, uint64_t& v) {
    // The prefix goes only when something follows it: "0x" alone keeps its x and is refused below
    // as not_hex.
    if (field.size() > 2 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X')) field.remove_prefix(2);
    if (field.empty()) return Hex::not_hex;
    v = 0;
    bool too_big = false;
    for (char c : field) {
        unsigned d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return Hex::not_hex;
        // Tested before the shift, while the top four bits still exist. Only significant digits
        // count, so a 17-digit number that starts with 0 still fits. The loop goes on after an
        // overflow because a bad character further on must still give not_hex.
        too_big = too_big || v >> 60;
        v = v << 4 | d;
    }
    return too_big ? Hex::too_big : Hex::number;
}

// Fills c field by field, so after a failure it may be half written; parse_algorithm passes a
// local for that reason. The checks run in a fixed order, and error describes the first one that
// fails.
bool parse_crc(std::string_view text, CrcParameters& c, std::string& error) {
    std::vector<std::string_view> fields;
    // Empty fields are kept: a trailing comma adds a seventh, empty field, and the count check
    // then refuses the text.
    for (size_t from = 0;;) {
        const size_t comma = text.find(',', from);
        fields.push_back(text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    if (fields.size() != 6) {
        error = "crc: expected WIDTH,POLY,INIT,REFIN,REFOUT,XOROUT, not '" + std::string(text) + "'";
        return false;
    }
    const std::string_view width = fields[0];
    c.width = 0;
    // At most two digits, so the sum below cannot overflow. The width has to be settled before the
    // hexadecimal fields, whose limit is low_bits(c.width).
    const bool digits = !width.empty() && width.size() <= 2 &&
                        std::all_of(width.begin(), width.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    if (digits)
        for (char ch : width) c.width = c.width * 10 + (ch - '0');
    if (!digits || c.width < 8 || c.width > 64) {
        error = "crc: WIDTH must be 8 to 64, not '" + std::string(width) + "'";
        return false;
    }
    const char* const hex_names[] = {"POLY", "INIT", "XOROUT"};
    uint64_t* const hex_values[] = {&c.poly, &c.init, &c.xorout};
    const std::string_view hex_fields[] = {fields[1], fields[2], fields[5]};
    for (int i = 0; i < 3; ++i) {
        const std::string field(hex_fields[i]);
        const Hex parsed = parse_hex(hex_fields[i], *hex_values[i]);
        if (parsed == Hex::not_hex) {
            error = std::string("crc: ") + hex_names[i] + " must be a hexadecimal number, not '" + field + "'";
            return false;
        }
        // The mask alone is not enough: an overflowed value has lost its top digits and might
        // pass, and for 64 bits the mask is empty. With WIDTH 8, POLY 107 leaves 0x100 outside the
        // mask and is refused, so the x^WIDTH term must be left out and the field written as 7.
        if (parsed == Hex::too_big || *hex_values[i] & ~low_bits(c.width)) {
            error = std::string("crc: ") + hex_names[i] + " '" + field + "' does not fit in " +
                    std::to_string(c.width) + " bits";
            return false;
        }
    }
    const char* const bool_names[] = {"REFIN", "REFOUT"};
    bool* const bool_values[] = {&c.refin, &c.refout};
    for (int i = 0; i < 2; ++i) {
        // Lowered for the comparison only; the message quotes the field as it was typed.
        const std::string field = lower(fields[3 + i]);
        if (field != "true" && field != "false") {
            error = std::string("crc: ") + bool_names[i] + " must be true or false, not '" +
                    std::string(fields[3 + i]) + "'";
            return false;
        }
        *bool_values[i] = field == "true";
    }
    return true;
}

// The same parameters as crc-32/mpeg-2. They say nothing of word order, so ChecksumKind::stm32 is
// what tells the two apart.
constexpr CrcParameters kStm32{32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0};

// A row for an algorithm whose name fixes everything about it; parse_algorithm copies all but the
// description. word_order comes last with a default, so that only the big-endian rows need to
// state it.
struct OtherAlgorithm {
    const char* name;
    ChecksumKind kind;
    unsigned width_bytes;
    const char* description;
    ByteOrder word_order = ByteOrder::little;  // of a word sum
};

// Names must be in lower case to be found, and must differ from those of the catalogue, since a
// match here overwrites one made there. The order is the one in which checksum_algorithm_names
// lists them.
constexpr OtherAlgorithm kOthers[] = {
    {"stm32", ChecksumKind::stm32, 4, "the STM32 CRC unit over little-endian 32-bit words"},
    {"sum8", ChecksumKind::sum, 1, "the sum of the bytes, 8 bits"},
    {"sum16", ChecksumKind::sum, 2, "the sum of the bytes, 16 bits"},
    {"sum32", ChecksumKind::sum, 4, "the sum of the bytes, 32 bits"},
    {"neg-sum8", ChecksumKind::negated_sum, 1, "minus the sum, 8 bits: sum + value = 0"},
    {"neg-sum16", ChecksumKind::negated_sum, 2, "minus the sum, 16 bits"},
    {"neg-sum32", ChecksumKind::negated_sum, 4, "minus the sum, 32 bits"},
    {"wsum16le", ChecksumKind::word_sum, 2, "the sum of the little-endian 16-bit words, 16 bits"},
    {"wsum16be", ChecksumKind::word_sum, 2, "the sum of the big-endian 16-bit words, 16 bits", ByteOrder::big},
    {"wsum32le", ChecksumKind::word_sum, 4, "the sum of the little-endian 32-bit words, 32 bits"},
    {"wsum32be", ChecksumKind::word_sum, 4, "the sum of the big-endian 32-bit words, 32 bits", ByteOrder::big},
    {"neg-wsum16le", ChecksumKind::negated_word_sum, 2, "minus the sum of the words: sum + value = 0"},
    {"neg-wsum16be", ChecksumKind::negated_word_sum, 2, "the same over big-endian words", ByteOrder::big},
    {"neg-wsum32le", ChecksumKind::negated_word_sum, 4, "minus the sum of the 32-bit words"},
    {"neg-wsum32be", ChecksumKind::negated_word_sum, 4, "the same over big-endian words", ByteOrder::big},
    {"lpc-vector", ChecksumKind::lpc_vector, 4,
     "NXP LPC: minus the sum of the first 7 words, at the range's start + 1C"},
    {"xor8", ChecksumKind::xor8, 1, "the XOR of the bytes"},
    {"adler-32", ChecksumKind::adler32, 4, "zlib's Adler-32"},
    {"fletcher-16", ChecksumKind::fletcher16, 2, "Fletcher over bytes, modulo 255"},
    {"fletcher-32", ChecksumKind::fletcher32, 4, "Fletcher over little-endian 16-bit words"},
    {"sha-256", ChecksumKind::sha256, 32, "the SHA-256 digest"},
};

// Works on a local and assigns algorithm last, so a refused name or an exception on the way leaves
// the caller's value as it was.
bool parse_algorithm(std::string_view text, ChecksumAlgorithm& algorithm, std::string& error) {
    const std::string name = lower(text);
    ChecksumAlgorithm a;
    if (name.compare(0, 4, "crc:") == 0) {
        // Parsed from the original text, not the lowered copy, so that messages show what was
        // typed.
        if (!parse_crc(std::string_view(text).substr(4), a.crc, error)) return false;
        const CrcParameters& c = a.crc;
        // The name is rebuilt from the parsed values, so different spellings of one CRC share it:
        // "CRC:16,0x1021,ffff,False,false,0" becomes "crc:16,1021,FFFF,false,false,0". It is not
        // matched against the catalogue, even where the parameters are the same.
        a.name = "crc:" + std::to_string(c.width) + "," + hex(c.poly) + "," + hex(c.init) + "," +
                 (c.refin ? "true," : "false,") + (c.refout ? "true," : "false,") + hex(c.xorout);
        a.kind = ChecksumKind::crc;
    } else {
        for (const CatalogueCrc& entry : checksum_catalogue())
            if (entry.name == name || std::find(entry.aliases.begin(), entry.aliases.end(), name) != entry.aliases.end()) {
                // An alias is replaced by the main name: "CRC-32" gives "crc-32/iso-hdlc".
                a.name = entry.name;
                a.kind = ChecksumKind::crc;
                a.crc = entry.parameters;
            }
        for (const OtherAlgorithm& other : kOthers)
            if (name == other.name) {
                a.name = other.name;
                a.kind = other.kind;
                a.width_bytes = other.width_bytes;
                a.word_order = other.word_order;
                if (a.kind == ChecksumKind::stm32) a.crc = kStm32;
            }
        // An empty name means that neither table matched, so no entry may have an empty name.
        if (a.name.empty()) {
            error = "unknown checksum algorithm '" + std::string(text) + "'";
            return false;
        }
    }
    // Rounded up to whole bytes: a 12-bit CRC takes (12 + 7) / 8 = 2. The other kinds, stm32
    // included, have their width from kOthers.
    if (a.kind == ChecksumKind::crc) a.width_bytes = (a.crc.width + 7) / 8;
    if (a.kind == ChecksumKind::crc || a.kind == ChecksumKind::stm32) a.engine = make_engine(a.crc);
    algorithm = std::move(a);
    return true;
}

}  // namespace

// Built on the first call and kept until the program ends, so references to it stay valid. Names
// and aliases must be in lower case, as parse_algorithm compares them with lowered text.
const std::vector<CatalogueCrc>& checksum_catalogue() {
    static const std::vector<CatalogueCrc> catalogue = {
        {"crc-8/smbus", {}, {8, 0x07, 0x00, false, false, 0x00}, 0xF4},
        {"crc-16/arc", {}, {16, 0x8005, 0x0000, true, true, 0x0000}, 0xBB3D},
        {"crc-16/ibm-3740", {"crc-16/ccitt-false", "ccitt-false"}, {16, 0x1021, 0xFFFF, false, false, 0x0000}, 0x29B1},
        {"crc-16/xmodem", {}, {16, 0x1021, 0x0000, false, false, 0x0000}, 0x31C3},
        {"crc-16/kermit", {}, {16, 0x1021, 0x0000, true, true, 0x0000}, 0x2189},
        {"crc-16/modbus", {}, {16, 0x8005, 0xFFFF, true, true, 0x0000}, 0x4B37},
        {"crc-32/iso-hdlc", {"crc-32"}, {32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0xFFFFFFFF}, 0xCBF43926},
        {"crc-32c", {"crc-32/iscsi"}, {32, 0x1EDC6F41, 0xFFFFFFFF, true, true, 0xFFFFFFFF}, 0xE3069283},
        {"crc-32/mpeg-2", {}, {32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0x00000000}, 0x0376E6E7},
        {"crc-32/bzip2", {}, {32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0xFFFFFFFF}, 0xFC891918},
    };
    return catalogue;
}

// A list for display, also built once. Each alias follows its main name, and the crc: line is a
// pattern to fill in, not a name that find_checksum_algorithm accepts.
const std::vector<ChecksumAlgorithmName>& checksum_algorithm_names() {
    static const std::vector<ChecksumAlgorithmName> names = [] {
        std::vector<ChecksumAlgorithmName> all;
        for (const CatalogueCrc& c : checksum_catalogue()) {
            all.push_back({c.name, "a CRC of the catalogue"});
            for (const std::string& alias : c.aliases) all.push_back({alias, "the same as " + c.name});
        }
        all.push_back({"crc:WIDTH,POLY,INIT,REFIN,REFOUT,XOROUT", "any other CRC, in the catalogue's terms"});
        for (const OtherAlgorithm& other : kOthers) all.push_back({other.name, other.description});
        return all;
    }();
    return names;
}

// Turns both kinds of failure, a refused name and a lack of memory for the strings, lists or
// engine, into a report and false; algorithm then keeps its old value.
bool find_checksum_algorithm(std::string_view text, ChecksumAlgorithm& algorithm, Report& report) {
    try {
        std::string error;
        if (parse_algorithm(text, algorithm, error)) return true;
        // The message quotes the caller's text, so it goes through "%s": a percent sign in it must
        // not be read as a format.
        report.err("%s\n", error.c_str());
    } catch (const std::bad_alloc&) {
        report.err("Memory allocation error!\n");
    }
    return false;
}

}  // namespace varqo
