// What stops the reading of a record file, and the records whose checksum
// was taken as it stood: told as "FILE:LINE: what is wrong".
#pragma once

#include <cstdint>
#include <string>

#include "varqo/report.h"

namespace varqo::detail {

// What stopped the reading, and on which line; line 0 when nothing did.
struct RecordFault {
    uint32_t line = 0;
    std::string what;
    explicit operator bool() const { return line != 0; }
};

// Records whose checksum did not match, taken as they stand.
struct ChecksumTally {
    unsigned count = 0;
    uint32_t first_line = 0;
    std::string first;  // what was wrong with the first one
    void add(uint32_t line, const std::string& what) {
        if (count++ == 0) {
            first_line = line;
            first = what;
        }
    }
};

// Data bytes whose address would pass 0xFFFFFFFF: they are dropped.
struct PastTheTop {
    uint64_t bytes = 0;
    uint32_t first_line = 0;
    void add(uint32_t line, uint64_t n) {
        if (n && bytes == 0) first_line = line;
        bytes += n;
    }
};

// The dropped bytes, when there are any: "File too big, trunkated!" and
// where they lie; notes the data as incomplete.
void report_bytes_past_the_top(const std::string& name, const PastTheTop& past, Report& report);

// A character as a message shows it: 'G', a tab, byte 0x07.
std::string describe_character(int c);
// "checksum 3C, the record's bytes need 3D"
std::string checksum_message(unsigned found, unsigned needed);

// The end of a record file's reading: after the format's warning (standard
// output), the fault that stopped it, or the records whose checksums were
// taken as they stood (which notes the data as incomplete), on standard
// error. Returns true when the load may go on (no fault).
bool report_record_faults(const std::string& name, const char* warning, const RecordFault& fault,
                          const ChecksumTally& mismatches, Report& report);

// A record file that ends before its end ("no end record (01) after line
// 12"): after the format's warning (null when it was said already), the
// message and that the file may be cut short. Unless the settings accept
// such a file, nothing is to be written (said, and false); else the data
// are noted as incomplete and the load goes on.
bool report_cut_short(const std::string& name, const char* warning, const std::string& what, bool accept,
                      Report& report);

}  // namespace varqo::detail
