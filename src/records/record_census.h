// What record files are made of, told without reading their data: the
// records of each type (for --info), what each type holds, and whether a
// file's first line is plainly a record (for a file whose extension names
// no format).
#pragma once

#include <string>

#include "image/loaded.h"

namespace varqo::detail {

// A file of ReadSettings::parallel_from bytes and more is counted on the
// threads that read it.
RecordCensus count_hex_records(InputStream& in, const ReadSettings& settings);
RecordCensus count_srec_records(InputStream& in, const ReadSettings& settings);

const char* hex_record_type_name(const std::string& type);
const char* srec_record_type_name(const std::string& type);

bool looks_like_hex(const ContentHead& head);
bool looks_like_srec(const ContentHead& head);

}  // namespace varqo::detail
