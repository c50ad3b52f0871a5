// Motorola S-record files: S0 to S3 in (other lines skipped), S1 or S2 out.
#pragma once

#include <cstdint>

#include "io/input_stream.h"
#include "io/output_file.h"
#include "records/record_store.h"

namespace varqo {

// A record line read with a limit of this many characters; the rest of a
// longer line reads as the next line.
constexpr unsigned kSrecLineLimit = 1022;

struct SRecord {
    char type;       // '0' to '3'
    unsigned count;  // data bytes
    uint32_t address;
    unsigned data_position;  // where the first data byte's digits begin
    char line[1024];
    uint8_t bytes[256];
};

int read_srec(const char* path);
int write_srec();

// One pass to the end of the stream or to the first malformed record.
int read_srec_records(InputStream& in, RecordStore& store);

// 1 for a record, 0 at the end of the file, or a fault code of the line:
// -1 count, -2 line length, -3 address, -4 data.
int read_srec_record(InputStream& in, SRecord& record);

// Converts up to n digits; stops at a non-digit with `bad` set.
uint32_t parse_hex_field(const char*& cursor, unsigned n, bool& bad);
// The length of a line of n characters without the spaces, tabs and line
// feeds at its end.
size_t trim_line_end(const char* line, size_t n);

// True when the records of count bytes from first_index reach beyond
// 0xFFFFFF with the remap base: S3 records and an S7 end record.
bool needs_s3_records(uint32_t count, uint32_t first_index);
void write_srec_records(OutputFile& out, uint32_t count, const uint8_t* data, uint32_t first_index);

}  // namespace varqo
