#include "records/intel_hex.h"

#include <cstdio>

#include "front/file_names.h"
#include "image/memory_image.h"
#include "records/record_emitter.h"

namespace varqo {

namespace {

// State of one reading pass.
int fault_code = 0;
uint8_t read_sum = 0;
// One past the highest data address read, stored or not. Bytes whose
// address would pass 0xFFFFFFFF lie outside the address space and are
// dropped, so this never exceeds 2^32.
uint64_t end_address = 0;

constexpr uint64_t kAddressSpace = 0x100000000ull;

int read_hex_digit(InputStream& in) {
    if (fault_code) return 0;
    int c = in.get();
    if (c < 0) {
        fault_code = -1;
        return 0;
    }
    unsigned value = hex_digit_value(static_cast<char>(c));
    if (value > 15) {
        fault_code = -2;
        return 0;
    }
    return static_cast<int>(value);
}

int read_hex_byte(InputStream& in) {
    int high = read_hex_digit(in);
    int low = read_hex_digit(in);
    int value = high * 16 + low;
    read_sum = static_cast<uint8_t>(read_sum + value);
    return value;
}

unsigned read_hex_word(InputStream& in) {
    unsigned high = static_cast<unsigned>(read_hex_byte(in));
    unsigned low = static_cast<unsigned>(read_hex_byte(in));
    return high * 256 + low;
}

}  // namespace

int read_hex_records(InputStream& in, uint8_t* data, uint32_t capacity) {
    fault_code = 0;
    uint32_t base = 0;
    end_address = 0;
    image.lowest = kNothingLoaded;
    image.highest = 0;
    for (;;) {
        if (in.get() != ':') return -3;
        read_sum = 0;
        unsigned count = static_cast<unsigned>(read_hex_byte(in));
        if (fault_code) return fault_code;
        unsigned offset = read_hex_word(in);
        if (fault_code) return fault_code;
        unsigned type = static_cast<unsigned>(read_hex_byte(in));
        if (fault_code) return fault_code;
        switch (type) {
        case 0x00: {
            uint64_t address = static_cast<uint32_t>(base + offset);
            if (address < image.lowest) image.lowest = static_cast<uint32_t>(address);
            for (unsigned i = 0; i < count; ++i, ++address) {
                int value = read_hex_byte(in);
                if (fault_code) return fault_code;
                if (address >= kAddressSpace) continue;
                if (address < capacity) {
                    data[address] = static_cast<uint8_t>(value);
                    if (address > image.highest) image.highest = static_cast<uint32_t>(address);
                }
                if (address + 1 > end_address) end_address = address + 1;
            }
            break;
        }
        case 0x02:
            base = read_hex_word(in) << 4;
            if (fault_code) return fault_code;
            break;
        case 0x04:
            base = read_hex_word(in) << 16;
            if (fault_code) return fault_code;
            break;
        case 0x03:
        case 0x05:
            // Start addresses: read and verified, their value is not needed.
            for (unsigned i = 0; i < count; ++i) {
                read_hex_byte(in);
                if (fault_code) return fault_code;
            }
            break;
        default:
            break;
        }
        read_hex_byte(in);
        if (fault_code) return fault_code;
        in.get();
        if (read_sum != 0) return -4;
        if (type == 0x01) return 0;
    }
}

int read_hex(const char* path) {
    InputStream in;
    if (!open_input(in, path)) return 1;
    if (read_hex_records(in, image.data, image.capacity) != 0)
        std::printf("Warning! Hex file checksum error!\n");
    if (end_address > image.capacity) {
        grow_image(end_address);
        if (in.rewind()) read_hex_records(in, image.data, image.capacity);
    }
    image.length = end_address > 0xFFFFFFFFull ? 0xFFFFFFFF : static_cast<uint32_t>(end_address);
    if (image.lowest == kNothingLoaded) image.length = 0;
    return 0;
}

void write_hex_extended_address(OutputFile& out, uint32_t address) {
    char* p = out.reserve(kMaxRecordText);
    *p++ = ':';
    record_sum = 0;
    emit_hex_byte(p, 0x02);
    emit_hex_word(p, 0x0000);
    emit_hex_byte(p, 0x04);
    emit_hex_word(p, address >> 16);
    emit_hex_byte(p, (256 - record_sum) & 0xFF);
    *p++ = '\n';
    out.commit(p);
}

void write_hex_records(OutputFile& out, uint32_t count, const uint8_t* data, uint32_t first_index) {
    const uint32_t base = options.remap_base;
    // Wider than 32 bits, so that a base near the top of the address space
    // still gets its extended address record.
    if (static_cast<uint64_t>(base) + count > 0x10000) write_hex_extended_address(out, base + first_index);
    uint32_t upper = (base + first_index) >> 16;
    const uint64_t end = static_cast<uint64_t>(first_index) + count;
    for (uint64_t i = first_index; i < end;) {
        uint32_t address = base + static_cast<uint32_t>(i);
        if (address >> 16 != upper) {
            write_hex_extended_address(out, address);
            upper = address >> 16;
        }
        unsigned n = end - i < 16 ? static_cast<unsigned>(end - i) : 16;
        char* p = out.reserve(kMaxRecordText);
        *p++ = ':';
        record_sum = 0;
        emit_hex_byte(p, n);
        emit_hex_word(p, address & 0xFFFF);
        emit_hex_byte(p, 0x00);
        for (unsigned k = 0; k < n; ++k) emit_hex_byte(p, data[i + k]);
        emit_hex_byte(p, (256 - record_sum) & 0xFF);
        *p++ = '\n';
        out.commit(p);
        i += n;
    }
}

int write_hex() {
    if (!options.output_named) replace_extension(options.output_path, ".hex");
    OutputFile out;
    bool written = out.open(options.output_path);
    if (written) {
        write_hex_records(out, image.length, image.data, 0);
        out.put(":00000001FF\n");
        written = out.close();
    }
    return finish_writer(written, "Can't write file\n");
}

}  // namespace varqo
