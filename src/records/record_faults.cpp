/*
 * Turns what a record reader found into messages and decides whether its load goes on. The
 * format's warning goes to report.out and the located details go to report.err. A false return
 * ends the load; where faults or gaps are tolerated, the report is marked incomplete instead.
 */
#include "records/record_faults.h"

#include <cstdio>

namespace varqo::detail {

std::string describe_character(int c) {
    if (c == '\t') return "a tab";
    if (c == '\n' || c == '\r') return "the line end";
    // The bounds leave out the space and DEL; the space gets its own words below, DEL is shown as
    // byte 0x7F.
    if (c > 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    if (c == ' ') return "a space";
    char text[16];
    // The mask keeps a negative value to two digits: -1 gives 0xFF.
    std::snprintf(text, sizeof text, "byte 0x%02X", static_cast<unsigned>(c) & 0xFF);
    return text;
}

std::string checksum_message(unsigned found, unsigned needed) {
    char text[64];
    std::snprintf(text, sizeof text, "checksum %02X, the record's bytes need %02X", found & 0xFF, needed & 0xFF);
    return text;
}

bool report_record_faults(const std::string& name, const char* warning, const RecordFault& fault,
                          const ChecksumTally& mismatches, Report& report) {
    if (!fault && mismatches.count == 0) return true;
    report.out("%s", warning);
    // A fault outranks the tally: mismatches counted before it go unmentioned, since the load ends
    // here.
    if (fault) {
        report.err("%s:%u: %s\n", name.c_str(), static_cast<unsigned>(fault.line), fault.what.c_str());
        return false;
    }
    report.err("%s:%u: %s\n", name.c_str(), static_cast<unsigned>(mismatches.first_line), mismatches.first.c_str());
    // The first one was told in full above, so a count of 3 adds "2 more records".
    if (mismatches.count > 1)
        report.err("%s: %u more %s whose checksum does not match\n", name.c_str(), mismatches.count - 1,
                   mismatches.count == 2 ? "record" : "records");
    report.note_incomplete();
    return true;
}

bool report_cut_short(const std::string& name, const char* warning, const std::string& what, bool accept,
                      Report& report) {
    // Null when the caller has already printed the warning for checksum mismatches, so that it is
    // not said twice.
    if (warning) report.out("%s", warning);
    report.err("%s: %s; the file may be cut short\n", name.c_str(), what.c_str());
    if (!accept) {
        report.err("%s: nothing is written; --accept-truncated reads it as far as it goes\n", name.c_str());
        return false;
    }
    report.note_incomplete();
    return true;
}

void report_bytes_past_the_top(const std::string& name, const PastTheTop& past, Report& report) {
    if (!past.bytes) return;
    report.out("File too big, trunkated!\n");
    report.err("%s:%u: %llu data bytes lie past address FFFFFFFFH and are dropped\n", name.c_str(),
               static_cast<unsigned>(past.first_line), static_cast<unsigned long long>(past.bytes));
    report.note_incomplete();
}

}  // namespace varqo::detail
