// Motorola S-record files: S0 to S3 in (other lines skipped), S1 or S2 out.
#pragma once

#include <cstdint>

#include "io/input_stream.h"
#include "io/output_file.h"
#include "records/record_store.h"

namespace varqo {

int read_srec(const char* path);
int write_srec();

// One pass to the end of the stream or to the first fault: 0, or -1 after
// a fault.
int read_srec_records(InputStream& in, RecordStore& store);

// The length of a line of n characters without the spaces, tabs and line
// feeds at its end.
size_t trim_line_end(const char* line, size_t n);

// True when the records of count bytes from first_index reach beyond
// 0xFFFFFF with the remap base: S3 records and an S7 end record.
bool needs_s3_records(uint32_t count, uint32_t first_index);
void write_srec_records(OutputFile& out, uint32_t count, const uint8_t* data, uint32_t first_index);

}  // namespace varqo
