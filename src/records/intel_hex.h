// Intel HEX files: data, end, extended segment and extended linear address
// records in; data, extended linear address and end records out.
#pragma once

#include <cstdint>

#include "io/input_stream.h"
#include "io/output_file.h"
#include "records/record_store.h"

namespace varqo {

int read_hex(const char* path);
int write_hex();

// One pass over the stream: 0 after the end record, or a fault code
// (-1 end of file inside a record, -2 a bad digit, -3 no ':' where a record
// must begin, -4 a checksum mismatch).
int read_hex_records(InputStream& in, RecordStore& pass);

void write_hex_records(OutputFile& out, uint32_t count, const uint8_t* data, uint32_t first_index);

}  // namespace varqo
